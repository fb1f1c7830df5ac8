// The device profile: what the emulated phone reports about itself (platform,
// OS version, processor, power, memory, languages, object store, storage
// cards, its own number) and how its SMS radio behaves. It lives in the device
// folder's "device.ini"; phonesim init writes it and anyone may edit it. Every
// query reads the file again, so an edit is seen by a running agent at once.
//
// device.ini is read as any INI file (IniFile.h: sections and keys matched
// without regard to case; UTF-8 with its byte-order mark, as written here,
// else UTF-16 or the code page); numbers are decimal or 0x-hexadecimal; a
// missing key keeps its default:
//
//   [Device]       Platform, OwnNumber, StartupFolder, SystemLanguage, UserLanguage
//   [Version]      Major, Minor, Build, PlatformId, ServicePack
//   [System]       ProcessorArchitecture, PageSize, MinimumApplicationAddress,
//                  MaximumApplicationAddress, ActiveProcessorMask, NumberOfProcessors,
//                  ProcessorType, AllocationGranularity, ProcessorLevel, ProcessorRevision
//   [Power]        ACLineStatus, BatteryFlag, BatteryLifePercent, BatteryLifeTime,
//                  BatteryFullLifeTime, BackupBatteryFlag, BackupBatteryLifePercent,
//                  BackupBatteryLifeTime, BackupBatteryFullLifeTime
//   [Memory]       MemoryLoad, TotalPhys, AvailPhys, TotalPageFile, AvailPageFile,
//                  TotalVirtual, AvailVirtual
//   [ObjectStore]  Size, Free
//   [Card1] [Card2] ...   Name, TotalBytes, FreeBytes (cards in number order,
//                         the first missing number ends the list)
//   [Radio]        Available (0/1), OpenFailStatus, FailPattern (";"-separated
//                  shell patterns matched against the destination number),
//                  FailStatus
//
// The structs hold the values only; the agent lays them out on the wire.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceFolder.h"
#include "HResult.h"

namespace plx::phone {

constexpr std::uint32_t kPlatformIdWindowsCe = 3;
constexpr std::uint16_t kProcessorArchitectureArm = 5;
constexpr std::uint32_t kProcessorTypeStrongArm = 2577;
constexpr std::uint32_t kUnknownLifeTime = 0xFFFFFFFFu;

struct OsVersionInfo {
    std::uint32_t majorVersion = 4;
    std::uint32_t minorVersion = 21;
    std::uint32_t buildNumber = 1088;
    std::uint32_t platformId = kPlatformIdWindowsCe;
    std::u16string servicePack;  // at most 127 characters travel
};

struct SystemInfo {
    std::uint16_t processorArchitecture = kProcessorArchitectureArm;
    std::uint32_t pageSize = 4096;
    std::uint32_t minimumApplicationAddress = 0x00010000u;
    std::uint32_t maximumApplicationAddress = 0x7FFFFFFFu;
    std::uint32_t activeProcessorMask = 1;
    std::uint32_t numberOfProcessors = 1;
    std::uint32_t processorType = kProcessorTypeStrongArm;
    std::uint32_t allocationGranularity = 0x00010000u;
    std::uint16_t processorLevel = 4;
    std::uint16_t processorRevision = 0;
};

// Main and backup battery.
struct PowerStatus {
    std::uint8_t acLineStatus = 1;  // 0 offline, 1 online, 255 unknown
    std::uint8_t batteryFlag = 1;   // 1 high, 2 low, 4 critical, 8 charging, 128 none
    std::uint8_t batteryLifePercent = 100;
    std::uint32_t batteryLifeTime = kUnknownLifeTime;  // seconds
    std::uint32_t batteryFullLifeTime = kUnknownLifeTime;
    std::uint8_t backupBatteryFlag = 1;
    std::uint8_t backupBatteryLifePercent = 100;
    std::uint32_t backupBatteryLifeTime = kUnknownLifeTime;
    std::uint32_t backupBatteryFullLifeTime = kUnknownLifeTime;
};

// Bytes, except memoryLoad (percent in use).
struct MemoryStatus {
    std::uint32_t memoryLoad = 50;
    std::uint32_t totalPhys = 64u << 20;
    std::uint32_t availPhys = 32u << 20;
    std::uint32_t totalPageFile = 0;
    std::uint32_t availPageFile = 0;
    std::uint32_t totalVirtual = 32u << 20;
    std::uint32_t availVirtual = 30u << 20;
};

struct StoreInformation {
    std::uint32_t storeSize = 32u << 20;
    std::uint32_t freeSize = 16u << 20;
};

struct StorageCard {
    std::u16string name;  // "Storage Card": the card is the phone folder "\" + name
    std::uint64_t totalBytes = 512ull << 20;
    std::uint64_t freeBytes = 256ull << 20;
};

struct RadioSettings {
    bool available = true;
    HRESULT openFailStatus = E_FAIL;           // what opening answers when unavailable
    std::vector<std::u16string> failPatterns;  // sends to matching numbers fail
    HRESULT failStatus = E_FAIL;               // with this status
};

struct DeviceProfile {
    std::u16string platformType = u"PocketPC";  // or "Smartphone"
    std::u16string ownNumber;                   // empty: no loop-back
    std::u16string startupFolder = u"\\Windows\\StartUp";
    std::uint16_t systemLanguage = 0x0409;
    std::uint16_t userLanguage = 0x0409;
    OsVersionInfo version;
    SystemInfo system;
    PowerStatus power;
    MemoryStatus memory;
    StoreInformation objectStore;
    std::vector<StorageCard> cards;
    RadioSettings radio;
};

// A profile for a new phone: the platform text and OS major version given,
// the minor and build numbers typical of that major version.
DeviceProfile MakeDefaultProfile(std::u16string_view platformType, std::uint32_t osMajor);

// False with a message in error when the file cannot be read or a value is
// not a number; profile then is unchanged.
bool LoadDeviceProfile(const std::string& path, DeviceProfile& profile,
                       std::string* error = nullptr);
bool LoadDeviceProfile(const DeviceFolder& device, DeviceProfile& profile,
                       std::string* error = nullptr);
// Replaces the file atomically (temporary file, then rename).
bool SaveDeviceProfile(const std::string& path, const DeviceProfile& profile);

// The flash-card search: the profile's cards in order. A search is a snapshot
// taken at FindFirst; one object is used by one thread.
class FlashCardSearch {
public:
    explicit FlashCardSearch(const DeviceFolder& device) : m_device(device) {}
    // False when the phone has no card (or no readable profile).
    bool FindFirst(std::u16string& cardName);
    // False when there is no further card or no search is open.
    bool FindNext(std::u16string& cardName);
    void Close();

private:
    DeviceFolder m_device;
    std::vector<std::u16string> m_names;
    std::size_t m_next = 0;
    bool m_open = false;
};

// Total and free bytes of the storage holding a phone path: "\" + a card's
// name (or a path below it) is that card, any other path the object store.
// False when the profile cannot be read.
bool GetDiskFreeSpace(const DeviceFolder& device, std::u16string_view phonePath,
                      std::uint64_t& totalBytes, std::uint64_t& freeBytes);

}  // namespace plx::phone
