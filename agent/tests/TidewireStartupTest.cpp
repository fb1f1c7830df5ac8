/*
 * Checks how the agent's start-up turns its inputs into decisions: command text into a start
 * command, the phone's profile, registry and environment variables into settings, and a variable
 * into a fixed clock. The settings and clock tests change the process environment, so each sets or
 * clears its variables before the call that reads them and unsets the PLX_AGENT ones at the end.
 */
#include "TidewireStartup.h"

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "DateTime.h"

namespace plx::agent {
namespace {

TEST(TidewireStartup, CommandLineIsComparedWithoutRegardToCase) {
    // Only a whole-text match counts: "00" and "RemoteStart x" begin like known commands yet fall
    // through to Show, as empty text does.
    const struct {
        std::u16string text;
        StartCommand command;
    } cases[] = {
        {u"0", StartCommand::Disconnect},
        {u"1", StartCommand::Close},
        {u"RemoteStart", StartCommand::RemoteStart},
        {u"REMOTESTART", StartCommand::RemoteStart},
        {u"remotestart", StartCommand::RemoteStart},
        {u"", StartCommand::Show},
        {u"00", StartCommand::Show},
        {u"RemoteStart x", StartCommand::Show},
        {u"2", StartCommand::Show},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCommandText(c.text), c.command);

    // Arguments split by the shell stay separate words, so "Remote" and "Start" do not add up to
    // RemoteStart. The program name is not part of the command.
    char prog[] = "Tidewire.exe", a[] = "Remote", b[] = "Start", one[] = "1";
    char* split[] = {prog, a, b, nullptr};
    EXPECT_EQ(ParseCommandLine(3, split), StartCommand::Show);  // "Remote Start"
    char* close[] = {prog, one, nullptr};
    EXPECT_EQ(ParseCommandLine(2, close), StartCommand::Close);
}

TEST(TidewireStartup, SettingsComeFromThePhoneAndTheTestVariables) {
    test::TempPhone phone;
    phone::DeviceProfile profile = phone::MakeDefaultProfile(u"Smartphone", 3);
    ASSERT_TRUE(phone.SaveProfile(profile));
    // Values inherited from the caller's environment would hide the defaults checked below.
    unsetenv("PLX_AGENT_IDLE_MS");
    unsetenv("PLX_AGENT_TIMER_MS");

    AgentSettings s = MakeSettings(phone.Device(), true);
    EXPECT_TRUE(s.remoteStart);
    EXPECT_TRUE(s.smartphone);
    EXPECT_FALSE(s.newerPlatform);
    EXPECT_EQ(s.tcpOptions.partnerHost, "localhost");
    EXPECT_EQ(s.idleMs, 300000u);
    EXPECT_EQ(s.timerMs, 10000);

    profile = phone::MakeDefaultProfile(u"PocketPC", 4);
    ASSERT_TRUE(phone.SaveProfile(profile));
    phone.SetRegistryString(Hive::HKLM, u"Software\\Vesk\\Tidewire", u"PartnerHost",
                            u"desktop.lan");
    setenv("PLX_AGENT_IDLE_MS", "1500", 1);
    // Text that is not a number leaves the default of 10000 in force.
    setenv("PLX_AGENT_TIMER_MS", "nonsense", 1);
    s = MakeSettings(phone.Device(), false);
    EXPECT_FALSE(s.smartphone);
    EXPECT_TRUE(s.newerPlatform);
    EXPECT_EQ(s.tcpOptions.partnerHost, "desktop.lan");
    EXPECT_EQ(s.idleMs, 1500u);
    EXPECT_EQ(s.timerMs, 10000);
    // Each connect attempt reads the partner host anew.
    ASSERT_TRUE(s.tcpOptions.resolver);
    // The resolver is handed the same stored "desktop.lan" both times, yet its answer follows the
    // registry.
    phone.SetRegistryString(Hive::HKLM, u"Software\\Vesk\\Tidewire", u"PartnerHost", u"127.0.0.5");
    EXPECT_EQ(s.tcpOptions.resolver(s.tcpOptions.partnerHost), "127.0.0.5");
    phone.SetRegistryString(Hive::HKLM, u"Software\\Vesk\\Tidewire", u"PartnerHost", u"127.0.0.6");
    EXPECT_EQ(s.tcpOptions.resolver(s.tcpOptions.partnerHost), "127.0.0.6");
    unsetenv("PLX_AGENT_IDLE_MS");
    unsetenv("PLX_AGENT_TIMER_MS");
}

TEST(TidewireStartup, FixedClockStandsStillInLocalTime) {
    // POSIX signs run backwards: CET-1 is one hour ahead of UTC, so 09:05:09 local is 08:05:09
    // UTC, which is 1236413109 seconds.
    setenv("TZ", "CET-1", 1);
    tzset();
    setenv("PLX_AGENT_FIXED_CLOCK", "2009-03-07 09:05:09", 1);
    ApplyTestClock();
    EXPECT_EQ(LocalNow(), (SystemTime{2009, 3, 6, 7, 9, 5, 9, 0}));
    EXPECT_EQ(NowUnixMs(), 1236413109000);
    unsetenv("PLX_AGENT_FIXED_CLOCK");
    SetClockForTesting({});
}

}  // namespace
}  // namespace plx::agent
