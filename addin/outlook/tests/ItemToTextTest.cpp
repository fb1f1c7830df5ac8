/*
 * Checks how an Outlook item is turned into a list of key=value pairs and how that list fills a
 * template of the language file to give the text for forwarding. Each test adds items to the
 * temporary mail profile, saves them, then compares the pairs, the forwarded text or both with
 * literal expectations. One fixture supplies short templates written here; a second one derives
 * from it and swaps in the English language file, so wording changes in that file show up in the
 * last test.
 */
#include "ItemToText.h"

#include <gtest/gtest.h>

#include "DateTime.h"
#include "OutlookTestSupport.h"
#include "OutlookU.h"
#include "WideText.h"

namespace plx {
namespace {

// The base SetUp writes whatever LanguageText() returns to lang.ini and loads it. The call is
// virtual, so a derived fixture changes the templates by overriding that one method.
class ItemToTextTest : public outlooktest::MailClientTest {
protected:
    // The base must run first, since m_app exists only after it. The fixed date formats are what
    // make m_when read as 2006-03-04 05:06:07 in the expectations.
    void SetUp() override {
        MailClientTest::SetUp();
        SetDateFormats(u"yyyy-mm-dd", u"hh:nn:ss");
        m_inbox = m_app->GetNamespace(u"MAPI")->GetDefaultFolder(ol::olFolderInbox);
        ASSERT_TRUE(SystemTimeToOleDate(MakeSystemTime(2006, 3, 4, 5, 6, 7), m_when));
    }
    // Five of the six templates; "Note" is missing on purpose.
    std::string LanguageText() override {
        // The placeholders differ in case from the keys on purpose of coverage: %BODY meets the
        // key body of a mail, and %subject in the Post line meets Subject.
        return "[Messages]\r\n"
               "Contact=C %FullName (%Mobile)\r\n"
               "Journal=J %Subject %Duration min\r\n"
               "Mail=M %Subject: %BODY from %Mobile\r\n"
               "Post=P %subject %Body\r\n"
               "Task=T %Subject by %DueDate\r\n";
    }
    // Gives another interface of the same item, not a copy: a value set through the result belongs
    // to the item that the caller then saves.
    template <class T>
    ComPtr<T> As(const ComPtr<ol::OutlookItem>& item) {
        ComPtr<T> out;
        CheckHr(item.As(out));
        return out;
    }
    // Starts from an empty list because ItemToText adds to the list it is given.
    WStringList Pairs(const ComPtr<ol::OutlookItem>& item) {
        WStringList list;
        ItemToText(list, item.Get());
        return list;
    }
    ComPtr<ol::OutlookItem> Contact(bool withMobile) {
        return AddFullContact(m_contacts.Get(), withMobile);
    }

    ComPtr<ol::MAPIFolder> m_inbox;
    OleDate m_when = 0;
};

// The whole list is compared, so the order counts too. Name holds the last name while FullName
// holds the full one, and the mobile, office and home numbers each stand under two keys.
TEST_F(ItemToTextTest, AContactGivesItsFieldsInOrder) {
    EXPECT_EQ(
        Pairs(Contact(true)),
        (WStringList{u"class=Contact", u"Name=Lee", u"MobileTelephoneNumber=+15550100",
                     u"Mobile=+15550100", u"EMail=ann@example.org",
                     u"BusinessTelephoneNumber=555-1", u"OfficeTel=555-1", u"CompanyName=Acme",
                     u"Department=Sales", u"HomeTelephoneNumber=555-2", u"HomeTel=555-2",
                     u"BusinessFaxNumber=555-3", u"NickName=Annie", u"FullName=Ann Lee"}));
}

// The keys must be absent, not present with an empty value. In the template, %Mobile without a
// pair becomes nothing, which leaves the bare parentheses.
TEST_F(ItemToTextTest, AContactWithoutMobileHasNoMobileLines) {
    auto item = Contact(false);
    auto pairs = Pairs(item);
    std::u16string value;
    EXPECT_FALSE(FindListValue(pairs, u"Mobile", value));
    EXPECT_FALSE(FindListValue(pairs, u"MobileTelephoneNumber", value));
    EXPECT_EQ(ItemForwardText(item.Get()), u"C Ann Lee ()");
}

TEST_F(ItemToTextTest, AnSMSNamesItsSenderOrItsRecipients) {
    // Both messages are written to the same Outlook folder; the phone folder passed as second
    // argument decides whether Mobile comes from the sender or from the recipients.
    auto received = WritePhoneSMSItem(m_inbox.Get(), kFolderInbox, u"\"Bob\" <+15550111>", u"",
                                      u"Lunch?", m_when);
    ASSERT_TRUE(received);
    auto pairs = Pairs(received);
    EXPECT_EQ(ListValue(pairs, u"class"), u"Mail");
    EXPECT_EQ(ListValue(pairs, u"ASender"), u"\"Bob\" <+15550111>");
    EXPECT_EQ(ListValue(pairs, u"To"), u"");
    EXPECT_EQ(ListValue(pairs, u"Mobile"), u"\"Bob\" <+15550111>");
    // The expected text is read back from the item, so this ties DateTime to ReceivedTime rather
    // than to m_when.
    EXPECT_EQ(ListValue(pairs, u"DateTime"),
              DateTimeToText(As<ol::MailItem>(received)->ReceivedTime()));
    // The mail keys are in lower case and still meet any placeholder.
    EXPECT_EQ(pairs[1], u"subject=Lunch?");
    EXPECT_EQ(pairs[2], u"body=Lunch?");
    EXPECT_EQ(ItemForwardText(received.Get()), u"M Lunch?: Lunch? from \"Bob\" <+15550111>");

    auto outgoing = WritePhoneSMSItem(m_inbox.Get(), kFolderOutbox, u"", u"\"Cy\" <+15550112>",
                                      u"On my way", m_when);
    ASSERT_TRUE(outgoing);
    pairs = Pairs(outgoing);
    std::u16string value;
    EXPECT_FALSE(FindListValue(pairs, u"ASender", value));
    EXPECT_EQ(ListValue(pairs, u"Mobile"), ListValue(pairs, u"To"));
    // Only the number is looked for, so the exact form of the recipient text is left open.
    EXPECT_NE(ListValue(pairs, u"To").find(u"+15550112"), std::u16string::npos);
}

TEST_F(ItemToTextTest, OtherClassesGiveTheirPairsAndTemplates) {
    auto journal = m_inbox->Items()->Add(ol::olJournalItem);
    journal->SetSubject(u"Call");
    journal->SetBody(u"Talked");
    As<ol::JournalItem>(journal)->SetStart(m_when);
    As<ol::JournalItem>(journal)->SetDuration(15);
    journal->Save();
    // Both times come from the running clock, so they are read from the item after Save instead of
    // being written as literals.
    auto created = DateTimeToText(journal->CreationTime());
    auto modified = DateTimeToText(journal->LastModificationTime());
    EXPECT_EQ(Pairs(journal), (WStringList{u"class=Journal", u"Body=Talked", u"Subject=Call",
                                           u"CreationTime=" + created, u"Time=" + created,
                                           u"LastModificationTime=" + modified,
                                           u"Start=2006-03-04 05:06:07", u"Duration=15"}));
    EXPECT_EQ(ItemForwardText(journal.Get()), u"J Call 15 min");

    auto note = m_inbox->Items()->Add(ol::olNoteItem);
    note->SetBody(u"Milk");
    note->Save();
    auto noteCreated = DateTimeToText(note->CreationTime());
    EXPECT_EQ(Pairs(note), (WStringList{u"class=Note", u"Body=Milk", u"CreationTime=" + noteCreated,
                                        u"Time=" + noteCreated}));
    EXPECT_EQ(ItemForwardText(note.Get()), u"Note");  // a missing template stands as its key

    auto post = m_inbox->Items()->Add(ol::olPostItem);
    post->SetSubject(u"News");
    post->SetBody(u"Read this");
    // The post's received and expiry times are set through the MailItem interface.
    As<ol::MailItem>(post)->SetReceivedTime(m_when);
    // An OleDate counts days, so adding 1 moves 4 March to 5 March at the same time of day.
    As<ol::MailItem>(post)->SetExpiryTime(m_when + 1);
    post->Save();
    auto postPairs = Pairs(post);
    EXPECT_EQ(postPairs[0], u"class=Post");
    EXPECT_EQ(ListValue(postPairs, u"ReceivedTime"), u"2006-03-04 05:06:07");
    EXPECT_EQ(ListValue(postPairs, u"ExpiryTime"), u"2006-03-05 05:06:07");
    EXPECT_EQ(ListValue(postPairs, u"CreationTime"), DateTimeToText(post->CreationTime()));
    EXPECT_EQ(ItemForwardText(post.Get()), u"P News Read this");

    auto task = m_inbox->Items()->Add(ol::olTaskItem);
    task->SetSubject(u"File taxes");
    As<ol::TaskItem>(task)->SetDueDate(m_when);
    task->Save();
    auto taskPairs = Pairs(task);
    EXPECT_EQ(taskPairs[0], u"class=Task");
    EXPECT_EQ(taskPairs[1], u"DueDate=2006-03-04 05:06:07");
    EXPECT_EQ(ItemForwardText(task.Get()), u"T File taxes by 2006-03-04 05:06:07");

    EXPECT_EQ(ItemForwardText(Contact(true).Get()), u"C Ann Lee (+15550100)");
}

// An appointment has no class pair and its body is no template: %Subject inside it stays as typed,
// although a Subject pair exists.
TEST_F(ItemToTextTest, ACalendarItemIsForwardedAsItsBody) {
    auto appointment = m_inbox->Items()->Add(ol::olAppointmentItem);
    appointment->SetSubject(u"Dentist");
    appointment->SetBody(u"Bring the card\r\n%Subject stays");
    appointment->Save();
    EXPECT_EQ(Pairs(appointment),
              (WStringList{u"Subject=Dentist", u"Body=Bring the card\r\n%Subject stays"}));
    EXPECT_EQ(ItemForwardText(appointment.Get()), u"Bring the card\r\n%Subject stays");
}

// An existing key is overwritten in its place, so Subject=old becomes Subject=New without a second
// line, and foreign pairs survive. The empty body adds no pair.
TEST_F(ItemToTextTest, TheListIsExtendedNotCleared) {
    WStringList list{u"Extra=kept", u"Subject=old"};
    auto appointment = m_inbox->Items()->Add(ol::olAppointmentItem);
    appointment->SetSubject(u"New");
    appointment->Save();
    ItemToText(list, appointment.Get());
    EXPECT_EQ(list, (WStringList{u"Extra=kept", u"Subject=New"}));
}

}  // namespace
}  // namespace plx

namespace plx {
namespace {

// The six templates of the shipped language file.
class ShippedTemplatesTest : public ItemToTextTest {
protected:
    // Reads the file from the source tree, so a changed template there needs the matching
    // expectation below changed as well.
    std::string LanguageText() override {
        return test::ReadAll(std::string(PLX_SOURCE_DIR) + "/data/English.ini");
    }
};

TEST_F(ShippedTemplatesTest, EachClassHasItsTemplate) {
    auto journal = m_inbox->Items()->Add(ol::olJournalItem);
    journal->SetSubject(u"Call");
    As<ol::JournalItem>(journal)->SetStart(m_when);
    As<ol::JournalItem>(journal)->SetDuration(15);
    journal->Save();
    auto note = m_inbox->Items()->Add(ol::olNoteItem);
    note->SetSubject(u"Milk");
    note->SetBody(u"Two litres");
    note->Save();
    auto post = m_inbox->Items()->Add(ol::olPostItem);
    post->SetSubject(u"News");
    post->Save();
    auto task = m_inbox->Items()->Add(ol::olTaskItem);
    task->SetSubject(u"Taxes");
    As<ol::TaskItem>(task)->SetDueDate(m_when);
    task->Save();
    auto sms = WritePhoneSMSItem(m_inbox.Get(), kFolderInbox, u"+15550111", u"", u"Lunch?", m_when);
    ASSERT_TRUE(sms);

    // The name serves only to tell in a failure message which class went wrong.
    struct Case {
        const char* name;
        ComPtr<ol::OutlookItem> item;
        std::u16string expected;
    };
    // Empty values leave the template's fixed text standing: the post without a sender keeps
    // "From: ", and the journal and task without a body end in their line break.
    const Case cases[] = {
        {"contact", Contact(true),
         u"Ann Lee\r\nMobile: +15550100\r\nOffice: 555-1\r\nHome: 555-2\r\nE-mail: "
         u"ann@example.org\r\nCompany: Acme Sales"},
        {"journal", journal, u"Call\r\nStart: 2006-03-04 05:06:07 (15 min)\r\n"},
        {"mail", sms,
         u"Lunch?\r\n(from +15550111, " + DateTimeToText(As<ol::MailItem>(sms)->ReceivedTime()) +
             u")"},
        {"note", note, u"Milk\r\nTwo litres"},
        {"post", post, u"News\r\nFrom: \r\n"},
        {"task", task, u"Task: Taxes\r\nDue: 2006-03-04 05:06:07\r\n"},
    };
    // EXPECT_EQ does not stop the loop, so one run reports every class whose text differs.
    for (const auto& c : cases) EXPECT_EQ(ItemForwardText(c.item.Get()), c.expected) << c.name;
}

}  // namespace
}  // namespace plx
