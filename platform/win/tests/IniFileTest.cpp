/*
 * Checks the INI reader and writer through real files in a temporary folder, and through IniText
 * where only parsing matters. Most tests put exact bytes on disk, act through IniFile, and compare
 * both the values read and the resulting bytes, so a change of encoding, line ending or order
 * shows up. The fixture fixes the system code page first, because the expected ANSI bytes depend
 * on it. The last test runs several threads and processes against one file.
 */
#include "IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "CodePage.h"
#include "TempFolder.h"
#include "WideText.h"

namespace plx {
namespace {

using Names = std::vector<std::u16string>;

// Puts the little-endian byte order mark before the text, the form in which the tests expect a
// UTF-16 file on disk.
std::string Utf16Bytes(std::u16string_view text) {
    std::string bytes("\xFF\xFE");
    AppendUtf16Le(text, bytes);
    return bytes;
}

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Under this code page byte E9 is "é", C4 is "Ä" and the euro sign has a byte of its own,
        // which the samples below rely on.
        SetSystemCodePage("WINDOWS-1252");
        m_path = m_dir + "/PLX.ini";
    }
    // The rename hook is static, so one left in place would affect the tests that follow.
    void TearDown() override { IniFile::SetRenameForTesting({}); }
    void Put(const std::string& path, const std::string& bytes) {
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before the test goes on.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Member order matters: m_dir is initialised from m_tmp, so m_tmp must be declared first.
    test::TempFolder m_tmp;
    std::string m_dir = m_tmp.path();
    std::string m_path;
};

// The same settings as the two encodings a profile file may have.
const std::u16string kSample =
    u"; settings\r\n"
    u"[system]\r\n"
    u"DEBUG = ON \r\n"
    u"MobileAgent=VWindowsMobile.WindowsMobile\r\n"
    u"\r\n"
    u"[Option]\r\n"
    u"ed_Signature=Ren\u00e9e \u20ac5\r\n"
    u"quoted=\"  padded  \"\r\n";

TEST_F(IniFileTest, Utf16AndAnsiFilesGiveTheSameValues) {
    std::string ansi = m_dir + "/ansi.ini", wide = m_dir + "/wide.ini";
    Put(ansi, WideToAnsi(kSample));
    Put(wide, Utf16Bytes(kSample));
    // Guards the test itself: if both files held the same bytes, equal values would prove nothing.
    ASSERT_NE(Bytes(ansi), Bytes(wide));
    IniFile a(ansi), w(wide);
    for (const IniFile* f : {&a, &w}) {
        // The sample has blanks around the "=" and after ON, and they are not part of the value.
        EXPECT_EQ(f->ReadString(u"system", u"DEBUG", u""), u"ON");
        EXPECT_EQ(f->ReadString(u"Option", u"ed_Signature", u""), u"Ren\u00e9e \u20ac5");
        // Quotes are removed but the blanks inside them stay, which is how a value can keep its
        // padding.
        EXPECT_EQ(f->ReadString(u"Option", u"quoted", u""), u"  padded  ");
        EXPECT_EQ(f->ReadSections(), (Names{u"system", u"Option"}));
        EXPECT_EQ(f->ReadSection(u"system"), (Names{u"DEBUG", u"MobileAgent"}));
    }
    EXPECT_EQ(a.Load().Encoding(), IniEncoding::Ansi);
    EXPECT_EQ(w.Load().Encoding(), IniEncoding::Utf16);
}

TEST_F(IniFileTest, WritesKeepTheFilesEncodingAndLineEnding) {
    std::string wide = m_dir + "/wide.ini", ansi = m_dir + "/lf.ini";
    Put(wide, Utf16Bytes(kSample));
    // Mixes line endings on purpose: most lines end in LF, the last in CRLF.
    Put(ansi, "[a]\nx=1\n; odd line\r\n");
    IniFile w(wide), a(ansi);
    ASSERT_TRUE(w.WriteString(u"Option", u"name", u"\u4e2d\u6587"));
    ASSERT_TRUE(a.WriteString(u"a", u"y", u"\u00e9"));
    // Option is the last section of the sample, so the new key lands at the very end of the file.
    EXPECT_EQ(Bytes(wide), Utf16Bytes(kSample + u"name=\u4e2d\u6587\r\n"));
    // The new line takes LF and goes right after x, before the comment, while the odd line keeps
    // its CRLF.
    EXPECT_EQ(Bytes(ansi), "[a]\nx=1\ny=\xE9\n; odd line\r\n");
    EXPECT_EQ(w.ReadString(u"OPTION", u"NAME", u""), u"\u4e2d\u6587");

    // A new file gets the encoding asked for; ANSI by default.
    IniFile fresh(m_dir + "/new.ini");
    ASSERT_TRUE(fresh.WriteString(u"s", u"k", u"v"));
    EXPECT_EQ(Bytes(fresh.FileName()), "[s]\r\nk=v\r\n");
    IniFile freshWide(m_dir + "/new16.ini", IniEncoding::Utf16);
    ASSERT_TRUE(freshWide.WriteString(u"s", u"k", u"\u4e2d"));
    EXPECT_EQ(Bytes(freshWide.FileName()), Utf16Bytes(u"[s]\r\nk=\u4e2d\r\n"));
}

TEST_F(IniFileTest, MixedCaseSectionsAndKeysMatch) {
    Put(m_path, "[SyStem]\r\nMobileAgent=X.Y\r\n[\xC4rger]\r\n\xE9t\xE9=1\r\n");
    IniFile ini(m_path);
    EXPECT_EQ(ini.ReadString(u"system", u"MOBILEAGENT", u"d"), u"X.Y");
    // Blanks around the section and key given by the caller are ignored as well.
    EXPECT_EQ(ini.ReadString(u" SYSTEM ", u" mobileagent ", u"d"), u"X.Y");
    // Shows that matching ignores case beyond ASCII: "ä" finds the section written with byte C4.
    EXPECT_EQ(ini.ReadString(u"\u00e4RGER", u"\u00c9T\u00c9", u"d"), u"1");
    // A write under another spelling replaces the key in place.
    ASSERT_TRUE(ini.WriteString(u"SYSTEM", u"mobileagent", u"Z"));
    // The listing keeps the spelling in the file, not that of the last write.
    EXPECT_EQ(ini.ReadSection(u"system"), Names{u"MobileAgent"});
    EXPECT_EQ(Bytes(m_path), "[SyStem]\r\nMobileAgent=Z\r\n[\xC4rger]\r\n\xE9t\xE9=1\r\n");
}

TEST_F(IniFileTest, AWriteIsSeenAtOnceByASecondReader) {
    IniFile writer(m_path), reader(m_path);
    EXPECT_EQ(reader.ReadString(u"system", u"firstrun", u"0"), u"0");  // no file yet
    ASSERT_TRUE(writer.WriteString(u"system", u"firstrun", u"1"));
    EXPECT_EQ(reader.ReadString(u"system", u"firstrun", u"0"), u"1");
    ASSERT_TRUE(writer.DeleteKey(u"system", u"firstrun"));
    EXPECT_EQ(reader.ReadString(u"system", u"firstrun", u"0"), u"0");
    // Outside changes to the file are seen too: there is no cache.
    Put(m_path, "[system]\r\nfirstrun=7\r\n");
    EXPECT_EQ(reader.ReadString(u"system", u"firstrun", u"0"), u"7");
}

TEST_F(IniFileTest, AFailedRenameLeavesTheOldFileWhole) {
    const std::string old = "[Option]\r\nbSaveCopy=True\r\n";
    Put(m_path, old);
    std::string tempSeen;
    // The hook stands in for the rename step, records the temporary file's name and reports
    // failure, so the step that would replace the old file does not happen.
    IniFile::SetRenameForTesting([&](const std::string& from, const std::string&) {
        tempSeen = from;
        return false;
    });
    IniFile ini(m_path);
    EXPECT_FALSE(ini.WriteString(u"Option", u"bSaveCopy", u"False"));
    EXPECT_FALSE(ini.EraseSection(u"Option"));
    EXPECT_EQ(Bytes(m_path), old);
    // The temporary file was complete, in the same folder, and is gone now.
    ASSERT_FALSE(tempSeen.empty());
    EXPECT_EQ(std::filesystem::path(tempSeen).parent_path(), std::filesystem::path(m_dir));
    EXPECT_FALSE(std::filesystem::exists(tempSeen));
    // Exactly one entry, PLX.ini itself, may remain, so neither a temporary file nor any other
    // helper file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir),
                            std::filesystem::directory_iterator()),
              1);

    // An empty hook restores the real rename, and the same object can write again after its
    // failures.
    IniFile::SetRenameForTesting({});
    EXPECT_TRUE(ini.WriteString(u"Option", u"bSaveCopy", u"False"));
    EXPECT_EQ(ini.ReadString(u"Option", u"bSaveCopy", u""), u"False");
}

TEST_F(IniFileTest, ReplacingKeepsPermissionsAndRespectsReadOnly) {
    Put(m_path, "[a]\r\n");
    // Mode 0640 differs from the 0644 a new file commonly gets, so a replacement that did not
    // carry the mode over would be noticed.
    ASSERT_EQ(chmod(m_path.c_str(), 0640), 0);
    ASSERT_TRUE(IniFile(m_path).WriteString(u"a", u"k", u"v"));
    struct stat st {};
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A read-only file is not replaced.
    ASSERT_EQ(chmod(m_path.c_str(), 0444), 0);
    // A rename depends on the folder's permissions, not on those of the file it replaces, so the
    // mode alone would not stop it.
    EXPECT_FALSE(IniFile(m_path).WriteString(u"a", u"k", u"changed"));
    EXPECT_EQ(IniFile(m_path).ReadString(u"a", u"k", u""), u"v");
}

TEST_F(IniFileTest, SectionEraseAndEnumerationOrder) {
    Put(m_path,
        "[b]\r\nz=1\r\n; note\r\na=2\r\nm=3\r\n\r\n"
        "[A]\r\nk=1\r\n"
        "[c]\r\nq=1\r\n"
        "[B]\r\nz=dup\r\nextra=4\r\n");
    IniFile ini(m_path);
    EXPECT_EQ(ini.ReadSections(), (Names{u"b", u"A", u"c"}));
    // Copies of one section act as one: first key wins, order is file order.
    EXPECT_EQ(ini.ReadSection(u"B"), (Names{u"z", u"a", u"m", u"extra"}));
    // Both copies of the section contribute: z=dup from the second is hidden by z=1 from the
    // first, while extra=4 is added at the end.
    EXPECT_EQ(ini.ReadSectionValues(u"b"), (Names{u"z=1", u"a=2", u"m=3", u"extra=4"}));

    ASSERT_TRUE(ini.EraseSection(u"B"));
    EXPECT_EQ(ini.ReadSections(), (Names{u"A", u"c"}));
    EXPECT_TRUE(ini.ReadSection(u"b").empty());
    // Erasing removes both copies, with the comment and the blank line inside the first.
    EXPECT_EQ(Bytes(m_path), "[A]\r\nk=1\r\n[c]\r\nq=1\r\n");
    EXPECT_TRUE(ini.EraseSection(u"missing"));  // nothing to do is no failure

    // New keys go after the section's last key, new sections at the end.
    ASSERT_TRUE(ini.WriteString(u"a", u"k2", u"2"));
    ASSERT_TRUE(ini.WriteString(u"new", u"x", u"y"));
    EXPECT_EQ(ini.ReadSection(u"A"), (Names{u"k", u"k2"}));
    EXPECT_EQ(ini.ReadSections(), (Names{u"A", u"c", u"new"}));
}

// Each line of the text probes one parsing rule, and the table gives the value expected for it.
// Entries expecting "default" are names that must not be found: a line without "=", a comment, and
// an empty name.
TEST_F(IniFileTest, ValuesReadAsTheProfileFunctionsReadThem) {
    std::u16string longValue(3000, u'x');
    std::string text =
        "[s]\n"
        "  spaced  =  in the middle  \n"
        "eq=x=y\n"
        "single='q'\n"
        "unbalanced=\"q\n"
        "empty=\n"
        "junk line\n"
        ";comment=1\n"
        "=nameless\n"
        "dup=first\n"
        "dup=second\n"
        "long=" +
        std::string(3000, 'x') +
        "\n"
        "last=no newline";
    IniText ini = IniText::Parse(text);
    struct Case {
        const char16_t* key;
        std::u16string expected;
    } cases[] = {
        {u"spaced", u"in the middle"},
        {u"eq", u"x=y"},
        {u"single", u"q"},
        {u"unbalanced", u"\"q"},
        {u"empty", u""},
        {u"dup", u"first"},
        {u"long", longValue.substr(0, kIniMaxValueLength)},
        {u"last", u"no newline"},
        {u"junk line", u"default"},
        {u";comment", u"default"},
        {u"", u"default"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini.ReadString(u"s", c.key, u"default"), c.expected) << WideToUtf8(c.key);
    }
    // The junk line, the comment and the nameless line are not listed, and dup appears once
    // although the text has it twice.
    EXPECT_EQ(ini.ReadSection(u"s"), (Names{u"spaced", u"eq", u"single", u"unbalanced", u"empty",
                                            u"dup", u"long", u"last"}));
    // The default loses its trailing blanks and is cut like a value.
    EXPECT_EQ(ini.ReadString(u"s", u"missing", u" d  "), u" d");
    EXPECT_EQ(ini.ReadString(u"s", u"missing", longValue).size(), kIniMaxValueLength);
    EXPECT_EQ(ini.ReadString(u"nosection", u"eq", u"d"), u"d");
}

TEST_F(IniFileTest, WritesThatWouldNotReadBackAreRefused) {
    IniText ini = IniText::Parse("[s]\r\nk=1\r\n");
    const std::string before = ini.Serialize();
    // Written to a file, these would read back as something else: "a=b" as key a, "[x]" as a
    // section header, ";c" as a comment, and "a\nb" as two lines.
    for (const char16_t* key : {u"", u"  ", u"a=b", u"[x]", u";c", u"a\nb"}) {
        EXPECT_FALSE(ini.WriteString(u"s", key, u"v")) << WideToUtf8(key);
    }
    EXPECT_FALSE(ini.WriteString(u"s\r\n[evil]", u"k", u"v"));
    // A refused write must leave the text exactly as it was.
    EXPECT_EQ(ini.Serialize(), before);
    // A value cannot add lines to the file.
    ASSERT_TRUE(ini.WriteString(u"s", u"k", u"one\r\n[system]\r\nMobileAgent=Evil"));
    EXPECT_EQ(ini.ReadSections(), Names{u"s"});
    // CR and LF each become one blank, hence the two blanks where a line break stood.
    EXPECT_EQ(ini.ReadString(u"s", u"k", u""), u"one  [system]  MobileAgent=Evil");
    EXPECT_FALSE(IniFile(m_dir + "/no/such/folder.ini").WriteString(u"s", u"k", u"v"));
}

TEST_F(IniFileTest, UnrelatedLinesSurviveWrites) {
    const std::string text = "top=before any section\r\n; comment\r\n[s]\r\njunk\r\nk=1\r\n";
    Put(m_path, text);
    IniFile ini(m_path);
    // A line above the first header is kept in the file but cannot be read through an empty
    // section name.
    EXPECT_EQ(ini.ReadString(u"", u"top", u"d"), u"d");
    ASSERT_TRUE(ini.WriteString(u"s", u"k", u"2"));
    // Deleting a key that is not there counts as success.
    ASSERT_TRUE(ini.DeleteKey(u"s", u"missing"));
    EXPECT_EQ(Bytes(m_path), "top=before any section\r\n; comment\r\n[s]\r\njunk\r\nk=2\r\n");
}

TEST_F(IniFileTest, ConcurrentWritersLoseNothing) {
    constexpr int kPerWriter = 20;
    auto writeKeys = [&](int writer) {
        IniFile ini(m_path);
        for (int i = 0; i < kPerWriter; ++i) {
            // Writers step by 100 and write 20 keys each, so names never collide: thread 1 writes
            // 100 to 119, child 10 writes 1000 to 1019. The result is not checked here, since a
            // failed or lost write shows in the final count.
            ini.WriteString(u"load", IntToWide(writer * 100 + i), u"v");
        }
    };
    // Threads of one process and separate processes.
    std::vector<pid_t> children;
    // The forks come before the threads start, because a child has only the calling thread and
    // would inherit any lock another thread held at that moment.
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            writeKeys(10 + p);
            // Ends the child without returning into the test framework or running the fixture's
            // destructors, which belong to the parent.
            _exit(0);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back(writeKeys, t);
    for (auto& t : threads) t.join();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Two children and three threads with 20 keys each make 100. Fewer would mean that one writer
    // replaced the file with a copy lacking another's key.
    EXPECT_EQ(IniFile(m_path).ReadSection(u"load").size(), 5u * kPerWriter);
}

}  // namespace
}  // namespace plx
