/*
 * Checks the profile file that describes the simulated phone, and two queries answered from it:
 * the search for storage cards and the free disk space. Each test writes a profile into a fresh
 * device folder, through SaveDeviceProfile or as raw text, and then loads or queries it through
 * the same DeviceFolder. A load fills in defaults for missing keys, but fails as a whole on a bad
 * number and then leaves the caller's own number alone.
 */
#include "DeviceProfile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "TempFolder.h"

namespace plx::phone {
namespace {

class DeviceProfileTest : public ::testing::Test {
protected:
    test::TempFolder tmp;
    // Built from tmp, so tmp must stay declared first.
    DeviceFolder device{tmp.path()};
};

// Mixes changed values with untouched defaults, so both must survive the file. The card sizes
// exceed 4294967295 and would be cut short by a 32-bit field, the second card name is not ASCII,
// and the failure codes have their top bit set.
TEST_F(DeviceProfileTest, RoundTripKeepsEveryValue) {
    DeviceProfile p = MakeDefaultProfile(u"Smartphone", 5);
    p.ownNumber = u"+15550100";
    p.startupFolder = u"\\Storage\\Windows\\StartUp";
    p.systemLanguage = 0x0804;
    p.userLanguage = 0x0407;
    p.version.servicePack = u"AKU 2.0";
    p.system.processorType = 1234;
    p.system.processorRevision = 7;
    p.power.acLineStatus = 0;
    p.power.batteryLifePercent = 42;
    p.power.backupBatteryLifeTime = 3600;
    p.memory.availVirtual = 123456;
    p.objectStore = {1000, 200};
    p.cards = {{u"Storage Card", 5000000000ull, 4000000000ull}, {u"Карта", 10, 5}};
    p.radio.available = false;
    p.radio.openFailStatus = E_ACCESSDENIED;
    p.radio.failPatterns = {u"+1555*", u"0049?"};
    p.radio.failStatus = MakeHResult(0x82000102u);
    ASSERT_TRUE(SaveDeviceProfile(device.ProfilePath(), p));

    // Starts as a fresh profile and not as a copy of p, so each changed value can only have come
    // from the file.
    DeviceProfile q;
    std::string error;
    ASSERT_TRUE(LoadDeviceProfile(device, q, &error)) << error;
    EXPECT_EQ(q.platformType, u"Smartphone");
    EXPECT_EQ(q.ownNumber, p.ownNumber);
    EXPECT_EQ(q.startupFolder, p.startupFolder);
    EXPECT_EQ(q.systemLanguage, 0x0804);
    EXPECT_EQ(q.userLanguage, 0x0407);
    // Version 5.1.1700 was never set above; it follows from the 5 given to MakeDefaultProfile.
    EXPECT_EQ(q.version.majorVersion, 5u);
    EXPECT_EQ(q.version.minorVersion, 1u);
    EXPECT_EQ(q.version.buildNumber, 1700u);
    EXPECT_EQ(q.version.platformId, kPlatformIdWindowsCe);
    EXPECT_EQ(q.version.servicePack, u"AKU 2.0");
    EXPECT_EQ(q.system.processorType, 1234u);
    EXPECT_EQ(q.system.processorRevision, 7);
    EXPECT_EQ(q.system.pageSize, 4096u);
    EXPECT_EQ(q.power.acLineStatus, 0);
    EXPECT_EQ(q.power.batteryLifePercent, 42);
    EXPECT_EQ(q.power.backupBatteryLifeTime, 3600u);
    EXPECT_EQ(q.power.batteryLifeTime, kUnknownLifeTime);
    EXPECT_EQ(q.memory.availVirtual, 123456u);
    EXPECT_EQ(q.objectStore.storeSize, 1000u);
    EXPECT_EQ(q.objectStore.freeSize, 200u);
    ASSERT_EQ(q.cards.size(), 2u);
    EXPECT_EQ(q.cards[0].name, u"Storage Card");
    EXPECT_EQ(q.cards[0].totalBytes, 5000000000ull);
    EXPECT_EQ(q.cards[0].freeBytes, 4000000000ull);
    EXPECT_EQ(q.cards[1].name, u"Карта");
    EXPECT_FALSE(q.radio.available);
    EXPECT_EQ(q.radio.openFailStatus, E_ACCESSDENIED);
    EXPECT_EQ(q.radio.failPatterns, p.radio.failPatterns);
    EXPECT_EQ(q.radio.failStatus, MakeHResult(0x82000102u));
}

TEST_F(DeviceProfileTest, HandWrittenFileWithMissingKeysKeepsDefaults) {
    // Shows what a person may type: a comment line, section and key names in another letter case,
    // blanks around the equals sign, and a number in hex, where 0x0A11 is read as 2577.
    std::ofstream(device.ProfilePath()) << "; edited by hand\n[device]\nplatform = Smartphone\n"
                                           "[SYSTEM]\nProcessorType=0x0A11\n";
    DeviceProfile p;
    ASSERT_TRUE(LoadDeviceProfile(device, p));
    EXPECT_EQ(p.platformType, u"Smartphone");
    EXPECT_EQ(p.system.processorType, 0xA11u);
    // No version key is in the file, so the default major version 4 stays.
    EXPECT_EQ(p.version.majorVersion, 4u);
    EXPECT_TRUE(p.cards.empty());
    EXPECT_TRUE(p.radio.available);
}

TEST_F(DeviceProfileTest, RefusesMissingFileAndBadNumbers) {
    DeviceProfile p;
    // A marker that every failed load below must leave in place.
    p.ownNumber = u"keep";
    std::string error;
    EXPECT_FALSE(LoadDeviceProfile(device, p, &error));
    EXPECT_FALSE(error.empty());

    // One kind of bad number each: a word, 256 where a byte ends at 255, a negative size, and
    // digits followed by a letter.
    const char* bad[] = {"[Version]\nMajor=four\n", "[Power]\nBatteryLifePercent=256\n",
                         "[System]\nPageSize=-1\n", "[Card1]\nName=A\nTotalBytes=1x\n"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // Truncating leaves only the current text in the file, so an earlier bad line cannot cause
        // the failure.
        std::ofstream(device.ProfilePath(), std::ios::trunc) << text;
        // Emptied each time, so the message checked below must come from this load.
        error.clear();
        EXPECT_FALSE(LoadDeviceProfile(device, p, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(p.ownNumber, u"keep");
    }
}

TEST_F(DeviceProfileTest, FlashCardSearchListsCardsInOrder) {
    DeviceProfile p;
    ASSERT_TRUE(SaveDeviceProfile(device.ProfilePath(), p));
    FlashCardSearch none(device);
    // Neither a search without cards nor one past its end may write to the name.
    std::u16string name = u"untouched";
    EXPECT_FALSE(none.FindFirst(name));
    EXPECT_FALSE(none.FindNext(name));
    EXPECT_EQ(name, u"untouched");

    p.cards = {{u"Storage Card", 100, 50}, {u"SD2", 10, 5}};
    ASSERT_TRUE(SaveDeviceProfile(device.ProfilePath(), p));
    // A new search object is used after the cards are saved, since the first one belongs to the
    // profile without cards.
    FlashCardSearch search(device);
    ASSERT_TRUE(search.FindFirst(name));
    EXPECT_EQ(name, u"Storage Card");
    ASSERT_TRUE(search.FindNext(name));
    EXPECT_EQ(name, u"SD2");
    EXPECT_FALSE(search.FindNext(name));
    search.Close();
    // After Close, FindNext fails until FindFirst has started the search again.
    EXPECT_FALSE(search.FindNext(name));
    ASSERT_TRUE(search.FindFirst(name));  // a closed search can start again
    EXPECT_EQ(name, u"Storage Card");
}

TEST_F(DeviceProfileTest, DiskFreeSpaceOfCardsAndObjectStore) {
    DeviceProfile p;
    p.objectStore = {1000, 300};
    p.cards = {{u"Storage Card", 5000000000ull, 100}};
    ASSERT_TRUE(SaveDeviceProfile(device.ProfilePath(), p));
    struct Case {
        std::u16string path;
        // A path counts as on a card when its first part is the card's name, in any letter case.
        // Everything else gets the object store's figures, including \Storage Cardx, which merely
        // begins with the card's name.
        std::uint64_t total, free;
    } cases[] = {{u"\\Storage Card", 5000000000ull, 100},
                 {u"\\storage card\\My Documents", 5000000000ull, 100},
                 {u"\\", 1000, 300},
                 {u"\\Windows", 1000, 300},
                 {u"\\Storage Cardx", 1000, 300}};
    for (const Case& c : cases) {
        std::uint64_t total = 0, free = 0;
        ASSERT_TRUE(GetDiskFreeSpace(device, c.path, total, free));
        EXPECT_EQ(total, c.total);
        EXPECT_EQ(free, c.free);
    }
    DeviceFolder missing(tmp.path() + "/none");
    std::uint64_t total = 0, free = 0;
    // With no phone folder there is no profile to read, and the call fails instead of reporting
    // sizes of zero.
    EXPECT_FALSE(GetDiskFreeSpace(missing, u"\\", total, free));
}

}  // namespace
}  // namespace plx::phone
