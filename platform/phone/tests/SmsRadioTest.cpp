/*
 * Checks the simulated radio, which sends no real message but records each accepted one in the
 * phone's radio.db. The device profile decides how it behaves: whether it opens, which numbers
 * fail and with what status, and which number is the phone's own. A test therefore saves the
 * profile first, opens an SmsRadio, sends through the Send helper and reads the log back with
 * Sent. Further tests let several radios share one log and follow a message to the own number into
 * the message store's Inbox.
 */
#include "SmsRadio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "DeviceProfile.h"
#include "StoreAdmin.h"
#include "TempFolder.h"
#include "WideText.h"

namespace plx::phone {
namespace {

class SmsRadioTest : public ::testing::Test {
protected:
    // Every test starts with a saved profile, because a radio does not open on a phone folder
    // without one.
    void SetUp() override { ASSERT_TRUE(SaveDeviceProfile(device.ProfilePath(), profile)); }
    // Changes to the profile member reach a radio only through the file, so tests call this before
    // they open one.
    void SaveProfile() { ASSERT_TRUE(SaveDeviceProfile(device.ProfilePath(), profile)); }

    // Turns the text into UTF-16LE bytes and passes sizes in bytes, not characters. The status is
    // returned unchecked so that tests can expect failures. It uses no member of the fixture,
    // which lets several threads call it at once.
    HRESULT Send(SmsRadio& radio, std::uint32_t type, std::u16string number,
                 std::u16string_view text, TextProviderData pd = {}) {
        auto data = WideToUtf16Le(text);
        auto pdBytes = pd.Encode();
        return radio.Send(nullptr, SmsAddress{type, std::move(number)}, data.data(), data.size(),
                          pdBytes.data(), pdBytes.size(), SMSDE_OPTIMAL, SMS_OPTION_DELIVERY_NONE);
    }
    // Reads the log from the device folder each time and not from a radio object, so it shows what
    // has really been stored.
    std::vector<SentMessage> Sent() {
        std::vector<SentMessage> sent;
        std::string error;
        EXPECT_TRUE(ReadSentMessages(device, sent, &error)) << error;
        return sent;
    }

    test::TempFolder tmp;
    DeviceFolder device{tmp.path()};
    DeviceProfile profile;
};

TEST_F(SmsRadioTest, OnlyTheTextProviderInSendModeOpens) {
    // Both the provider and the mode must fit. A radio that failed to open has nothing to close,
    // so its Close gives E_HANDLE.
    struct Case {
        const char* name;
        std::u16string provider;
        std::uint32_t mode;
        HRESULT expected;
    } cases[] = {
        {"text provider, send", kTextSmsProvider, SMS_MODE_SEND, S_OK},
        {"text provider, receive", kTextSmsProvider, SMS_MODE_RECEIVE, E_INVALIDARG},
        {"other provider", u"Microsoft WDP SMS Protocol", SMS_MODE_SEND, E_INVALIDARG},
        {"empty provider", u"", SMS_MODE_SEND, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmsRadio radio(device);
        EXPECT_EQ(radio.Open(c.provider, c.mode), c.expected);
        EXPECT_EQ(radio.IsOpen(), c.expected == S_OK);
        EXPECT_EQ(radio.Close(), c.expected == S_OK ? S_OK : E_HANDLE);
    }
    SmsRadio twice(device);
    ASSERT_EQ(twice.Open(kTextSmsProvider, SMS_MODE_SEND), S_OK);
    // Opening an open radio is an error, even with the same arguments.
    EXPECT_EQ(twice.Open(kTextSmsProvider, SMS_MODE_SEND), E_UNEXPECTED);
}

TEST_F(SmsRadioTest, RecordsEverySentMessageWithItsFields) {
    SmsRadio radio(device);
    ASSERT_EQ(radio.Open(kTextSmsProvider, SMS_MODE_SEND), S_OK);
    ASSERT_EQ(Send(radio, SMSAT_INTERNATIONAL, u"+4930123", u"Grüße ✓",
                   {PS_MESSAGE_OPTION_STATUSREPORT, PS_MESSAGE_CLASS1, PSRO_NONE}),
              S_OK);
    // An empty text is a valid message, unlike an empty number, which is refused below.
    ASSERT_EQ(Send(radio, SMSAT_UNKNOWN, u"0301234", u""), S_OK);
    // Tests the limit from both sides: a number of exactly kSmsMaxAddressLength characters is
    // sent, and one more digit is refused. The address type 5 is recorded as given.
    std::u16string longest(kSmsMaxAddressLength, u'9');
    EXPECT_EQ(Send(radio, 5, longest, u"x"), S_OK);
    EXPECT_EQ(Send(radio, 0, longest + u"9", u"too long"), E_INVALIDARG);
    EXPECT_EQ(Send(radio, 0, u"", u"no number"), E_INVALIDARG);
    auto data = WideToUtf16Le(u"short pd");
    // Eight bytes are too few for the text provider's data, so the send is refused although number
    // and text are fine.
    std::uint8_t shortPd[8] = {};
    EXPECT_EQ(
        radio.Send(nullptr, {0, u"1"}, data.data(), data.size(), shortPd, sizeof shortPd, 0, 0),
        E_INVALIDARG);

    auto sent = Sent();
    // Of the six sends above, the three refused for bad arguments leave no record.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].destination.addressType, SMSAT_INTERNATIONAL);
    EXPECT_EQ(sent[0].destination.address, u"+4930123");
    EXPECT_EQ(sent[0].text, u"Grüße ✓");
    EXPECT_EQ(sent[0].data, WideToUtf16Le(u"Grüße ✓"));
    EXPECT_EQ(sent[0].providerData.messageOptions, PS_MESSAGE_OPTION_STATUSREPORT);
    EXPECT_EQ(sent[0].providerData.messageClass, PS_MESSAGE_CLASS1);
    EXPECT_EQ(sent[0].status, S_OK);
    // Ten characters of date, a blank and twelve of time make 23.
    EXPECT_EQ(sent[0].localTime.size(), 23u);  // "YYYY-MM-DD hh:mm:ss.zzz"
    EXPECT_GT(sent[0].timeUnixMs, 0);
    EXPECT_EQ(sent[1].destination.addressType, SMSAT_UNKNOWN);
    EXPECT_EQ(sent[1].text, u"");
    EXPECT_EQ(sent[1].providerData.messageOptions, PS_MESSAGE_OPTION_NONE);
    EXPECT_EQ(sent[2].destination.addressType, 5u);
    EXPECT_EQ(sent[2].destination.address, longest);
    EXPECT_LT(sent[0].id, sent[1].id);
}

TEST_F(SmsRadioTest, NumbersMatchingTheFailPatternFailWithTheProfilesStatus) {
    // A star stands for any ending, while a pattern without one must match the whole number. So
    // +15550123 and 110 fail, but 1100 and +15660123 go through.
    profile.radio.failPatterns = {u"+1555*", u"110"};
    profile.radio.failStatus = MakeHResult(0x80070079u);
    SaveProfile();
    SmsRadio radio(device);
    ASSERT_EQ(radio.Open(kTextSmsProvider, SMS_MODE_SEND), S_OK);
    EXPECT_EQ(Send(radio, 1, u"+15550123", u"a"), MakeHResult(0x80070079u));
    EXPECT_EQ(Send(radio, 0, u"110", u"b"), MakeHResult(0x80070079u));
    EXPECT_EQ(Send(radio, 0, u"1100", u"c"), S_OK);
    EXPECT_EQ(Send(radio, 1, u"+15660123", u"d"), S_OK);
    auto sent = Sent();
    // A send that fails by pattern is still recorded, with the failure status. This differs from a
    // refused argument, which never reaches the log.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].status, MakeHResult(0x80070079u));
    EXPECT_EQ(sent[1].status, MakeHResult(0x80070079u));
    EXPECT_EQ(sent[2].status, S_OK);
    EXPECT_EQ(sent[3].status, S_OK);
}

TEST_F(SmsRadioTest, UnavailableRadioDoesNotOpenAndSendsNothing) {
    profile.radio.available = false;
    profile.radio.openFailStatus = MakeHResult(0x80040111u);
    SaveProfile();
    SmsRadio radio(device);
    EXPECT_EQ(radio.Open(kTextSmsProvider, SMS_MODE_SEND), MakeHResult(0x80040111u));
    // After a failed Open the radio has no handle, so Send is refused before anything is logged.
    EXPECT_EQ(Send(radio, 0, u"123", u"x"), E_HANDLE);
    EXPECT_TRUE(Sent().empty());

    SmsRadio noPhone(DeviceFolder(tmp.path() + "/none"));
    // Without a profile there is no status to take from it, so the general E_FAIL is returned.
    EXPECT_EQ(noPhone.Open(kTextSmsProvider, SMS_MODE_SEND), E_FAIL);
}

TEST_F(SmsRadioTest, SeveralRadiosSendAtOnceOnANewPhone) {
    // The first sends of a phone create radio.db; none may fail meanwhile.
    for (int round = 0; round < 20; ++round) {
        // A new phone in each round, since only the first sends meet a database that does not
        // exist yet.
        test::TempFolder fresh;
        DeviceFolder phone(fresh.path());
        ASSERT_TRUE(SaveDeviceProfile(phone.ProfilePath(), profile));
        // Starts as a failure, so a sender whose Open failed is noticed as well. The vector has
        // its full size before the threads start and each thread writes only its own element, so
        // no lock is needed.
        std::vector<HRESULT> results(6, E_UNEXPECTED);
        std::vector<std::thread> senders;
        for (std::size_t i = 0; i < results.size(); ++i) {
            // The index is captured by value because the loop changes it while the threads run.
            senders.emplace_back([&, i] {
                SmsRadio radio(phone);
                if (radio.Open(kTextSmsProvider, SMS_MODE_SEND) == S_OK)
                    results[i] = Send(radio, 0, u"123", u"x");
            });
        }
        for (auto& t : senders) t.join();
        for (HRESULT hr : results) EXPECT_EQ(hr, S_OK) << "round " << round;
        std::vector<SentMessage> sent;
        ASSERT_TRUE(ReadSentMessages(phone, sent));
        // Success codes alone could hide a lost record, so the number of records is compared too.
        EXPECT_EQ(sent.size(), results.size());
    }
}

// A send job that is killed after a send returned has its record; the log is
// whole in radio.db once the last radio has closed.
TEST_F(SmsRadioTest, ASendIsRecordedWhenItReturnsAndTheLogIsCheckpointedAtClose) {
    SmsRadio first(device), second(device);
    ASSERT_EQ(first.Open(kTextSmsProvider, SMS_MODE_SEND), S_OK);
    ASSERT_EQ(second.Open(kTextSmsProvider, SMS_MODE_SEND), S_OK);
    ASSERT_EQ(Send(first, 0, u"1", u"a"), S_OK);
    // Read while both radios are still open: a record must be there once Send has returned,
    // without waiting for Close.
    EXPECT_EQ(Sent().size(), 1u);
    ASSERT_EQ(Send(second, 0, u"2", u"b"), S_OK);
    ASSERT_EQ(Send(first, 0, u"3", u"c"), S_OK);
    EXPECT_EQ(Sent().size(), 3u);
    ASSERT_EQ(first.Close(), S_OK);
    ASSERT_EQ(second.Close(), S_OK);
    // SQLite writes the log back and normally deletes the -wal file when the last connection
    // closes, so a missing file and an empty one are both accepted. This is checked before Sent()
    // opens the database again.
    const std::filesystem::path wal = device.RadioPath() + "-wal";
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].text, u"c");
}

TEST_F(SmsRadioTest, MessageToTheOwnNumberArrivesInTheInbox) {
    profile.ownNumber = u"+15550100";
    SaveProfile();
    // The store has to exist before the send, as the message to the own number is delivered into
    // it.
    ASSERT_EQ(mapi::CreateStandardStore(device.Root()), S_OK);
    SmsRadio radio(device);
    ASSERT_EQ(radio.Open(kTextSmsProvider, SMS_MODE_SEND), S_OK);
    ASSERT_EQ(Send(radio, 1, u"+15550100", u"to myself"), S_OK);
    ASSERT_EQ(Send(radio, 1, u"+15550199", u"to someone else"), S_OK);

    mapi::StoreDump dump;
    ASSERT_EQ(mapi::DumpStore(device.Root(), dump), S_OK);
    // Only the message to the own number arrives; the one to +15550199 must not show up in the
    // store.
    ASSERT_EQ(dump.messages.size(), 1u);
    const mapi::DumpedMessage& m = dump.messages[0];
    EXPECT_EQ(m.folderName, u"Inbox");
    // The phone's own number appears as the sender, since the message comes back from the phone
    // itself.
    EXPECT_EQ(m.sender, u"+15550100");
    EXPECT_EQ(m.subject, u"to myself");
    EXPECT_EQ(m.messageClass, u"IPM.SMSText");
    // It arrives unread, like a message from someone else.
    EXPECT_EQ(m.flags & mapi::MSGFLAG_READ, 0);
    auto sent = Sent();
    // Both sends are in the radio's log, and loopedBack marks the one that was also delivered to
    // the Inbox.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].loopedBack);
    EXPECT_FALSE(sent[1].loopedBack);
}

}  // namespace
}  // namespace plx::phone
