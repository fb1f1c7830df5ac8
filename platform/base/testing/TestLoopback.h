// A loopback address of the test process's own, so that test runs side by
// side (other worktrees, other users) never meet on one address: 127.X.Y.Z
// from the process id, with X in 128..255 (the users' default link
// addresses stay below 128). salt (0..3) gives a process several.
#pragma once

#include <unistd.h>

#include <string>

namespace plxtest {

inline std::string ProcessLoopback(unsigned salt = 0) {
    const unsigned pid = static_cast<unsigned>(::getpid());
    const unsigned x = 128 + ((pid >> 16) & 31) + 32 * (salt & 3);
    return "127." + std::to_string(x) + "." + std::to_string((pid >> 8) & 255) + "." +
           std::to_string(pid & 255);
}

}  // namespace plxtest
