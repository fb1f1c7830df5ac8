/*
 * Checks the INI class through real files in a temporary folder: section replacement, reading
 * order, the length limit, defaults, typed values, narrow text and failed writes. Most tests write
 * through one method and read back through another, so they pin the stored form as well as the
 * returned value. Section and key names are often given in another letter case on the way back,
 * because lookups ignore case.
 */
#include "eTntClasses.h"

#include <gtest/gtest.h>

#include "CodePage.h"
#include "TempFolder.h"

namespace plx {
namespace {

using test::TempFolder;

TEST(TTntIniFile, WriteSectionValuesReplacesTheSection) {
    TempFolder dir;
    TTntIniFile ini(dir.file("s.ini"));
    ini.WriteStringW(u"Other", u"keep", u"1");
    ini.WriteStringW(u"S", u"old", u"gone");
    ini.WriteStringW(u"S", u"a", u"0");

    // The section goes as a whole, so old and the earlier a=0 vanish. The entry without an equals
    // sign is skipped, and b=x=y splits at its first one, giving b the value x=y.
    ini.WriteSectionValuesW(u"s", {u"a=1", u"junk", u"b=x=y"});

    WStringList values;
    ini.ReadSectionValuesW(u"S", values);
    EXPECT_EQ(values, (WStringList{u"a=1", u"b=x=y"}));
    EXPECT_EQ(ini.ReadStringW(u"S", u"B", u"?"), u"x=y");
    EXPECT_EQ(ini.ReadStringW(u"Other", u"keep", u""), u"1");
}

TEST(TTntIniFile, SectionReadsInFileOrder) {
    TempFolder dir;
    test::WriteAll(dir.file("s.ini"), "[S]\nzeta=1\nAlpha=2\nmid=\n[T]\nx=9\n");
    TTntIniFile ini(dir.file("s.ini"));

    // The old entry shows that the list is emptied before it is filled; a missing section empties
    // it as well.
    WStringList names{u"stale"};
    ini.ReadSectionW(u"s", names);
    EXPECT_EQ(names, (WStringList{u"zeta", u"Alpha", u"mid"}));
    ini.ReadSectionW(u"missing", names);
    EXPECT_TRUE(names.empty());

    WStringList values{u"untouched"};
    ini.ReadSectionValuesW(u"", values);  // an empty section name does nothing
    EXPECT_EQ(values, (WStringList{u"untouched"}));
    ini.ReadSectionValuesW(u"S", values);
    // Order and letter case are those of the file, and a key with an empty value is still listed.
    EXPECT_EQ(values, (WStringList{u"zeta=1", u"Alpha=2", u"mid="}));
}

TEST(TTntIniFile, ReadsAreCutAt2047Characters) {
    TempFolder dir;
    TTntIniFile ini(dir.file("s.ini"));
    ini.WriteStringW(u"S", u"long", std::u16string(3000, u'x'));
    // The limit applies on reading: 3000 characters were written and 2047 come back, for the wide
    // and the narrow call alike.
    EXPECT_EQ(ini.ReadStringW(u"S", u"long", u"").size(), 2047u);
    EXPECT_EQ(ini.ReadString("S", "long", "").size(), 2047u);
}

TEST(TTntIniFile, MissingFileGivesDefaults) {
    TempFolder dir;
    TTntIniFile ini(dir.file("none.ini"));
    EXPECT_EQ(ini.ReadStringW(u"S", u"k", u"dflt"), u"dflt");
    EXPECT_EQ(ini.ReadString("S", "k", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("S", "k", 7), 7);
    EXPECT_TRUE(ini.ReadBool("S", "k", true));
    // Reading must not create the file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.ini")));
}

TEST(TTntIniFile, TypedValues) {
    TempFolder dir;
    TTntIniFile ini(dir.file("s.ini"));
    ini.WriteBool("S", "on", true);
    ini.WriteBool("S", "off", false);
    ini.WriteInteger("S", "n", -12);
    ini.WriteString("S", "word", "large");
    // Booleans are stored as the words True and False.
    EXPECT_EQ(ini.ReadString("S", "on", ""), "True");
    EXPECT_EQ(ini.ReadString("S", "off", ""), "False");
    EXPECT_TRUE(ini.ReadBool("S", "on", false));
    EXPECT_FALSE(ini.ReadBool("S", "off", true));
    EXPECT_EQ(ini.ReadInteger("S", "n", 0), -12);
    // Text that is no number gives the caller's default.
    EXPECT_EQ(ini.ReadInteger("S", "word", 8), 8);
}

TEST(TTntIniFile, NarrowTextPassesThroughTheCodePage) {
    TempFolder dir;
    // UTF-16 lets the file hold characters that the system code page may lack, so losses below
    // come from the narrow calls alone.
    TTntIniFile ini(dir.file("s.ini"), IniEncoding::Utf16);
    ini.WriteStringW(u"S", u"wide", u"\u77ed\u4fe1 \u00e9");
    ini.WriteString("S", "narrow", "\xE7\x9F\xAD \xC3\xA9");  // UTF-8 of the same text
    EXPECT_EQ(ini.ReadStringW(u"S", u"wide", u""), u"\u77ed\u4fe1 \u00e9");
    bool lossy = false;
    // Used for its flag: the two checks below hold just where the code page cannot represent the
    // ideograph, and are skipped elsewhere.
    WideToAnsi(u"\u77ed", &lossy);
    if (lossy) {  // the usual Western code page cannot hold the ideograph
        EXPECT_EQ(ini.ReadStringW(u"S", u"narrow", u""), u"? \u00e9");
        // Each of the two ideographs became one question mark, while the accented letter survived
        // and returns as two UTF-8 bytes.
        EXPECT_EQ(ini.ReadString("S", "wide", ""), "?? \xC3\xA9");
    }
}

TEST(TTntIniFile, WriteFailuresNameTheFile) {
    TempFolder dir;
    // The parent folders do not exist, so opening the file for writing fails.
    const std::string path = dir.file("no/such/folder/s.ini");
    TTntIniFile ini(path);
    try {
        ini.WriteStringW(u"S", u"k", u"v");
        FAIL() << "wide write did not fail";
    } catch (const EIniFileException& e) {
        // The texts are compared exactly, and the wide and narrow writes use different ones, so
        // changing either message breaks this test.
        EXPECT_EQ(std::string(e.what()), "Wirite wideString error: " + path);
    }
    try {
        ini.WriteString("S", "k", "v");
        FAIL() << "narrow write did not fail";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    EXPECT_THROW(ini.WriteSectionValuesW(u"S", {u"a=1"}), EIniFileException);
}

}  // namespace
}  // namespace plx
