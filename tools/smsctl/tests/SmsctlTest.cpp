// smsctl's own failures, run as a program against a temporary registry. The
// conversations with a phone are in the end-to-end test of the driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TcpSocket.h"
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
        {"list", "0", "--report"},
        {"send", "", "hello"},
        {"send", "Bob <not a number>", "hello"},
        {"delete", "0", "XYZ"},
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
    EXPECT_NE(help.out.find("Usage: smsctl"), std::string::npos);
    plxtest::ToolResult sendHelp = Smsctl({"send", "--help"});
    EXPECT_EQ(sendHelp.code, 0);
    EXPECT_EQ(sendHelp.out.rfind("Usage: smsctl [OPTIONS] send RECIPIENTS TEXT", 0), 0u)
        << sendHelp.out;
    EXPECT_EQ(Smsctl({"--version"}).out.rfind("smsctl ", 0), 0u);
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
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_DRIVER_MODULE}).code, 0);
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_LINK_MODULE}).code, 0);
    plxtest::ToolResult r = Smsctl({"--wait=1", "folders"});  // --opt=value is --opt value
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("no phone connected within 1 s"), std::string::npos) << r.err;
}

TEST_F(SmsctlTest, AnAddressInUseIsNamedWithWhereItCameFrom) {
    const std::string address = plxtest::ProcessLoopback(3);
    m_world.SetEnv("PLX_LINK_LISTEN", address);
    plx::net::Socket taken;
    ASSERT_EQ(plx::net::ListenTcp(address, 9035, 1, taken), plx::net::ListenStatus::kOk);
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_DRIVER_MODULE}).code, 0);
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_LINK_MODULE}).code, 0);
    plxtest::ToolResult r = Smsctl({"--wait", "1", "folders"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("smsctl: Comm module init failed: cannot listen on " + address +
                         ":9035: address in use (the address is set by PLX_LINK_LISTEN"),
              std::string::npos)
        << r.err;
}

}  // namespace
