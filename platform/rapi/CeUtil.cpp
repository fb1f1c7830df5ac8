// libceutil.so: the synchronisation utility's device-id query.
#include <climits>
#include <cstdlib>
#include <string>

#include "CeRapi.h"
#include "DeviceFolder.h"

extern "C" __attribute__((visibility("default"))) std::uint32_t CeGetDeviceId() {
    const plx::phone::DeviceFolder device = plx::phone::DeviceFolder::FromEnvironment();
    if (!device.IsDocked()) return 0;
    // A stable id of the phone: FNV-1a of its folder's real path, never 0.
    char buf[PATH_MAX];
    const std::string root = ::realpath(device.Root().c_str(), buf) ? buf : device.Root();
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : root) hash = (hash ^ c) * 16777619u;
    return hash | 1u;
}
