// smsctl's own failures, run as a program against a temporary registry. The
// conversations with a phone are in the end-to-end test of the driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolProcess.h"

namespace {

class SmsctlTest : public ::testing::Test {
protected:
    plxtest::ToolResult Run(const std::string& program, const std::vector<std::string>& args) {
        return m_world.Run(program, args);
    }
    plxtest::ToolResult Smsctl(const std::vector<std::string>& args) {
        return m_world.Run(PLX_SMSCTL, args);
    }

    plxtest::ToolWorld m_world;
};

TEST_F(SmsctlTest, BadCommandLinesExitWithTwoBeforeReachingTheDriver) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"dance"},
        {"list"},
        {"list", "attic"},
        {"list", "0", "--unread", "--since", "2005-07-01 00:00:00"},
        {"list", "0", "--since", "yesterday"},
        {"send", "+491234"},
        {"write", "4", "--to", "+491234"},
        {"delete", "0"},
        {"--wait", "soon", "folders"},
        {"--param", "=x", "folders"},
        {"--frobnicate", "folders"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        plxtest::ToolResult r = Smsctl(args);
        EXPECT_EQ(r.code, 2) << line << r.err;
        EXPECT_NE(r.err.find("usage: smsctl"), std::string::npos) << line;
    }
    plxtest::ToolResult help = Smsctl({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: smsctl"), std::string::npos);
}

TEST_F(SmsctlTest, UnregisteredDriverExitsWithThree) {
    plxtest::ToolResult r = Smsctl({"folders"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("VWindowsMobile.WindowsMobile is not registered"), std::string::npos)
        << r.err;
}

TEST_F(SmsctlTest, DriverWithoutItsLinkReportsTheDriversMessage) {
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_DRIVER_MODULE}).code, 0);
    plxtest::ToolResult r = Smsctl({"--wait", "1", "folders"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("smsctl: Class not registered: {626B6353-173B-4705-9CDB-DF81ACF03F87}"),
              std::string::npos)
        << r.err;
}

TEST_F(SmsctlTest, NoPhoneWithinTheWaitExitsWithFour) {
    m_world.SetEnv("PLX_LINK_LISTEN", "127.0.0.79");  // no other test's agent comes here
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_DRIVER_MODULE}).code, 0);
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_LINK_MODULE}).code, 0);
    plxtest::ToolResult r = Smsctl({"--wait", "1", "folders"});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("no phone connected within 1 s"), std::string::npos) << r.err;
}

}  // namespace
