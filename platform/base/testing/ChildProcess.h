// Test support: a child program of a test, started and reaped. Header-only
// (target plxtesting). A ChildProcess is used by one test thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"

extern char** environ;

namespace plx::test {

using Environment = std::map<std::string, std::string>;

// This process's environment, as a child's starting point.
inline Environment CurrentEnvironment() {
    Environment env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

// A program started as a child: argv[0] is its path. Killed (SIGKILL) and
// reaped when destroyed unless it has already ended, so no test leaves one
// behind; it also dies with the test process.
class ChildProcess {
public:
    struct Options {
        std::optional<Environment> env;  // this process's environment when unset
        std::string in;                  // a file for standard input
        std::string out, err;            // files for standard output and error (may be one)
    };

    ChildProcess(std::vector<std::string> argv, Environment env)
        : ChildProcess(std::move(argv), Options{std::move(env), {}, {}, {}}) {}
    explicit ChildProcess(std::vector<std::string> argv, const Options& options = {}) {
        if (argv.empty()) return;
        // Everything the child needs is made before fork: between fork and
        // exec only async-signal-safe calls.
        std::vector<std::string> envText;
        for (const auto& [k, v] : options.env ? *options.env : CurrentEnvironment())
            envText.push_back(k + "=" + v);
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            if (!options.in.empty()) Redirect(options.in.c_str(), 0, O_RDONLY);
            if (!options.out.empty())
                Redirect(options.out.c_str(), 1, O_WRONLY | O_CREAT | O_TRUNC);
            if (!options.err.empty()) {
                if (options.err == options.out)
                    ::dup2(1, 2);
                else
                    Redirect(options.err.c_str(), 2, O_WRONLY | O_CREAT | O_TRUNC);
            }
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    }
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // True when the program ended within timeoutMs; its exit code in code
    // (-1 when a signal ended it, 127 when it could not be run).
    bool WaitExit(int timeoutMs, int* code = nullptr) {
        if (m_pid <= 0) return false;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_exited) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                Ended(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (code) *code = m_code;
        return true;
    }
    // Waits for the end; the exit code as WaitExit gives it, -1 when it never started.
    int Wait() {
        if (m_pid <= 0) return -1;
        if (!m_exited) {
            int status = 0;
            if (::waitpid(m_pid, &status, 0) == m_pid) Ended(status);
        }
        return m_code;
    }
    bool Running() { return m_pid > 0 && !WaitExit(0); }
    void Kill() {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            if (::waitpid(m_pid, &status, 0) == m_pid) Ended(status);
        }
    }

private:
    static void Redirect(const char* path, int fd, int flags) {
        const int opened = ::open(path, flags, 0600);
        if (opened < 0) ::_exit(127);
        ::dup2(opened, fd);
        ::close(opened);
    }
    void Ended(int status) {
        m_exited = true;
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t m_pid = -1;
    bool m_exited = false;
    int m_code = -1;
};

struct ProgramResult {
    int code = -1;  // exit code; -1 when it did not start or a signal ended it
    std::string out;
    std::string err;
};

// Runs a program to its end with input (when given) as its standard input
// and its output and error read back.
inline ProgramResult RunProgram(std::vector<std::string> argv,
                                std::optional<Environment> env = std::nullopt,
                                const std::optional<std::string>& input = std::nullopt) {
    TempFolder io;
    ChildProcess::Options options;
    options.env = std::move(env);
    options.out = io.file("out");
    options.err = io.file("err");
    if (input) {
        options.in = io.file("in");
        WriteAll(options.in, *input);
    }
    ProgramResult r;
    {
        ChildProcess child(std::move(argv), options);
        r.code = child.Wait();
    }
    r.out = ReadAll(options.out);
    r.err = ReadAll(options.err);
    return r;
}

}  // namespace plx::test
