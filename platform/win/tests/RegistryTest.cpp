/*
 * Exercises the registry store through its public calls, against database files under a temporary
 * folder. The tests mostly open a Registry on m_file, write under one spelling of a key or value
 * name, then read or enumerate under another, so that storage, case folding and ordering are
 * checked together. Getters return an empty optional for what is absent or of another type, which
 * is why a plain EXPECT_FALSE stands for "no such value". The later tests open several objects on
 * one file, switch the desktop path through environment variables, and check that a store that
 * failed to open refuses its calls.
 */
#include "Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "WideText.h"

namespace plx {
namespace {

class RegistryTest : public ::testing::Test {
protected:
    // The folder "sub" is not made here, so a successful open also shows that Registry creates the
    // missing parent folder.
    void SetUp() override { m_file = m_dir + "/sub/registry.db"; }

    test::TempFolder m_tmp;
    // Initialised from m_tmp, so it must stay declared after it: members are built in order of
    // declaration.
    std::string m_dir = m_tmp.path();
    std::string m_file;
};

TEST_F(RegistryTest, ValuesOfEachTypeRoundTrip) {
    Registry reg(m_file);
    ASSERT_TRUE(reg.IsOpen());
    const std::u16string key = u"Software\\Vesk\\PLX";
    ASSERT_TRUE(reg.SetString(Hive::HKCU, key, u"PST_PATH", u"/home/x/My SMS \u00e9\u4e2d"));
    ASSERT_TRUE(reg.SetString(Hive::HKCU, key, u"", u"default value"));
    // A stored empty string must stay distinct from a missing value. The getter has to return an
    // optional holding u"", since an empty optional would not compare equal to it.
    ASSERT_TRUE(reg.SetString(Hive::HKCU, key, u"Empty", u""));
    // The top bit is set, so a sign lost or extended on the way through storage would show up in
    // the comparison below.
    ASSERT_TRUE(reg.SetDword(Hive::HKCU, key, u"Count", 0xFEDCBA98u));
    // Zeros at the start and the end catch storage that treats the blob as a zero-terminated
    // string.
    const std::vector<std::uint8_t> bytes{0, 1, 2, 0xFF, 0};
    ASSERT_TRUE(reg.SetBinary(Hive::HKCU, key, u"Blob", bytes));
    ASSERT_TRUE(reg.SetBinary(Hive::HKCU, key, u"NoBytes", {}));

    EXPECT_EQ(reg.GetString(Hive::HKCU, key, u"PST_PATH"), u"/home/x/My SMS \u00e9\u4e2d");
    EXPECT_EQ(reg.GetString(Hive::HKCU, key, u""), u"default value");
    EXPECT_EQ(reg.GetString(Hive::HKCU, key, u"Empty"), u"");
    EXPECT_EQ(reg.GetDword(Hive::HKCU, key, u"Count"), 0xFEDCBA98u);
    EXPECT_EQ(reg.GetBinary(Hive::HKCU, key, u"Blob"), bytes);
    EXPECT_EQ(reg.GetBinary(Hive::HKCU, key, u"NoBytes"), std::vector<std::uint8_t>{});

    // Strings are UTF-16LE code units without a terminating zero.
    auto raw = reg.GetValue(Hive::HKCU, key, u"Empty");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, RegType::String);
    EXPECT_TRUE(raw->data.empty());
    // The path has 17 code units: 8 for "/home/x/", 7 for "My SMS " and one for each of the two
    // non-ASCII characters. At two bytes each that is 34 bytes, with no terminator counted.
    EXPECT_EQ(reg.GetValue(Hive::HKCU, key, u"PST_PATH")->data.size(), 2u * 17);

    // Typed getters refuse a value of another type.
    EXPECT_FALSE(reg.GetDword(Hive::HKCU, key, u"PST_PATH"));
    EXPECT_FALSE(reg.GetString(Hive::HKCU, key, u"Count"));
    EXPECT_FALSE(reg.GetBinary(Hive::HKCU, key, u"Count"));
    // The hives are separate.
    EXPECT_FALSE(reg.GetString(Hive::HKLM, key, u"PST_PATH"));
    EXPECT_FALSE(reg.KeyExists(Hive::HKCR, key));
}

TEST_F(RegistryTest, NamesMatchWithoutRegardToCaseAndKeepTheirSpelling) {
    Registry reg(m_file);
    // Leading and trailing backslashes are ignored: the lookups below leave them out and must
    // reach the same key.
    ASSERT_TRUE(reg.SetString(Hive::HKCU, u"\\Software\\Vesk\\", u"Name", u"a"));
    EXPECT_TRUE(reg.KeyExists(Hive::HKCU, u"SOFTWARE\\vesk"));
    EXPECT_EQ(reg.GetString(Hive::HKCU, u"software\\VESK", u"NAME"), u"a");
    // Setting under another spelling replaces the value, not adds one.
    ASSERT_TRUE(reg.SetString(Hive::HKCU, u"software\\vesk", u"name", u"b"));
    // The spelling of the first write wins. The value was set again as "name" but is still listed
    // as "Name".
    EXPECT_EQ(reg.EnumValues(Hive::HKCU, u"Software\\Vesk"), std::vector<std::u16string>{u"Name"});
    EXPECT_EQ(reg.GetString(Hive::HKCU, u"Software\\Vesk", u"Name"), u"b");
    // An empty path enumerates the top of the hive. "Software" was never created by itself; it
    // came into being as the parent of "Vesk".
    EXPECT_EQ(reg.EnumKeys(Hive::HKCU, u""), std::vector<std::u16string>{u"Software"});
    // Folding covers more than ASCII.
    ASSERT_TRUE(reg.CreateKey(Hive::HKCU, u"\u00c4rger"));
    EXPECT_TRUE(reg.KeyExists(Hive::HKCU, u"\u00e4RGER"));
}

TEST_F(RegistryTest, ReplacingAValueChangesItsTypeAndKeepsItsPlace) {
    Registry reg(m_file);
    ASSERT_TRUE(reg.SetString(Hive::HKLM, u"K", u"first", u"1"));
    ASSERT_TRUE(reg.SetString(Hive::HKLM, u"K", u"second", u"2"));
    // Matches "first" despite the case and turns the string "1" into the number 7. The enumeration
    // below must still give "first" before "second", so a replacement may not be a delete followed
    // by an append.
    ASSERT_TRUE(reg.SetDword(Hive::HKLM, u"K", u"FIRST", 7));
    EXPECT_EQ(reg.EnumValues(Hive::HKLM, u"K"), (std::vector<std::u16string>{u"first", u"second"}));
    EXPECT_EQ(reg.GetDword(Hive::HKLM, u"K", u"first"), 7u);
    EXPECT_FALSE(reg.GetString(Hive::HKLM, u"K", u"first"));
    EXPECT_TRUE(reg.DeleteValue(Hive::HKLM, u"K", u"First"));
    // The first delete removed it, so a repeated delete reports false.
    EXPECT_FALSE(reg.DeleteValue(Hive::HKLM, u"K", u"First"));
    EXPECT_EQ(reg.EnumValues(Hive::HKLM, u"K"), std::vector<std::u16string>{u"second"});
}

TEST_F(RegistryTest, DeleteKeyRemovesSubkeysAndValuesOnly) {
    Registry reg(m_file);
    const Hive h = Hive::HKCR;
    ASSERT_TRUE(reg.SetString(h, u"CLSID\\{A}\\InprocServer32", u"", u"/x/lib.so"));
    ASSERT_TRUE(reg.SetString(h, u"CLSID\\{A}\\InprocServer32", u"ThreadingModel", u"Apartment"));
    ASSERT_TRUE(reg.SetString(h, u"CLSID\\{A}", u"", u"Class A"));
    // Siblings whose names start alike must survive.
    ASSERT_TRUE(reg.SetString(h, u"CLSID\\{A}x", u"", u"sibling"));
    ASSERT_TRUE(reg.SetString(h, u"CLSID\\{B}", u"", u"Class B"));
    ASSERT_TRUE(reg.SetString(Hive::HKCU, u"CLSID\\{A}", u"", u"other hive"));

    EXPECT_EQ(reg.EnumKeys(h, u"CLSID"), (std::vector<std::u16string>{u"{A}", u"{A}x", u"{B}"}));
    // The path is given in lower case, so the delete has to fold names just as lookups do, for the
    // key itself and for what lies below it.
    EXPECT_TRUE(reg.DeleteKey(h, u"clsid\\{a}"));
    EXPECT_FALSE(reg.KeyExists(h, u"CLSID\\{A}"));
    EXPECT_FALSE(reg.KeyExists(h, u"CLSID\\{A}\\InprocServer32"));
    // Values of a deleted subkey must go with it. Left behind, they would turn up again once the
    // key was re-created.
    EXPECT_FALSE(reg.GetString(h, u"CLSID\\{A}\\InprocServer32", u"ThreadingModel"));
    EXPECT_EQ(reg.GetString(h, u"CLSID\\{A}x", u""), u"sibling");
    EXPECT_EQ(reg.EnumKeys(h, u"CLSID"), (std::vector<std::u16string>{u"{A}x", u"{B}"}));
    EXPECT_EQ(reg.GetString(Hive::HKCU, u"CLSID\\{A}", u""), u"other hive");
    // A re-created key starts empty.
    ASSERT_TRUE(reg.CreateKey(h, u"CLSID\\{A}"));
    EXPECT_TRUE(reg.EnumKeys(h, u"CLSID\\{A}").empty());
    EXPECT_TRUE(reg.EnumValues(h, u"CLSID\\{A}").empty());

    EXPECT_FALSE(reg.DeleteKey(h, u"Missing"));
    // An empty path means the hive itself, which cannot be deleted.
    EXPECT_FALSE(reg.DeleteKey(h, u""));
}

TEST_F(RegistryTest, TwoObjectsOnOneFileSeeEachOthersWrites) {
    // Both objects are open before anything is written, so neither may answer from a copy of the
    // data taken at opening.
    Registry a(m_file);
    Registry b(m_file);
    ASSERT_TRUE(
        a.SetString(Hive::HKCU, u"Software\\Vesk\\Vesk Palmlink", u"Version", u"2.5.0.121"));
    EXPECT_EQ(b.GetString(Hive::HKCU, u"Software\\Vesk\\Vesk Palmlink", u"Version"), u"2.5.0.121");
    ASSERT_TRUE(b.DeleteKey(Hive::HKCU, u"Software\\Vesk"));
    EXPECT_FALSE(a.KeyExists(Hive::HKCU, u"Software\\Vesk\\Vesk Palmlink"));

    // Concurrent writers on separate connections all land.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        writers.emplace_back([&, t] {
            Registry own(m_file);
            for (std::uint32_t i = 0; i < 25; ++i) {
                // Names do not overlap between threads: thread 0 writes 0 to 24, thread 3 writes
                // 300 to 324. Four times 25 gives the 100 values expected below. The result is not
                // checked here, so a write that failed shows up as a lower count.
                own.SetDword(Hive::HKLM, u"Load", IntToWide(t * 100 + i), i);
            }
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(a.EnumValues(Hive::HKLM, u"Load").size(), 100u);
}

TEST_F(RegistryTest, DesktopFollowsTheEnvironment) {
    std::string first = m_dir + "/one.db", second = m_dir + "/two.db";
    setenv("PLX_REGISTRY", first.c_str(), 1);
    Registry& one = Registry::Desktop();
    EXPECT_EQ(one.Path(), first);
    ASSERT_TRUE(one.SetDword(Hive::HKCU, u"K", u"v", 1));
    // Desktop() must look at the variable again on this call, yet the object returned earlier has
    // to stay alive, since the reference "one" is used again below.
    setenv("PLX_REGISTRY", second.c_str(), 1);
    EXPECT_EQ(Registry::Desktop().Path(), second);
    EXPECT_FALSE(Registry::Desktop().GetDword(Hive::HKCU, u"K", u"v"));
    EXPECT_EQ(one.GetDword(Hive::HKCU, u"K", u"v"), 1u);  // still usable

    // With PLX_REGISTRY gone the path comes from XDG_CONFIG_HOME, and with that gone too from
    // .config under HOME. Each step removes the stronger variable before testing the next.
    unsetenv("PLX_REGISTRY");
    setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    EXPECT_EQ(Registry::DesktopPath(), m_dir + "/vesk-palmlink/registry.db");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(Registry::DesktopPath(), "/home/someone/.config/vesk-palmlink/registry.db");
}

TEST_F(RegistryTest, AFileThatCannotBeOpenedFailsEveryCall) {
    std::string blocker = m_dir + "/file";
    // The temporary stream is closed at the end of this statement, so the plain file exists before
    // Registry tries to use it as a folder.
    std::ofstream(blocker) << "x";
    Registry reg(blocker + "/registry.db");  // its folder is a plain file
    EXPECT_FALSE(reg.IsOpen());
    EXPECT_FALSE(reg.SetString(Hive::HKCU, u"K", u"v", u"x"));
    EXPECT_FALSE(reg.CreateKey(Hive::HKCU, u"K"));
    EXPECT_FALSE(reg.GetString(Hive::HKCU, u"K", u"v"));
    // Enumeration has no error result: a failed store looks the same as an empty one.
    EXPECT_TRUE(reg.EnumKeys(Hive::HKCU, u"").empty());
}

TEST(HiveFromHandle, PredefinedRoots) {
    EXPECT_EQ(HiveFromHandle(0x80000000u), Hive::HKCR);
    EXPECT_EQ(HiveFromHandle(0x80000001u), Hive::HKCU);
    EXPECT_EQ(HiveFromHandle(0x80000002u), Hive::HKLM);
    // 0x80000003 is HKEY_USERS in the Windows headers. It has no hive here, so it gives an empty
    // optional just like 0, which is no root at all.
    EXPECT_FALSE(HiveFromHandle(0x80000003u));
    EXPECT_FALSE(HiveFromHandle(0));
}

}  // namespace
}  // namespace plx
