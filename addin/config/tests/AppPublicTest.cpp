/*
 * Checks the add-in's settings, log files and small text and sort helpers, with real files in a
 * temporary folder. The fixture starts the module on that folder before each test and shuts it
 * down afterwards; tests write settings through SettingsFile() and compare what the module then
 * reports. Settings read only at start need Restart, while options are expected to take effect at
 * once. The module's state and the clock are shared by the whole process, so TearDown has to reset
 * them. Tests without the fixture call plain helpers or start the module themselves.
 */
#include "AppPublic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "DateTime.h"
#include "TempFolder.h"
#include "eTntClasses.h"

namespace plx {
namespace {

using test::ReadAll;
using test::TempFolder;

// GoogleTest builds a new fixture object for each test, so each one gets its own m_dir and no
// settings or logs carry over.
class AppPublicTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeAppPublic(m_dir.path()); }
    void TearDown() override {
        // An empty function takes a test's clock out again. The one in LogFilesOnePerDay refers to
        // a local variable that is gone by the time TearDown runs.
        SetClockForTesting({});
        FinalizeAppPublic();
    }
    // Writes [system] settings and starts again, as a new load of the add-in.
    void Restart(std::u16string_view key, std::u16string_view value) {
        // The value must be in the file before InitializeAppPublic runs, since a setting such as
        // DEBUG is read only then.
        SettingsFile().WriteStringW(u"system", key, value);
        InitializeAppPublic(m_dir.path());
    }
    void SetOption(std::u16string_view key, std::u16string_view value) {
        SettingsFile().WriteStringW(u"Option", key, value);
    }
    TempFolder m_dir;
};

TEST_F(AppPublicTest, AppPathAndFiles) {
    EXPECT_EQ(AppPath(), m_dir.path() + "/");
    EXPECT_EQ(SettingsFile().FileName(), m_dir.path() + "/PLX.ini");
    EXPECT_EQ(LanguageFilePath(), m_dir.path() + "/English.ini");
    EXPECT_EQ(PhraseFilePath(), m_dir.path() + "/SMSLib.txt");
    // No restart follows: the path is expected to reflect the new setting at the next call.
    SettingsFile().WriteStringW(u"System", u"language", u"Deutsch.ini");
    EXPECT_EQ(LanguageFilePath(), m_dir.path() + "/Deutsch.ini");
}

TEST(AppPublic, AppPathFoundAtRunTimeIsTheModuleFolder) {
    // Uses no fixture because that would pass a folder, and this test needs the module to find its
    // own. PLX_BIN_DIR has to name the folder the test program runs from.
    InitializeAppPublic();
    EXPECT_EQ(AppPath(), std::string(PLX_BIN_DIR) + "/");
    FinalizeAppPublic();
}

TEST_F(AppPublicTest, DebugSwitch) {
    // Blanks and tabs around the word are ignored, but the word itself must be exactly "ON" in
    // capitals.
    struct Case {
        std::u16string value;
        bool on;
    } cases[] = {{u"ON", true},  {u" ON ", true}, {u"\tON", true}, {u"on", false},
                 {u"On", false}, {u"", false},    {u"ONE", false}, {u"O N", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsDebugSwitchOn(c.value), c.on) << std::string(c.value.begin(), c.value.end());
    }

    Restart(u"DEBUG", u"on");
    EXPECT_FALSE(DebugEnabled());
    DebugLog(u"hidden");
    // With the switch off, not even an empty log file may be created.
    EXPECT_FALSE(std::filesystem::exists(LogFilePath()));

    Restart(u"DEBUG", u"ON");
    EXPECT_TRUE(DebugEnabled());
    DebugLog(u"shown");
    EXPECT_NE(ReadAll(LogFilePath()).find("shown"), std::string::npos);

    // Read once: a change takes effect at the next start only.
    SettingsFile().WriteStringW(u"system", u"DEBUG", u"");
    EXPECT_TRUE(DebugEnabled());
}

TEST_F(AppPublicTest, BooleanOptions) {
    struct Case {
        const char* label;
        // A null pointer skips the write, so the key is really absent. That differs from an empty
        // value: with defaultTrue set, a missing key reads true and an empty one false.
        const char16_t* value;  // nullptr: key missing
        bool defaultTrue;
        bool expected;
    } cases[] = {
        {"true", u"true", false, true},
        {"T", u"T", false, true},
        {"True", u"True", false, true},
        {"Yes", u"Yes", false, false},
        {"1", u"1", false, false},
        {"empty", u"", false, false},
        {"empty, default true", u"", true, false},
        {"missing", nullptr, false, false},
        {"missing, default true", nullptr, true, true},
        {"False, default true", u"False", true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets a key of its own, from "ka" to "kj", so a value written by one case
        // cannot turn up in a case that needs a missing key.
        std::u16string key = u"k" + std::u16string(1, char16_t(u'a' + n++));
        if (c.value) SetOption(key, c.value);
        EXPECT_EQ(ReadOption(key, c.defaultTrue), c.expected) << c.label;
    }
    EXPECT_TRUE(IsTrueText(std::u16string_view(u"t")));
    EXPECT_FALSE(IsTrueText(std::u16string_view(u"")));
    // A leading blank makes the text false, so IsTrueText does not trim, unlike IsDebugSwitchOn
    // above.
    EXPECT_FALSE(IsTrueText(std::u16string_view(u" T")));
}

TEST_F(AppPublicTest, OptionChangesTakeEffectAtOnce) {
    EXPECT_FALSE(ReadOption(u"bSaveCopy"));
    // This second object writes with section and key in another case. The read below must both
    // ignore case and see the change on disk, so an answer cached from the first read would fail.
    TTntIniFile other(m_dir.file("PLX.ini"));  // another writer of the same file
    other.WriteStringW(u"option", u"BSAVECOPY", u"True");
    EXPECT_TRUE(ReadOption(u"bSaveCopy"));
    EXPECT_EQ(ReadOptionText(u"bsavecopy"), u"True");
    EXPECT_EQ(ReadOptionText(u"missing"), u"");
}

TEST_F(AppPublicTest, SignatureSuffix) {
    EXPECT_EQ(SignatureSuffix(), u"");
    struct Case {
        std::u16string signature, suffix;
    } cases[] = {{u"   ", u""},
                 {u"Bob", u"\r\nBob"},
                 {u"  Bob Lee ", u"\r\nBob Lee"},
                 {u"\u77ed\u4fe1", u"\r\n\u77ed\u4fe1"}};
    // The suffix is the trimmed signature with a line break before it. A signature of blanks alone
    // gives nothing, so no stray line break is added to a message.
    for (const auto& c : cases) {
        SetOption(u"ed_Signature", c.signature);
        EXPECT_EQ(SignatureSuffix(), c.suffix);
    }
}

TEST_F(AppPublicTest, ConnectionPortType) {
    struct Case {
        const char* label;
        std::vector<std::u16string> trueKeys;
        // The spelling tells two outcomes apart: "irDa" means the Check_IrDa option was chosen,
        // "irDA" is the fallback when no option decides. Bluetooth alone therefore ends in the
        // fallback.
        std::u16string expected;
    } cases[] = {
        {"none", {}, u"irDA"},
        {"IrDA", {u"Check_IrDa"}, u"irDa"},
        {"COM", {u"Check_com"}, u"COM"},
        {"mRouter", {u"Check_mRouter"}, u"mRouter"},
        {"bluetooth only", {u"check_bluetoolch"}, u"irDA"},
        {"IrDA wins", {u"Check_mRouter", u"Check_com", u"Check_IrDa"}, u"irDa"},
        {"COM before mRouter", {u"Check_mRouter", u"Check_com"}, u"COM"},
    };
    for (const auto& c : cases) {
        // The cases share one settings file, so all four options are set to False first; otherwise
        // a True from the case before would still count.
        for (auto key : {u"Check_IrDa", u"Check_com", u"check_bluetoolch", u"Check_mRouter"}) {
            SetOption(key, u"False");
        }
        for (const auto& key : c.trueKeys) SetOption(key, u"True");
        EXPECT_EQ(ConnectionPortType(), c.expected) << c.label;
    }
}

TEST_F(AppPublicTest, DriverAndPhoneFamily) {
    struct Case {
        std::u16string progId;
        int family;
    } cases[] = {
        {u"VWindowsMobile.WindowsMobile", kFamilyWindowsMobile},
        {u"AcmeSymbianPhone.Driver", kFamilySymbian},
        {u"Acme.FeaturePhone", kFamilyFeaturePhone},
        {u"SymbianPhone.FeaturePhone", kFamilyFeaturePhone},  // FeaturePhone is tested first
        {u"acme.symbianphone", kFamilyWindowsMobile},         // case-sensitive
        {u"", kFamilyWindowsMobile},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PhoneFamilyOf(c.progId), c.family);
    }

    // Has to run before the Restart below, while the MobileAgent key is still missing.
    EXPECT_EQ(DriverProgID(), u"VWindowsMobile.WindowsMobile");  // no key: the default
    EXPECT_EQ(PhoneFamily(), kFamilyWindowsMobile);
    Restart(u"MobileAgent", u"AcmeSymbianPhone.Driver");
    EXPECT_EQ(DriverProgID(), u"AcmeSymbianPhone.Driver");
    EXPECT_EQ(PhoneFamily(), kFamilySymbian);
}

// Gives Unix milliseconds for a UTC minute. No seconds are passed, and the log lines expected
// below show them as 00.
std::int64_t UtcMs(int y, int mo, int d, int h, int mi) {
    std::int64_t ms = 0;
    SystemTimeToUnixMs(MakeSystemTime(y, mo, d, h, mi), ms);
    return ms;
}

TEST_F(AppPublicTest, LogFilesOnePerDay) {
    // Log stamps and file names must agree with the UTC times used here; in another time zone
    // 23:59 could fall on a different day. tzset makes the C library read the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    std::int64_t now = UtcMs(2024, 3, 1, 23, 59);
    // The clock reads now by reference, so assigning to now later moves the time without
    // installing a new clock.
    SetClockForTesting([&] { return now; });

    ASSERT_FALSE(std::filesystem::exists(m_dir.file("log")));
    WriteLog(u"first");
    WriteLog("second \xC3\xA9");  // UTF-8 in, code page out
    EXPECT_EQ(LogFilePath(), m_dir.file("log/20240301.txt"));
    // Both lines must be in the one file of that day, each ended by CR LF. The accented letter
    // goes in as the two bytes C3 A9 and comes out as the single byte E9.
    EXPECT_EQ(ReadAll(m_dir.file("log/20240301.txt")),
              "2024-03-01 23:59:00    first\r\n2024-03-01 23:59:00    second \xE9\r\n");

    // Two minutes later, but past midnight, so the line must open a new file and leave the old one
    // untouched.
    now = UtcMs(2024, 3, 2, 0, 1);
    WriteLog(u"next day");
    EXPECT_EQ(ReadAll(m_dir.file("log/20240302.txt")), "2024-03-02 00:01:00    next day\r\n");
    EXPECT_EQ(ReadAll(m_dir.file("log/20240301.txt")).find("next day"), std::string::npos);
}

TEST_F(AppPublicTest, LogLinesFromManyThreadsAllArriveWhole) {
    constexpr int kThreads = 8, kLines = 100;
    const std::string tail(3000, 'x');  // longer than one stdio buffer
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the threads run. The other variables are
        // shared by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // An exception that left the thread function would end the whole process, so it is
                // counted in an atomic and checked after the join.
                try {
                    WriteLog("t" + std::to_string(t) + " " + std::to_string(i) + " " + tail);
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    // Every thread must have finished before the counter and the file are read, or lines still
    // being written would look lost.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);

    std::istringstream in(ReadAll(LogFilePath()));
    std::string line;
    int count = 0;
    // getline removes only the LF, so the pattern ends in CR. A line broken up by another thread
    // fails the match, and the count of 8 * 100 = 800 shows that none is missing. One digit after
    // the "t" is enough for eight threads.
    const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d    t\d \d+ x{3000}\r)");
    while (std::getline(in, line)) {
        EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 60);
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(AppPublicTest, LogErrorsReachTheCaller) {
    // A file where the log folder should be.
    test::WriteAll(m_dir.file("log"), "not a folder");
    // The log folder cannot be created where a file has its name, and WriteLog must pass that
    // failure on instead of dropping the line silently.
    EXPECT_THROW(WriteLog(u"x"), EInOutError);
}

TEST(AppPublic, SplitFirst) {
    struct Case {
        std::string text, separator, first, rest;
    } cases[] = {
        {"a;b;c", ";", "a", "b;c"}, {"  x  ", ";", "x", ""},
        {" a ;b", ";", " a ", "b"},  // the part before the separator is not trimmed
        {";b", ";", "", "b"},       {"key==v", "==", "key", "v"},
        {"", ";", "", ""},
    };
    for (const auto& c : cases) {
        // SplitFirst shortens its argument to the rest, so it works on a copy that is compared
        // afterwards. Without a separator the whole text is the first part and is trimmed: "  x  "
        // gives "x" and an empty rest.
        std::string text = c.text;
        EXPECT_EQ(SplitFirst(text, c.separator), c.first) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;

        // Copying char by char is a correct widening only because the case texts are plain ASCII.
        std::u16string wide(c.text.begin(), c.text.end());
        std::u16string sep(c.separator.begin(), c.separator.end());
        EXPECT_EQ(SplitFirst(wide, sep), std::u16string(c.first.begin(), c.first.end()));
        EXPECT_EQ(wide, std::u16string(c.rest.begin(), c.rest.end()));
    }
}

TEST(AppPublic, AddBackslash) {
    EXPECT_EQ(AddBackslash(std::string_view("/home/ann/Data ")), "/home/ann/Data/");
    EXPECT_EQ(AddBackslash(std::string_view("/home/ann/Data/")), "/home/ann/Data/");
    // An empty path becomes "/" and does not stay empty, which a caller has to know before joining
    // a file name to it.
    EXPECT_EQ(AddBackslash(std::string_view("")), "/");
    EXPECT_EQ(AddBackslash(std::u16string_view(u" /tmp ")), u"/tmp/");
    EXPECT_EQ(AddBackslash(std::u16string_view(u"/tmp/")), u"/tmp/");
}

TEST(AppPublic, QuickSortBySortsThroughTheCallbacks) {
    // The fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int size : {0, 1, 2, 3, 10, 257}) {
        // Range 3 fills the longer vectors with equal values, while 1000 leaves them mostly
        // different; a partition step has to cope with both.
        for (int range : {3, 1000}) {
            // Size 0 gives the bounds 0 and -1, for which the sort must do nothing. The callbacks
            // use at(), so an index outside the vector throws instead of reading stray memory.
            // Values stay below 1000, so the subtraction cannot overflow.
            std::vector<int> v(size);
            for (auto& x : v) x = static_cast<int>(rng() % range);
            std::vector<int> expected = v;
            std::sort(expected.begin(), expected.end());
            QuickSortBy(
                0, size - 1, [&](int i, int j) { return v.at(i) - v.at(j); },
                [&](int i, int j) { std::swap(v.at(i), v.at(j)); });
            EXPECT_EQ(v, expected) << size << "/" << range;
        }
    }
    // Both bounds are inclusive: sorting 1 to 3 turns 4, 3, 2 into 2, 3, 4, while the 5 and the 1
    // outside them must stay put although they are out of order.
    std::vector<int> part{5, 4, 3, 2, 1};
    QuickSortBy(
        1, 3, [&](int i, int j) { return part.at(i) - part.at(j); },
        [&](int i, int j) { std::swap(part.at(i), part.at(j)); });
    EXPECT_EQ(part, (std::vector<int>{5, 2, 3, 4, 1}));
}

}  // namespace
}  // namespace plx
