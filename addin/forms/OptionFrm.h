// The options dialog over the [Option] section of PLX.ini: every check box,
// radio button, edit field and combo box is stored under its own name. The
// data folder shown is the one in force (the registry); a changed folder is
// stored and the data file reloaded on OK. Nothing is written before OK.
// User-interface thread.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "eTntSysUtils.h"
#include "mLanguageForm.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QLabel;

namespace plx {

// Values of form's edit fields, text boxes (names not starting with "mm_"),
// combo boxes (their text), check boxes and radio buttons (IsTrueText) from
// the name=value lines of list; a name missing from list gives an empty text
// or an unchecked box.
void LoadOptionControls(QWidget& form, const WStringList& list);
// The same controls as name=value lines, boxes as "True" or "False", in the
// order the form holds them.
WStringList SaveOptionControls(QWidget& form);
// The port names (the values' data) under HKLM "HARDWARE\DEVICEMAP\SERIALCOMM",
// sorted as text; empty without the key.
std::vector<std::u16string> SerialPortNames();

class TOptionForm : public TOutlookForm {
    Q_OBJECT
public:
    // The [Option] keys in the order a save writes them.
    static const std::vector<std::u16string>& OptionKeys();

    explicit TOptionForm(QWidget* parent = nullptr);

    // OK: the [Option] section, the data folder when it changed (and the data
    // file reloaded); the opener applies the tray icon. False, with a warning shown, when the
    // settings or the folder cannot be written; the form then stays open.
    bool Save();

    // The folder in force when the form opened.
    const std::u16string& OpenedDataFolder() const { return m_openedFolder; }

    QTabWidget* PageControl = nullptr;
    QCheckBox *bCheckInbox, *bCheckDrafts, *bCheckSentItems, *bSyncSMSFolders, *bDeleteAfterRead,
        *bCheckOnConnect, *bRequestReport, *bSaveCopy, *bIncludeSMSText, *bTrayIcon,
        *bSetReadAfertDownload;
    QLineEdit* ed_Signature = nullptr;
    QRadioButton *Check_IrDa, *Check_com, *check_bluetoolch, *Check_mRouter;
    QComboBox* com_value = nullptr;
    QPushButton* B_SymbianWizardInstall = nullptr;
    QLabel* lb_Install_hint = nullptr;
    QLineEdit* ed_pstPath = nullptr;
    QPushButton* B_SelectPstPath = nullptr;
    QPushButton* B_ok = nullptr;
    QPushButton* B_cancel = nullptr;

    // Opens the Symbian wizard (the add-in's forms; tests replace it).
    std::function<void()> OnSymbianWizard;

private:
    void UpdatePortEnabled();
    void RadioClicked(QRadioButton* clicked);
    void Browse();

    std::u16string m_openedFolder;
};

}  // namespace plx
