/*
 * Drives a Dispatcher on a temporary phone with a fake link and a fake store, so requests are
 * answered in process, without a socket. Tests enter by one of two doors: Handle hands the reply
 * back for inspection, while Dispatch takes the serialized request and sends its replies through
 * the link, where they pile up in m_sender.sent. Calls that reach the store end in the recording
 * fake, which keeps written records and can stream an item of its own. Each test gets a fresh
 * fixture, so the recorded vectors start empty.
 */
#include "Dispatch.h"

#include <gtest/gtest.h>

#include <vector>

#include "AgentTestSupport.h"
#include "UnavailableServices.h"
#include "WireVectors.h"

namespace plx::agent {
namespace {

namespace dl = plx::devlink;

class RecordingSender : public LinkSender {
public:
    bool SendMessage(const dl::LinkMessage& message) override {
        sent.push_back(message);
        return connected;
    }
    std::vector<dl::LinkMessage> sent;
    bool connected = true;
};

// A store that records what the dispatcher hands it.
class RecordingStore : public test::UnavailableMessageStore {
public:
    HRESULT WriteSms(const dl::SmsRecord& record) override {
        written.push_back(record);
        return S_OK;
    }
    HRESULT CreateFolder(const dl::CreateFolderRequest& request,
                         dl::CreateFolderReply& out) override {
        // Refusing an empty name before out is touched gives the tests a success and a failure
        // from the same fake.
        if (request.name.empty()) return E_INVALIDARG;
        out = {{0xAB, 0xCD, 0xEF}, 7};
        return S_OK;
    }
    HRESULT ListSms(const dl::LinkMessage& request, const dl::ListSmsRequest&,
                    LinkSender& sender) override {
        // The item goes out under the request's id before this call returns, so it is recorded
        // ahead of the dispatcher's echo.
        dl::LinkMessage item{request.id, dl::LM_SMS_ITEM, S_OK, {}};
        sender.SendMessage(item);
        return S_OK;
    }
    std::vector<dl::SmsRecord> written;
};

class DispatchTest : public ::testing::Test {
protected:
    dl::LinkMessage Request(std::uint32_t code, dl::ByteBuffer payload = {}) {
        return dl::LinkMessage{0, code, 0, std::move(payload)};
    }
    test::TempPhone m_phone;
    RecordingSender m_sender;
    RecordingStore m_store;
    test::UnavailableSendService m_sends;
    // Stays below the members it is given: members are constructed in declaration order.
    Dispatcher m_dispatcher{m_phone.Device(), m_store, m_sends, m_sender};
};

TEST_F(DispatchTest, DeviceIdIsAnsweredAsTheSharedVector) {
    const auto& v = dl::test::WireVectors();
    EXPECT_TRUE(m_dispatcher.Dispatch(Request(dl::LM_DEVICE_ID).Write()));
    ASSERT_EQ(m_sender.sent.size(), 1u);
    EXPECT_EQ(m_sender.sent[0].Write(), v.at("body.device_id_reply"));
}

TEST_F(DispatchTest, DeviceInfoCarriesTheProfile) {
    ASSERT_TRUE(m_phone.SaveProfile(test::VectorProfile()));
    m_phone.SetRegistryString(Hive::HKCU, u"ControlPanel\\Owner", u"Name", u"Ann");
    auto reply = m_dispatcher.Handle(Request(dl::LM_DEVICE_INFO));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, dl::LM_DEVICE_INFO);
    EXPECT_EQ(reply->result, S_OK);
    EXPECT_EQ(reply->payload, dl::test::WireVectors().at("payload.device_info_record"));
}

TEST_F(DispatchTest, UnknownCodesAreNotAnswered) {
    // The three named codes are ones the agent itself sends, so as requests they count as unknown,
    // just like the plain numbers.
    for (std::uint32_t code :
         {0u, dl::LM_SMS_ITEM, dl::LM_SEND_PROGRESS, dl::LM_NEW_SMS, 0x18600010u, 0x99990003u}) {
        EXPECT_FALSE(m_dispatcher.Handle(Request(code))) << std::hex << code;
        EXPECT_FALSE(m_dispatcher.Dispatch(Request(code).Write()));
    }
    EXPECT_FALSE(m_dispatcher.Dispatch({}));  // an empty body reads as code 0
    EXPECT_TRUE(m_sender.sent.empty());
}

TEST_F(DispatchTest, EchoRepliesKeepIdCodeAndPayload) {
    dl::ByteBuffer payload;
    dl::DeleteSmsRequest{2, {1, 2, 3}, 1}.Write(payload);
    // A negative id shows that the reply copies the signed value unchanged.
    dl::LinkMessage request{-5, dl::LM_DELETE_SMS, 0, payload};
    auto reply = m_dispatcher.Handle(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, -5);
    EXPECT_EQ(reply->code, dl::LM_DELETE_SMS);
    EXPECT_EQ(reply->payload, payload);
    EXPECT_EQ(reply->result, E_NOTIMPL);  // no store yet
}

TEST_F(DispatchTest, EveryRequestCodeIsAnswered) {
    // Walks the codes as consecutive numbers. The two skipped ones travel from agent to desktop.
    // Payloads are empty here, so the result is left unchecked.
    for (std::uint32_t code = dl::LM_LIST_SMS; code <= dl::LM_RENAME_FOLDER; ++code) {
        if (code == dl::LM_SMS_ITEM || code == dl::LM_SEND_PROGRESS) continue;
        auto reply = m_dispatcher.Handle(Request(code));
        ASSERT_TRUE(reply) << std::hex << code;
        EXPECT_EQ(reply->code, code);
    }
}

TEST_F(DispatchTest, EmptyMessageClassBecomesSmsText) {
    dl::SmsRecord record = dl::test::FixtureSmsRecord();
    record.messageClass.clear();
    dl::ByteBuffer payload;
    record.Write(payload);
    auto reply = m_dispatcher.Handle(Request(dl::LM_WRITE_SMS, payload));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, S_OK);
    // The echo still holds the request's bytes with the empty class; the default class is filled
    // in just for the record handed to the store.
    EXPECT_EQ(reply->payload, payload);
    ASSERT_EQ(m_store.written.size(), 1u);
    EXPECT_EQ(m_store.written[0].messageClass, u"IPM.SMSText");
    EXPECT_EQ(m_store.written[0].subject, record.subject);
}

TEST_F(DispatchTest, CreateFolderReplacesThePayloadOnlyOnSuccess) {
    dl::ByteBuffer good, bad;
    dl::CreateFolderRequest{-1, u"Work"}.Write(good);
    dl::CreateFolderRequest{-1, u""}.Write(bad);

    auto created = m_dispatcher.Handle(Request(dl::LM_CREATE_FOLDER, good));
    ASSERT_TRUE(created);
    // On success the payload is the reply made by the store, no longer the request.
    EXPECT_EQ(dl::CreateFolderReply::Read(created->payload),
              (dl::CreateFolderReply{{0xAB, 0xCD, 0xEF}, 7}));

    auto failed = m_dispatcher.Handle(Request(dl::LM_CREATE_FOLDER, bad));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->result, E_INVALIDARG);
    // A refused request comes back byte for byte, so the desktop finds its own request beside the
    // error.
    EXPECT_EQ(failed->payload, bad);
}

TEST_F(DispatchTest, ListingStreamsItemsBeforeTheEcho) {
    dl::ByteBuffer payload;
    dl::ListSmsRequest{}.Write(payload);
    EXPECT_TRUE(m_dispatcher.Dispatch(dl::LinkMessage{3, dl::LM_LIST_SMS, 0, payload}.Write()));
    // One item from the fake store plus the echo that closes the listing.
    ASSERT_EQ(m_sender.sent.size(), 2u);
    EXPECT_EQ(m_sender.sent[0].code, dl::LM_SMS_ITEM);
    EXPECT_EQ(m_sender.sent[1].code, dl::LM_LIST_SMS);
    EXPECT_EQ(m_sender.sent[1].id, 3);
}

TEST_F(DispatchTest, CancelAnswersZero) {
    dl::ByteBuffer payload;
    // No send with id 42 was started, yet the answer is S_OK with the request echoed.
    dl::CancelSendRequest{42}.Write(payload);
    auto reply = m_dispatcher.Handle(Request(dl::LM_CANCEL_SEND, payload));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, S_OK);
    EXPECT_EQ(reply->payload, payload);
}

}  // namespace
}  // namespace plx::agent
