// An emulated phone docked to this test process as the desktop: the link and
// the Windows Mobile driver registered, the phone created and docked, its
// device agent started on the test's own loopback address. For the end-to-end
// tests of the add-in's phone operations.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ToolProcess.h"

namespace plxtest {

// Sets up world as described; an empty text when all went well, else what
// failed. This process takes the world's registry, phone and user folders.
inline std::string DockPhone(ToolWorld& world, const std::string& address) {
    const std::string bin = PLX_BIN_DIR;
    const std::string& dir = world.Dir();
    world.SetEnv("PLX_LINK_LISTEN", address);
    for (auto [name, value] :
         {std::pair<const char*, std::string>{"PLX_REGISTRY", dir + "/registry.db"},
          {"PLX_DEVICE_ROOT", world.PhoneRoot()},
          {"HOME", dir + "/home"},
          {"XDG_CONFIG_HOME", dir + "/config"},
          {"XDG_DATA_HOME", dir + "/data"},
          {"XDG_RUNTIME_DIR", dir + "/runtime"},
          {"PLX_IRDA_DIR", dir + "/irda"},
          {"PLX_LINK_LISTEN", address}})
        setenv(name, value.c_str(), 1);
    auto run = [&](const std::string& tool, const std::vector<std::string>& args) {
        auto r = world.Run(bin + "/" + tool, args);
        return r.code == 0 ? std::string() : tool + " failed: " + r.err;
    };
    for (const auto& step :
         {std::pair<std::string, std::vector<std::string>>{"regsvr", {bin + "/libveskmpc.so"}},
          {"regsvr", {bin + "/libVWindowsMobile.so"}},
          {"phonesim", {"init", "--owner", "Ann", "--own-number", "+15550100"}},
          {"phonesim",
           {"registry", "set", "HKLM", "Software\\Vesk\\Tidewire", "PartnerHost", address}},
          {"phonesim", {"dock"}}})
        if (auto failed = run(step.first, step.second); !failed.empty()) return failed;
    const std::string agent = world.PhoneRoot() + "/fs/Windows/Tidewire.exe";
    std::filesystem::create_directories(world.PhoneRoot() + "/fs/Windows");
    std::filesystem::copy_file(bin + "/Tidewire.exe", agent,
                               std::filesystem::copy_options::overwrite_existing);
    if (!world.Start(agent, {"RemoteStart"})) return "the device agent did not start";
    return {};
}

}  // namespace plxtest
