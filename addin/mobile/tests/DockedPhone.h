// An emulated phone docked to this test process as the desktop: the link and
// the Windows Mobile driver registered, the phone created and docked, its
// device agent started on the test's own loopback address. For the end-to-end
// tests of the add-in's phone operations.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ToolProcess.h"

namespace plxtest {

// Sets up world as described; an empty text when all went well, else what
// failed. This process takes the world's registry, phone and user folders.
// The agent looks for its desktop at partnerHost (by default the link's own
// address), until the link tells it its address.
inline std::string DockPhone(ToolWorld& world, const std::string& address,
                             const std::string& partnerHost = {}) {
    world.DockPhone(address, partnerHost.empty() ? address : partnerHost);
    if (::testing::Test::HasFatalFailure()) return "the phone could not be docked";
    for (const auto& [name, value] : world.Env()) setenv(name.c_str(), value.c_str(), 1);
    const std::string agent = world.PhoneRoot() + "/fs/Windows/Tidewire.exe";
    std::filesystem::create_directories(world.PhoneRoot() + "/fs/Windows");
    std::filesystem::copy_file(std::string(PLX_BIN_DIR) + "/Tidewire.exe", agent,
                               std::filesystem::copy_options::overwrite_existing);
    if (!world.Start(agent, {"RemoteStart"})) return "the device agent did not start";
    return {};
}

}  // namespace plxtest
