// Runs the real Tidewire.exe as a child process on a temporary phone, with
// every user folder pointed into that phone's folder and no display.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDesktop.h"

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

// The agent's desktop side (user folders, registry) lives in the phone's
// folder under home/, so one temporary phone is the whole world of a test.
inline plx::test::Environment AgentEnvironment(
    const std::string& phoneRoot, const std::map<std::string, std::string>& extraEnv = {}) {
    plx::test::Environment env = plx::test::DesktopFolders(phoneRoot + "/home").ChildEnvironment();
    env["PLX_DEVICE_ROOT"] = phoneRoot;
    for (const auto& [k, v] : extraEnv) env[k] = v;
    return env;
}

class AgentProcess {
public:
    AgentProcess(const std::string& phoneRoot, std::vector<std::string> args,
                 const std::map<std::string, std::string>& extraEnv = {})
        : m_child(Command(phoneRoot, std::move(args)), AgentEnvironment(phoneRoot, extraEnv)) {}

    bool Started() const { return m_child.Started(); }
    // True when the process ended within the time; its exit code in code
    // (-1 when killed by a signal).
    bool WaitExit(int timeoutMs, int* code = nullptr) { return m_child.WaitExit(timeoutMs, code); }
    bool Running() { return m_child.Running(); }

private:
    static std::vector<std::string> Command(const std::string& phoneRoot,
                                            std::vector<std::string> args) {
        args.insert(args.begin(), InstallOnPhone(phoneRoot));
        return args;
    }
    plx::test::ChildProcess m_child;
};

}  // namespace plx::agent::test
