// The options form over a real PLX.ini, registry and mail profile.
#include "OptionFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "ManageFormsTestSupport.h"
#include "Registry.h"
#include "SerialPorts.h"

namespace plx {
namespace {

using formstest::ManageFormsFixture;

// A click on a box's indicator, where a user aims.
void Click(QWidget* box) {
    // Half the height centres the click, so a box 20 high is hit at (8, 10). mouseClick's default,
    // the middle of the widget, could fall to the right of a short caption, where Qt's check boxes
    // and radio buttons do not react.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Settings() gives the whole file as text, for tests where nothing may be written. OptionSection()
// gives the parsed lines of one section, for tests that expect particular changes.
class OptionFormTest : public ManageFormsFixture {
protected:
    std::string Settings() { return test::ReadAll((m_app / "PLX.ini").string()); }
    WStringList OptionSection() {
        WStringList list;
        SettingsFile().ReadSectionValuesW(u"Option", list);
        return list;
    }
    static WStringList Lines(std::initializer_list<const char16_t*> lines) {
        return WStringList(lines.begin(), lines.end());
    }
};

// Eighteen keys in the order the form writes them, so the section can be compared line by line
// after OK. Check_com is the only one of the four connection keys that is True, and "old" differs
// from the data folder the fixture has set.
const char kStored[] =
    "bDeleteAfterRead=False\r\nbCheckOnConnect=True\r\nbRequestReport=False\r\n"
    "bSaveCopy=True\r\nbCheckInbox=True\r\nbCheckDrafts=False\r\nbCheckSentItems=False\r\n"
    "bIncludeSMSText=False\r\ned_Signature=Ann\r\nbTrayIcon=True\r\nbSyncSMSFolders=False\r\n"
    "bSetReadAfertDownload=False\r\nCheck_IrDa=False\r\nCheck_com=True\r\n"
    "check_bluetoolch=False\r\nCheck_mRouter=False\r\ncom_value=COM3\r\ned_pstPath=old\r\n";

TEST_F(OptionFormTest, OkWritesTheSectionWithExactlyTheChangesAndTheDriverGetsThem) {
    // The settings must be written before the form exists, because its constructor loads them.
    WriteSettings("", kStored);
    TOptionForm form;
    form.show();
    EXPECT_TRUE(form.Check_com->isChecked());
    EXPECT_TRUE(form.com_value->isEnabled());
    EXPECT_EQ(form.com_value->currentText(), "COM3");
    EXPECT_EQ(form.ed_Signature->text(), "Ann");
    // The folder in force, not the stored text.
    EXPECT_EQ(form.ed_pstPath->text().toStdString(), m_data.string());

    Click(form.bRequestReport);
    form.ed_Signature->clear();
    QTest::keyClicks(form.ed_Signature, "Bob");
    QTest::mouseClick(form.B_ok, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);

    WStringList expected = OptionSection();
    // Three lines differ from kStored: bRequestReport and ed_Signature, changed above, and
    // ed_pstPath, where the folder in force replaces "old". The temporary string behind c_str()
    // lives until the comparison is over.
    EXPECT_EQ(expected,
              Lines({u"bDeleteAfterRead=False", u"bCheckOnConnect=True", u"bRequestReport=True",
                     u"bSaveCopy=True", u"bCheckInbox=True", u"bCheckDrafts=False",
                     u"bCheckSentItems=False", u"bIncludeSMSText=False", u"ed_Signature=Bob",
                     u"bTrayIcon=True", u"bSyncSMSFolders=False", u"bSetReadAfertDownload=False",
                     u"Check_IrDa=False", u"Check_com=True", u"check_bluetoolch=False",
                     u"Check_mRouter=False", u"com_value=COM3",
                     (u"ed_pstPath=" + Utf8ToWide(m_data.string())).c_str()}));

    // The driver is restarted with the new section (the ConfigSMS command's
    // step after OK).
    ASSERT_TRUE(m_agent.ApplyDriverOptions());
    auto calls = m_driver->Snapshot().calls;
    // Gives the index of the first matching call. A call that was not made gives calls.size(),
    // which is why the last expectation compares with that value to prove that PortValue was sent.
    auto at = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    // The parameters have to arrive while the driver is closed: Close, then the SetParam calls,
    // then Open. The stored com_value reaches the driver under the name PortValue.
    EXPECT_LT(at("Close"), at("SetParam bRequestReport=True"));
    EXPECT_LT(at("SetParam ed_Signature=Bob"), at("Open"));
    EXPECT_LT(at("SetParam PortValue=COM3"), static_cast<long>(calls.size()));
}

TEST_F(OptionFormTest, CancelWritesNothing) {
    WriteSettings("", kStored);
    // Read before the form is made, so a write by its constructor would be noticed too.
    const std::string before = Settings();
    TOptionForm form;
    form.show();
    Click(form.bTrayIcon);
    form.ed_pstPath->setText("/somewhere/else");
    QTest::mouseClick(form.B_cancel, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(Settings(), before);
    // The folder in force is checked apart from the file, since the edited path must reach
    // neither.
    EXPECT_EQ(GetDataFileFolder(), Utf8ToWide(m_data.string()));
}

TEST_F(OptionFormTest, UnusualSectionsLoadWhatTheyCan) {
    // "true" and "T" count as checked; "7", "maybe" and an empty value do not. Key names match in
    // any letter case. com_value is plain text, so "12" is shown as it stands.
    struct Case {
        const char* name;
        std::string options;
        bool irda, com, tray;
        const char* port;
    } cases[] = {
        {"first run: nothing checked, not even the design's infrared", "", false, false, false, ""},
        {"values of the wrong kind read as unchecked",
         "Check_IrDa=7\r\nCheck_com=maybe\r\nbTrayIcon=\r\ncom_value=12\r\n", false, false, false,
         "12"},
        {"lower-case true and keys of another case", "check_irda=true\r\nBTRAYICON=T\r\n", true,
         false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings("", c.options);
        TOptionForm form;
        EXPECT_EQ(form.Check_IrDa->isChecked(), c.irda);
        EXPECT_EQ(form.Check_com->isChecked(), c.com);
        EXPECT_EQ(form.bTrayIcon->isChecked(), c.tray);
        // The port box follows Check_com, which is unchecked in all three cases, even where a port
        // text was stored.
        EXPECT_FALSE(form.com_value->isEnabled());
        EXPECT_EQ(form.com_value->currentText().toStdString(), c.port);
    }
}

TEST_F(OptionFormTest, NoRadioCheckedSavesAllFourFalseAndReadsAsInfrared) {
    WriteSettings("", "");
    TOptionForm form;
    ASSERT_TRUE(form.Save());
    // The keys are written out as False, not left absent, and ConnectionPortType() then falls back
    // to infrared.
    for (const char16_t* key : {u"Check_IrDa", u"Check_com", u"check_bluetoolch", u"Check_mRouter"})
        EXPECT_EQ(ReadOptionText(key), u"False") << WideToUtf8(key);
    EXPECT_EQ(ConnectionPortType(), u"irDA");
}

TEST_F(OptionFormTest, RadioButtonsActAsOneGroupAndTheComboFollows) {
    WriteSettings("", "");
    WriteSettings("MobileAgent=Vesk.FeaturePhone\r\n");
    // Must run after the settings are written and before the form is made, so that the form sees a
    // phone family for which it shows the connection tab.
    InitializeAppPublic(m_app.string() + "/");
    TOptionForm form;
    form.show();
    form.PageControl->setCurrentIndex(1);
    Click(form.Check_com);
    EXPECT_TRUE(form.com_value->isEnabled());
    Click(form.Check_IrDa);
    EXPECT_TRUE(form.Check_IrDa->isChecked());
    EXPECT_FALSE(form.Check_com->isChecked());
    EXPECT_FALSE(form.com_value->isEnabled());
    // Typing into the port box is swallowed.
    QTest::keyClicks(form.com_value->lineEdit(), "COM9");
    EXPECT_EQ(form.com_value->currentText(), "");
}

TEST_F(OptionFormTest, SerialPortsComeSortedFromTheRegistryAndTheTextStays) {
    Registry& registry = Registry::Desktop();
    // Removes the ports an earlier test may have left, so the first form finds no key at all.
    registry.DeleteKey(Hive::HKLM, kSerialCommKey);
    WriteSettings("", "Check_com=True\r\ncom_value=/dev/ttyUSB7\r\n");
    {
        TOptionForm form;  // no key: no items, the stored text stays and saves
        EXPECT_EQ(form.com_value->count(), 0);
        ASSERT_TRUE(form.Save());
        EXPECT_EQ(ReadOptionText(u"com_value"), u"/dev/ttyUSB7");
    }
    // Written out of order so that the sorting shows. The form reads the ports in its constructor,
    // so they must be in place before the second form is made.
    for (const char16_t* port : {u"COM3", u"COM10", u"COM1"})
        registry.SetString(Hive::HKLM, kSerialCommKey, std::u16string(u"\\Device\\") + port, port);
    TOptionForm form;
    QStringList items;
    for (int i = 0; i < form.com_value->count(); ++i) items << form.com_value->itemText(i);
    // The order is by text, not by number: COM10 comes before COM3 because '1' sorts before '3'.
    EXPECT_EQ(items, QStringList({"COM1", "COM10", "COM3"}));
    // A stored port that is not in the list stays as the box's text, so saving does not lose a
    // device that is unplugged at the moment.
    EXPECT_EQ(form.com_value->currentText(), "/dev/ttyUSB7");
}

TEST_F(OptionFormTest, DataFolderChangesByExactTrimmedText) {
    const std::string data = m_data.string();
    struct Case {
        const char* name;
        std::string typed;
        std::string inForce;
    } cases[] = {
        {"a trailing blank is no change", data + " ", data},
        {"another letter case is a change", data + "X", data + "X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same folder, since a case that changes it would otherwise
        // affect the next. With "/d" in force, "/d " is trimmed to "/d" and changes nothing, while
        // "/dX" becomes the new folder.
        ASSERT_TRUE(SetDataFileFolder(Utf8ToWide(data)));
        TOptionForm form;
        form.ed_pstPath->setText(QString::fromStdString(c.typed));
        ASSERT_TRUE(form.Save());
        EXPECT_EQ(WideToUtf8(GetDataFileFolder()), c.inForce);
    }
}

TEST_F(OptionFormTest, AFolderThatCannotBeMadeWritesNothing) {
    WriteSettings("", kStored);
    const std::string before = Settings();
    // A plain file where a parent folder is needed makes creating "afile/sms" fail.
    test::WriteAll((m_dir.path() + "/afile"), "x");
    TOptionForm form;
    form.show();
    form.ed_pstPath->setText(QString::fromStdString(m_dir.path() + "/afile/sms"));
    QTest::mouseClick(form.B_ok, Qt::LeftButton);
    EXPECT_TRUE(form.result() != QDialog::Accepted);
    // A folder that fails must keep the other options from being saved as well.
    EXPECT_EQ(Settings(), before);
    EXPECT_EQ(GetDataFileFolder(), Utf8ToWide(m_data.string()));
    ASSERT_FALSE(Boxes().empty());
    EXPECT_NE(Boxes().back().text.find(u"afile/sms"), std::u16string::npos);
}

TEST_F(OptionFormTest, BrowseReplacesTheFolderUnlessCancelled) {
    TOptionForm form;
    form.show();
    form.PageControl->setCurrentIndex(2);
    // Only one answer is queued, so the second request below finds none and counts as cancelled.
    m_presenter->QueueFolder(u"/picked");
    QTest::mouseClick(form.B_SelectPstPath, Qt::LeftButton);
    EXPECT_EQ(form.ed_pstPath->text(), "/picked");
    QTest::mouseClick(form.B_SelectPstPath, Qt::LeftButton);  // cancelled
    EXPECT_EQ(form.ed_pstPath->text(), "/picked");
    ASSERT_EQ(m_presenter->FolderRequests().size(), 2u);
    // The dialog starts at the path now in the field, even though it has not been saved.
    EXPECT_EQ(m_presenter->FolderRequests()[1].initialFolder, u"/picked");
}

TEST_F(OptionFormTest, TheConnectionTabAndTheWizardFollowThePhoneFamily) {
    struct Case {
        const char* progId;
        bool connectionTab, wizard;
    } cases[] = {{"VWindowsMobile.WindowsMobile", false, false},
                 {"Vesk.FeaturePhone", true, false},
                 {"Vesk.SymbianPhone", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progId);
        WriteSettings(std::string("MobileAgent=") + c.progId + "\r\n");
        InitializeAppPublic(m_app.string() + "/");
        TOptionForm form;
        int opened = 0;
        form.OnSymbianWizard = [&] { ++opened; };
        form.show();
        EXPECT_EQ(form.PageControl->isTabVisible(1), c.connectionTab);
        // isHidden() is asked because the button's page is not in front yet: isVisible() would be
        // false there even for a button that is offered.
        EXPECT_EQ(!form.B_SymbianWizardInstall->isHidden(), c.wizard);
        if (c.wizard) {
            form.PageControl->setCurrentIndex(1);
            QTest::mouseClick(form.B_SymbianWizardInstall, Qt::LeftButton);
            EXPECT_EQ(opened, 1);
        }
    }
}

}  // namespace
}  // namespace plx
