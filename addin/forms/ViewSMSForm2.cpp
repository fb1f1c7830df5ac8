/*
 * Builds the read-only window for one stored message and keeps track of the windows that are open.
 * ShowSMSItem creates a window and lets LoadItem fill and show it, or deletes it when the item is
 * refused. Reply and Forward both go through HandOver, which gives the item to the forms host,
 * posts a message number and closes the window. The constructor enters the window in a shared list
 * and the destructor takes it out, which FindByEntryID relies on.
 */
#include "ViewSMSForm2.h"

#include <QAction>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "OutlookMapi.h"
#include "OutlookU.h"
#include "QtWideText.h"
#include "SMSFormsHost.h"

namespace plx {
namespace {

namespace ol = plx::outlook;

// Plain pointers that own nothing, in order of creation. There is no lock, so windows must be
// created, searched and destroyed on one thread.
std::vector<TViewSMSForm2*>& OpenViews() {
    static std::vector<TViewSMSForm2*> views;
    return views;
}

QLineEdit* ReadOnlyField(QWidget* parent, const char* name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setReadOnly(true);
    field->setFrame(false);
    return field;
}

QLabel* Label(QWidget* parent, const char* name, const char* caption) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

}  // namespace

// The actions are made first because the menu, the toolbar and the connections fetch them by name
// through Action.
TViewSMSForm2::TViewSMSForm2(QWidget* parent) : TOutlookForm(parent) {
    setObjectName(QStringLiteral("ViewSMSForm2"));
    setWindowTitle(QStringLiteral("查看短信"));
    setMinimumSize(300, 220);
    OpenViews().push_back(this);

    QStyle* st = style();
    struct Spec {
        const char* name;
        const char* caption;
        const char* hint;
        const char* picture;
        QStyle::StandardPixmap icon;
    };
    // The name is the key for both Action and the language file. An empty picture name, as for
    // A_Close, selects Qt's standard icon directly.
    for (const Spec& s :
         {Spec{"A_Reply", "回复", "回复发件人", "ReplySMS", QStyle::SP_ArrowBack},
          Spec{"A_Forward", "转发", "转发", "ForwardBySMS", QStyle::SP_ArrowForward},
          Spec{"A_Close", "关闭", "关闭", "", QStyle::SP_DialogCloseButton}}) {
        const QIcon standard = st->standardIcon(s.icon);
        auto* action = new QAction(*s.picture ? AddinPicture(s.picture, standard) : standard,
                                   QString::fromUtf8(s.caption), this);
        action->setObjectName(QString::fromLatin1(s.name));
        action->setToolTip(QString::fromUtf8(s.hint));
        addAction(action);
    }
    Action("A_Close").setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));

    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("plxMenuBar"));
    QMenu* file = m_menuBar->addMenu(QStringLiteral("文件(&F)"));
    file->setObjectName(QStringLiteral("mnFile"));
    file->addAction(&Action("A_Reply"));
    file->addAction(&Action("A_Forward"));
    file->addSeparator();
    file->addAction(&Action("A_Close"));
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("plxToolBar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolBar->addAction(&Action("A_Reply"));
    m_toolBar->addAction(&Action("A_Forward"));

    m_senderLabel = Label(this, "lb_sender", "发件人：");
    m_receiverLabel = Label(this, "lb_Receiver", "收件人：");
    m_sender = ReadOnlyField(this, "V_Sender");
    auto* timeLabel = Label(this, "lblTime", "接收时间：");
    m_dateTime = ReadOnlyField(this, "V_datetime");
    m_dateTime->setMaximumWidth(150);
    auto* smsLabel = Label(this, "lblSMS", "短信内容：");
    m_content = new QPlainTextEdit(this);
    m_content->setObjectName(QStringLiteral("V_Content"));
    m_content->setReadOnly(true);
    m_content->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // The header rows are laid out; the text box keeps equal margins by hand
    // (resizeEvent), as the form always drew it.
    auto* header = new QWidget(this);
    auto* top = new QVBoxLayout(this);
    top->setMenuBar(m_menuBar);
    top->addWidget(m_toolBar);
    auto* grid = new QGridLayout(header);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_senderLabel, 0, 0);
    // Both labels share cell 0,0; LoadItem shows one and hides the other.
    grid->addWidget(m_receiverLabel, 0, 0);
    grid->addWidget(m_sender, 0, 1);
    grid->addWidget(timeLabel, 0, 2);
    grid->addWidget(m_dateTime, 0, 3);
    grid->addWidget(smsLabel, 1, 0);
    grid->setColumnStretch(1, 1);
    top->addWidget(header);
    // The stretch keeps the header at the top and leaves the space below it free for m_content,
    // which is in no layout.
    top->addStretch(1);
    m_receiverLabel->hide();

    connect(&Action("A_Reply"), &QAction::triggered, this, &TViewSMSForm2::Reply);
    connect(&Action("A_Forward"), &QAction::triggered, this, &TViewSMSForm2::Forward);
    connect(&Action("A_Close"), &QAction::triggered, this, &QDialog::close);
    resize(560, 378);
    // Must stay last: it translates the controls that exist by now, and the later call in
    // showEvent does nothing.
    Loaded();
}

TViewSMSForm2::~TViewSMSForm2() {
    auto& views = OpenViews();
    views.erase(std::remove(views.begin(), views.end(), this), views.end());
}

QAction& TViewSMSForm2::Action(const char* name) const {
    return *findChild<QAction*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

bool TViewSMSForm2::LoadItem(ol::OutlookItem* item) {
    if (!item) return false;
    try {
        if (item->Class() != ol::olMail) return false;
    } catch (const ComError&) {
        return false;
    }
    m_item = item;
    m_entryId = item->EntryID();
    const std::u16string sender = GetItemPropText(item, ol::PR_SENDER_NAME_W);
    ComPtr<ol::MailItem> mail = m_item.As<ol::MailItem>();
    const std::u16string to = mail ? mail->To() : std::u16string();
    m_dateTime->setText(ToQString(GetItemPropText(item, ol::PR_MESSAGE_DELIVERY_TIME)));
    m_content->setPlainText(ToQString(item->Body()));
    // One field serves both directions: a sent message shows its recipients under the receiver
    // label, any other status shows the sender's name.
    const bool sent = GetSMSStatus(item) == kStatusSent;
    m_sender->setText(ToQString(sent ? to : sender));
    m_receiverLabel->setVisible(sent);
    m_senderLabel->setVisible(!sent);
    show();
    return true;
}

void TViewSMSForm2::showEvent(QShowEvent* event) {
    TOutlookForm::showEvent(event);
    ApplyLook2003(*m_menuBar, *m_toolBar);
}

// The posted message carries only a number, so the host must hold the item first. Closing comes
// last because it deletes a window made by ShowSMSItem, and m_item goes with it.
void TViewSMSForm2::HandOver(std::uint32_t msg) {
    SMSFormsHost().HoldItem(m_item.Get());
    SMSFormsHost().PostToAddin(msg);
    close();
}

void TViewSMSForm2::Reply() {
    HandOver(kViewFormReplyMessage);
}

void TViewSMSForm2::Forward() {
    HandOver(kViewFormForwardMessage);
}

bool TViewSMSForm2::FormKeyDown(QKeyEvent& event) {
    if (TmLanguageForm::FormKeyDown(event)) return true;
    if (event.key() == Qt::Key_Escape && event.modifiers() == Qt::NoModifier) {
        close();
        return true;
    }
    return false;
}

void TViewSMSForm2::resizeEvent(QResizeEvent* event) {
    TOutlookForm::resizeEvent(event);
    // Left and top stay; equal margins on the left, right and bottom.
    const QWidget* header = m_sender->parentWidget();
    const int left = 8;
    // With a 560 by 378 window and a header whose bottom is at 80, top is 84 and the box gets 544
    // by 286, leaving 8 pixels on the left, right and below.
    const int top = header->geometry().bottom() + 4;
    m_content->setGeometry(left, top, width() - 2 * left, height() - top - left);
}

TViewSMSForm2* TViewSMSForm2::FindByEntryID(std::u16string_view entryId) {
    // A window that has loaded nothing has an empty ID, so an empty search must not match it.
    if (entryId.empty()) return nullptr;
    for (TViewSMSForm2* view : OpenViews())
        if (view->m_entryId == entryId) return view;
    return nullptr;
}

// The window owns itself and is deleted on close, so the returned pointer is valid only until
// then. A refused window was never shown and gets no close, hence the direct delete.
TViewSMSForm2* ShowSMSItem(ol::OutlookItem* item) {
    auto* view = new TViewSMSForm2;
    view->setAttribute(Qt::WA_DeleteOnClose);
    if (view->LoadItem(item)) return view;
    delete view;
    return nullptr;
}

}  // namespace plx
