// The smaller dialogs of the add-in: the device folder picker, the contact
// manager, the Symbian agent wizard and the about box. User-interface thread.
#pragma once

#include <QString>

#include <functional>
#include <string>

#include "mLanguageForm.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTextBrowser;
class QTreeWidget;

namespace plx {

// The phone folder tree as last saved (the folder map), without asking the
// phone. On show the first folder under the root is selected.
class TDeviceFolderForm : public TOutlookForm {
    Q_OBJECT
public:
    explicit TDeviceFolderForm(QWidget* parent = nullptr);
    // The selected node's folder number, 0 when none is selected.
    int ChosenFolder() const;

    QTreeWidget* tvFolders = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

// Modal; IDOK with folder set to the chosen number, IDCANCEL leaving it.
int PickDeviceFolder(int& folder, QWidget* parent = nullptr);

// Contacts between a mail client contact folder and the phone. The buttons
// run the contact tasks (ImportContacts, ExportContacts,
// DeleteAllPhoneContacts) through the hooks below, which the add-in sets to
// those of its Outlook integration.
class TContactManagerForm : public TOutlookForm {
    Q_OBJECT
public:
    struct Actions {
        std::function<std::u16string()> FolderNames;  // ContactFolderNames
        std::function<void(std::u16string_view)> Import;
        std::function<void(std::u16string_view)> Export;
        std::function<void()> DeleteAll;  // asks first
    };
    explicit TContactManagerForm(Actions actions, QWidget* parent = nullptr);
    // The selected folder's caption; empty for none or the root (the default
    // contacts folder).
    std::u16string ChosenFolder() const;

    QTreeWidget* TreeView1 = nullptr;
    QTreeWidget* TreeView2 = nullptr;
    QPushButton *B_Export, *B_Import, *B_DeleteAll, *B_Close;

private:
    Actions m_actions;
};

// The four pages of instructions for installing the agent on a Symbian
// phone, and the copy of an installation file by the infrared transfer
// program: [system] "InfraredTransfer" of PLX.ini, an argument vector split
// at blanks to which the file is added. Unset, a message names the setting
// and nothing runs.
class TSymbianWizardForm : public TOutlookForm {
    Q_OBJECT
public:
    static constexpr char16_t kTransferSetting[] = u"InfraredTransfer";
    static constexpr int kPageCount = 4;

    explicit TSymbianWizardForm(QWidget* parent = nullptr);
    int PageIndex() const;
    void SetPage(int page);
    // Hands AppPath + file to the transfer program; false when nothing ran.
    bool CopyAgent(const std::u16string& file);

    QStackedWidget* Notebook = nullptr;
    QPushButton *B_Back, *B_Next, *B_Cancel, *A_Copy_S60, *A_Copy_UIQ;
    QLabel* PageTitle[kPageCount] = {};

private:
    void UpdateButtons();
};

// The product title with the build number of the add-in module's version
// record. Ctrl+Shift+S does nothing here.
class TAboutForm : public TOutlookForm {
    Q_OBJECT
public:
    static constexpr char16_t kProductTitle[] = u"Vesk Palmlink for Outlook";
    // modulePath: the file whose version record is shown.
    explicit TAboutForm(std::string modulePath, QWidget* parent = nullptr);

    QLabel* lbProductName = nullptr;
    QPushButton* btnOK = nullptr;

protected:
    bool FormKeyDown(QKeyEvent& event) override;
};

// What follows the third "." of a file version, at most 10 characters (each
// "." found, up to three, cuts the text before it).
std::u16string BuildNumberOf(std::u16string_view fileVersion);

}  // namespace plx
