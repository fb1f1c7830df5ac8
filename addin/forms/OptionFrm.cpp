/*
 * Builds the options dialog and carries its values between the controls and the name=value lines
 * of the [Option] section. A widget's object name is its key, so renaming a control in the
 * constructor cuts it off from its stored value. The constructor creates the controls, loads the
 * section and then overrides parts of it with the ports present, the phone family and the data
 * folder in force. Edits stay in the controls until OK runs Save, which checks the folder, writes
 * the section, stores the folder and reloads the data file, in that order.
 */
#include "OptionFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <map>

#include "AppPublic.h"
#include "OutlookU.h"
#include "QtWideText.h"
#include "Registry.h"
#include "SerialPorts.h"
#include "WideText.h"
#include "eShellAPI.h"
#include "eTntClasses.h"
#include "mLanguage.h"

namespace plx {
namespace {

// The option components of form, depth first: named widgets that are not
// Qt's own parts.
QList<QWidget*> Components(QWidget& form) {
    // findChildren goes down through tabs and group boxes, so controls on hidden pages count too.
    // Named labels and push buttons also come back; the callers sort them out by type.
    QList<QWidget*> out;
    for (QWidget* w : form.findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (name.isEmpty() || name.startsWith("qt_")) continue;
        out.push_back(w);
    }
    return out;
}

// Maps lower-case names to values. The split is at the first "=", so "ed_Signature=a=b" gives
// "a=b" under "ed_signature". Lines without "=" are dropped, and of two lines with the same name
// the first wins.
std::map<QString, QString> ValuesOf(const WStringList& list) {
    std::map<QString, QString> values;
    for (const std::u16string& line : list) {
        const std::size_t eq = line.find(u'=');
        if (eq == std::u16string::npos) continue;
        const QString name = ToQString(line.substr(0, eq)).toLower();
        if (!values.count(name)) values[name] = ToQString(line.substr(eq + 1));
    }
    return values;
}

// Both types derive from QAbstractButton, which makes the static_cast in the load and the save
// valid.
bool IsOptionBox(QWidget* w) {
    return qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
}

}  // namespace

void LoadOptionControls(QWidget& form, const WStringList& list) {
    const auto values = ValuesOf(list);
    for (QWidget* w : Components(form)) {
        // The lookup ignores case because ValuesOf lowers its keys as well. A missing name still
        // goes through the branches below with an empty value, so it resets the control instead of
        // leaving the constructor's setting.
        auto it = values.find(w->objectName().toLower());
        const QString value = it == values.end() ? QString() : it->second;
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // An editable combo box holds a line edit of its own; its text is set through the
            // combo box branch.
            if (qobject_cast<QComboBox*>(edit->parentWidget())) continue;
            edit->setText(value);
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
            if (!w->objectName().startsWith("mm_")) memo->setPlainText(value);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // findText gives -1 for a text not in the list, which leaves a fixed combo box with
            // nothing selected. An editable one shows any text.
            if (combo->isEditable())
                combo->setEditText(value);
            else
                combo->setCurrentIndex(combo->findText(value));
        } else if (IsOptionBox(w)) {
            static_cast<QAbstractButton*>(w)->setChecked(IsTrueText(ToWide(value)));
        }
    }
}

// Mirrors LoadOptionControls branch by branch. A control type added to one has to be added to the
// other, or its value is not stored or not shown again.
WStringList SaveOptionControls(QWidget& form) {
    WStringList list;
    for (QWidget* w : Components(form)) {
        const std::u16string name = ToWide(w->objectName());
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            if (qobject_cast<QComboBox*>(edit->parentWidget())) continue;
            list.push_back(name + u"=" + ToWide(edit->text()));
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
            if (!w->objectName().startsWith("mm_"))
                list.push_back(name + u"=" + ToWide(memo->toPlainText()));
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            list.push_back(name + u"=" + ToWide(combo->currentText()));
        } else if (IsOptionBox(w)) {
            list.push_back(name +
                           (static_cast<QAbstractButton*>(w)->isChecked() ? u"=True" : u"=False"));
        }
    }
    return list;
}

std::vector<std::u16string> SerialPortNames() {
    std::vector<std::u16string> names;
    Registry& registry = Registry::Desktop();
    if (!registry.KeyExists(Hive::HKLM, kSerialCommKey)) return names;
    for (const std::u16string& value : registry.EnumValues(Hive::HKLM, kSerialCommKey))
        if (auto data = registry.GetString(Hive::HKLM, kSerialCommKey, value))
            names.push_back(*data);
    // Text order puts COM10 before COM2.
    std::sort(names.begin(), names.end());
    return names;
}

// Spelling counts, odd names included: Save compares these with the object names letter by letter,
// and a control that matches no key is written after the fixed ones.
const std::vector<std::u16string>& TOptionForm::OptionKeys() {
    static const std::vector<std::u16string> keys = {
        u"bDeleteAfterRead", u"bCheckOnConnect", u"bRequestReport",   u"bSaveCopy",
        u"bCheckInbox",      u"bCheckDrafts",    u"bCheckSentItems",  u"bIncludeSMSText",
        u"ed_Signature",     u"bTrayIcon",       u"bSyncSMSFolders",  u"bSetReadAfertDownload",
        u"Check_IrDa",       u"Check_com",       u"check_bluetoolch", u"Check_mRouter",
        u"com_value",        u"ed_pstPath"};
    return keys;
}

namespace {

// A header with its separator line running to the page's right edge.
QWidget* Header(QWidget* parent, const char* name, const char* caption) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = new QLabel(caption, row);
    label->setObjectName(name);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    auto* line = new QFrame(row);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(label);
    layout->addWidget(line, 1);
    return row;
}

QCheckBox* Box(QWidget* parent, QLayout* layout, const char* name, const char* caption) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    layout->addWidget(box);
    return box;
}

// Blocks typing: only the list chooses a port.
class TNoTypingFilter final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* e) override { return e->type() == QEvent::KeyPress; }
};

}  // namespace

TOptionForm::TOptionForm(QWidget* parent) : TOutlookForm(parent) {
    setObjectName("OptionForm");
    setWindowTitle("Options");
    resize(436, 437);
    setMinimumSize(436, 437);

    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl1");
    layout->addWidget(PageControl, 1);

    auto* general = new QWidget;
    general->setObjectName("TabSheet_normal");
    auto* g = new QVBoxLayout(general);
    g->addWidget(Header(general, "lblSMSOption", "General"));
    auto* group = new QGroupBox("Download the following SMS folders on mobile device", general);
    group->setObjectName("gbSyncFolders");
    auto* gl = new QHBoxLayout(group);
    bCheckInbox = Box(group, gl, "bCheckInbox", "Inbox");
    bCheckDrafts = Box(group, gl, "bCheckDrafts", "Drafts");
    bCheckSentItems = Box(group, gl, "bCheckSentItems", "Sent Items");
    g->addWidget(group);
    bSyncSMSFolders = Box(general, g, "bSyncSMSFolders", "Sync mobile sms folders");
    bDeleteAfterRead =
        Box(general, g, "bDeleteAfterRead", "Empty SMS inbox on mobile device after download");
    bCheckOnConnect = Box(general, g, "bCheckOnConnect", "Send/Receive SMS messages on connecting");
    bRequestReport = Box(general, g, "bRequestReport", "Request SMS status report");
    bSaveCopy = Box(general, g, "bSaveCopy", "Save copy in 'Sent Items'");
    bIncludeSMSText =
        Box(general, g, "bIncludeSMSText", "When new/replying to a SMS, include original SMS text");
    bTrayIcon = Box(general, g, "bTrayIcon", "Display trayicon on task bar");
    bSetReadAfertDownload =
        Box(general, g, "bSetReadAfertDownload", "Set SMS as \"Read\" on device after download");
    g->addWidget(Header(general, "lblSignatureOption", "Signature"));
    auto* signatureLabel = new QLabel("Signature for SMS message", general);
    signatureLabel->setObjectName("lblSignature");
    g->addWidget(signatureLabel);
    ed_Signature = new QLineEdit(general);
    ed_Signature->setObjectName("ed_Signature");
    g->addWidget(ed_Signature);
    g->addStretch(1);
    PageControl->addTab(general, "General");

    auto* connection = new QWidget;
    connection->setObjectName("TabSheet_Connection");
    auto* c = new QVBoxLayout(connection);
    c->addWidget(Header(connection, "lblSMSConnectType", "Connection type"));
    auto radio = [&](const char* name, const char* caption) {
        auto* r = new QRadioButton(caption, connection);
        r->setObjectName(name);
        // Auto-exclusive buttons under one parent refuse to uncheck the one that is checked, so
        // loading could not clear the preset of Check_IrDa. RadioClicked does the exclusion
        // instead.
        r->setAutoExclusive(false);  // a first run shows none checked
        c->addWidget(r);
        // The clicked signal comes from a click and not from setChecked, so loading the settings
        // does not run RadioClicked. That is why the constructor calls UpdatePortEnabled itself
        // after the load.
        connect(r, &QRadioButton::clicked, this, [this, r] { RadioClicked(r); });
        return r;
    };
    Check_IrDa = radio("Check_IrDa", "Infrared");
    Check_IrDa->setChecked(true);  // the design's; the settings decide
    auto* comRow = new QHBoxLayout;
    Check_com = new QRadioButton("Serial port", connection);
    Check_com->setObjectName("Check_com");
    Check_com->setAutoExclusive(false);
    connect(Check_com, &QRadioButton::clicked, this, [this] { RadioClicked(Check_com); });
    com_value = new QComboBox(connection);
    com_value->setObjectName("com_value");
    // Editable so that setEditText can show a saved port that is not in the list; read-only so
    // that the user cannot type one.
    com_value->setEditable(true);
    com_value->lineEdit()->setReadOnly(true);
    com_value->lineEdit()->installEventFilter(new TNoTypingFilter(com_value));
    comRow->addWidget(Check_com);
    comRow->addWidget(com_value, 1);
    c->addLayout(comRow);
    check_bluetoolch = radio("check_bluetoolch", "Bluetooth");
    // Disabled and hidden, yet still a named child: its value is loaded and written back like the
    // others.
    check_bluetoolch->setEnabled(false);
    check_bluetoolch->hide();
    Check_mRouter = radio("Check_mRouter", "mRouter (Nokia PC Suite)");
    Check_mRouter->hide();
    B_SymbianWizardInstall = new QPushButton("Symbian Agent Installation Wizard", connection);
    B_SymbianWizardInstall->setObjectName("B_SymbianWizardInstall");
    c->addWidget(B_SymbianWizardInstall);
    lb_Install_hint =
        new QLabel("Make sure you've installed the Vesk Agent on the device - see help for detail",
                   connection);
    lb_Install_hint->setObjectName("lb_Install_hint");
    lb_Install_hint->setWordWrap(true);
    c->addWidget(lb_Install_hint);
    c->addStretch(1);
    PageControl->addTab(connection, "Connection");
    connect(B_SymbianWizardInstall, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so without a handler the button does nothing.
        if (OnSymbianWizard) OnSymbianWizard();
    });

    auto* data = new QWidget;
    data->setObjectName("PSTFilePath");
    auto* d = new QVBoxLayout(data);
    auto* pathLabel = new QLabel("Path of Outlook Personal Data File (*.PST)", data);
    pathLabel->setObjectName("lb_PstPath");
    d->addWidget(pathLabel);
    auto* pathRow = new QHBoxLayout;
    ed_pstPath = new QLineEdit(data);
    ed_pstPath->setObjectName("ed_pstPath");
    B_SelectPstPath = new QPushButton("Browse...", data);
    B_SelectPstPath->setObjectName("B_SelectPstPath");
    pathRow->addWidget(ed_pstPath, 1);
    pathRow->addWidget(B_SelectPstPath);
    d->addLayout(pathRow);
    d->addStretch(1);
    PageControl->addTab(data, "Data Location");
    connect(B_SelectPstPath, &QPushButton::clicked, this, &TOptionForm::Browse);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    B_ok = new QPushButton("OK", this);
    B_ok->setObjectName("B_ok");
    B_ok->setDefault(true);
    B_cancel = new QPushButton("Cancel", this);
    B_cancel->setObjectName("B_cancel");
    buttons->addWidget(B_ok);
    buttons->addWidget(B_cancel);
    layout->addLayout(buttons);
    connect(B_ok, &QPushButton::clicked, this, [this] {
        if (Save()) accept();
    });
    connect(B_cancel, &QPushButton::clicked, this, &QDialog::reject);

    Loaded();

    WStringList options;
    SettingsFile().ReadSectionValuesW(u"Option", options);
    LoadOptionControls(*this, options);
    // clear() empties the edit text and the first addItem selects its item, so the saved port is
    // kept aside and put back. With COM3 saved and only COM1 present, the box shows COM3 and lists
    // COM1, and OK writes COM3 again.
    const QString port = com_value->currentText();
    com_value->clear();
    for (const std::u16string& name : SerialPortNames()) com_value->addItem(ToQString(name));
    com_value->setEditText(port);
    UpdatePortEnabled();
    const int family = PhoneFamily();
    lb_Install_hint->setVisible(family == kFamilySymbian);
    B_SymbianWizardInstall->setVisible(family == kFamilySymbian);
    // Index 1 is the Connection page by the order of the addTab calls; with a page inserted before
    // it, the wrong one would be hidden. Its controls are still saved while hidden.
    PageControl->setTabVisible(1, family != kFamilyWindowsMobile);
    // This has to follow the load, since the section has an ed_pstPath line too and the folder in
    // force must win over it. Save compares with the same value to detect a change.
    m_openedFolder = GetDataFileFolder();
    ed_pstPath->setText(ToQString(m_openedFolder));
}

void TOptionForm::UpdatePortEnabled() {
    com_value->setEnabled(Check_com->isChecked());
}

// With auto-exclusion off, a click on the checked button has already unchecked it when this runs;
// setting it again undoes that.
void TOptionForm::RadioClicked(QRadioButton* clicked) {
    // One connection type at a time, as a radio group; a click never clears.
    clicked->setChecked(true);
    // The hidden types are in the list too, so a stored Check_mRouter=True is cleared once the
    // user clicks a visible type.
    for (QRadioButton* r : {Check_IrDa, Check_com, check_bluetoolch, Check_mRouter})
        if (r != clicked) r->setChecked(false);
    UpdatePortEnabled();
}

void TOptionForm::Browse() {
    // Translate handing back the key itself means there is no translated text, and the English
    // caption is used.
    const std::string folder = BrowseFolder(Translate(u"M_Select_Folder") == u"M_Select_Folder"
                                                ? std::u16string(u"Select Folder")
                                                : Translate(u"M_Select_Folder"),
                                            WideToUtf8(ToWide(ed_pstPath->text())));
    // An empty result keeps the present path. A chosen folder is only text in the field until
    // Save.
    if (!folder.empty()) ed_pstPath->setText(QString::fromStdString(folder));
}

bool TOptionForm::Save() {
    const WStringList saved = SaveOptionControls(*this);
    // The section in its fixed key order; other names keep theirs after.
    WStringList ordered;
    std::vector<bool> used(saved.size());
    // The comparison takes in the "=", so a key matches the whole name and not just the start of a
    // longer one: Check_com tests the ten characters "Check_com=".
    for (const std::u16string& key : OptionKeys())
        for (std::size_t i = 0; i < saved.size(); ++i)
            if (!used[i] && saved[i].compare(0, key.size() + 1, key + u"=") == 0) {
                ordered.push_back(saved[i]);
                used[i] = true;
                break;
            }
    for (std::size_t i = 0; i < saved.size(); ++i)
        if (!used[i]) ordered.push_back(saved[i]);
    // A folder that cannot be made stops the save before anything is written.
    const std::u16string folder = ToWide(ed_pstPath->text().trimmed());
    // An unchanged folder is neither created, stored nor reloaded, so a plain option change does
    // not depend on the folder being reachable.
    const bool folderChanged = folder != m_openedFolder;
    if (folderChanged) {
        std::error_code ec;
        std::filesystem::create_directories(WideToUtf8(folder), ec);
        // What counts is whether the folder exists afterwards: create_directories also returns
        // false for one that was there already, and with an error code it reports failures without
        // throwing. An empty path and a path naming a file both end here.
        if (folder.empty() || !std::filesystem::is_directory(WideToUtf8(folder), ec)) {
            WarnText(u"Unable to create the folder \"" + folder + u"\"");
            return false;
        }
    }
    // The section is written before the folder is stored, so a failed write leaves the folder
    // setting as it was.
    try {
        SettingsFile().WriteSectionValuesW(u"Option", ordered);
    } catch (const std::exception& e) {
        WarnText(Utf8ToWide(e.what()));
        return false;
    }
    if (folderChanged) {
        // The options are already written at this point. On failure m_openedFolder keeps the old
        // folder, so another OK tries the new one again.
        if (!SetDataFileFolder(folder)) {
            WarnText(u"Unable to store the data folder " + folder);
            return false;
        }
        m_openedFolder = folder;
        ReloadSMSDataFile();
    }
    return true;
}

}  // namespace plx
