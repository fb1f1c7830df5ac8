/*
 * Writes lines through AgentLog and compares the bytes that reach PLX.log on a temporary phone.
 * The log's path, its version text and the clock are shared by the whole process, so the fixture
 * sets the log up before each test and clears both afterwards. Tests that expect a given time fix
 * the clock before they write.
 */
#include "AgentLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "AgentTestSupport.h"
#include "DateTime.h"

namespace plx::agent {
namespace {

// Binary mode keeps each "\r\n" as written, so comparisons see the real line ends. A file that
// cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class AgentLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set anew for each test, so a zone chosen by one test does not shift the times the next
        // one expects.
        setenv("TZ", "UTC", 1);
        tzset();
        m_path = m_phone.Root() + "/fs/PLX.log";
        AgentLog::Configure(m_path, u"2.5.0.121");
    }
    void TearDown() override {
        // Must happen while m_phone still exists, or the log would keep pointing into a folder
        // that is gone.
        AgentLog::Configure("", u"");
        SetClockForTesting({});
    }
    test::TempPhone m_phone;
    std::string m_path;
};

TEST_F(AgentLogTest, LinesAreAppendedWithTheExactPrefix) {
    // 2009-03-07 08:05:09 UTC
    SetClockForTesting([] { return std::int64_t{1236413109000}; });
    AgentLog::Write(u"SMS store opened");
    // The literal does not fit an int and is unsigned; the cast keeps its 32 bits, which %x prints
    // in lower case.
    Log(u"OpenMsgStore failed : 0x%x", static_cast<int>(0x8004010F));
    EXPECT_EQ(ReadAll(m_path),
              "[2009-03-07 08:05:09 2.5.0.121] SMS store opened\r\n"
              "[2009-03-07 08:05:09 2.5.0.121] OpenMsgStore failed : 0x8004010f\r\n");
}

TEST_F(AgentLogTest, YearIsBlankPaddedAndMessageIsUtf8) {
    // The third field, 0, does not appear in the line: the day is the fourth, 2. Only the year is
    // padded with a blank, the other parts with zeros.
    SystemTime t{987, 1, 0, 2, 3, 4, 5, 0};
    EXPECT_EQ(AgentLog::FormatLine(t, u"1.2.3.4", u"\u00e9"),
              "[ 987-01-02 03:04:05 1.2.3.4] \xc3\xa9\r\n");
}

TEST_F(AgentLogTest, FollowsTheLocalTimeZone) {
    // POSIX zone strings count westwards, so "CET-1" is one hour ahead of UTC and 08:05:09 becomes
    // 09:05:09.
    setenv("TZ", "CET-1", 1);
    tzset();
    SetClockForTesting([] { return std::int64_t{1236413109000}; });
    AgentLog::Write(u"x");
    EXPECT_EQ(ReadAll(m_path), "[2009-03-07 09:05:09 2.5.0.121] x\r\n");
}

TEST_F(AgentLogTest, LinesFromSeveralThreadsNeverMix) {
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Length and letter both name the thread: thread 3 writes 103 times 'd'. A line mixed
            // from two threads would break one or the other.
            const std::u16string filler(100 + t, static_cast<char16_t>(u'a' + t));
            for (int i = 0; i < kLines; ++i) Log(u"thread %d line %d %s", t, i, filler);
        });
    for (auto& th : threads) th.join();

    std::istringstream lines(ReadAll(m_path));
    // getline removes only the "\n", so the pattern has to match the "\r" itself.
    const std::regex shape(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 2\.5\.0\.121\] thread (\d) line \d+ ([a-h]+)\r)");
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[1].str());
        EXPECT_EQ(m[2].str(), std::string(100 + t, static_cast<char>('a' + t))) << line;
        ++count;
    }
    // 8 threads with 200 lines each must give 1600, which also catches lines that were lost whole.
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(AgentLogTest, UnwritableFileDropsTheLine) {
    AgentLog::Configure(m_phone.Root() + "/missing/PLX.log", u"2.5.0.121");
    AgentLog::Write(u"lost");  // must neither throw nor create the folder
    EXPECT_FALSE(std::filesystem::exists(m_phone.Root() + "/missing"));
}

}  // namespace
}  // namespace plx::agent
