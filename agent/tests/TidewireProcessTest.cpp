// The real agent as a process on a temporary phone, against a test desktop
// listening on a loopback address of its own, port 9035.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "AgentProcess.h"
#include "AgentTestSupport.h"
#include "LinkPayloads.h"
#include "Registry.h"
#include "TestLoopback.h"
#include "TestPeer.h"
#include "WideText.h"
#include "WireVectors.h"

namespace plx::agent {
namespace {

namespace dl = plx::devlink;
using test::AgentProcess;
using test::TestPeer;

constexpr std::u16string_view kOwnerKey = u"ControlPanel\\Owner";
constexpr std::u16string_view kVersionKey = u"Software\\Vesk\\Vesk Palmlink";

// A loopback address of this test process's own, so agents other tests (and
// other runs on this machine) left behind never reach this test desktop.
const std::string kDesktopAddress = plxtest::ProcessLoopback();

class TidewireProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_peer.Listening()) << "port 9035 is taken";
        ASSERT_TRUE(m_phone.SaveProfile(test::VectorProfile()));
        m_phone.SetRegistryString(Hive::HKLM, u"Software\\Vesk\\Tidewire", u"PartnerHost",
                                  plx::Utf8ToWide(kDesktopAddress));
    }
    Registry PhoneRegistry() { return Registry(m_phone.Device().RegistryPath()); }
    std::unique_ptr<AgentProcess> Start(std::vector<std::string> args,
                                        std::map<std::string, std::string> env = {}) {
        auto p = std::make_unique<AgentProcess>(m_phone.Root(), std::move(args), env);
        EXPECT_TRUE(p->Started());
        return p;
    }
    // A second start: it must tell the running copy and end at once.
    void StartAndExpectQuickExit(std::vector<std::string> args) {
        auto second = Start(std::move(args));
        int code = -1;
        ASSERT_TRUE(second->WaitExit(10000, &code));
        EXPECT_EQ(code, 0);
    }
    dl::DeviceInfoRecord RequestDeviceInfo() {
        EXPECT_TRUE(m_peer.Send(dl::LM_DEVICE_INFO));
        auto reply = m_peer.Read();
        EXPECT_TRUE(reply);
        if (!reply) return {};
        EXPECT_EQ(reply->code, dl::LM_DEVICE_INFO);
        EXPECT_EQ(reply->result, S_OK);
        return dl::DeviceInfoRecord::FromPayload(reply->payload);
    }

    test::TempPhone m_phone;
    TestPeer m_peer{dl::kLinkPort, 60000, kDesktopAddress.c_str()};
};

TEST_F(TidewireProcess, RemoteStartConnectsAndAnswersInArrivalOrder) {
    m_phone.SetRegistryString(Hive::HKCU, kOwnerKey, u"Name", u"Ann");
    auto agent = Start({"RemoteStart"});
    ASSERT_TRUE(m_peer.Accept(5000));
    EXPECT_EQ(PhoneRegistry().GetString(Hive::HKCU, kVersionKey, u"Version"), u"2.5.0.121");

    const auto& v = dl::test::WireVectors();
    dl::ByteBuffer deletePayload;
    dl::DeleteSmsRequest{0, {7, 7}, 0}.Write(deletePayload);
    // Sent back to back: the unknown code gets no reply, the rest come in order.
    ASSERT_TRUE(m_peer.Send(0x18600010u));
    ASSERT_TRUE(m_peer.Send(dl::LM_DEVICE_ID));
    ASSERT_TRUE(m_peer.Send(dl::LM_DELETE_SMS, deletePayload));
    ASSERT_TRUE(m_peer.Send(dl::LM_DEVICE_INFO));
    ASSERT_TRUE(m_peer.SendBody(v.at("body.device_info_request")));
    ASSERT_TRUE(m_peer.Send(dl::LM_DEVICE_ID));

    auto id = m_peer.ReadBody(5000);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, v.at("body.device_id_reply"));

    auto deleted = m_peer.Read();
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->code, dl::LM_DELETE_SMS);
    EXPECT_TRUE(FAILED(deleted->result));  // no store yet
    EXPECT_EQ(deleted->payload, deletePayload);

    for (int i = 0; i < 2; ++i) {
        auto info = m_peer.Read();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->code, dl::LM_DEVICE_INFO);
        EXPECT_EQ(info->payload, v.at("payload.device_info_record"));
    }
    auto id2 = m_peer.ReadBody(5000);
    ASSERT_TRUE(id2);
    EXPECT_EQ(*id2, v.at("body.device_id_reply"));
    EXPECT_FALSE(m_peer.Read(300));
}

struct StorageRow {
    const char* name;
    const char16_t* platform;
    std::vector<phone::StorageCard> cards;
    dl::StorageRecord storage1, storage2;
};

TEST_F(TidewireProcess, DeviceInfoIsGatheredFreshWithTheStorageRules) {
    auto agent = Start({"RemoteStart"});
    ASSERT_TRUE(m_peer.Accept(5000));

    const phone::StorageCard storageCard{u"Storage Card", 500, 200};
    const phone::StorageCard sdCard{u"SD", 700, 300};
    const std::vector<StorageRow> rows = {
        {"smartphone, Storage Card first",
         u"Smartphone",
         {storageCard, sdCard},
         {700, 300},
         {500, 200}},
        {"smartphone, other card first",
         u"Smartphone",
         {sdCard, storageCard},
         {700, 300},
         {500, 200}},
        {"smartphone, no card", u"Smartphone", {}, {0, 0}, {0, 0}},
        {"pocket pc, no card", u"PocketPC", {}, {0, 0}, {0, 0}},
        {"pocket pc, card", u"PocketPC", {sdCard}, {3000, 1000}, {700, 300}},
    };
    for (const StorageRow& row : rows) {
        phone::DeviceProfile profile = test::VectorProfile();
        profile.platformType = row.platform;
        profile.objectStore = {3000, 1000};
        profile.cards = row.cards;
        ASSERT_TRUE(m_phone.SaveProfile(profile));
        const dl::DeviceInfoRecord info = RequestDeviceInfo();
        EXPECT_EQ(info.platform, row.platform) << row.name;
        EXPECT_EQ(info.storage1, row.storage1) << row.name;
        EXPECT_EQ(info.storage2, row.storage2) << row.name;
    }

    Registry registry = PhoneRegistry();
    EXPECT_EQ(RequestDeviceInfo().owner, u"");
    registry.SetString(Hive::HKCU, kOwnerKey, u"Owner", u"Bo");
    EXPECT_EQ(RequestDeviceInfo().owner, u"Bo");
    registry.SetString(Hive::HKCU, kOwnerKey, u"Name", u"Ann");
    EXPECT_EQ(RequestDeviceInfo().owner, u"Ann");
}

TEST_F(TidewireProcess, ZeroAndOneWithoutARunningCopyExitAtOnce) {
    for (const char* arg : {"0", "1"}) {
        auto agent = Start({arg});
        int code = -1;
        ASSERT_TRUE(agent->WaitExit(3000, &code)) << arg;
        EXPECT_EQ(code, 0);
    }
    // It never got as far as starting up.
    EXPECT_FALSE(PhoneRegistry().GetString(Hive::HKCU, kVersionKey, u"Version"));
    EXPECT_FALSE(m_peer.Accept(500));
}

TEST_F(TidewireProcess, SecondStartsDriveTheRunningCopy) {
    auto agent = Start({"RemoteStart"});
    ASSERT_TRUE(m_peer.Accept(5000));

    // "0": the running copy disconnects, keeps running and stays disconnected.
    StartAndExpectQuickExit({"0"});
    EXPECT_TRUE(m_peer.WaitClosedByAgent(3000));
    EXPECT_FALSE(m_peer.Accept(3000));
    EXPECT_TRUE(agent->Running());

    // "RemoteStart" in any case: it connects again.
    StartAndExpectQuickExit({"remoteSTART"});
    ASSERT_TRUE(m_peer.Accept(5000));
    ASSERT_TRUE(m_peer.Send(dl::LM_DEVICE_ID));
    EXPECT_TRUE(m_peer.Read());

    // No command line: connect (already connected: nothing changes) and show.
    StartAndExpectQuickExit({});
    ASSERT_TRUE(m_peer.Send(dl::LM_DEVICE_ID));
    EXPECT_TRUE(m_peer.Read());

    // "1": it closes.
    StartAndExpectQuickExit({"1"});
    int code = -1;
    ASSERT_TRUE(agent->WaitExit(5000, &code));
    EXPECT_EQ(code, 0);
}

TEST_F(TidewireProcess, ASecondRemoteStartKeepsAFreshConnection) {
    // The link starts the agent again right after it connected, while the
    // connection is still within its first 2-second wait.
    auto agent = Start({"RemoteStart"});
    ASSERT_TRUE(m_peer.Accept(5000));
    StartAndExpectQuickExit({"RemoteStart"});
    ASSERT_TRUE(m_peer.Send(dl::LM_DEVICE_ID));
    auto reply = m_peer.Read(5000);
    ASSERT_TRUE(reply) << "the connection was cut";
    EXPECT_EQ(reply->code, dl::LM_DEVICE_ID);
    // Past the first wait, the same connection still serves.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(m_peer.Send(dl::LM_DEVICE_ID));
    EXPECT_TRUE(m_peer.Read(5000)) << "the connection was cut";
}

TEST_F(TidewireProcess, IdleExitOnlyWithoutAConnection) {
    // Longer than the agent's first 2-second wait, after which it counts the
    // connection as made.
    const std::map<std::string, std::string> shortIdle = {{"PLX_AGENT_IDLE_MS", "3000"},
                                                          {"PLX_AGENT_TIMER_MS", "200"}};
    {
        auto agent = Start({"RemoteStart"}, shortIdle);
        ASSERT_TRUE(m_peer.Accept(5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(6000));
        EXPECT_TRUE(agent->Running());
        ASSERT_TRUE(m_peer.Send(dl::LM_DEVICE_ID));
        EXPECT_TRUE(m_peer.Read());

        // The desktop goes away: the agent closes itself once idle.
        m_peer.CloseConnection();
        m_peer.StopListening();
        int code = -1;
        EXPECT_TRUE(agent->WaitExit(8000, &code));
        EXPECT_EQ(code, 0);
    }
}

}  // namespace
}  // namespace plx::agent
