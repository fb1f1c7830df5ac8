// Test support: an emulated phone of a test's own. Header-only (target
// plxtesting); a test that includes it links plxphone.
#pragma once

#include <filesystem>
#include <string>

#include "DeviceFolder.h"
#include "DeviceProfile.h"
#include "Registry.h"
#include "TempFolder.h"

namespace plx::test {

// A device folder with fs/Windows in a fresh temporary folder, removed with
// everything in it.
class TempPhone {
public:
    TempPhone() {
        std::error_code ec;
        std::filesystem::create_directories(m_folder.path() + "/fs/Windows", ec);
    }

    const std::string& Root() const { return m_folder.path(); }
    phone::DeviceFolder Device() const { return phone::DeviceFolder(Root()); }
    bool SaveProfile(const phone::DeviceProfile& profile) const {
        return phone::SaveDeviceProfile(Device().ProfilePath(), profile);
    }
    void SetRegistryString(Hive hive, std::u16string_view key, std::u16string_view name,
                           std::u16string_view value) const {
        Registry(Device().RegistryPath()).SetString(hive, key, name, value);
    }

private:
    TempFolder m_folder;
};

}  // namespace plx::test
