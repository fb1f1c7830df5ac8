// Runs the project's programs (smsctl, phonesim, regsvr, Tidewire.exe) as
// child processes in a temporary world: a desktop registry, a phone folder
// and user folders of its own, no display.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace plxtest {

struct ToolResult {
    int code = -1;  // exit code; -1 when it did not start or was killed
    std::string out;
    std::string err;
};

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ToolWorld {
public:
    ToolWorld() {
        std::string pattern = (std::filesystem::temp_directory_path() / "plx-tools-XXXXXX");
        if (!mkdtemp(pattern.data())) std::abort();
        m_dir = pattern;
        for (const char* sub : {"home", "config", "data", "runtime"})
            std::filesystem::create_directories(m_dir + "/" + sub);
        ::chmod((m_dir + "/runtime").c_str(), 0700);
        m_env["PLX_REGISTRY"] = m_dir + "/registry.db";
        m_env["PLX_DEVICE_ROOT"] = m_dir + "/phone";
        m_env["HOME"] = m_dir + "/home";
        m_env["XDG_CONFIG_HOME"] = m_dir + "/config";
        m_env["XDG_DATA_HOME"] = m_dir + "/data";
        m_env["XDG_RUNTIME_DIR"] = m_dir + "/runtime";
        m_env["PLX_IRDA_DIR"] = m_dir + "/irda";
        m_env["PLX_LINK_LISTEN"] = "127.0.0.1";
        m_env["QT_QPA_PLATFORM"] = "offscreen";
        if (const char* path = std::getenv("PATH")) m_env["PATH"] = path;
    }
    ~ToolWorld() {
        StopAll();
        // A program that is still closing may remove its own files meanwhile.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    ToolWorld(const ToolWorld&) = delete;
    ToolWorld& operator=(const ToolWorld&) = delete;

    const std::string& Dir() const { return m_dir; }
    // For the programs started from now on.
    void SetEnv(const std::string& name, const std::string& value) { m_env[name] = value; }
    std::string PhoneRoot() const { return m_env.at("PLX_DEVICE_ROOT"); }

    // Runs program to its end.
    ToolResult Run(const std::string& program, const std::vector<std::string>& args) {
        return RunWith(program, args, nullptr);
    }
    // Runs program to its end with input as its standard input.
    ToolResult RunWithInput(const std::string& program, const std::vector<std::string>& args,
                            const std::string& input) {
        const std::string in = m_dir + "/in";
        std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
        return RunWith(program, args, &in);
    }
    // Starts program in the background; it is killed when the world ends.
    bool Start(const std::string& program, const std::vector<std::string>& args) {
        const pid_t pid = Spawn(program, args, m_dir + "/bg.out", m_dir + "/bg.err");
        if (pid > 0) m_background.push_back(pid);
        return pid > 0;
    }
    void StopAll() {
        for (pid_t pid : m_background) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        m_background.clear();
    }

private:
    ToolResult RunWith(const std::string& program, const std::vector<std::string>& args,
                       const std::string* in) {
        const std::string out = m_dir + "/out", err = m_dir + "/err";
        ToolResult r;
        const pid_t pid = Spawn(program, args, out, err, in);
        if (pid > 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        r.out = ReadFileText(out);
        r.err = ReadFileText(err);
        return r;
    }

    pid_t Spawn(const std::string& program, std::vector<std::string> args, const std::string& out,
                const std::string& err, const std::string* in = nullptr) {
        args.insert(args.begin(), program);
        std::vector<std::string> envText;
        for (const auto& [k, v] : m_env) envText.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (in) posix_spawn_file_actions_addopen(&actions, 0, in->c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        const int rc =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    std::string m_dir;
    std::map<std::string, std::string> m_env;
    std::vector<pid_t> m_background;
};

}  // namespace plxtest
