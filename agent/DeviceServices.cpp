/*
 * Reads the phone's state from its device folder and shapes it into the values and link records
 * the desktop asks for. GatherDeviceInformation joins most of it: it loads the profile once for
 * the platform text and the four status records, then adds the owner's name and the two storage
 * sizes. The platform text also steers ChooseStorages, so it has to be settled first. A source
 * that cannot be read leaves its part empty or zero instead of stopping the rest. VersionText and
 * WriteVersionEntry stand apart and go the other way, into the phone's registry.
 */
#include "DeviceServices.h"

#include "PhoneRegistry.h"
#include "Registry.h"
#include "SafeFormat.h"
#include "WideText.h"

namespace plx::agent {

namespace {

constexpr std::size_t kPlatformTypeChars = 259;  // a 260-character buffer with its zero

StorageSize SizeOf(const phone::DeviceFolder& device, std::u16string_view path) {
    std::uint64_t total = 0, free = 0;
    if (!phone::GetDiskFreeSpace(device, path, total, free)) return {};
    // The casts keep the low 32 bits: a 5 GiB card (5368709120 bytes) is reported as 1073741824.
    return {static_cast<std::uint32_t>(total), static_cast<std::uint32_t>(free)};
}

// The owner value is text on some phones and a binary blob that starts with
// the zero-terminated name on others; both read the same way.
std::u16string TextOfValue(const RegValue& value) {
    return Utf16LeToWideUntilZero(value.data.data(), value.data.size());
}

// The ToRecord overloads copy field by field, so the phone's structures and the link's records can
// change layout independently. A field added to a record keeps its default until it gets a line
// here.
devlink::OsVersionRecord ToRecord(const phone::OsVersionInfo& v) {
    devlink::OsVersionRecord r;
    r.majorVersion = v.majorVersion;
    r.minorVersion = v.minorVersion;
    r.buildNumber = v.buildNumber;
    r.platformId = v.platformId;
    r.SetServicePack(v.servicePack);
    return r;
}

devlink::SystemInfoRecord ToRecord(const phone::SystemInfo& s) {
    devlink::SystemInfoRecord r;
    r.processorArchitecture = s.processorArchitecture;
    r.pageSize = s.pageSize;
    r.minimumApplicationAddress = s.minimumApplicationAddress;
    r.maximumApplicationAddress = s.maximumApplicationAddress;
    r.activeProcessorMask = s.activeProcessorMask;
    r.numberOfProcessors = s.numberOfProcessors;
    r.processorType = s.processorType;
    r.allocationGranularity = s.allocationGranularity;
    r.processorLevel = s.processorLevel;
    r.processorRevision = s.processorRevision;
    return r;
}

devlink::PowerStatusRecord ToRecord(const phone::PowerStatus& p) {
    devlink::PowerStatusRecord r;
    r.acLineStatus = p.acLineStatus;
    r.batteryFlag = p.batteryFlag;
    r.batteryLifePercent = p.batteryLifePercent;
    r.batteryLifeTime = p.batteryLifeTime;
    r.batteryFullLifeTime = p.batteryFullLifeTime;
    r.backupBatteryFlag = p.backupBatteryFlag;
    r.backupBatteryLifePercent = p.backupBatteryLifePercent;
    r.backupBatteryLifeTime = p.backupBatteryLifeTime;
    r.backupBatteryFullLifeTime = p.backupBatteryFullLifeTime;
    return r;
}

devlink::MemoryStatusRecord ToRecord(const phone::MemoryStatus& m) {
    devlink::MemoryStatusRecord r;
    r.memoryLoad = m.memoryLoad;
    r.totalPhys = m.totalPhys;
    r.availPhys = m.availPhys;
    r.totalPageFile = m.totalPageFile;
    r.availPageFile = m.availPageFile;
    r.totalVirtual = m.totalVirtual;
    r.availVirtual = m.availVirtual;
    return r;
}

}  // namespace

std::u16string PlatformType(const phone::DeviceFolder& device) {
    phone::DeviceProfile profile;
    if (!phone::LoadDeviceProfile(device, profile)) return {};
    return profile.platformType.substr(0, kPlatformTypeChars);
}

bool IsSmartphonePlatform(std::u16string_view platformType) {
    // substr clamps its count, so a shorter or empty text is compared whole and does not match,
    // while "Smartphone2" is cut to ten characters and does.
    return EqualsNoCase(platformType.substr(0, 10), u"smartphone");
}

void ChooseStorages(const phone::DeviceFolder& device, std::u16string_view platformType,
                    StorageSize& storage1, StorageSize& storage2) {
    // Cleared before the search, so the early return and unread sizes leave zeros and not the
    // caller's old values.
    storage1 = {};
    storage2 = {};
    phone::FlashCardSearch search(device);
    std::u16string name;
    // This comes before the platform is looked at: without a card the object store is not reported
    // either.
    if (!search.FindFirst(name)) return;
    // The search gives a bare name; the path and the comparison below need the leading backslash.
    const std::u16string first = u"\\" + name;
    if (IsSmartphonePlatform(platformType)) {
        const bool isStorageCard = EqualsNoCase(first, u"\\Storage Card");
        // The slots are references, so the sizes land directly in the caller's variables. With
        // cards "Storage Card" then "SD", slot 2 gets the first and slot 1 the second; found in
        // the other order, they end up in the same slots. A lone "Storage Card" leaves slot 1
        // zero.
        StorageSize& firstSlot = isStorageCard ? storage2 : storage1;
        StorageSize& nextSlot = isStorageCard ? storage1 : storage2;
        firstSlot = SizeOf(device, first);
        if (search.FindNext(name)) nextSlot = SizeOf(device, u"\\" + name);
    } else {
        phone::DeviceProfile profile;
        if (phone::LoadDeviceProfile(device, profile))
            storage1 = {profile.objectStore.storeSize, profile.objectStore.freeSize};
        storage2 = SizeOf(device, first);
    }
    search.Close();
}

std::u16string OwnerName(const phone::DeviceFolder& device) {
    Registry registry(device.RegistryPath());
    if (auto v = registry.GetValue(Hive::HKCU, phone::kOwnerKey, phone::kOwnerNameValue))
        return TextOfValue(*v);
    // Reached only when the first value is absent. One that is present but empty is returned as
    // empty text, without trying this fallback.
    if (auto v = registry.GetValue(Hive::HKCU, phone::kOwnerKey, phone::kOwnerFallbackValue))
        return TextOfValue(*v);
    return {};
}

HRESULT GatherDeviceInformation(const phone::DeviceFolder& device, devlink::DeviceInfoRecord& out) {
    out = devlink::DeviceInfoRecord{};
    phone::DeviceProfile profile;
    if (phone::LoadDeviceProfile(device, profile)) {
        out.platform = profile.platformType.substr(0, kPlatformTypeChars);
        out.systemLanguage = profile.systemLanguage;
        out.userLanguage = profile.userLanguage;
        out.version = ToRecord(profile.version);
        out.system = ToRecord(profile.system);
        out.power = ToRecord(profile.power);
        out.memory = ToRecord(profile.memory);
    }
    out.owner = OwnerName(device);
    StorageSize s1, s2;
    // Uses the text stored above. When the profile could not be read it is empty, which takes the
    // branch for other platforms, so a card can still be reported in slot 2.
    ChooseStorages(device, out.platform, s1, s2);
    out.storage1 = {s1.totalBytes, s1.freeBytes};
    out.storage2 = {s2.totalBytes, s2.freeBytes};
    return S_OK;
}

std::u16string VersionText(const FileVersionInfo& version) {
    return FormatW(u"%d.%d.%d.%d", version.major(), version.minor(), version.build(),
                   version.revision());
}

bool WriteVersionEntry(const phone::DeviceFolder& device, const FileVersionInfo& version) {
    Registry registry(device.RegistryPath());
    return registry.SetString(Hive::HKCU, u"Software\\Vesk\\Vesk Palmlink", u"Version",
                              VersionText(version));
}

}  // namespace plx::agent
