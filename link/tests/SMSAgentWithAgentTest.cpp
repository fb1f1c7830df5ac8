// The link object against the real Tidewire.exe on a temporary phone, over
// loopback TCP on the agent's fixed port.
#include <gtest/gtest.h>

#include "AgentProcess.h"
#include "AgentTestSupport.h"
#include "LinkTestSupport.h"
#include "WideText.h"

namespace linktest {
namespace {

using plx::ComPtr;

// Each test starts with the link listening and a newly started agent process already connected to
// it, so the test bodies can call the device methods at once. The recording sink is how the
// fixture learns of the connection, which is made from another process.
class SMSAgentWithAgent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegisterModule(), S_OK);
        ASSERT_EQ(plx::CreateInstance<ISMSAgent>(std::u16string_view(kSMSAgentViProgId), m_link),
                  S_OK);
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(m_link.As(container), S_OK);
        ASSERT_EQ(
            container->FindConnectionPoint(DIID__ISMSAgentEvents, m_point.ReleaseAndGetAddressOf()),
            S_OK);
        m_sink = plx::MakeComObject<RecordingSink>();
        // Subscribed before Start, so the first SocketConnect cannot be missed. The cookie is
        // needed again for Unadvise.
        ASSERT_EQ(m_point->Advise(static_cast<_ISMSAgentEvents*>(m_sink.Get()), &m_cookie), S_OK);

        // The profile and registry values are written before the agent process is launched, so
        // they are there from its first read.
        ASSERT_TRUE(m_phone.SaveProfile(plx::agent::test::VectorProfile()));
        // The environment's loopback address is this process's own: agents of
        // other tests and other runs never reach this link.
        m_phone.SetRegistryString(plx::Hive::HKLM, u"Software\\Vesk\\Tidewire", u"PartnerHost",
                                  plx::Utf8ToWide(TestAddress()));
        m_phone.SetRegistryString(plx::Hive::HKCU, u"ControlPanel\\Owner", u"Name", u"Ann");
        // The link has to be listening before the agent is launched. The port is fixed, so this
        // fails when another process holds it.
        ASSERT_EQ(m_link->Start(plx::devlink::kLinkPort), S_OK) << "port 9035 is taken";
        m_agent = std::make_unique<plx::agent::test::AgentProcess>(
            m_phone.Root(), std::vector<std::string>{"RemoteStart"});
        ASSERT_TRUE(m_agent->Started());
        ASSERT_TRUE(m_sink->WaitFor("SocketConnect", 1, 15000));
        ASSERT_EQ(m_link->put_Timeout(10), S_OK);
    }
    // gtest runs this even when an ASSERT in SetUp has failed, hence the null checks. The agent
    // process is ended here, while the temporary phone it was given still exists.
    void TearDown() override {
        if (m_point) m_point->Unadvise(m_cookie);
        if (m_link) m_link->Stop();
        m_agent.reset();
    }

    // Members are built in this order and destroyed in reverse, so the private environment is in
    // place before the phone and link and outlives them.
    PrivateEnvironment m_env;
    plx::agent::test::TempPhone m_phone;
    ComPtr<ISMSAgent> m_link;
    ComPtr<IConnectionPoint> m_point;
    ComPtr<RecordingSink> m_sink;
    std::uint32_t m_cookie = 0;
    std::unique_ptr<plx::agent::test::AgentProcess> m_agent;
};

TEST_F(SMSAgentWithAgent, DeviceInformationAndIdComeFromThePhone) {
    // DeviceType is set in the desktop's registry, not the phone's, and is expected as the first
    // line of the text below.
    ASSERT_TRUE(plx::Registry::Desktop().SetString(
        plx::Hive::HKCU, u"Software\\Microsoft\\Windows CE Services", u"DeviceType", u"PocketPC"));
    std::u16string text;
    ASSERT_EQ(m_link->GetDeviceInfo(&text), S_OK);
    // The text is compared whole, so the order of the lines and the CRLF after the last one count
    // too.
    EXPECT_EQ(plx::WideToUtf8(text),
              "DeviceType=PocketPC\r\nOwnerName=Ann\r\nVersionNumber=4.21.1088\r\nCPU=2577\r\n"
              "DeviceGUID=00000000-0000-0000-0000-000000000000\r\nOSLanguage=1033\r\n"
              "UILanguage=1031\r\n");
    ASSERT_EQ(m_link->GetDeviceID(&text), S_OK);
    EXPECT_EQ(plx::WideToUtf8(text), "00000000-0000-0000-0000-000000000000");
    std::int32_t connected = 0;
    EXPECT_EQ(m_link->get_SocketConnected(&connected), S_OK);
    EXPECT_EQ(connected, 1);
}

TEST_F(SMSAgentWithAgent, StopEndsTheConnectionAndStartTakesTheAgentBack) {
    ASSERT_EQ(m_link->Stop(), S_OK);
    // The agent keeps trying; a new Start is found again.
    ASSERT_EQ(m_link->Start(plx::devlink::kLinkPort), S_OK);
    // The count runs over the sink's whole life: SetUp's connection was the first, so the new one
    // is the second.
    ASSERT_TRUE(m_sink->WaitFor("SocketConnect", 2, 15000));
    ASSERT_EQ(m_link->put_Timeout(10), S_OK);
    std::u16string id;
    EXPECT_EQ(m_link->GetDeviceID(&id), S_OK);
    // 32 hex digits and 4 hyphens, without braces.
    EXPECT_EQ(id.size(), 36u);
}

}  // namespace
}  // namespace linktest
