// Helpers for the agent's tests: a temporary phone (device folder with fs/
// and a profile) and a profile matching the shared device information vector.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "DeviceFolder.h"
#include "DeviceProfile.h"
#include "Registry.h"

namespace plx::agent::test {

class TempPhone {
public:
    TempPhone() {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/tidewire-XXXXXX";
        char* made = ::mkdtemp(templ.data());
        m_root = made ? made : "";
        std::filesystem::create_directories(m_root + "/fs/Windows");
    }
    ~TempPhone() {
        std::error_code ec;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ec);
    }
    TempPhone(const TempPhone&) = delete;
    TempPhone& operator=(const TempPhone&) = delete;

    const std::string& Root() const { return m_root; }
    phone::DeviceFolder Device() const { return phone::DeviceFolder(m_root); }
    bool SaveProfile(const phone::DeviceProfile& profile) const {
        return phone::SaveDeviceProfile(Device().ProfilePath(), profile);
    }
    void SetRegistryString(Hive hive, std::u16string_view key, std::u16string_view name,
                           std::u16string_view value) const {
        Registry(Device().RegistryPath()).SetString(hive, key, name, value);
    }

private:
    std::string m_root;
};

// The values of the shared vector payload.device_info_record, as a profile.
inline phone::DeviceProfile VectorProfile() {
    phone::DeviceProfile p;
    p.platformType = u"PocketPC";
    p.systemLanguage = 1033;
    p.userLanguage = 1031;
    p.version = {4, 21, 1088, 3, u"SP1"};
    p.system = {5, 4096, 0x10000, 0x7FFFFFFF, 1, 1, 2577, 0x10000, 4, 0};
    p.power = {1, 8, 87, 0xFFFFFFFF, 0xFFFFFFFF, 1, 100, 0xFFFFFFFF, 0xFFFFFFFF};
    p.memory = {45, 64u << 20, 30u << 20, 0, 0, 32u << 20, 28u << 20};
    p.objectStore = {32u << 20, 16u << 20};
    p.cards = {phone::StorageCard{u"Storage Card", 512ull << 20, 256ull << 20}};
    return p;
}

}  // namespace plx::agent::test
