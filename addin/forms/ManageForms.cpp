#include "ManageForms.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "AppPublic.h"
#include "FileVersion.h"
#include "Presenter.h"
#include "QtWideText.h"
#include "RemoteManagerFrm.h"
#include "WideText.h"
#include "eTntClasses.h"
#include "mLanguage.h"

namespace plx {
namespace {

QTreeWidget* FolderTree(QWidget* parent, const char* name) {
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(name);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return tree;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

}  // namespace

// ---------------------------------------------------------------------------

TDeviceFolderForm::TDeviceFolderForm(QWidget* parent) : TOutlookForm(parent) {
    setObjectName("DeviceFolderForm");
    setWindowTitle("Select Folder");
    resize(266, 197);
    setMinimumSize(266, 197);
    auto* layout = new QVBoxLayout(this);
    tvFolders = FolderTree(this, "tvFolders");
    layout->addWidget(tvFolders, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOk = Button(this, "btnOk", "&OK");
    btnOk->setDefault(true);
    btnCancel = Button(this, "btnCancel", "&Cancel");
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    Loaded();
    tvFolders->clear();
    BuildFolderTree(*tvFolders, u"");
}

void TDeviceFolderForm::showEvent(QShowEvent* event) {
    TOutlookForm::showEvent(event);
    if (QTreeWidgetItem* root = tvFolders->topLevelItem(0)) {
        root->setExpanded(true);
        if (root->childCount() > 0) tvFolders->setCurrentItem(root->child(0));
    }
}

int TDeviceFolderForm::ChosenFolder() const {
    const auto selected = tvFolders->selectedItems();
    return selected.isEmpty() ? 0 : selected.first()->data(0, Qt::UserRole).toInt();
}

int PickDeviceFolder(int& folder, QWidget* parent) {
    TDeviceFolderForm form(parent);
    if (form.exec() != QDialog::Accepted) return IDCANCEL;
    folder = form.ChosenFolder();
    return IDOK;
}

// ---------------------------------------------------------------------------

TContactManagerForm::TContactManagerForm(Actions actions, QWidget* parent)
    : TOutlookForm(parent), m_actions(std::move(actions)) {
    setObjectName("ContactManagerForm");
    setWindowTitle("Contacts Manager");
    resize(492, 297);
    setMinimumSize(492, 297);
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* outlookLabel = new QLabel("Outlook:", this);
    outlookLabel->setObjectName("TntLabel1");
    left->addWidget(outlookLabel);
    TreeView1 = FolderTree(this, "TreeView1");
    left->addWidget(TreeView1, 1);
    layout->addLayout(left, 1);
    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    B_Export = Button(this, "B_Export", "Export >>");
    B_Import = Button(this, "B_Import", "<< Import");
    middle->addWidget(B_Export);
    middle->addWidget(B_Import);
    middle->addStretch(1);
    B_Close = Button(this, "B_Close", "Close");
    middle->addWidget(B_Close);
    layout->addLayout(middle);
    auto* right = new QVBoxLayout;
    auto* phoneLabel = new QLabel("Mobile device:", this);
    phoneLabel->setObjectName("TntLabel2");
    right->addWidget(phoneLabel);
    TreeView2 = FolderTree(this, "TreeView2");
    right->addWidget(TreeView2, 1);
    B_DeleteAll = Button(this, "B_DeleteAll", "Delete All");
    right->addWidget(B_DeleteAll);
    layout->addLayout(right, 1);
    Loaded();

    const std::u16string names = m_actions.FolderNames ? m_actions.FolderNames() : u"";
    QTreeWidgetItem* root = nullptr;
    for (const QString& line :
         ToQString(names).split(QRegularExpression("[\r\n]+"), Qt::SkipEmptyParts)) {
        if (!root)
            root = new QTreeWidgetItem(TreeView1, QStringList(line));
        else
            new QTreeWidgetItem(root, QStringList(line));
    }
    TreeView1->expandAll();
    new QTreeWidgetItem(
        TreeView2, QStringList(ToQString(TranslateOr(u"M_Mobile_contact", u"Mobile Contact"))));

    connect(B_Import, &QPushButton::clicked, this, [this] {
        if (m_actions.Import) m_actions.Import(ChosenFolder());
    });
    connect(B_Export, &QPushButton::clicked, this, [this] {
        if (m_actions.Export) m_actions.Export(ChosenFolder());
    });
    connect(B_DeleteAll, &QPushButton::clicked, this, [this] {
        if (m_actions.DeleteAll) m_actions.DeleteAll();
    });
    connect(B_Close, &QPushButton::clicked, this, &QDialog::accept);
}

std::u16string TContactManagerForm::ChosenFolder() const {
    const auto selected = TreeView1->selectedItems();
    if (selected.isEmpty() || !selected.first()->parent()) return {};
    return ToWide(selected.first()->text(0));
}

// ---------------------------------------------------------------------------

namespace {

struct TWizardPage {
    const char* Title;
    const char* Text;
};

const TWizardPage kWizardPages[TSymbianWizardForm::kPageCount] = {
    {"    Step 1: Connect mobile phone",
     "<p>Vesk Palmlink for Outlook works with a Symbian phone through a small agent program "
     "that runs on the phone. This wizard helps you put the agent on the phone.</p>"
     "<p>First connect the phone to this computer by infrared or Bluetooth.</p>"
     "<p>Compatible phones: Series 60 phones (for example Nokia 3650, 6600, 6630, 7610, N70) "
     "and UIQ phones (for example Sony Ericsson P800, P900, P910).</p>"},
    {"    Step 2: Connect mobile phone using Infrared",
     "<p>Switch on infrared on the phone (on most phones: Connectivity, Infrared).</p>"
     "<p>Place the phone's infrared port facing the computer's infrared port, close to each "
     "other, and wait until the desktop shows that an infrared device is in range.</p>"},
    {"    Step 3: Copy agent to mobile phone",
     "<p>Choose the agent for your kind of phone and press its button below. The "
     "installation file is sent to the phone by the infrared transfer program.</p>"
     "<p>Series 60 phones take the Series 60 agent; UIQ phones take the UIQ agent.</p>"},
    {"    Step 4: Install and run agent on mobile phone",
     "<p>The agent arrives on the phone as an attachment of a new message in its inbox. Open "
     "the message and choose RUN to install it.</p>"
     "<p>Then start the agent on the phone and press CONNECT before you start Outlook.</p>"
     "<p>Finally choose the connection type on the Connection tab of the Options dialog of "
     "Vesk Palmlink for Outlook.</p>"},
};

}  // namespace

TSymbianWizardForm::TSymbianWizardForm(QWidget* parent) : TOutlookForm(parent) {
    setObjectName("SymbianWizardForm");
    setWindowTitle("Symbian Agent Installation Wizard");
    resize(549, 404);
    setMinimumSize(549, 404);
    auto* layout = new QVBoxLayout(this);
    Notebook = new QStackedWidget(this);
    Notebook->setObjectName("Notebook1");
    layout->addWidget(Notebook, 1);
    for (int i = 0; i < kPageCount; ++i) {
        auto* page = new QWidget;
        page->setObjectName(QString("Page%1").arg(i));
        auto* p = new QVBoxLayout(page);
        auto* band = new QWidget(page);
        band->setAutoFillBackground(true);
        QPalette palette = band->palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        band->setPalette(palette);
        auto* b = new QHBoxLayout(band);
        PageTitle[i] = new QLabel(kWizardPages[i].Title, band);
        PageTitle[i]->setObjectName(QString("lbTitle%1").arg(i));
        QFont bold = PageTitle[i]->font();
        bold.setBold(true);
        bold.setPointSize(9);
        PageTitle[i]->setFont(bold);
        b->addWidget(PageTitle[i], 1);
        auto* icon = new QLabel(band);
        icon->setPixmap(AddinIcon().pixmap(32, 32));
        b->addWidget(icon);
        p->addWidget(band);
        auto* text = new QTextBrowser(page);
        text->setObjectName(QString("reText%1").arg(i));
        text->setHtml(kWizardPages[i].Text);
        text->setOpenLinks(false);
        p->addWidget(text, 1);
        if (i == 2) {
            A_Copy_S60 = Button(page, "A_Copy_S60", "Copy Symbian Series 60 Agent");
            A_Copy_UIQ = Button(page, "A_Copy_UIQ", "Copy Symbian UIQ Agent");
            auto* copy = new QHBoxLayout;
            copy->addWidget(A_Copy_S60);
            copy->addWidget(A_Copy_UIQ);
            copy->addStretch(1);
            p->addLayout(copy);
        }
        Notebook->addWidget(page);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    B_Back = Button(this, "B_Back", "< &Back");
    B_Next = Button(this, "B_Next", "&Next >");
    B_Cancel = Button(this, "B_Cancel", "Cancel");
    buttons->addWidget(B_Back);
    buttons->addWidget(B_Next);
    buttons->addWidget(B_Cancel);
    layout->addLayout(buttons);
    connect(B_Back, &QPushButton::clicked, this, [this] { SetPage(PageIndex() - 1); });
    connect(B_Next, &QPushButton::clicked, this, [this] { SetPage(PageIndex() + 1); });
    connect(B_Cancel, &QPushButton::clicked, this, [this] {
        if (B_Next->isEnabled())
            reject();
        else
            accept();
    });
    connect(A_Copy_S60, &QPushButton::clicked, this, [this] { CopyAgent(u"VeskAgent_S60.SIS"); });
    connect(A_Copy_UIQ, &QPushButton::clicked, this, [this] { CopyAgent(u"VeskAgent_UIQ.SIS"); });
    Loaded();
    SetPage(0);
}

int TSymbianWizardForm::PageIndex() const {
    return Notebook->currentIndex();
}

void TSymbianWizardForm::SetPage(int page) {
    if (page < 0 || page >= kPageCount) return;
    Notebook->setCurrentIndex(page);
    UpdateButtons();
}

void TSymbianWizardForm::UpdateButtons() {
    const int page = PageIndex();
    B_Next->setEnabled(page + 1 < kPageCount);
    B_Back->setEnabled(page > 0);
    B_Cancel->setText(B_Next->isEnabled() ? ToQString(TranslateOr(u"M_Cancel", u"Cancel"))
                                          : ToQString(TranslateOr(u"M_Close", u"&Close")));
}

bool TSymbianWizardForm::CopyAgent(const std::u16string& file) {
    const std::u16string command = SettingsFile().ReadStringW(u"system", kTransferSetting, u"");
    QStringList argv = ToQString(command).split(' ', Qt::SkipEmptyParts);
    if (argv.isEmpty()) {
        WarnText(u"No infrared transfer program is set: give its command line as [system] \"" +
                 std::u16string(kTransferSetting) + u"\" in PLX.ini.");
        return false;
    }
    std::vector<std::string> args;
    for (int i = 1; i < argv.size(); ++i) args.push_back(argv[i].toStdString());
    args.push_back(AppPath() + WideToUtf8(file));
    return CurrentPresenter()->Launch(argv[0].toStdString(), args);
}

// ---------------------------------------------------------------------------

std::u16string BuildNumberOf(std::u16string_view fileVersion) {
    std::u16string_view text = fileVersion;
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = text.find(u'.');
        if (dot == std::u16string_view::npos) break;
        text = text.substr(dot + 1);
    }
    return std::u16string(text.substr(0, 10));
}

TAboutForm::TAboutForm(std::string modulePath, QWidget* parent) : TOutlookForm(parent) {
    setObjectName("AboutForm");
    setWindowTitle("About");
    setFixedSize(420, 316);
    auto* layout = new QVBoxLayout(this);
    auto* banner = new QLabel(this);
    banner->setPixmap(AddinIcon().pixmap(64, 64));
    banner->setAlignment(Qt::AlignCenter);
    banner->setMinimumHeight(96);
    banner->setAutoFillBackground(true);
    QPalette palette = banner->palette();
    palette.setColor(QPalette::Window, QColor(0x1f, 0x4e, 0x79));
    banner->setPalette(palette);
    layout->addWidget(banner);
    lbProductName = new QLabel(ToQString(kProductTitle), this);
    lbProductName->setObjectName("lbProductName");
    QFont bold = lbProductName->font();
    bold.setBold(true);
    lbProductName->setFont(bold);
    layout->addWidget(lbProductName);
    auto* second = new QLabel("SMS of your phone in your mail client.", this);
    second->setObjectName("lbDescription");
    layout->addWidget(second);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addStretch(1);
    layout->addWidget(line);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOK = Button(this, "btnOK", "OK");
    btnOK->setDefault(true);
    buttons->addWidget(btnOK);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    Loaded();

    FileVersionInfo version;
    if (ReadFileVersion(modulePath, version))
        lbProductName->setText(ToQString(std::u16string(kProductTitle) + u" (Build: " +
                                         BuildNumberOf(version.fileVersion) + u")"));
}

bool TAboutForm::FormKeyDown(QKeyEvent& event) {
    if (event.key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    return false;
}

}  // namespace plx
