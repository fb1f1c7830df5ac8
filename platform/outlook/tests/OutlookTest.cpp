#include "Outlook.h"

#include <gtest/gtest.h>

#include "OutlookMapi.h"
#include "testing/TempFolder.h"

using namespace plx;
using namespace plx::outlook;

namespace {

class OutlookTest : public ::testing::Test {
protected:
    test::TempFolder m_dir;
    ComPtr<Application> m_app = OpenApplication(m_dir.file("profile"));
    ComPtr<NameSpace> m_ns = m_app->GetNamespace(u"MAPI");
};

TEST_F(OutlookTest, MailboxHasItsDefaultFoldersAndLookUpRaises) {
    ComPtr<MAPIFolder> top = m_ns->Folders()->Item(u"mailbox");
    EXPECT_EQ(top->Name(), u"Mailbox");
    EXPECT_EQ(m_ns->GetDefaultFolder(olFolderInbox)->Parent()->EntryID(), top->EntryID());
    EXPECT_EQ(top->Folders()->Item(1)->Name(), u"Inbox");
    EXPECT_EQ(m_ns->GetDefaultFolder(olFolderContacts)->DefaultItemType(), olContactItem);
    try {
        top->Folders()->Item(u"Nowhere");
        FAIL() << "no error";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Hr(), MAPI_E_NOT_FOUND);
    }
    EXPECT_THROW(m_ns->Folders()->Item(u"SMS"), ComError);
    EXPECT_THROW(top->Folders()->Item(0), ComError);
}

TEST_F(OutlookTest, SavedItemReadsBackThroughANewApplication) {
    ComPtr<OutlookItem> item = m_ns->GetDefaultFolder(olFolderInbox)->Items()->Add(olMailItem);
    item->SetSubject(u"Hello");
    item.As<MailItem>()->SetTo(u"+15550111");
    EXPECT_TRUE(item->EntryID().empty());
    item->Save();
    std::u16string id = item->EntryID();
    ASSERT_FALSE(id.empty());
    item = nullptr;
    m_app->Quit();

    ComPtr<Application> again = OpenApplication(m_dir.file("profile"));
    ComPtr<OutlookItem> read = again->GetNamespace(u"MAPI")->GetItemFromID(id);
    EXPECT_EQ(read->Subject(), u"Hello");
    EXPECT_EQ(read.As<MailItem>()->To(), u"+15550111");
    EXPECT_EQ(read->Class(), olMail);
}

}  // namespace
