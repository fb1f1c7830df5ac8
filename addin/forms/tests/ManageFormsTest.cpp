// The device folder picker, contact manager, Symbian wizard and about box.
#include "ManageForms.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

#include "ManageFormsTestSupport.h"
#include "OutlookContacts.h"
#include "OutlookContents.h"

namespace plx {
namespace {

using formstest::ManageFormsFixture;
using worktest::RunUntil;

// The fixture attaches the mobile agent to the scripted driver before each test and waits
// afterwards until the agent's work is done.
class ManageFormsTest : public ManageFormsFixture {};

// Presses a dialog's button once its modal loop runs.
void ClickWhenShown(QWidget* button) {
    // Queue this before exec(): the zero timer fires in the first turn of the dialog's loop. With
    // the button as context, the click is dropped if the button is destroyed first.
    QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
}

TEST_F(ManageFormsTest, DeviceFolderPickerAnswersTheChosenFolder) {
    struct Case {
        const char* name;
        std::u16string map;  // empty: no saved map (the five defaults)
        bool ok;
        int expected;
    } cases[] = {
        {"OK at once: the first folder under the root, the Inbox", u"", true, 0},
        {"OK at once with a map whose first folder is 5", u"5=-1,Work\r\n0=-1,Inbox", true, 5},
        {"Cancel leaves the number", u"", false, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A map saved by the round before would otherwise decide the first folder of this one.
        std::filesystem::remove(FolderMapFilePath());
        if (!c.map.empty()) {
            WStringList lines;
            for (const QString& l : QString::fromStdU16String(c.map).split("\r\n"))
                lines.push_back(l.toStdU16String());
            SaveFolderMap(lines);
        }
        // A number that no case can choose, so an untouched value is easy to tell from an answer.
        int folder = 42;
        TDeviceFolderForm* shown = nullptr;
        // PickDeviceFolder makes its own form and blocks until it closes, so a queued call has to
        // find the form among the top-level windows and press its button.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = qobject_cast<TDeviceFolderForm*>(w); f && f->isVisible()) shown = f;
            ASSERT_TRUE(shown);
            QTest::mouseClick(c.ok ? shown->btnOk : shown->btnCancel, Qt::LeftButton);
        });
        // With the map "5=-1,Work" before "0=-1,Inbox" the answer is 5: the order of the lines
        // decides, not the lower number.
        EXPECT_EQ(PickDeviceFolder(folder), c.ok ? IDOK : IDCANCEL);
        EXPECT_EQ(folder, c.expected);
    }
}

TEST_F(ManageFormsTest, ContactManagerActsOnTheChosenFolder) {
    std::vector<std::string> calls;
    auto actions = [&](std::u16string names) {
        TContactManagerForm::Actions a;
        // The names are copied into the function, since the parameter is gone once the actions are
        // returned. The other actions refer to the test's list, which outlives both forms.
        a.FolderNames = [names] { return names; };
        a.Import = [&](std::u16string_view f) { calls.push_back("import " + WideToUtf8(f)); };
        a.Export = [&](std::u16string_view f) { calls.push_back("export " + WideToUtf8(f)); };
        a.DeleteAll = [&] { calls.push_back("delete all"); };
        return a;
    };
    {
        // Without sub-folders: only the default folder, both acting on it.
        TContactManagerForm form(actions(u"Contacts"));
        form.show();
        ASSERT_EQ(form.TreeView1->topLevelItemCount(), 1);
        EXPECT_EQ(form.TreeView1->topLevelItem(0)->childCount(), 0);
        EXPECT_EQ(form.TreeView2->topLevelItem(0)->text(0), "Mobile Contact");
        // The top item stands for the default folder and is handed on as an empty name, hence
        // "import " and "export " with nothing after the blank.
        form.TreeView1->setCurrentItem(form.TreeView1->topLevelItem(0));
        QTest::mouseClick(form.B_Import, Qt::LeftButton);
        QTest::mouseClick(form.B_Export, Qt::LeftButton);
    }
    TContactManagerForm form(actions(u"Contacts\r\nFriends\r\nWork"));
    form.show();
    QTreeWidgetItem* root = form.TreeView1->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_TRUE(root->isExpanded());
    // The first name, "Contacts", is the root, and the names after it are its children: child 0 is
    // "Friends", child 1 is "Work".
    form.TreeView1->setCurrentItem(root->child(1));
    QTest::mouseClick(form.B_Export, Qt::LeftButton);
    QTest::mouseClick(form.B_DeleteAll, Qt::LeftButton);
    EXPECT_EQ(calls, (std::vector<std::string>{"import ", "export ", "export Work", "delete all"}));
    QTest::mouseClick(form.B_Close, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(ManageFormsTest, DeleteAllAsksAndCancelStartsNothing) {
    SetSMSMobileAgent(&m_agent);
    for (int answer : {IDCANCEL, IDOK}) {
        // The answer must be queued before the call, which asks its question through the
        // presenter.
        m_presenter->QueueAnswer(answer);
        EXPECT_EQ(DeleteAllPhoneContacts(), answer == IDOK);
    }
    // Being idle is not enough, as the agent may also be idle before the job starts. The wait ends
    // once the driver has seen the deletion and the work is finished.
    ASSERT_TRUE(RunUntil([&] {
        for (const auto& call : m_driver->Snapshot().calls)
            if (call.rfind("DeleteContacts", 0) == 0) return !m_agent.Work().Busy();
        return false;
    }));
    int deletes = 0;
    for (const auto& call : m_driver->Snapshot().calls)
        deletes += call.rfind("DeleteContacts", 0) == 0;
    // Two questions but one deletion: the cancelled round sent nothing to the phone.
    EXPECT_EQ(deletes, 1);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].text, Translate(u"M_Delete_Contact_All"));
    // The agent belongs to this test's fixture, so the shared pointer is cleared before it goes.
    SetSMSMobileAgent(nullptr);
}

TEST_F(ManageFormsTest, WizardPagesAndButtons) {
    TSymbianWizardForm form;
    form.show();
    struct Step {
        int page;
        bool back, next;
        const char* third;
    } steps[] = {{0, false, true, "Cancel"},
                 {1, true, true, "Cancel"},
                 {2, true, true, "Cancel"},
                 {3, true, false, "&Close"}};
    // Each step checks a page and then presses Next to reach the following one. The last page has
    // no Next, so the loop ends on page 3, and the Back below must return to page 2 and restore
    // "Cancel".
    for (const Step& s : steps) {
        SCOPED_TRACE(s.page);
        EXPECT_EQ(form.PageIndex(), s.page);
        EXPECT_EQ(form.B_Back->isEnabled(), s.back);
        EXPECT_EQ(form.B_Next->isEnabled(), s.next);
        EXPECT_EQ(form.B_Cancel->text().toStdString(), s.third);
        EXPECT_FALSE(form.PageTitle[s.page]->text().trimmed().isEmpty());
        if (s.next) QTest::mouseClick(form.B_Next, Qt::LeftButton);
    }
    QTest::mouseClick(form.B_Back, Qt::LeftButton);
    EXPECT_EQ(form.PageIndex(), 2);
    EXPECT_EQ(form.B_Cancel->text(), "Cancel");

    // Cancel before the last page answers Cancel, Close on it OK.
    for (bool last : {false, true}) {
        // A new wizard for each round, as exec() runs until the click has closed it. The same
        // button gives Rejected from the first page and Accepted from page 3.
        TSymbianWizardForm wizard;
        if (last) wizard.SetPage(3);
        ClickWhenShown(wizard.B_Cancel);
        EXPECT_EQ(wizard.exec(), last ? QDialog::Accepted : QDialog::Rejected);
    }
}

TEST_F(ManageFormsTest, WizardCopiesThroughTheTransferSettingOnly) {
    {
        TSymbianWizardForm form;
        form.show();
        form.SetPage(2);
        QTest::mouseClick(form.A_Copy_S60, Qt::LeftButton);
        // Without the setting no program is started; the single box names the setting that is
        // missing.
        EXPECT_TRUE(m_presenter->Launches().empty());
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_NE(Boxes()[0].text.find(u"\"InfraredTransfer\""), std::u16string::npos);
    }
    // The value is split at its blanks: "obexftp" becomes the program, "--irda" and "--put" its
    // first arguments, and the path of the package for the pressed button is added last.
    WriteSettings("InfraredTransfer=obexftp --irda --put\r\n");
    TSymbianWizardForm form;
    form.show();
    form.SetPage(2);
    QTest::mouseClick(form.A_Copy_UIQ, Qt::LeftButton);
    ASSERT_EQ(m_presenter->Launches().size(), 1u);
    const auto launch = m_presenter->Launches()[0];
    EXPECT_EQ(launch.program, "obexftp");
    EXPECT_EQ(launch.args,
              (std::vector<std::string>{"--irda", "--put", AppPath() + "VeskAgent_UIQ.SIS"}));
}

TEST_F(ManageFormsTest, AboutShowsTheModulesBuildNumber) {
    struct Case {
        const char* version;
        const char* build;
    } cases[] = {{"1.0.0.900", "900"},
                 {"2.5.0.121", "121"},
                 {"1.2.3.12345678901234", "1234567890"},
                 {"1.2", "2"}};
    // The build is what follows the last dot, cut to ten characters: "12345678901234" gives
    // "1234567890", and the short "1.2" gives "2".
    for (const Case& c : cases)
        EXPECT_EQ(WideToUtf8(BuildNumberOf(Utf8ToWide(c.version))), c.build) << c.version;

    // The expected 121 comes from the version record of the built library, so the two must change
    // together.
    TAboutForm about(PLX_BIN_DIR "/libPLX.so");
    EXPECT_EQ(about.lbProductName->text(), "Vesk Palmlink for Outlook (Build: 121)");
    // A file without a version record keeps the design text.
    TAboutForm plain((m_app / "PLX.ini").string());
    EXPECT_EQ(plain.lbProductName->text(), "Vesk Palmlink for Outlook");
    // Ctrl+Shift+S saves no captions here.
    about.show();
    QTest::keyClick(&about, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    // In the base form both a successful and a failed save show a box, so no box means that no
    // save was tried.
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace plx
