/*
 * Lists the serial devices found in sysfs and mirrors them into the registry. RefreshSerialPortKey
 * passes the scan's result to FillSerialPortKey, which rebuilds the key from nothing, so ports
 * that have gone leave no value behind.
 */
#include "SerialPorts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "WideText.h"

namespace plx {

std::vector<std::string> PresentSerialDevices(const std::string& sysTtyRoot) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be read ends the loop through ec without throwing; the names found so
    // far are returned.
    for (fs::directory_iterator it(sysTtyRoot, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        bool serial = name.rfind("ttyS", 0) == 0 || name.rfind("ttyUSB", 0) == 0 ||
                      name.rfind("ttyACM", 0) == 0 || name.rfind("rfcomm", 0) == 0;
        if (!serial) continue;
        std::error_code linkError;
        if (!fs::exists(it->path() / "device", linkError)) continue;
        if (name.rfind("ttyS", 0) == 0) {
            std::ifstream type(it->path() / "type");
            int value = 0;
            // A type file that cannot be read is treated like type 0.
            if (!(type >> value) || value == 0) continue;
        }
        names.push_back(name);
    }
    // Plain text order, so "ttyS10" comes before "ttyS2".
    std::sort(names.begin(), names.end());
    return names;
}

bool FillSerialPortKey(Registry& registry, const std::vector<std::string>& devices) {
    // The result is ignored because it is also false when the key did not exist yet.
    registry.DeleteKey(Hive::HKLM, kSerialCommKey);
    if (!registry.CreateKey(Hive::HKLM, kSerialCommKey)) return false;
    for (const auto& name : devices) {
        if (!registry.SetString(Hive::HKLM, kSerialCommKey, u"\\Device\\" + Utf8ToWide(name),
                                Utf8ToWide("/dev/" + name))) {
            return false;
        }
    }
    return true;
}

bool RefreshSerialPortKey(Registry& registry) {
    return FillSerialPortKey(registry, PresentSerialDevices());
}

}  // namespace plx
