// The host's windows on the offscreen platform, driven as a user would:
// the test add-in's toolbar and menu appear and a click reaches its command
// hook; items open in inspectors; a contact is typed in and saved; an
// add-in's cancel of Open keeps the inspector shut; boxes go through the
// recording presenter.
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "ExplorerWindow.h"
#include "InspectorWindow.h"
#include "MailHost.h"
#include "Presenter.h"
#include "TempFolder.h"
#include "WideText.h"

using namespace plx;
using namespace plx::outlook;

namespace {

// An event sink that vetoes Open through the by-reference flag. The count lets a test tell a veto
// that was really asked for from an inspector that stayed shut for another reason. The other
// handlers leave their flag as it came, so they veto nothing.
class CancelOpen final : public ComObject<ItemEvents> {
public:
    void Open(bool& cancel) override {
        ++opens;
        cancel = true;
    }
    void Close(bool&) override {}
    void Forward(OutlookItem*, bool&) override {}
    void Reply(OutlookItem*, bool&) override {}
    void ReplyAll(OutlookItem*, bool&) override {}
    int opens = 0;
};

// Both texts are compared with their "&" marks, so the caller passes "&Edit" and not "Edit". The
// search goes one level deep: an entry inside a submenu is not found. Null when no menu holds the
// entry, so callers check before they trigger it.
QAction* MenuEntry(QMenuBar* bar, const QString& menu, const QString& entry) {
    for (QAction* m : bar->actions()) {
        if (m->text() != menu || !m->menu()) continue;
        for (QAction* a : m->menu()->actions())
            if (a->text() == entry) return a;
    }
    return nullptr;
}

}  // namespace

// Qt Test runs init before and cleanup after each test slot, so every test has its own profile,
// registry, log and host, and starts with no recorded boxes.
class HostWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void addInsToolbarAndMenuAppearAndAClickReachesItsCommandHook();
    void itemListShowsUnreadInBoldAndTheReadingPaneTheText();
    void aContactIsTypedIntoItsFormAndSaved();
    void anAddInThatCancelsOpenKeepsTheInspectorShut();
    void toolsAddInsNamesTheLoadedAddIns();
    void aFolderDeletedByAnotherProcessGivesABoxAndLeavesTheTree();
    void menusMarkReadSortAndMakeANewContact();
    void aDataFileAddedWhileShownJoinsTheTreeAndNewItemsTheList();
    void aSecondHostOnTheProfileShowsABoxAndStartsNothing();

private:
    // Reads the whole log at each call, so a comparison covers everything since init, including
    // lines that should not be there.
    std::string Log() { return test::ReadAll(m_dir->file("addin.log")); }
    // The host's own session. Tests that play another process use OpenApplication on the same
    // profile instead.
    ComPtr<NameSpace> Ns() { return m_host->App()->GetNamespace(u"MAPI"); }
    // Selects the row whose column reads text; false when none.
    bool SelectRow(const QString& text, int column = 2) {
        // The first match wins. The default column 2 holds the subject in a mail folder; the
        // contacts folder shows the name in column 0, so tests there pass 0.
        QTreeWidget* list = m_window->ItemList();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i)->text(column) == text) {
                list->setCurrentItem(list->topLevelItem(i));
                list->topLevelItem(i)->setSelected(true);
                return true;
            }
        }
        return false;
    }
    // Emits the signal itself, so the test does not depend on whether the platform's style
    // activates a row by one click or two. SelectRow has to succeed first, as the current item is
    // what gets opened.
    void OpenCurrentRow() {
        emit m_window->ItemList()->itemActivated(m_window->ItemList()->currentItem(), 0);
    }

    // Members are destroyed in reverse order, so the host would go before the presenter, the
    // environment and the folder it uses. cleanup keeps the same order.
    std::unique_ptr<test::TempFolder> m_dir;
    std::unique_ptr<test::ScopedEnv> m_registry, m_log;
    std::shared_ptr<RecordingPresenter> m_boxes;
    std::unique_ptr<ScopedPresenter> m_presenter;
    std::unique_ptr<mailhost::MailHost> m_host;
    // The host owns the window; the QPointer turns null when it is deleted instead of dangling.
    QPointer<mailhost::ExplorerWindow> m_window;
};

void HostWindowsTest::init() {
    m_dir = std::make_unique<test::TempFolder>();
    // Both variables are set before the host starts, so that it finds its add-ins in this test's
    // registry and the log lands in this test's folder.
    m_registry =
        std::make_unique<test::ScopedEnv>("PLX_REGISTRY", m_dir->file("registry.db").c_str());
    m_log =
        std::make_unique<test::ScopedEnv>("PLX_TESTADDIN_LOG", m_dir->file("addin.log").c_str());
    m_boxes = std::make_shared<RecordingPresenter>();
    // In place before any host starts, so that boxes shown during Start are recorded too; the test
    // with a second host relies on it.
    m_presenter = std::make_unique<ScopedPresenter>(m_boxes);
    // Registers the test add-in in the still empty registry; without this the host would have
    // nothing to load. A non-zero exit fails init, and Qt Test then skips the test slot.
    std::string cmd = "PLX_REGISTRY=" + m_dir->file("registry.db") + " " + PLX_REGSVR + " " +
                      PLX_TEST_ADDIN + " >/dev/null";
    QCOMPARE(std::system(cmd.c_str()), 0);
    mailhost::HostOptions o;
    // The folder need not exist yet, as taking the profile's lock creates it. The other options
    // keep their defaults: not headless, so there is a window, and no script.
    o.profile = m_dir->file("profile");
    m_host = std::make_unique<mailhost::MailHost>(o);
    std::string error;
    QVERIFY2(m_host->Start(error), error.c_str());
    m_window = m_host->MainWindow();
    QVERIFY(m_window);
    QCoreApplication::processEvents();
}

void HostWindowsTest::cleanup() {
    // The host goes first, while its presenter, environment and profile folder still exist, and
    // the event round lets work it left queued run before they are taken away.
    m_host.reset();
    QCoreApplication::processEvents();
    m_presenter.reset();
    m_log.reset();
    m_registry.reset();
    m_dir.reset();
}

void HostWindowsTest::addInsToolbarAndMenuAppearAndAClickReachesItsCommandHook() {
    auto* bar = m_window->findChild<QToolBar*>("bar:Test");
    QVERIFY(bar);
    QAction* test = m_window->ActionForTag(u"TestButton");
    QVERIFY(test);
    QCOMPARE(test->text(), QString("Test"));
    QVERIFY(!test->icon().isNull());
    // The picture's bottom-left colour is transparent.
    QImage image = test->icon().pixmap(16, 16).toImage();
    // Pixels count from the top left, so (0, 15) is the bottom-left corner of a 16 by 16 picture.
    // The centre is checked as well, since a wholly transparent picture would pass the first check
    // alone.
    QCOMPARE(qAlpha(image.pixel(0, 15)), 0);
    QVERIFY(qAlpha(image.pixel(8, 8)) != 0);
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(test));
    QVERIFY(button);
    QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);

    QStringList menus;
    for (QAction* a : m_window->menuBar()->actions()) menus << a->text();
    // The whole list is compared because the place matters: the add-in's menu stands between
    // Actions and Help.
    QCOMPARE(menus, (QStringList{"&File", "&Edit", "&View", "&Go", "&Tools", "&Actions", "Te&st",
                                 "&Help"}));

    // The toolbar button and the menu entry are two controls with tags of their own: this click
    // logs "command TestButton", the menu entry below "command TestButton_1".
    QTest::mouseClick(button, Qt::LeftButton);
    QAction* fromMenu = MenuEntry(m_window->menuBar(), "Te&st", "Test from the menu");
    QVERIFY(fromMenu);
    fromMenu->trigger();
    // A change of the bars shows at once: a disabled button is not clicked.
    m_host->App()->CommandBars()->FindControl(u"TestButton")->SetEnabled(false);
    QCoreApplication::processEvents();
    // Looked up by tag again rather than through the earlier pointer, which would dangle if the
    // change of the bars replaced the actions.
    QVERIFY(m_window->ActionForTag(u"TestButton"));
    QVERIFY(!m_window->ActionForTag(u"TestButton")->isEnabled());
    // Triggering a disabled QAction does nothing, so the log must not gain a third command line.
    m_window->ActionForTag(u"TestButton")->trigger();

    // Shut down twice on purpose: the add-ins are finished once, so the log ends with a single
    // "finish". It is read only now because that line is written during the shutdown.
    m_host->Shutdown(0);
    m_host->Shutdown(0);
    QCOMPARE(Log(), std::string("start 12.0 explorer\ncommand TestButton\ncommand TestButton_1\n"
                                "finish\n"));
}

void HostWindowsTest::itemListShowsUnreadInBoldAndTheReadingPaneTheText() {
    ComPtr<MAPIFolder> inbox = Ns()->GetDefaultFolder(olFolderInbox);
    for (auto [subject, unread] : {std::pair{u"read one", false}, {u"new one", true}}) {
        ComPtr<OutlookItem> item = inbox->Items()->Add(olMailItem);
        item->SetSubject(subject);
        item->SetBody(u"text of " + std::u16string(subject));
        item->SetUnRead(unread);
        item->Save();
    }
    // The items were added through the object model, not the window, so the test asks for the new
    // list instead of waiting for it.
    m_window->RefreshItems();
    QTreeWidget* list = m_window->ItemList();
    QCOMPARE(list->topLevelItemCount(), 2);
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        // Holds both ways: "new one" must be bold and "read one" must not. The rows are told apart
        // by their text, so their order does not matter.
        QCOMPARE(row->font(2).bold(), row->text(2) == "new one");
    }
    QVERIFY(SelectRow("new one"));
    QVERIFY(m_window->ReadingPane()->toPlainText().contains("text of new one"));
    // Follows the selection from the widget back to the object model, which is where an add-in
    // reads it. Selection counts from 1.
    ComPtr<Selection> selection = m_host->App()->ActiveExplorer()->Selection();
    QCOMPARE(selection->Count(), 1);
    QVERIFY(selection->Item(1)->Subject() == u"new one");
}

void HostWindowsTest::aContactIsTypedIntoItsFormAndSaved() {
    ComPtr<MAPIFolder> contacts = Ns()->GetDefaultFolder(olFolderContacts);
    ComPtr<OutlookItem> item = contacts->Items()->Add(olContactItem);
    item.As<ContactItem>()->SetFullName(u"Bob");
    item->Save();
    m_window->SelectFolder(contacts->EntryID());
    QCOMPARE(m_window->ItemList()->headerItem()->text(0), QString("Name"));
    QVERIFY(SelectRow("Bob", 0));
    OpenCurrentRow();
    ComPtr<Inspector> inspector = m_host->App()->ActiveInspector();
    QVERIFY(inspector);
    mailhost::InspectorWindow* form = m_host->InspectorWindowOf(inspector.Get());
    QVERIFY(form);
    QLineEdit* full = form->Field("FullName");
    QLineEdit* mobile = form->Field("MobileTelephoneNumber");
    QVERIFY(full && mobile && form->Field("Department") && form->Field("BusinessFaxNumber"));
    // keyClicks types into the text already there, so without this the "Bob" loaded from the item
    // would stay in the field.
    full->clear();
    QTest::keyClicks(full, "Bob Stone");
    QTest::keyClicks(mobile, "+15550111");
    QVERIFY(form->Save());

    // Read back through a second Application on the profile, so the check shows what was stored
    // and not merely what the host's own objects hold.
    ComPtr<Application> other = OpenApplication(m_dir->file("profile"));
    ComPtr<ContactItem> saved =
        other->GetNamespace(u"MAPI")->GetItemFromID(item->EntryID()).As<ContactItem>();
    QVERIFY(saved->FullName() == u"Bob Stone");
    QVERIFY(saved->MobileTelephoneNumber() == u"+15550111");
    // No RefreshItems before this: saving the form has to update the row in the list by itself.
    QCOMPARE(m_window->ItemList()->topLevelItem(0)->text(0), QString("Bob Stone"));
    QCOMPARE(m_window->ItemList()->topLevelItem(0)->text(1), QString("+15550111"));
    form->close();
    QCoreApplication::processEvents();
    QVERIFY(!m_host->App()->ActiveInspector());
}

void HostWindowsTest::anAddInThatCancelsOpenKeepsTheInspectorShut() {
    ComPtr<MAPIFolder> inbox = Ns()->GetDefaultFolder(olFolderInbox);
    ComPtr<OutlookItem> item = inbox->Items()->Add(olMailItem);
    item->SetSubject(u"guarded");
    item->Save();
    auto sink = MakeComObject<CancelOpen>();
    // The sink is attached to this item pointer, but the item is opened from the list, so the test
    // also shows that the event reaches sinks attached elsewhere.
    Advise<ItemEvents>(item.Get(), sink.Get());
    m_window->RefreshItems();
    QVERIFY(SelectRow("guarded"));
    OpenCurrentRow();
    QCOMPARE(sink->opens, 1);
    QCOMPARE(m_host->App()->Inspectors()->Count(), 0);
    // The object model's count could be 0 while a window remains. topLevelWidgets lists hidden
    // windows as well, so one that was built but never shown would be caught.
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<mailhost::InspectorWindow*>(w));
}

void HostWindowsTest::toolsAddInsNamesTheLoadedAddIns() {
    QAction* addIns = MenuEntry(m_window->menuBar(), "&Tools", "&Add-ins...");
    QVERIFY(addIns);
    addIns->trigger();
    auto boxes = m_boxes->Boxes();
    QCOMPARE(boxes.size(), std::size_t(1));
    QVERIFY(boxes[0].text.find(u"PlxTest.AddIn") != std::u16string::npos);
}

void HostWindowsTest::aFolderDeletedByAnotherProcessGivesABoxAndLeavesTheTree() {
    Ns()->GetDefaultFolder(olFolderInbox)->Folders()->Add(u"Gone soon");
    m_window->RefreshFolders();
    QTreeWidgetItem* row = nullptr;
    QTreeWidgetItemIterator it(m_window->FolderTree());
    for (; *it; ++it)
        if ((*it)->text(0) == "Gone soon") row = *it;
    QVERIFY(row);
    {
        ComPtr<Application> other = OpenApplication(m_dir->file("profile"));
        // Deleted through a second Application, so the host's tree still has a row for a folder
        // that is gone.
        other->GetNamespace(u"MAPI")->FolderFromPath(u"Mailbox/Inbox/Gone soon")->Delete();
    }
    m_window->FolderTree()->setCurrentItem(row);
    auto boxes = m_boxes->Boxes();
    QCOMPARE(boxes.size(), std::size_t(1));
    QVERIFY(boxes[0].text.starts_with(u"No folder has the entry id"));
    // The row may be removed only after the box, in a later event round. From here on the row
    // pointer may be stale, so the tree is searched afresh.
    QCoreApplication::processEvents();
    QList<QTreeWidgetItem*> left =
        m_window->FolderTree()->findItems("Gone soon", Qt::MatchExactly | Qt::MatchRecursive);
    QVERIFY(left.isEmpty());
}

void HostWindowsTest::menusMarkReadSortAndMakeANewContact() {
    ComPtr<MAPIFolder> inbox = Ns()->GetDefaultFolder(olFolderInbox);
    // Created out of alphabetical order, so that an ascending sort has to move something. "b
    // second" becomes Items()->Item(1) and "a first" Item(2), whatever the list's sorting.
    for (const char16_t* subject : {u"b second", u"a first"}) {
        ComPtr<OutlookItem> item = inbox->Items()->Add(olMailItem);
        item->SetSubject(subject);
        item->Save();
    }
    m_window->RefreshItems();
    QTreeWidget* list = m_window->ItemList();
    list->sortByColumn(2, Qt::AscendingOrder);
    QCOMPARE(list->topLevelItem(0)->text(2), QString("a first"));
    list->sortByColumn(2, Qt::DescendingOrder);
    QCOMPARE(list->topLevelItem(0)->text(2), QString("b second"));

    QVERIFY(SelectRow("a first"));
    QAction* markRead = MenuEntry(m_window->menuBar(), "&Edit", "Mark as &Read");
    QVERIFY(markRead);
    markRead->trigger();
    // Item(2) is "a first", the row selected when the command ran.
    QVERIFY(!Ns()->GetDefaultFolder(olFolderInbox)->Items()->Item(2)->UnRead());
    // Selected anew, since marking the item may have rebuilt the rows. The other row must still be
    // bold: the command touches the selected item alone, and selecting a message does not mark it
    // read.
    QVERIFY(SelectRow("a first"));
    QVERIFY(!list->currentItem()->font(2).bold());
    QVERIFY(SelectRow("b second"));
    QVERIFY(list->currentItem()->font(2).bold());

    QAction* newContact = MenuEntry(m_window->menuBar(), "&File", "New &Contact");
    QVERIFY(newContact);
    // Chosen while the inbox is shown; the contact must still end up in the contacts folder, as
    // checked below.
    newContact->trigger();
    ComPtr<Inspector> inspector = m_host->App()->ActiveInspector();
    QVERIFY(inspector);
    QCOMPARE(int(inspector->CurrentItem()->Class()), int(olContact));
    mailhost::InspectorWindow* form = m_host->InspectorWindowOf(inspector.Get());
    QVERIFY(form);
    QTest::keyClicks(form->Field("FullName"), "Cleo Park");
    QTest::keyClicks(form->Field("MobileTelephoneNumber"), "+15550199");
    QVERIFY(form->Save());
    ComPtr<Items> contacts = Ns()->GetDefaultFolder(olFolderContacts)->Items();
    QCOMPARE(contacts->Count(), 1);
    QVERIFY(contacts->Item(1).As<ContactItem>()->FullName() == u"Cleo Park");
}

void HostWindowsTest::aDataFileAddedWhileShownJoinsTheTreeAndNewItemsTheList() {
    // Searches at each call, so the waiting checks below see the tree as it is at that moment and
    // hold no row pointers across a rebuild.
    auto rows = [this](const QString& name) {
        return m_window->FolderTree()->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    };
    QVERIFY(rows("Late").isEmpty());
    // As an add-in does on its first start, after the window was built.
    ComPtr<MAPIFolder> top = Ns()->AddStore(m_dir->file("Late.pst"));
    top->Folders()->Add(u"Inbox");
    // Runs the event loop and tries again for up to 5 seconds, as the window takes in the new
    // store by itself. "Late.pst" shows up as the row "Late". The next check can use front()
    // because a failure here ends the test.
    QTRY_COMPARE_WITH_TIMEOUT(rows("Late").size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rows("Late").front()->childCount(), 1, 5000);

    m_window->SelectFolder(top->Folders()->Item(u"Inbox")->EntryID());
    // Empty first, so the row that appears later can only be the item filed below.
    QCOMPARE(m_window->ItemList()->topLevelItemCount(), 0);
    {
        // Another process files an item into the folder shown.
        ComPtr<Application> other = OpenApplication(m_dir->file("profile"));
        ComPtr<OutlookItem> item =
            other->GetNamespace(u"MAPI")->FolderFromPath(u"Late/Inbox")->Items()->Add(olMailItem);
        item->SetSubject(u"filed elsewhere");
        item->Save();
    }
    // Again without RefreshItems: the window has to notice the other session's item by itself.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->ItemList()->topLevelItemCount(), 1, 5000);
    QVERIFY(SelectRow("filed elsewhere"));
}

// Two hosts on one profile would both file what the phone sends.
void HostWindowsTest::aSecondHostOnTheProfileShowsABoxAndStartsNothing() {
    mailhost::HostOptions o;
    o.profile = m_dir->file("profile");
    // Both hosts live in this process, which works because an open file description lock also
    // conflicts between two opens of one process. That is why the message names this process's own
    // pid.
    auto second = std::make_unique<mailhost::MailHost>(o);
    std::string error;
    QVERIFY(!second->Start(error));
    QVERIFY2(error.find("another mailhost (process " + std::to_string(::getpid()) +
                        ") is running on the profile") != std::string::npos,
             error.c_str());
    const std::vector<MessageBoxRequest> boxes = m_boxes->Boxes();
    QCOMPARE(boxes.size(), std::size_t(1));
    QCOMPARE(boxes[0].text, Utf8ToWide("mailhost: " + error));
    QCOMPARE(boxes[0].icon, MsgIcon::Error);
    // Destroying the refused host must not free the first one's lock, which the third host then
    // tests by being refused as well.
    second.reset();
    // Its add-ins never started, and the first host keeps its lock.
    QCOMPARE(Log(), std::string("start 12.0 explorer\n"));
    auto third = std::make_unique<mailhost::MailHost>(o);
    QVERIFY(!third->Start(error));
}

// Supplies main with a QApplication. The moc output is included after it because the Q_OBJECT
// class is declared in a source file and not in a header.
QTEST_MAIN(HostWindowsTest)
#include "HostWindowsTest.moc"
