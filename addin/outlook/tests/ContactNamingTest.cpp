// SMS filed from the phone are named by the contact manager: the sender of a
// received SMS, the recipients of one in another folder.
#include <gtest/gtest.h>

#include "OutlookContacts.h"
#include "OutlookContents.h"
#include "OutlookTestSupport.h"

namespace plx::outlooktest {
namespace {

class ContactNamingTest : public OutlookFixture {
protected:
    void SetUp() override {
        OutlookFixture::SetUp();
        ASSERT_TRUE(Root());
        InitSMSRootFolder();
        auto contacts = std::make_shared<TContactGroup>(true, u"Contacts");
        contacts->Add(u"A1", u"Ann", u"13812345678");
        m_manager.ReplaceGroups({contacts});
    }
    // Files one SMS from mobile into phone folder folder; the filed item.
    ComPtr<OutlookItem> File(int folder, const std::u16string& path, const char16_t* mobile) {
        TOutlookSMSCollection collection(folder);
        collection.FolderPath = path;
        collection.OutlookFolder = ForceSMSFolderPath(path);
        collection.SetReceiveFrom(ParseSMSDateTime(u"2004-01-01 00:00:00"));
        TSMSCollection rows;
        TSMSItem* sms = rows.AppendSMS();
        sms->Mobile = mobile;
        sms->Content = u"hello";
        sms->DateTime = ParseSMSDateTime(u"2004-05-01 13:45:10");
        sms->FolderId = folder;
        collection.SetResult(CollectionToTransport(rows));
        auto items = ItemsOf(collection.OutlookFolder.Get());
        return items.empty() ? nullptr : items.back();
    }

    TContactManager m_manager;
};

TEST_F(ContactNamingTest, AKnownNumberIsFiledUnderItsContact) {
    auto received = File(0, u"Inbox", u"+8613812345678");
    ASSERT_TRUE(received);
    EXPECT_EQ(RawProp(received.Get(), PR_SENDER_NAME_W), "\"Ann\" <13812345678>");
    EXPECT_EQ(ToOf(received.Get()), u"");

    auto other = File(7, u"Work", u"13812345678");
    ASSERT_TRUE(other);
    EXPECT_EQ(ToOf(other.Get()), u"\"Ann\" <13812345678>");

    auto stranger = File(0, u"Inbox", u"+4915112345");
    ASSERT_TRUE(stranger);
    EXPECT_EQ(RawProp(stranger.Get(), PR_SENDER_NAME_W), "+4915112345");
}

}  // namespace
}  // namespace plx::outlooktest
