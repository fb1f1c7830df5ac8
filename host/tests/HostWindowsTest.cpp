// The host's windows on the offscreen platform, driven as a user would:
// the test add-in's toolbar and menu appear and a click reaches its command
// hook; items open in inspectors; a contact is typed in and saved; an
// add-in's cancel of Open keeps the inspector shut.
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>

#include "ExplorerWindow.h"
#include "InspectorWindow.h"
#include "MailHost.h"
#include "TempFolder.h"

using namespace plx;
using namespace plx::outlook;

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "HostWindowsTest";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: Qt's own exit handlers still use it.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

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

class HostWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        std::string cmd = "PLX_REGISTRY=" + m_dir.file("registry.db") + " " + PLX_REGSVR + " " +
                          PLX_TEST_ADDIN + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        mailhost::HostOptions o;
        o.profile = m_dir.file("profile");
        m_host = std::make_unique<mailhost::MailHost>(o);
        std::string error;
        ASSERT_TRUE(m_host->Start(error)) << error;
        m_window = m_host->MainWindow();
        ASSERT_NE(m_window, nullptr);
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        m_host.reset();
        QCoreApplication::processEvents();
    }
    std::string Log() { return test::ReadAll(m_dir.file("addin.log")); }
    ComPtr<NameSpace> Ns() { return m_host->App()->GetNamespace(u"MAPI"); }
    // Selects the row whose column reads text; false when none.
    bool SelectRow(const QString& text, int column = 2) {
        QTreeWidget* list = m_window->ItemList();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i)->text(column) == text) {
                list->setCurrentItem(list->topLevelItem(i));
                return true;
            }
        }
        return false;
    }

    test::TempFolder m_dir;
    test::ScopedEnv m_registry{"PLX_REGISTRY", m_dir.file("registry.db").c_str()};
    test::ScopedEnv m_log{"PLX_TESTADDIN_LOG", m_dir.file("addin.log").c_str()};
    std::unique_ptr<mailhost::MailHost> m_host;
    QPointer<mailhost::ExplorerWindow> m_window;
};

TEST_F(HostWindowsTest, TheAddInsToolbarAndMenuAppearAndAClickReachesItsCommandHook) {
    auto* bar = m_window->findChild<QToolBar*>("bar:Test");
    ASSERT_NE(bar, nullptr);
    QAction* test = m_window->ActionForTag(u"TestButton");
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->text(), "Test");
    EXPECT_FALSE(test->icon().isNull());
    // The picture's bottom-left colour is transparent.
    QImage image = test->icon().pixmap(16, 16).toImage();
    EXPECT_EQ(qAlpha(image.pixel(0, 15)), 0);
    EXPECT_NE(qAlpha(image.pixel(8, 8)), 0);
    auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(test));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);

    QStringList menus;
    for (QAction* a : m_window->menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&View", "&Go", "&Tools", "&Actions", "Te&st",
                                  "&Help"}));

    QTest::mouseClick(button, Qt::LeftButton);
    m_window->ActionForTag(u"TestButton_1")->trigger();
    // A change of the bars shows at once: a disabled button is not clicked.
    m_host->App()->CommandBars()->FindControl(u"TestButton")->SetEnabled(false);
    QCoreApplication::processEvents();
    ASSERT_NE(m_window->ActionForTag(u"TestButton"), nullptr);
    EXPECT_FALSE(m_window->ActionForTag(u"TestButton")->isEnabled());
    m_window->ActionForTag(u"TestButton")->trigger();

    m_host->Shutdown(0);
    m_host->Shutdown(0);
    EXPECT_EQ(Log(), "start 12.0 explorer\ncommand TestButton\ncommand TestButton_1\nfinish\n");
}

TEST_F(HostWindowsTest, ItemListShowsUnreadInBoldAndTheReadingPaneTheText) {
    ComPtr<MAPIFolder> inbox = Ns()->GetDefaultFolder(olFolderInbox);
    for (auto [subject, unread] : {std::pair{u"read one", false}, {u"new one", true}}) {
        ComPtr<OutlookItem> item = inbox->Items()->Add(olMailItem);
        item->SetSubject(subject);
        item->SetBody(u"text of " + std::u16string(subject));
        item->SetUnRead(unread);
        item->Save();
    }
    m_window->RefreshItems();
    QTreeWidget* list = m_window->ItemList();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        EXPECT_EQ(row->font(2).bold(), row->text(2) == "new one") << row->text(2).toStdString();
    }
    ASSERT_TRUE(SelectRow("new one"));
    EXPECT_TRUE(m_window->ReadingPane()->toPlainText().contains("text of new one"));
    ComPtr<Selection> selection = m_host->App()->ActiveExplorer()->Selection();
    ASSERT_EQ(selection->Count(), 1);
    EXPECT_EQ(selection->Item(1)->Subject(), u"new one");
}

TEST_F(HostWindowsTest, AContactIsTypedIntoItsFormAndSaved) {
    ComPtr<MAPIFolder> contacts = Ns()->GetDefaultFolder(olFolderContacts);
    ComPtr<OutlookItem> item = contacts->Items()->Add(olContactItem);
    item.As<ContactItem>()->SetFullName(u"Bob");
    item->Save();
    m_window->SelectFolder(contacts->EntryID());
    EXPECT_EQ(m_window->ItemList()->headerItem()->text(0), "Name");
    ASSERT_TRUE(SelectRow("Bob", 0));
    emit m_window->ItemList()->itemActivated(m_window->ItemList()->currentItem(), 0);
    ComPtr<Inspector> inspector = m_host->App()->ActiveInspector();
    ASSERT_TRUE(inspector);
    mailhost::InspectorWindow* form = m_host->InspectorWindowOf(inspector.Get());
    ASSERT_NE(form, nullptr);
    QLineEdit* full = form->Field("FullName");
    QLineEdit* mobile = form->Field("MobileTelephoneNumber");
    ASSERT_TRUE(full && mobile && form->Field("Department") && form->Field("BusinessFaxNumber"));
    full->clear();
    QTest::keyClicks(full, "Bob Stone");
    QTest::keyClicks(mobile, "+15550111");
    EXPECT_TRUE(form->Save());

    ComPtr<Application> other = OpenApplication(m_dir.file("profile"));
    ComPtr<ContactItem> saved =
        other->GetNamespace(u"MAPI")->GetItemFromID(item->EntryID()).As<ContactItem>();
    EXPECT_EQ(saved->FullName(), u"Bob Stone");
    EXPECT_EQ(saved->MobileTelephoneNumber(), u"+15550111");
    EXPECT_EQ(m_window->ItemList()->topLevelItem(0)->text(0), "Bob Stone");
    EXPECT_EQ(m_window->ItemList()->topLevelItem(0)->text(1), "+15550111");
    form->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_host->App()->ActiveInspector(), nullptr);
}

TEST_F(HostWindowsTest, AnAddInThatCancelsOpenKeepsTheInspectorShut) {
    ComPtr<MAPIFolder> inbox = Ns()->GetDefaultFolder(olFolderInbox);
    ComPtr<OutlookItem> item = inbox->Items()->Add(olMailItem);
    item->SetSubject(u"guarded");
    item->Save();
    auto sink = MakeComObject<CancelOpen>();
    Advise<ItemEvents>(item.Get(), sink.Get());
    m_window->RefreshItems();
    ASSERT_TRUE(SelectRow("guarded"));
    emit m_window->ItemList()->itemActivated(m_window->ItemList()->currentItem(), 0);
    EXPECT_EQ(sink->opens, 1);
    EXPECT_EQ(m_host->App()->Inspectors()->Count(), 0);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<mailhost::InspectorWindow*>(w), nullptr);
}

}  // namespace
