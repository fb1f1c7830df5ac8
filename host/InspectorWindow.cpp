/*
 * Shows one Outlook item in its own window and writes edits back to the object model. The
 * constructor picks a layout by the item's type: contact form, distribution list editor, or mail
 * view. The builders register their line edits by name in m_fields, and Save reads the same names
 * back, so the two sides must agree on them. A close by the user asks the inspector first, while a
 * close that came from the model goes straight through.
 */
#include "InspectorWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "ExplorerWindow.h"
#include "MailHost.h"
#include "Presenter.h"
#include "QtText.h"

namespace mailhost {

using namespace plx::outlook;
using plx::ComPtr;

namespace {

// One editable contact property: its key in m_fields, its label, and the pointers to the getter
// and setter that move the text between the item and the line edit.
struct ContactField {
    const char* name;
    const char* label;
    std::u16string (ContactItem::*get)();
    void (ContactItem::*set)(std::u16string_view);
};

// BuildContact and Save both walk this table, so a row added here is both shown and stored. Row
// order is the order on the form, and names must be unique because they are keys in m_fields.
const ContactField kContactFields[] = {
    {"FullName", "Full name", &ContactItem::FullName, &ContactItem::SetFullName},
    {"FirstName", "First name", &ContactItem::FirstName, &ContactItem::SetFirstName},
    {"LastName", "Last name", &ContactItem::LastName, &ContactItem::SetLastName},
    {"NickName", "Nickname", &ContactItem::NickName, &ContactItem::SetNickName},
    {"MobileTelephoneNumber", "Mobile", &ContactItem::MobileTelephoneNumber,
     &ContactItem::SetMobileTelephoneNumber},
    {"Email1Address", "E-mail", &ContactItem::Email1Address, &ContactItem::SetEmail1Address},
    {"BusinessTelephoneNumber", "Business phone", &ContactItem::BusinessTelephoneNumber,
     &ContactItem::SetBusinessTelephoneNumber},
    {"HomeTelephoneNumber", "Home phone", &ContactItem::HomeTelephoneNumber,
     &ContactItem::SetHomeTelephoneNumber},
    {"BusinessFaxNumber", "Business fax", &ContactItem::BusinessFaxNumber,
     &ContactItem::SetBusinessFaxNumber},
    {"CompanyName", "Company", &ContactItem::CompanyName, &ContactItem::SetCompanyName},
    {"Department", "Department", &ContactItem::Department, &ContactItem::SetDepartment},
    {"JobTitle", "Job title", &ContactItem::JobTitle, &ContactItem::SetJobTitle},
};

}  // namespace

// m_item is read through the member m_inspector because the parameter has already been moved from.
// This needs m_inspector to be declared before m_item, as members are initialised in declaration
// order.
InspectorWindow::InspectorWindow(MailHost& host, ComPtr<plx::outlook::Inspector> inspector)
    : m_host(host), m_inspector(std::move(inspector)), m_item(m_inspector->CurrentItem()) {
    // Qt deletes the window once a close is accepted, so a raw pointer to it must not be used
    // after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setObjectName("inspector");
    resize(560, 480);
    setMinimumSize(360, 300);
    setWindowTitle(Q(m_inspector->Caption()));
    // As gives null when the item is not of the asked type, so the chain falls through to
    // BuildMail for anything that is neither a contact nor a distribution list.
    if (ComPtr<ContactItem> c = m_item.As<ContactItem>())
        BuildContact(c.Get());
    else if (ComPtr<DistListItem> dl = m_item.As<DistListItem>())
        BuildList(dl.Get());
    else
        BuildMail(m_item.Get());
}

// Null means the current layout has no such edit. Save relies on this to leave To and Subject
// alone when the message is only being read.
QLineEdit* InspectorWindow::Field(const std::string& name) const {
    auto it = m_fields.find(name);
    return it == m_fields.end() ? nullptr : it->second;
}

// Makes either a compose form or a read-only view. An item that is not a mail item always gets the
// read-only view, without the From and To rows.
void InspectorWindow::BuildMail(OutlookItem* item) {
    auto* layout = new QVBoxLayout(this);
    ComPtr<MailItem> mail;
    item->QueryInterface(MailItem::kIid, mail.PutVoid());
    // An empty entry id marks an item that has not been stored yet.
    if (item->EntryID().empty() && mail) {
        // A new message: To, Subject and text to write, then Save (to its folder).
        auto* form = new QFormLayout;
        for (auto [name, label, value] : {std::tuple{"To", tr("To:"), mail->To()},
                                          {"Subject", tr("Subject:"), item->Subject()}}) {
            auto* edit = new QLineEdit(Q(value), this);
            edit->setObjectName(name);
            m_fields[name] = edit;
            form->addRow(label, edit);
        }
        layout->addLayout(form);
        auto* body = new QPlainTextEdit(Q(item->Body()), this);
        body->setObjectName("Body");
        layout->addWidget(body);
        auto* buttons =
            new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
        // The body is not in m_fields, which holds line edits only, so it is set on the item here,
        // before Save stores it. The window stays open if Save fails.
        connect(buttons, &QDialogButtonBox::accepted, this, [this, body] {
            m_item->SetBody(W(body->toPlainText()));
            if (Save()) close();
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
        layout->addWidget(buttons);
        return;
    }
    auto* head = new QFormLayout;
    auto add = [&](const QString& label, const std::u16string& value, const char* name) {
        auto* l = new QLabel(Q(value), this);
        l->setObjectName(name);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        head->addRow(label, l);
    };
    if (mail) {
        add(tr("From:"), mail->SenderName(), "From");
        add(tr("To:"), mail->To(), "To");
    }
    add(tr("Subject:"), item->Subject(), "Subject");
    layout->addLayout(head);
    auto* body = new QTextBrowser(this);
    body->setObjectName("Body");
    // Set as plain text so that markup in a body appears as characters and is not rendered.
    body->setPlainText(Q(item->Body()));
    layout->addWidget(body);
    auto* buttons = new QHBoxLayout;
    for (auto [text, kind] :
         {std::pair{tr("&Reply"), 0}, {tr("Reply to &All"), 1}, {tr("&Forward"), 2}}) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(kind == 0 ? "reply" : kind == 1 ? "replyAll" : "forward");
        // The init-capture copies kind, since C++17 does not let a lambda capture a structured
        // binding by name.
        connect(b, &QPushButton::clicked, this, [this, kind = kind] {
            try {
                ComPtr<OutlookItem> r = kind == 0   ? m_item->Reply()
                                        : kind == 1 ? m_item->ReplyAll()
                                                    : m_item->Forward();
                if (r) r->Display();
            } catch (const plx::ComError& e) {
                m_host.Report(u"mailhost", e.Description());
            }
        });
        buttons->addWidget(b);
    }
    buttons->addStretch();
    auto* close = new QPushButton(tr("&Close"), this);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

void InspectorWindow::BuildContact(ContactItem* contact) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    for (const ContactField& f : kContactFields) {
        auto* edit = new QLineEdit(Q((contact->*f.get)()), this);
        edit->setObjectName(f.name);
        m_fields[f.name] = edit;
        form->addRow(tr(f.label) + ":", edit);
    }
    layout->addLayout(form);
    layout->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Save()) close();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    layout->addWidget(buttons);
}

// Membership changes go to the item as soon as a button is clicked, whereas the name is written
// only by Save.
void InspectorWindow::BuildList(DistListItem* list) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* name = new QLineEdit(Q(list->DLName()), this);
    name->setObjectName("DLName");
    m_fields["DLName"] = name;
    form->addRow(tr("Name:"), name);
    layout->addLayout(form);
    m_members = new QListWidget(this);
    m_members->setObjectName("members");
    layout->addWidget(m_members);
    FillMembers();

    auto* row = new QHBoxLayout;
    auto* contacts = new QComboBox(this);
    contacts->setObjectName("contacts");
    std::vector<ComPtr<OutlookItem>> found;
    try {
        ComPtr<Items> items = m_item->Parent()->Items();
        // The model's collections count from 1, unlike the Qt rows and the vector.
        for (int i = 1; i <= items->Count(); ++i) {
            ComPtr<OutlookItem> it = items->Item(i);
            if (ComPtr<ContactItem> c = it.As<ContactItem>()) {
                // The combo entry carries its index in found, not its position in the folder. With
                // a contact, a list and a contact in the folder, the entries carry 0 and 1.
                contacts->addItem(Q(c->FullName()), int(found.size()));
                found.push_back(it);
            }
        }
    } catch (const plx::ComError&) {
    }
    auto* add = new QPushButton(tr("&Add member"), this);
    add->setObjectName("addMember");
    auto* remove = new QPushButton(tr("&Remove member"), this);
    remove->setObjectName("removeMember");
    // found is captured by value, so the button's handler keeps its own references to the contacts
    // after this function returns. The choice is a snapshot taken when the window was built.
    connect(add, &QPushButton::clicked, this, [this, contacts, found] {
        int i = contacts->currentData().toInt();
        // With nothing selected, currentData converts to 0, which looks like a valid index, so
        // currentIndex has to be tested as well.
        if (contacts->currentIndex() < 0 || i < 0 || std::size_t(i) >= found.size()) return;
        try {
            m_item.As<DistListItem>()->AddMember(found[std::size_t(i)].As<ContactItem>().Get());
            FillMembers();
        } catch (const plx::ComError& e) {
            plx::ShowMessageBox(e.Description(), u"mailhost", plx::MB_OK | plx::MB_ICONWARNING);
        }
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        int row = m_members->currentRow();
        if (row < 0) return;
        // Rows count from 0 and members from 1: row 0 is member 1. This holds because FillMembers
        // adds the members in model order.
        m_item.As<DistListItem>()->RemoveMember(row + 1);
        FillMembers();
    });
    row->addWidget(contacts, 1);
    row->addWidget(add);
    row->addWidget(remove);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Save()) close();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    layout->addWidget(buttons);
}

// Rebuilds the whole list from the item after each change, which keeps row numbers in step with
// member numbers. An error's description is shown as a row.
void InspectorWindow::FillMembers() {
    m_members->clear();
    try {
        ComPtr<DistListItem> dl = m_item.As<DistListItem>();
        for (int i = 1; i <= dl->MemberCount(); ++i) {
            ComPtr<Recipient> m = dl->GetMember(i);
            m_members->addItem(Q(m->Name()) + " <" + Q(m->Address()) + ">");
        }
    } catch (const plx::ComError& e) {
        m_members->addItem(Q(e.Description()));
    }
}

// Copies the edits to the item, stores it, then refreshes the title and the main window's item
// list. Returns false after showing the error, and callers close only on true. Values set before a
// failure are not rolled back on the item.
bool InspectorWindow::Save() {
    try {
        if (ComPtr<ContactItem> c = m_item.As<ContactItem>()) {
            // Indexing m_fields would insert a null for a missing name, so this depends on
            // BuildContact having made an edit for each row of the table.
            for (const ContactField& f : kContactFields)
                ((*c).*f.set)(W(m_fields[f.name]->text().trimmed()));
        } else if (ComPtr<DistListItem> dl = m_item.As<DistListItem>()) {
            dl->SetDLName(W(m_fields["DLName"]->text().trimmed()));
        } else if (ComPtr<MailItem> mail = m_item.As<MailItem>()) {
            if (auto* to = Field("To")) mail->SetTo(W(to->text()));
            if (auto* subject = Field("Subject")) m_item->SetSubject(W(subject->text()));
        }
        m_item->Save();
        // The caption is read again because the edits may have changed it.
        setWindowTitle(Q(m_inspector->Caption()));
        if (ExplorerWindow* main = m_host.MainWindow()) main->RefreshItems();
        return true;
    } catch (const plx::ComError& e) {
        plx::ShowMessageBox(e.Description(), u"mailhost", plx::MB_OK | plx::MB_ICONWARNING);
        return false;
    }
}

// The close is queued so that the model's call returns before the window closes and is deleted.
// The flag is set first, so that closeEvent does not call back into the inspector's Close.
void InspectorWindow::CloseFromModel() {
    m_closedByModel = true;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void InspectorWindow::closeEvent(QCloseEvent* event) {
    if (m_closedByModel) {
        event->accept();
        // A local reference keeps the inspector alive throughout Close, whatever its handlers
        // release meanwhile.
        return;
    }
    // The inspector fires the item's Close first; an add-in may keep it open.
    ComPtr<plx::outlook::Inspector> keep = m_inspector;
    // False means the close was refused: ignoring the event keeps the window open and undeleted.
    if (!keep->Close()) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace mailhost
