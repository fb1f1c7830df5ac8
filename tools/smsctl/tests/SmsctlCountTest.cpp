// smsctl count run as a program: the counter's shared cases given on the
// command line and on standard input must come out as the module counts them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SMSCounterCases.h"
#include "SafeFormat.h"
#include "ToolProcess.h"

namespace {

using plx::test::SMSCounterCase;

// The text must match the program's standard output byte for byte, so the closing newline belongs
// to it. Class 0 is reported as gsm and every other class as unicode.
std::string ExpectedJson(const SMSCounterCase& c) {
    return plx::Format("{\"class\":%d,\"encoding\":\"%s\",\"length\":%d,\"parts\":%d}\n",
                       c.textClass, c.textClass == 0 ? "gsm" : "unicode", c.length, c.parts);
}

class SmsctlCountTest : public ::testing::Test {
protected:
    SmsctlCountTest() {
        m_world.SetEnv("PLX_CODEPAGE", "WINDOWS-1252");
        // No registry and no phone: count must not need them.
        m_world.SetEnv("PLX_REGISTRY", m_world.Dir() + "/no/registry.db");
    }
    plxtest::ToolResult Smsctl(const std::vector<std::string>& args) {
        return m_world.Run(PLX_SMSCTL, args);
    }
    plxtest::ToolResult SmsctlInput(const std::vector<std::string>& args,
                                    const std::string& input) {
        return m_world.RunWithInput(PLX_SMSCTL, args, input);
    }

    plxtest::ToolWorld m_world;
};

TEST_F(SmsctlCountTest, SharedCasesOnTheCommandLineAndOnStandardInput) {
    for (const SMSCounterCase& c : plx::test::SMSCounterCases()) {
        SCOPED_TRACE(c.name);
        // The "--" keeps a case whose text starts with a dash from being read as an option.
        plxtest::ToolResult line = Smsctl({"count", "--json", "--", c.text});
        EXPECT_EQ(line.code, 0) << line.err;
        EXPECT_EQ(line.out, ExpectedJson(c));
        // Here the option stands before the command, so both places for --json are covered along
        // with both sources of text.
        plxtest::ToolResult input = SmsctlInput({"--json", "count", "-"}, c.text);
        EXPECT_EQ(input.code, 0) << input.err;
        EXPECT_EQ(input.out, ExpectedJson(c));
    }
}

TEST_F(SmsctlCountTest, PlainOutputAndOptionLikeTexts) {
    // The é takes two bytes in UTF-8, so these 11 bytes are 10 characters, and the length of 10
    // below shows that characters are counted.
    plxtest::ToolResult r = Smsctl({"count", "Caf\xC3\xA9 at 8?"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "class: 2\nencoding: unicode\nlength: 10\nparts: 1\n");

    // After "--" a text may look like an option; "-" still means standard input.
    r = Smsctl({"count", "--", "--json"});
    // The six characters of "--json" are counted as text, and the output stays plain because the
    // option was not taken.
    EXPECT_EQ(r.out, "class: 0\nencoding: gsm\nlength: 6\nparts: 1\n");
    // Length 3 proves that "[x]" was read from standard input; the dash itself would have given 1.
    r = SmsctlInput({"count", "--", "-"}, "[x]");
    EXPECT_EQ(r.out, "class: 0\nencoding: gsm\nlength: 3\nparts: 1\n");
}

TEST_F(SmsctlCountTest, BadInputExitsWithTwo) {
    // In the first row 0xC3 needs a continuation byte but "(" follows; in the second, two bytes of
    // a three-byte sequence end the input; 0xFF never occurs in UTF-8.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string message;
    } cases[] = {
        {"invalid UTF-8 on standard input", {"count", "-"}, "ok \xC3(", "not valid UTF-8"},
        {"cut-off UTF-8 at the end of the input",
         {"--json", "count", "-"},
         "\xE2\x82",
         "not valid UTF-8"},
        {"invalid UTF-8 on the command line", {"count", "\xFF"}, "", "not valid UTF-8"},
        {"no text", {"count"}, "", "usage: smsctl count [--json] [--] TEXT"},
        {"two texts", {"count", "a", "b"}, "", "usage: smsctl count [--json] [--] TEXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plxtest::ToolResult r = SmsctlInput(c.args, c.input);
        EXPECT_EQ(r.code, 2);
        // Standard output must stay empty, so a caller that reads it never gets a count for
        // refused input.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
