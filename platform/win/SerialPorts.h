// The desktop's serial ports, published where the platform kept them: one
// value per port under HKLM "HARDWARE\DEVICEMAP\SERIALCOMM", the data being
// the port name a program opens (here the device path, "/dev/ttyUSB0").
#pragma once

#include <string>
#include <vector>

#include "Registry.h"

namespace plx {

inline constexpr char16_t kSerialCommKey[] = u"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Names ("ttyS0", "ttyUSB0", "ttyACM0", "rfcomm0") of the serial devices
// present, sorted, from sysTtyRoot (/sys/class/tty): a built-in UART counts
// when its "type" is not 0 (no UART behind the node); any other tty device
// counts when it has a "device" link (USB, Bluetooth, modem devices).
std::vector<std::string> PresentSerialDevices(const std::string& sysTtyRoot = "/sys/class/tty");

// Replaces the key's values with one value "\Device\<name>" = "/dev/<name>"
// per device. False when the registry could not be written.
bool FillSerialPortKey(Registry& registry, const std::vector<std::string>& devices);

// FillSerialPortKey with the devices present now.
bool RefreshSerialPortKey(Registry& registry);

}  // namespace plx
