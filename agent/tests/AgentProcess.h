// Runs the real Tidewire.exe as a child process on a temporary phone, with
// every user folder pointed into that phone's folder and no display.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace plx::agent::test {

inline std::string TidewirePath() {
    return std::string(PLX_BIN_DIR) + "/Tidewire.exe";
}

// The agent runs from its copy on the phone, as the desktop link starts it.
inline std::string InstallOnPhone(const std::string& phoneRoot) {
    const std::string target = phoneRoot + "/fs/Windows/Tidewire.exe";
    std::error_code ec;
    if (!std::filesystem::exists(target, ec)) {
        std::filesystem::create_directories(phoneRoot + "/fs/Windows", ec);
        std::filesystem::copy_file(TidewirePath(), target, ec);
    }
    return target;
}

class AgentProcess {
public:
    AgentProcess(const std::string& phoneRoot, std::vector<std::string> args,
                 const std::map<std::string, std::string>& extraEnv = {}) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        env.erase("DISPLAY");
        env.erase("WAYLAND_DISPLAY");
        env["QT_QPA_PLATFORM"] = "offscreen";
        env["PLX_DEVICE_ROOT"] = phoneRoot;
        env["HOME"] = phoneRoot + "/home";
        env["XDG_CONFIG_HOME"] = phoneRoot + "/home/config";
        env["XDG_DATA_HOME"] = phoneRoot + "/home/data";
        env["XDG_RUNTIME_DIR"] = phoneRoot + "/home/run";
        env["PLX_REGISTRY"] = phoneRoot + "/home/desktop-registry.db";
        env["PLX_IRDA_DIR"] = phoneRoot + "/home/irda";
        for (const auto& [k, v] : extraEnv) env[k] = v;

        std::filesystem::create_directories(env["XDG_RUNTIME_DIR"]);
        ::chmod(env["XDG_RUNTIME_DIR"].c_str(), 0700);

        std::vector<std::string> envText;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        std::string program = InstallOnPhone(phoneRoot);
        std::vector<char*> argv{program.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
    }
    ~AgentProcess() {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    bool Started() const { return m_pid > 0; }

    // True when the process ended within the time; its exit code in code
    // (-1 when killed by a signal).
    bool WaitExit(int timeoutMs, int* code = nullptr) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_exited) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_exited = true;
                m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (code) *code = m_code;
        return true;
    }
    bool Running() { return !WaitExit(0); }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_code = -1;
};

}  // namespace plx::agent::test
