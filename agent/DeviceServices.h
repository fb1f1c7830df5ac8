// The agent's device services: device information and identifier for the
// desktop, the version entry in the phone registry, and the platform flags.
// Everything is read fresh from the device folder at every call; nothing is
// cached. Functions are thread-safe (device information is gathered on the
// request thread while the window thread may write the version entry).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "DeviceFolder.h"
#include "DeviceProfile.h"
#include "FileVersion.h"
#include "LinkRecords.h"

namespace plx::agent {

struct StorageSize {
    std::uint32_t totalBytes = 0;  // low 32 bits
    std::uint32_t freeBytes = 0;
    bool operator==(const StorageSize&) const = default;
};

// The platform type text, at most 259 characters; empty when the profile
// cannot be read.
std::u16string PlatformType(const phone::DeviceFolder& device);
// The platform text begins with "Smartphone" (10 characters, any case).
bool IsSmartphonePlatform(std::u16string_view platformType);

// Storage 1 and 2: on a smartphone the cards in search order, except that a
// first card named "Storage Card" goes to slot 2 (and the next card to slot 1);
// elsewhere the object store in slot 1 and the first card in slot 2. No card
// leaves both zero; a size that cannot be read leaves its slot zero.
void ChooseStorages(const phone::DeviceFolder& device, std::u16string_view platformType,
                    StorageSize& storage1, StorageSize& storage2);

// Owner name: HKCU "ControlPanel\Owner" value "Name", else value "Owner",
// each read as text (UTF-16 up to the first zero, whatever the value's type).
std::u16string OwnerName(const phone::DeviceFolder& device);

// Gathers everything; never fails (missing values stay empty or zero).
HRESULT GatherDeviceInformation(const phone::DeviceFolder& device, devlink::DeviceInfoRecord& out);

// Writes HKCU "Software\Vesk\Vesk Palmlink" "Version" = "%d.%d.%d.%d" of the
// version record into the phone registry. False when it could not be written.
bool WriteVersionEntry(const phone::DeviceFolder& device, const FileVersionInfo& version);
std::u16string VersionText(const FileVersionInfo& version);

}  // namespace plx::agent
