/*
 * Checks how serial devices are found and published in the registry, using a made-up copy of the
 * sysfs tty folder instead of the machine's own. Tty() lays out the entries,
 * PresentSerialDevices() filters them by name and by the files inside, and FillSerialPortKey()
 * writes the resulting list under kSerialCommKey in a temporary Registry.
 */
#include "SerialPorts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.h"

namespace plx {
namespace {

namespace fs = std::filesystem;

class SerialPortsTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(m_dir + "/tty"); }
    // A fake /sys/class/tty entry.
    void Tty(const std::string& name, bool device, const char* type = nullptr) {
        fs::path entry = m_dir + "/tty/" + name;
        fs::create_directories(entry);
        if (device) fs::create_directories(entry / "device");
        // Without a type no file is written, which is how the USB entries below differ from the
        // ttyS ones.
        if (type) std::ofstream(entry / "type") << type << "\n";
    }

    test::TempFolder m_tmp;
    std::string m_dir = m_tmp.path();
};

TEST_F(SerialPortsTest, OnlyDevicesWithHardwareBehindThemArePublished) {
    Tty("ttyS0", true, "4");
    Tty("ttyS1", true, "0");  // node without a UART
    Tty("ttyS2", false, "4");
    Tty("ttyUSB0", true);
    Tty("ttyACM1", true);
    Tty("ttyUSB9", false);
    Tty("tty1", true);  // a console, not a serial port
    auto devices = PresentSerialDevices(m_dir + "/tty");
    // The result is sorted by name, not in the order of creation above. A missing type file does
    // not exclude a device, but a type of 0 or a missing "device" entry does.
    EXPECT_EQ(devices, (std::vector<std::string>{"ttyACM1", "ttyS0", "ttyUSB0"}));
    EXPECT_TRUE(PresentSerialDevices(m_dir + "/missing").empty());

    Registry reg(m_dir + "/registry.db");
    // An entry left from an earlier run, for a port that is no longer there. Filling the key has
    // to drop it as well as add the new ones.
    ASSERT_TRUE(reg.SetString(Hive::HKLM, kSerialCommKey, u"\\Device\\gone", u"/dev/gone"));
    ASSERT_TRUE(FillSerialPortKey(reg, devices));
    EXPECT_EQ(reg.EnumValues(Hive::HKLM, kSerialCommKey),
              (std::vector<std::u16string>{u"\\Device\\ttyACM1", u"\\Device\\ttyS0",
                                           u"\\Device\\ttyUSB0"}));
    EXPECT_EQ(reg.GetString(Hive::HKLM, kSerialCommKey, u"\\Device\\ttyUSB0"), u"/dev/ttyUSB0");
    // With no ports the key exists and is empty.
    ASSERT_TRUE(FillSerialPortKey(reg, {}));
    EXPECT_TRUE(reg.KeyExists(Hive::HKLM, kSerialCommKey));
    EXPECT_TRUE(reg.EnumValues(Hive::HKLM, kSerialCommKey).empty());
}

}  // namespace
}  // namespace plx
