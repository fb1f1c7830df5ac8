// smsctl's own failures, run as a program against a temporary registry. The
// conversations with a phone are in the end-to-end test of the driver.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SmsctlTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "plx-smsctl-XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        for (const char* sub : {"home", "config", "data", "runtime"})
            std::filesystem::create_directories(m_dir + "/" + sub);
        m_env = {"PLX_REGISTRY=" + m_dir + "/registry.db",
                 "PLX_DEVICE_ROOT=" + m_dir + "/phone",
                 "HOME=" + m_dir + "/home",
                 "XDG_CONFIG_HOME=" + m_dir + "/config",
                 "XDG_DATA_HOME=" + m_dir + "/data",
                 "XDG_RUNTIME_DIR=" + m_dir + "/runtime",
                 "PLX_LINK_LISTEN=127.0.0.1"};
        if (const char* path = std::getenv("PATH")) m_env.push_back(std::string("PATH=") + path);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    Result Run(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), program);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : m_env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out = m_dir + "/out", err = m_dir + "/err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        Result r;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        return r;
    }
    Result Smsctl(std::vector<std::string> args) { return Run(PLX_SMSCTL, std::move(args)); }

    std::string m_dir;
    std::vector<std::string> m_env;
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
        Result r = Smsctl(args);
        EXPECT_EQ(r.code, 2) << line << r.err;
        EXPECT_NE(r.err.find("usage: smsctl"), std::string::npos) << line;
    }
    Result help = Smsctl({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: smsctl"), std::string::npos);
}

TEST_F(SmsctlTest, UnregisteredDriverExitsWithThree) {
    Result r = Smsctl({"folders"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("VWindowsMobile.WindowsMobile is not registered"), std::string::npos)
        << r.err;
}

TEST_F(SmsctlTest, DriverWithoutItsLinkReportsTheDriversMessage) {
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_DRIVER_MODULE}).code, 0);
    Result r = Smsctl({"--wait", "1", "folders"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("smsctl: Class not registered: {626B6353-173B-4705-9CDB-DF81ACF03F87}"),
              std::string::npos)
        << r.err;
}

#ifdef PLX_LINK_MODULE
TEST_F(SmsctlTest, NoPhoneWithinTheWaitExitsWithFour) {
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_DRIVER_MODULE}).code, 0);
    ASSERT_EQ(Run(PLX_REGSVR, {PLX_LINK_MODULE}).code, 0);
    Result r = Smsctl({"--wait", "1", "folders"});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("no phone connected within 1 s"), std::string::npos) << r.err;
}
#endif

}  // namespace
