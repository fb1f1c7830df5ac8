// The remote manager with the scripted driver and a real mail profile.
#include "RemoteManagerFrm.h"

#include <QLabel>
#include <QStatusBar>
#include <QTreeWidget>

#include <atomic>
#include <thread>

#include "ManageFormsTestSupport.h"

namespace plx {
namespace {

using namespace std::chrono_literals;
using formstest::ManageFormsFixture;
using worktest::RunUntil;

// The tree as "caption(number)" nested in brackets.
std::string TreeText(QTreeWidgetItem* node) {
    // Column 0 keeps the folder number under Qt::UserRole. An Inbox 0 with a child Work 5 gives
    // "Inbox(0)[Work(5)]". toInt() also gives 0 where no number is stored.
    std::string text = node->text(0).toStdString() + "(" +
                       std::to_string(node->data(0, Qt::UserRole).toInt()) + ")";
    if (node->childCount() == 0) return text;
    text += "[";
    for (int i = 0; i < node->childCount(); ++i) text += (i ? " " : "") + TreeText(node->child(i));
    return text + "]";
}

// Each row becomes "sender|text|number", in display order. The number is kept under Qt::UserRole +
// 1 and changes with a delete mark: in the tests below it is 0 for an unmarked row and 10 for a
// marked one.
std::vector<std::string> Rows(QTreeWidget* list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* r = list->topLevelItem(i);
        rows.push_back(r->text(0).toStdString() + "|" + r->text(1).toStdString() + "|" +
                       std::to_string(r->data(0, Qt::UserRole + 1).toInt()));
    }
    return rows;
}

// Keys reach the form through the focused control, as a user types.
void Focus(QWidget* widget) {
    widget->window()->activateWindow();
    widget->setFocus();
    // focusWidget() is null while none of the application's windows is active, so the wait has to
    // come before the check.
    EXPECT_TRUE(QTest::qWaitForWindowActive(widget->window()));
    EXPECT_EQ(QApplication::focusWidget(), widget);
}

// The recursive flag is needed because the folders lie below the root. With equal captions the
// first match wins; no match gives null, which Select() turns into a test failure.
QTreeWidgetItem* NodeOf(QTreeWidget* tree, const QString& caption) {
    auto found = tree->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// The usual order is OpenForm(), Select() to start a load, then Loaded() before looking at the
// rows. The driver's work runs on a worker thread, so the list is not ready when Select() returns
// unless the folder is cached.
class RemoteManagerTest : public ManageFormsFixture {
protected:
    // A form whose folder list has arrived.
    std::unique_ptr<TRemoteManagerForm> OpenForm() {
        auto form = std::make_unique<TRemoteManagerForm>(&m_agent);
        // The unique_ptr owns the form; with delete-on-close a closed form would be deleted twice.
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        form->show();
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(RunUntil([&] { return form->TreeView1->topLevelItemCount() > 0; }));
        return form;
    }
    // Waits until the driver has served `syncs` loads in all and the form
    // has taken the last one in.
    bool Loaded(TRemoteManagerForm& form, int syncs) {
        // The count alone is not enough: it can rise before the worker is done and before the form
        // has taken the records in. If `syncs` loads were already served and nothing runs, this
        // returns at once.
        return RunUntil([&] {
            return SyncCalls() >= syncs && !m_agent.Work().Busy() && !form.lb_Waiting->isVisible();
        });
    }
    void Select(TRemoteManagerForm& form, const QString& caption) {
        QTreeWidgetItem* node = NodeOf(form.TreeView1, caption);
        ASSERT_TRUE(node) << caption.toStdString();
        form.TreeView1->setCurrentItem(node);
    }
    int SyncCalls() {
        int n = 0;
        // rfind with position 0 matches only at the start, so a call counts whatever follows
        // "SyncSMS". Each comparison adds 0 or 1.
        for (const auto& c : m_driver->Snapshot().calls) n += c.rfind("SyncSMS", 0) == 0;
        return n;
    }
};

TEST_F(RemoteManagerTest, FolderTreeFromFolderLines) {
    // A line is "number=parent,name", with parent -1 for the top level: "5=0,Work" goes below
    // Inbox and "6=5,Old" below Work. Of two equal paths the first keeps its spelling and number,
    // here Archive with 7.
    struct Case {
        const char* name;
        std::u16string text;
        std::string tree;
    } cases[] = {
        {"phone's own folders below the standard ones",
         u"0=-1,Inbox\r\n1=-1,Outbox\r\n2=-1,Sent Items\r\n3=-1,Deleted Items\r\n4=-1,Drafts\r\n"
         u"5=0,Work\r\n6=5,Old",
         "SMS(0)[Inbox(0)[Work(5)[Old(6)]] Outbox(1) Sent Items(2) Deleted Items(3) Drafts(4)]"},
        {"id -1, a text id and lines without '=' are skipped",
         u"-1=-1,Ghost\r\nx=-1,Letters\r\nno equals sign\r\n0=-1,Inbox", "SMS(0)[Inbox(0)]"},
        {"the same path twice, case ignored, makes one node",
         u"0=-1,Inbox\r\n7=-1,Archive\r\n8=-1,ARCHIVE", "SMS(0)[Inbox(0) Archive(7)]"},
        {"blanks around a name are trimmed", u"9=-1,  Spaced  ", "SMS(0)[Spaced(9)]"},
        {"an empty text falls back to the five default folders", u"",
         "SMS(0)[Inbox(0) Outbox(1) Sent Items(2) Deleted Items(3) Drafts(4)]"},
    };
    QTreeWidget tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree.clear();
        BuildFolderTree(tree, c.text);
        ASSERT_EQ(tree.topLevelItemCount(), 1);
        EXPECT_EQ(TreeText(tree.topLevelItem(0)), c.tree);
        EXPECT_TRUE(tree.topLevelItem(0)->isExpanded());
    }
}

TEST_F(RemoteManagerTest, FolderMessagesLoadOnceAndShowNewestFirst) {
    // The driver's list has another form than the text above: four lines for each folder, with the
    // number second and the name third. Both folders land directly under the root.
    m_driver->folderList = u"E0\r\n0\r\nInbox\r\n-1\r\nE1\r\n1\r\nOutbox\r\n-1";
    m_driver->readResult = SMSRecords(0, {{u"+111", u"first"}, {u"+222", u"second"}});
    auto form = OpenForm();
    EXPECT_EQ(TreeText(form->TreeView1->topLevelItem(0)), "SMS(0)[Inbox(0) Outbox(1)]");

    // The root is the Inbox: one collection, number 0.
    form->TreeView1->setCurrentItem(form->TreeView1->topLevelItem(0));
    ASSERT_TRUE(Loaded(*form, 1));
    EXPECT_EQ(m_driver->Snapshot().folder, 0);
    // The driver delivers "first" before "second"; the list turns the order round.
    EXPECT_EQ(Rows(form->ListView1), (std::vector<std::string>{"+222|second|0", "+111|first|0"}));
    EXPECT_EQ(form->StatusBar1->currentMessage().toStdString(),
              WideToUtf8(FormatMsg(u"M_total_sms", 2)));
    Select(*form, "Inbox");
    // One load has already been served, so this cannot tell whether another was made; the exact
    // count in the next check does.
    ASSERT_TRUE(Loaded(*form, 1));
    EXPECT_EQ(SyncCalls(), 1);  // cached
    EXPECT_EQ(form->ListView1->topLevelItemCount(), 2);

    // Another folder loads; going back shows the cached Inbox.
    m_driver->readResult = SMSRecords(1, {{u"+333", u"queued"}});
    Select(*form, "Outbox");
    ASSERT_TRUE(Loaded(*form, 2));
    EXPECT_EQ(Rows(form->ListView1), (std::vector<std::string>{"+333|queued|0"}));
    Select(*form, "Inbox");
    // Checked without waiting: a cached folder fills the list during the selection change itself.
    EXPECT_EQ(form->ListView1->topLevelItemCount(), 2);
    EXPECT_EQ(SyncCalls(), 2);

    // F5 loads the selected folder again.
    Focus(form->ListView1);
    QTest::keyClick(form->ListView1, Qt::Key_F5);
    ASSERT_TRUE(Loaded(*form, 3));
    EXPECT_EQ(SyncCalls(), 3);
    EXPECT_EQ(m_driver->Snapshot().folder, 0);
}

TEST_F(RemoteManagerTest, DeleteMarksToggleAndTravelWithTheNextLoad) {
    m_driver->readResult = SMSRecords(0, {{u"+111", u"keep"}, {u"+222", u"drop"}});
    auto form = OpenForm();
    Select(*form, "Inbox");
    ASSERT_TRUE(Loaded(*form, 1));
    TSMSFolder* inbox = form->FolderCollection(0);
    inbox->SMS(0)->Flag = 3;  // a message waiting to be written to the phone
    // The flag was set behind the form's back, so the rows are rebuilt from the collection without
    // a new load.
    form->RefillMessageList();

    form->ListView1->selectAll();
    Focus(form->ListView1);
    QTest::keyClick(form->ListView1, Qt::Key_Delete);
    // Rows are newest first: "drop" (was 0) is marked, "keep" (was 3) undone.
    EXPECT_EQ(Rows(form->ListView1), (std::vector<std::string>{"+222|drop|10", "+111|keep|0"}));
    // The collection keeps the driver's order while the rows are reversed, so SMS(0) is the second
    // row. Delete turns a waiting message's 3 back into 1 and marks the other one with 2.
    EXPECT_EQ(inbox->SMS(0)->Flag, 1);
    EXPECT_EQ(inbox->SMS(1)->Flag, 2);
    // A second toggle leaves a deletion mark as it is.
    form->ListView1->clearSelection();
    form->ListView1->topLevelItem(0)->setSelected(true);
    form->A_Delete->trigger();
    EXPECT_EQ(inbox->SMS(1)->Flag, 2);

    // The next load hands the marks to the phone driver.
    form->A_Refresh->trigger();
    ASSERT_TRUE(Loaded(*form, 2));
    const auto synced = m_driver->Snapshot().synced;
    // synced has one entry for each load: [0] is from the first, [1] from the refresh that carries
    // the marks. The size is asserted first because [1] is read next.
    ASSERT_EQ(synced.size(), 2u);
    TSMSCollection sent;
    // The text handed to the driver is parsed back into a collection, so the flags are compared
    // rather than the raw text.
    sent.SetResult(synced[1]);
    ASSERT_EQ(sent.Count(), 2);
    EXPECT_EQ(sent.SMS(0)->Flag, 1);
    EXPECT_EQ(sent.SMS(1)->Flag, 2);
}

TEST_F(RemoteManagerTest, ReceiveFilesTheSelectionOnceIntoTheMatchingFolder) {
    // The mail client's SMS folders have to be there before Items() counts them and Receive files
    // into them.
    Root();
    InitSMSRootFolder();
    m_driver->folderList =
        u"E0\r\n0\r\nInbox\r\n-1\r\nE2\r\n2\r\nSent Items\r\n-1\r\n"
        u"E7\r\n7\r\nHoliday\r\n-1";
    m_driver->readResult = SMSRecords(2, {{u"+111", u"sent one"}, {u"+222", u"sent two"}});
    auto form = OpenForm();
    Select(*form, "Sent Items");
    ASSERT_TRUE(Loaded(*form, 1));
    form->ListView1->topLevelItem(0)->setSelected(true);  // "sent two"
    // Counting before and after keeps the check independent of items already in the folder.
    // Receive files within trigger(), so no wait is needed.
    const std::size_t sentBefore = Items(kFolderSent).size();
    form->A_Receive->trigger();
    auto sent = Items(kFolderSent);
    ASSERT_EQ(sent.size(), sentBefore + 1);
    EXPECT_EQ(WideToUtf8(sent.back()->Subject()), "sent two");

    // A folder without a mail client counterpart (7) files into the Inbox.
    m_driver->readResult = SMSRecords(7, {{u"+777", u"postcard"}});
    Select(*form, "Holiday");
    ASSERT_TRUE(Loaded(*form, 2));
    form->ListView1->selectAll();
    const std::size_t inboxBefore = Items(kFolderInbox).size();
    form->A_Receive->trigger();
    auto inbox = Items(kFolderInbox);
    ASSERT_EQ(inbox.size(), inboxBefore + 1);
    EXPECT_EQ(WideToUtf8(inbox.back()->Subject()), "postcard");
    // Still one more than at the start: the second Receive put nothing into the sent folder.
    EXPECT_EQ(Items(kFolderSent).size(), sentBefore + 1);
}

TEST_F(RemoteManagerTest, AnEndForAnotherFolderHidesTheWaitingTextOnly) {
    m_driver->readResult = SMSRecords(0, {{u"+111", u"inbox"}});
    auto form = OpenForm();
    Select(*form, "Inbox");
    ASSERT_TRUE(Loaded(*form, 1));
    // Outbox's load ends while the Inbox is selected.
    TSMSFolder* outbox = form->FolderCollection(1);
    // Starts a load by hand, without the driver. The waiting text appears although this folder is
    // not the selected one.
    outbox->BeginProcess();
    ASSERT_TRUE(RunUntil([&] { return form->lb_Waiting->isVisible(); }));
    // Gives Outbox a row of its own, so a list wrongly refilled from it would show +999.
    outbox->AppendSMS()->Mobile = u"+999";
    outbox->EndProcess();
    ASSERT_TRUE(RunUntil([&] { return !form->lb_Waiting->isVisible(); }));
    EXPECT_EQ(Rows(form->ListView1), (std::vector<std::string>{"+111|inbox|0"}));
}

TEST_F(RemoteManagerTest, AFailedLoadEndsTheWaitWithTheAgentsError) {
    m_driver->connectFailure = u"The phone went away";
    auto form = OpenForm();  // the folder list fails too: the saved map
    EXPECT_EQ(TreeText(form->TreeView1->topLevelItem(0)),
              "SMS(0)[Inbox(0) Outbox(1) Sent Items(2) Deleted Items(3) Drafts(4)]");
    Select(*form, "Drafts");
    // Waits for the error box and an idle worker instead of a number of loads, because a failed
    // connection need not get as far as SyncSMS.
    ASSERT_TRUE(RunUntil([&] { return !Boxes().empty() && !m_agent.Work().Busy(); }));
    EXPECT_FALSE(form->lb_Waiting->isVisible());
    EXPECT_EQ(form->ListView1->topLevelItemCount(), 0);
    EXPECT_EQ(form->StatusBar1->currentMessage().toStdString(),
              WideToUtf8(FormatMsg(u"M_total_sms", 0)));
    // One matching box is enough: the failed folder list may have brought up a box too, so neither
    // their number nor their order is checked.
    bool shown = false;
    for (const auto& box : Boxes())
        shown |= box.text.find(u"The phone went away") != std::u16string::npos;
    EXPECT_TRUE(shown);
}

TEST_F(RemoteManagerTest, ClosingWhileALoadRunsLeavesTheCollectionToTheAgent) {
    // Atomic because the worker sets and reads these while the test's thread does the same. The
    // callback holds them by reference, so the test must not end before the worker is idle.
    std::atomic<bool> entered{false}, release{false};
    m_driver->onSync = [&] {
        entered = true;
        while (!release) std::this_thread::sleep_for(1ms);
    };
    m_driver->readResult = SMSRecords(0, {{u"+111", u"late"}});
    auto form = OpenForm();
    Select(*form, "Inbox");
    // Makes sure the load is inside the driver before the form goes; otherwise the form might be
    // destroyed before the load had begun.
    ASSERT_TRUE(RunUntil([&] { return entered.load(); }));
    form.reset();  // the load is still running on the worker
    release = true;
    EXPECT_TRUE(RunUntil([&] { return !m_agent.Work().Busy(); }));
    // Delivers what the load's end left in the event queue, now that the form is gone; a call into
    // the destroyed form would come out here.
    worktest::Pump();
}

}  // namespace
}  // namespace plx
