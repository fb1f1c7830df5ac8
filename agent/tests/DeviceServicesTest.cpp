/*
 * Checks what the agent reads from the phone's profile and registry, and the version entry it
 * writes there. Tests that need a phone make a temporary one of their own, store the profile or
 * registry values first and then call the function on its device folder, so no test sees another's
 * values. The storage rules are a table of cases run through one parameterised test.
 */
#include "DeviceServices.h"

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "Registry.h"
#include "WireVectors.h"

namespace plx::agent {
namespace {

using phone::StorageCard;

// One row of the table: a phone and the two slots expected for it. The name becomes part of the
// test's name, so it must be unique and hold only letters, digits and underscores.
struct StorageCase {
    const char* name;
    std::u16string platform;
    std::vector<StorageCard> cards;
    StorageSize storage1;
    StorageSize storage2;
};

class StorageRules : public ::testing::TestWithParam<StorageCase> {};

TEST_P(StorageRules, SlotsFollowPlatformAndCardNames) {
    const StorageCase& c = GetParam();
    test::TempPhone phone;
    phone::DeviceProfile profile = phone::MakeDefaultProfile(c.platform, 5);
    // These sizes differ from those of the cards, so a result shows which source filled the slot.
    profile.objectStore = {3000, 1000};
    profile.cards = c.cards;
    ASSERT_TRUE(phone.SaveProfile(profile));

    // No case expects 9, so a slot that ChooseStorages leaves untouched fails, even where zeros
    // are expected.
    StorageSize s1{9, 9}, s2{9, 9};
    ChooseStorages(phone.Device(), c.platform, s1, s2);
    EXPECT_EQ(s1, c.storage1);
    EXPECT_EQ(s2, c.storage2);
}

const StorageCard kStorageCard{u"Storage Card", 500, 200};
const StorageCard kSdCard{u"SD Card", 700, 300};
// 8 << 30 and 4 << 30 are multiples of 2^32, so the low 32 bits are just 5 and 6, as the last case
// expects.
const StorageCard kHugeCard{u"Big", (8ull << 30) + 5, (4ull << 30) + 6};  // above 32 bits

// On a smartphone, in any letter case, "Storage Card" belongs in slot 2 and the other card in slot
// 1, whatever their order; a slot without its card is zero. On a Pocket PC slot 1 is the object
// store and slot 2 a card, but without a card both stay zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorageRules,
    ::testing::Values(
        StorageCase{"SmartphoneStorageCardFirst",
                    u"Smartphone",
                    {kStorageCard, kSdCard},
                    {700, 300},
                    {500, 200}},
        StorageCase{"SmartphoneStorageCardOnly", u"SmartPhone", {kStorageCard}, {0, 0}, {500, 200}},
        StorageCase{"SmartphoneOtherCardFirst",
                    u"Smartphone",
                    {kSdCard, kStorageCard},
                    {700, 300},
                    {500, 200}},
        StorageCase{"SmartphoneOtherCardOnly", u"SMARTPHONE", {kSdCard}, {700, 300}, {0, 0}},
        StorageCase{"SmartphoneNoCard", u"Smartphone", {}, {0, 0}, {0, 0}},
        StorageCase{"PocketPcNoCardHidesObjectStore", u"PocketPC", {}, {0, 0}, {0, 0}},
        StorageCase{"PocketPcObjectStoreAndCard",
                    u"PocketPC",
                    {kSdCard, kStorageCard},
                    {3000, 1000},
                    {700, 300}},
        StorageCase{"SizesKeepTheirLow32Bits", u"PocketPC", {kHugeCard}, {3000, 1000}, {5, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceServices, OwnerComesFromNameThenOwnerThenEmpty) {
    test::TempPhone phone;
    const auto device = phone.Device();
    constexpr std::u16string_view kKey = u"ControlPanel\\Owner";
    EXPECT_EQ(OwnerName(device), u"");

    // Phones keep "Owner" as a blob that starts with the zero-terminated name.
    const std::vector<std::uint8_t> blob = {'B', 0, 'o', 0, 0, 0, 'x', 0};
    // Read as UTF-16 with the low byte first, the blob is B, o, a zero, then x. The x must not
    // show up in the name.
    Registry(device.RegistryPath()).SetBinary(Hive::HKCU, kKey, u"Owner", blob);
    EXPECT_EQ(OwnerName(device), u"Bo");

    // The "Owner" blob is still in place, so this shows that "Name" wins when both exist.
    phone.SetRegistryString(Hive::HKCU, kKey, u"Name", u"Ann Lee");
    EXPECT_EQ(OwnerName(device), u"Ann Lee");
}

TEST(DeviceServices, InformationMatchesTheSharedVector) {
    test::TempPhone phone;
    ASSERT_TRUE(phone.SaveProfile(test::VectorProfile()));
    // The owner is not part of the profile; it has to come from the registry for the record to
    // match.
    phone.SetRegistryString(Hive::HKCU, u"ControlPanel\\Owner", u"Name", u"Ann");

    devlink::DeviceInfoRecord info;
    EXPECT_EQ(GatherDeviceInformation(phone.Device(), info), S_OK);
    EXPECT_EQ(info, devlink::test::FixtureDeviceInfoRecord());
    devlink::ByteBuffer bytes;
    info.Write(bytes);
    // Comparing the written bytes as well catches a wrong field order or width, which equal
    // records would not reveal.
    EXPECT_EQ(bytes, devlink::test::WireVectors().at("payload.device_info_record"));
}

TEST(DeviceServices, InformationIsReadFreshAndSurvivesAMissingProfile) {
    test::TempPhone phone;
    devlink::DeviceInfoRecord info;
    // No profile has been saved yet. The call still succeeds, with an empty platform and zero
    // storage but with the size fields filled in.
    EXPECT_EQ(GatherDeviceInformation(phone.Device(), info), S_OK);
    EXPECT_EQ(info.platform, u"");
    EXPECT_EQ(info.version.size, 276u);
    EXPECT_EQ(info.memory.size, 32u);
    EXPECT_EQ(info.storage1, devlink::StorageRecord{});

    phone::DeviceProfile profile = test::VectorProfile();
    profile.platformType = u"Smartphone";
    profile.memory.memoryLoad = 77;
    ASSERT_TRUE(phone.SaveProfile(profile));
    // The same record is passed in again, so the new values prove that the profile was read anew
    // and the old contents replaced.
    EXPECT_EQ(GatherDeviceInformation(phone.Device(), info), S_OK);
    EXPECT_EQ(info.platform, u"Smartphone");
    EXPECT_EQ(info.memory.memoryLoad, 77u);
    // The profile's only card is named "Storage Card", which on a smartphone goes to slot 2.
    EXPECT_EQ(info.storage2, (devlink::StorageRecord{512u << 20, 256u << 20}));
}

TEST(DeviceServices, VersionEntryIsTheDottedFileVersion) {
    test::TempPhone phone;
    FileVersionInfo version;
    version.fileVersionMS = (2u << 16) | 5u;
    version.fileVersionLS = (0u << 16) | 121u;
    ASSERT_TRUE(WriteVersionEntry(phone.Device(), version));
    Registry registry(phone.Device().RegistryPath());
    auto value = registry.GetValue(Hive::HKCU, u"Software\\Vesk\\Vesk Palmlink", u"Version");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, RegType::String);
    // No terminating zero is counted.
    EXPECT_EQ(value->data.size(), 2 * std::u16string(u"2.5.0.121").size());
    EXPECT_EQ(registry.GetString(Hive::HKCU, u"Software\\Vesk\\Vesk Palmlink", u"Version"),
              u"2.5.0.121");
}

TEST(DeviceServices, SmartphoneFlagLooksAtTenCharacters) {
    // The text after the tenth character is ignored, so "2003" does no harm, while "Smartphon"
    // with nine is too short.
    EXPECT_TRUE(IsSmartphonePlatform(u"SmartPhone2003"));
    EXPECT_TRUE(IsSmartphonePlatform(u"smartphone"));
    EXPECT_FALSE(IsSmartphonePlatform(u"Smartphon"));
    EXPECT_FALSE(IsSmartphonePlatform(u"PocketPC"));
}

}  // namespace
}  // namespace plx::agent
