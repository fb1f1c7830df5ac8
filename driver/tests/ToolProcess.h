// Runs the project's programs (smsctl, phonesim, regsvr, Tidewire.exe) as
// child processes in a temporary world: a desktop of its own (registry,
// phone folder, user folders), no display.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDesktop.h"
#include "TempFolder.h"
#include "TestLoopback.h"

namespace plxtest {

using ToolResult = plx::test::ProgramResult;

class ToolWorld {
public:
    ToolWorld() : m_desktop(), m_env(m_desktop.Variables()) {
        // An address of this test process: never another run's link or agent.
        m_env["PLX_LINK_LISTEN"] = ProcessLoopback(1);
        if (const char* path = std::getenv("PATH")) m_env["PATH"] = path;
    }
    ToolWorld(const ToolWorld&) = delete;
    ToolWorld& operator=(const ToolWorld&) = delete;

    const std::string& Dir() const { return m_desktop.Root(); }
    // For the programs started from now on.
    void SetEnv(const std::string& name, const std::string& value) { m_env[name] = value; }
    std::string PhoneRoot() const { return m_env.at("PLX_DEVICE_ROOT"); }
    // What the programs get, for a test that is itself part of this world.
    const plx::test::Environment& Env() const { return m_env; }

    // Runs program to its end.
    ToolResult Run(const std::string& program, const std::vector<std::string>& args) {
        return plx::test::RunProgram(Command(program, args), m_env);
    }
    // Runs program to its end with input as its standard input.
    ToolResult RunWithInput(const std::string& program, const std::vector<std::string>& args,
                            const std::string& input) {
        return plx::test::RunProgram(Command(program, args), m_env, input);
    }
    // Registers the link and the driver, makes a phone (owner "Ann", number
    // +15550100) and docks it; the programs' link listens at address. With a
    // partner host the phone's agent looks for its desktop there (an agent
    // the test starts itself); without, the link tells the agent it starts.
    // Call with ASSERT_NO_FATAL_FAILURE.
    void DockPhone(const std::string& address, const std::string& partnerHost = {}) {
        SetEnv("PLX_LINK_LISTEN", address);
        const std::string bin = PLX_BIN_DIR;
        for (const char* module : {"/libveskmpc.so", "/libVWindowsMobile.so"})
            ASSERT_EQ(Run(bin + "/regsvr", {bin + module}).code, 0) << module;
        std::vector<std::vector<std::string>> steps = {
            {"init", "--owner", "Ann", "--own-number", "+15550100"}};
        if (!partnerHost.empty())
            steps.push_back({"registry", "set", "HKLM", "Software\\Vesk\\Tidewire", "PartnerHost",
                             partnerHost});
        steps.push_back({"dock"});
        for (const auto& step : steps) {
            const ToolResult r = Run(bin + "/phonesim", step);
            ASSERT_EQ(r.code, 0) << step[0] << ": " << r.err;
        }
    }
    // Starts program in the background; it is killed when the world ends.
    bool Start(const std::string& program, const std::vector<std::string>& args) {
        plx::test::ChildProcess::Options options{m_env, {}, Dir() + "/bg.out", Dir() + "/bg.err"};
        m_background.push_back(
            std::make_unique<plx::test::ChildProcess>(Command(program, args), options));
        return m_background.back()->Started();
    }
    void StopAll() { m_background.clear(); }

private:
    static std::vector<std::string> Command(const std::string& program,
                                            std::vector<std::string> args) {
        args.insert(args.begin(), program);
        return args;
    }

    plx::test::TempDesktop m_desktop;
    plx::test::Environment m_env;
    // Last, so that it goes first: the programs end before their folder goes.
    std::vector<std::unique_ptr<plx::test::ChildProcess>> m_background;
};

}  // namespace plxtest
