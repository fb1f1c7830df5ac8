/*
 * Builds a recipient list from the contact manager's groups. ContactsReady fills the source box,
 * RefillContacts lists the entries of the chosen source, and AddSelected copies selected rows to
 * the list on the right. Callers pass recipients in through LoadChosenList and read them back with
 * ChosenListText, both as text separated by ";". One shared instance is kept between uses, so its
 * rows stay until a caller clears them.
 */
#include "UserSelectFrm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "OutlookContacts.h"
#include "QtWideText.h"
#include "WideText.h"
#include "eClasses.h"
#include "eTntSysUtils.h"

namespace plx {
namespace {

// Both lists hold the name in column 0 and the number in column 1; TypeAhead, AddSelected and
// ChosenListText rely on that order. Extended selection lets several rows be added or removed at
// once.
QTreeWidget* MakeList(QWidget* parent, const char* name) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setColumnCount(2);
    list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Phone")});
    list->setColumnWidth(0, 87);
    list->setColumnWidth(1, 108);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    return list;
}

// A row of name and number; an empty name shows the number stripped of its
// brackets.
void AddRow(QTreeWidget& list, std::u16string_view name, std::u16string_view number) {
    const std::u16string shown =
        name.empty() ? StripChars(number, kBracketSet) : std::u16string(name);
    // The item is created with the list as parent, which appends it and makes the list its owner.
    // The number column keeps the brackets.
    new QTreeWidgetItem(&list, {ToQString(shown), ToQString(number)});
}

std::unique_ptr<TUserSelectForm>& SharedPicker() {
    static std::unique_ptr<TUserSelectForm> picker;
    return picker;
}

}  // namespace

TUserSelectForm::TUserSelectForm(QWidget* parent)
    : TOutlookForm(parent), m_notices(std::make_unique<THandleComponent>()) {
    setObjectName(QStringLiteral("UserSelectForm"));
    setWindowTitle(QStringLiteral("选择收件人"));
    resize(534, 357);

    auto* sourceLabel = new QLabel(QStringLiteral("显示名称的来源："), this);
    sourceLabel->setObjectName(QStringLiteral("lb_foldersource"));
    m_source = new QComboBox(this);
    m_source->setObjectName(QStringLiteral("ed_source"));
    m_source->setMinimumWidth(160);
    auto* inputLabel = new QLabel(QStringLiteral("键入名称或直接从列表中选择："), this);
    inputLabel->setObjectName(QStringLiteral("lb_inputname"));
    m_value = new QLineEdit(this);
    m_value->setObjectName(QStringLiteral("ed_value"));
    // Sends the field's key presses through eventFilter first, so that Up, Down and Enter can work
    // the contact list while the focus stays in the field.
    m_value->installEventFilter(this);
    m_contacts = MakeList(this, "ListView1");
    m_chosen = MakeList(this, "ListView2");
    auto* toLabel = new QLabel(QStringLiteral("接收人列表："), this);
    toLabel->setObjectName(QStringLiteral("lb_to"));
    m_add = new QPushButton(QStringLiteral("收件人->"), this);
    m_add->setObjectName(QStringLiteral("B_Add"));
    m_remove = new QPushButton(QStringLiteral("<-  删除"), this);
    m_remove->setObjectName(QStringLiteral("B_Remove"));
    m_refresh = new QPushButton(QStringLiteral("刷新联系人"), this);
    m_refresh->setObjectName(QStringLiteral("B_RefreshContract"));
    m_ok = new QPushButton(QStringLiteral("确认"), this);
    m_ok->setObjectName(QStringLiteral("B_ok"));
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("B_Cancel"));
    // An auto-default button would be clicked by Enter in the dialog; here Enter in the input
    // field adds the selected rows.
    for (QPushButton* b : {m_add, m_remove, m_refresh, m_ok, m_cancel}) b->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(inputLabel, 0, 0);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->addStretch(1);
    sourceRow->addWidget(sourceLabel);
    sourceRow->addWidget(m_source);
    grid->addLayout(sourceRow, 0, 2);
    grid->addWidget(m_value, 1, 0);
    grid->addWidget(toLabel, 1, 2);
    grid->addWidget(m_contacts, 2, 0);
    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    middle->addWidget(m_add);
    middle->addWidget(m_remove);
    middle->addStretch(1);
    middle->addWidget(m_refresh);
    grid->addLayout(middle, 2, 1);
    grid->addWidget(m_chosen, 2, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    grid->addLayout(buttons, 3, 0, 1, 3);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);

    connect(m_source, &QComboBox::currentIndexChanged, this, [this] { RefillContacts(); });
    connect(m_value, &QLineEdit::textChanged, this, &TUserSelectForm::TypeAhead);
    connect(m_contacts, &QTreeWidget::itemDoubleClicked, this, [this] { AddSelected(); });
    connect(m_add, &QPushButton::clicked, this, &TUserSelectForm::AddSelected);
    connect(m_remove, &QPushButton::clicked, this, &TUserSelectForm::RemoveSelected);
    connect(m_refresh, &QPushButton::clicked, this, &TUserSelectForm::Refresh);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The handler is in place before the form registers as a listener, so no notice can arrive
    // without one.
    m_notices->SetMessageHandler(kContactsReadyMessage, [this](WPARAM, LPARAM) -> LRESULT {
        ContactsReady();
        return 0;
    });
    Loaded();

    // Stays disabled until ContactsReady, so a refresh cannot be started while the first load is
    // pending.
    m_refresh->setEnabled(false);
    if (TContactManager* contacts = ContactManager()) {
        contacts->AddListener(m_notices.get());
        // On a true result the form posts the ready message to itself, so the first fill takes the
        // same path as later notices.
        if (contacts->RefreshContacts(false)) m_notices->Post(kContactsReadyMessage);
    }
}

TUserSelectForm::~TUserSelectForm() {
    // The destructor body runs before the members are destroyed, so the manager drops the listener
    // while m_notices still exists.
    if (TContactManager* contacts = ContactManager()) contacts->RemoveListener(m_notices.get());
}

void TUserSelectForm::ContactsReady() {
    m_refresh->setEnabled(true);
    // Read before clear(), which resets the index to -1.
    const int previous = m_source->currentIndex();
    TContactManager* contacts = ContactManager();
    const int count = contacts ? contacts->GroupCount() : 0;
    {
        // Clearing, adding and selecting would each change the index and refill the list. The
        // signals are held back, and RefillContacts runs once after the block.
        const QSignalBlocker quiet(m_source);
        m_source->clear();
        for (int i = 0; i < count; ++i) m_source->addItem(ToQString(contacts->Group(i)->Name()));
        if (count == 0) return;
        // The earlier choice is kept by position, not by name: index 3 stays 3 among five groups,
        // but falls back to 0 when only two are left.
        m_source->setCurrentIndex(previous > 0 && previous < count ? previous : 0);
    }
    RefillContacts();
}

// The index in the source box is also the group index, since ContactsReady adds the groups in
// order. With no source selected the list is left empty.
void TUserSelectForm::RefillContacts() {
    m_contacts->clear();
    TContactManager* contacts = ContactManager();
    const int index = m_source->currentIndex();
    if (!contacts || index < 0) return;
    // The first source also offers whole groups as recipients: groups from 1 on that are not
    // contact folders come first, as tokens, followed by the entries of group 0.
    if (index == 0) {
        for (int i = 1; i < contacts->GroupCount(); ++i) {
            auto group = contacts->Group(i);
            if (group && !group->ContactFolder())
                AddRow(*m_contacts, group->Name(), GroupToken(group->Name()));
        }
    }
    if (auto group = contacts->Group(index))
        for (const TContactEntry& entry : group->Entries())
            AddRow(*m_contacts, entry.Name, entry.Number);
}

void TUserSelectForm::TypeAhead(const QString& text) {
    if (text.isEmpty()) return;
    // The first character decides the column: "13" searches the numbers, "An" the names. A leading
    // "+" is not a digit and so searches the names.
    const int column = text.front().isDigit() ? 1 : 0;
    for (int i = 0; i < m_contacts->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_contacts->topLevelItem(i);
        if (row->text(column).startsWith(text, Qt::CaseInsensitive)) {
            // A match replaces the whole selection, so that Enter adds just this row. If nothing
            // matches, the old selection stays.
            m_contacts->clearSelection();
            m_contacts->setCurrentItem(row);
            row->setSelected(true);
            m_contacts->scrollToItem(row);
            return;
        }
    }
}

// Walking the rows by index adds them in list order, whatever order they were clicked in. The rows
// are copied and stay on the left; adding one twice gives two entries.
void TUserSelectForm::AddSelected() {
    for (int i = 0; i < m_contacts->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_contacts->topLevelItem(i);
        if (row->isSelected()) new QTreeWidgetItem(m_chosen, {row->text(0), row->text(1)});
    }
}

void TUserSelectForm::RemoveSelected() {
    // Deleting an item takes it out of its list. selectedItems() returns a separate list, so the
    // deletions do not disturb the loop.
    qDeleteAll(m_chosen->selectedItems());
}

void TUserSelectForm::Refresh() {
    // ContactsReady enables the button again when the manager reports the new contacts.
    m_refresh->setEnabled(false);
    if (TContactManager* contacts = ContactManager()) contacts->RefreshContacts(true);
}

// An empty string clears the list and any other appends to it, so a caller that wants to replace
// the rows makes the empty call first.
void TUserSelectForm::LoadChosenList(std::u16string_view recipients) {
    if (recipients.empty()) {
        m_chosen->clear();
        return;
    }
    for (const std::u16string& line : SplitList(recipients, u";")) {
        const Recipient r = SplitRecipient(line);
        AddRow(*m_chosen, r.name, r.number);
    }
}

std::u16string TUserSelectForm::ChosenListText() const {
    std::u16string text;
    for (int i = 0; i < m_chosen->topLevelItemCount(); ++i) {
        const std::u16string name = ToWide(m_chosen->topLevelItem(i)->text(0));
        const std::u16string number = ToWide(m_chosen->topLevelItem(i)->text(1));
        // The separator goes before each row but the first, so the text has none at its end and
        // LoadChosenList can split it again.
        if (i > 0) text += u";";
        text += name.empty() ? Trim(number) : JoinRecipient(name, number);
    }
    return text;
}

bool TUserSelectForm::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps a handled key from the input field; other keys go on to it as usual.
    if (watched == m_value && event->type() == QEvent::KeyPress &&
        SearchKey(static_cast<QKeyEvent&>(*event)))
        return true;
    return TOutlookForm::eventFilter(watched, event);
}

bool TUserSelectForm::SearchKey(QKeyEvent& event) {
    bool swallowed = false;
    const int count = m_contacts->topLevelItemCount();
    QTreeWidgetItem* current = m_contacts->currentItem();
    // -1 stands for no current row. Down then selects row 0, Up does nothing, and with an empty
    // list -1 < -1 is false, so select never gets an index without a row.
    const int row = current ? m_contacts->indexOfTopLevelItem(current) : -1;
    auto select = [this](int to) {
        QTreeWidgetItem* item = m_contacts->topLevelItem(to);
        m_contacts->clearSelection();
        m_contacts->setCurrentItem(item);
        item->setSelected(true);
    };
    switch (event.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            AddSelected();
            // The typed text is selected, so the next name typed replaces it.
            m_value->selectAll();
            m_value->setFocus();
            swallowed = true;
            break;
        case Qt::Key_Up:
            if (row > 0) select(row - 1);
            // Swallowed at the end of the list too, so the key has no other effect there.
            swallowed = true;
            break;
        case Qt::Key_Down:
            if (row < count - 1) select(row + 1);
            swallowed = true;
            break;
        default:
            break;
    }
    if (QTreeWidgetItem* shown = m_contacts->currentItem()) m_contacts->scrollToItem(shown);
    return swallowed;
}

TUserSelectForm* RecipientPicker() {
    // The caller gets a pointer it does not own, null while no picker has been created.
    return SharedPicker().get();
}

void CreateRecipientPicker() {
    // A repeated call keeps the existing picker and its rows. The constructor registers with the
    // contact manager just once, so the manager has to exist by this time for the picker to get
    // contacts.
    if (!SharedPicker()) SharedPicker() = std::make_unique<TUserSelectForm>();
}

void FreeRecipientPicker() {
    // Destroys the picker, so pointers from RecipientPicker become invalid. A further call does
    // nothing, and CreateRecipientPicker can build a new one afterwards.
    SharedPicker().reset();
}

}  // namespace plx
