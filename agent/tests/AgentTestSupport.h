// Helpers for the agent's tests: the temporary phone of the shared test
// support and a profile matching the shared device information vector.
#pragma once

#include "DeviceProfile.h"
#include "TempPhone.h"

namespace plx::agent::test {

using plx::test::TempPhone;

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
