/*
 * Runs one sub-command on a mail profile: it adds a contact, a distribution list or a mail item,
 * or dumps folders as JSON. RunSubCommand parses and checks the options before it opens the
 * profile, then hands the name space to the function of the command. The add functions set all
 * fields first, save once and print the new entry id; dump walks from stores to folders to items
 * to raw properties. Errors travel as exceptions and become exit codes in RunSubCommand alone.
 */
#include "MailCommands.h"

#include <cstdio>
#include <map>
#include <optional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Outlook.h"
#include "OutlookMapi.h"
#include "WideText.h"

namespace mailhost {

namespace {

using namespace plx;
using namespace plx::outlook;

// Thrown for a bad command line and turned into kExitUsage, while other failures give kExitFailed.
// It has no base class, so a handler for std::exception does not catch it.
struct UsageError {
    std::string text;
};

// Options of one sub-command: single values, repeated values and flags.
struct Options {
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> lists;
    std::map<std::string, bool> flags;

    // An option that was given with an empty value still counts as given: the result is then an
    // empty string, not nullopt.
    std::optional<std::u16string> Get(const std::string& name) const {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return Utf8ToWide(it->second);
    }
    // Checks only that the option was given. A caller that can't work with an empty value has to
    // test for it, as AddContact does with the name.
    std::u16string Need(const std::string& name) const {
        auto v = Get(name);
        if (!v) throw UsageError{"--" + name + " is required"};
        return *v;
    }
};

// An option must appear in one of the three lists, which differ per command; whatever is in none
// of them is a usage error. The lists hold the names without the leading dashes.
Options Parse(const std::vector<std::string>& args, const std::vector<std::string>& single,
              const std::vector<std::string>& repeated, const std::vector<std::string>& flags) {
    Options o;
    auto in = [](const std::vector<std::string>& list, const std::string& s) {
        for (const auto& x : list)
            if (x == s) return true;
        return false;
    };
    // Starts at 1 because args[0] is the name of the sub-command.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!a.starts_with("--")) throw UsageError{"unexpected argument \"" + a + "\""};
        std::string name = a.substr(2);
        if (in(flags, name)) {
            o.flags[name] = true;
        } else if (in(single, name) || in(repeated, name)) {
            if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
            if (in(single, name)) {
                if (o.values.count(name)) throw UsageError{a + " is given twice"};
                // The next argument is taken as it stands, even if it begins with two dashes, so a
                // subject or body may start that way.
                o.values[name] = args[++i];
            } else {
                // "--member A B C" and "--member A --member B" both work.
                o.lists[name].push_back(args[++i]);
                // Takes further values up to the next argument that begins with two dashes:
                // "--member A B --name X" gives two members, then the loop goes on at --name.
                while (i + 1 < args.size() && !args[i + 1].starts_with("--"))
                    o.lists[name].push_back(args[++i]);
            }
        } else {
            throw UsageError{"unknown option " + a};
        }
    }
    return o;
}

void PrintEntryId(const std::u16string& id) {
    std::printf("%s\n", WideToUtf8(id).c_str());
}

int AddContact(NameSpace* ns, const Options& o) {
    std::u16string name = Trim(o.Need("name"));
    // Need accepts an empty value, and a name of blanks alone is empty only after Trim, so this
    // needs its own test.
    if (name.empty()) throw UsageError{"--name must not be empty"};
    std::u16string mobile = o.Need("mobile");
    ComPtr<MAPIFolder> folder = o.Get("folder") ? ns->FolderFromPath(*o.Get("folder"))
                                                : ns->GetDefaultFolder(olFolderContacts);
    ComPtr<OutlookItem> item = folder->Items()->Add(olContactItem);
    ComPtr<ContactItem> c = item.As<ContactItem>();
    c->SetFullName(name);
    // Splits at the last blank: "Anna Maria Berg" gives the last name "Berg" and the first name
    // "Anna Maria". A single word becomes the last name and the first name is not set.
    std::size_t blank = name.rfind(u' ');
    c->SetLastName(blank == std::u16string::npos ? name : name.substr(blank + 1));
    if (blank != std::u16string::npos) c->SetFirstName(Trim(name.substr(0, blank)));
    c->SetMobileTelephoneNumber(mobile);
    item->Save();
    // Printed after Save, so that a save that throws leaves no id on standard output for a calling
    // script to pick up.
    PrintEntryId(item->EntryID());
    return kExitOk;
}

int AddList(NameSpace* ns, const Options& o) {
    std::u16string name = Trim(o.Need("name"));
    if (name.empty()) throw UsageError{"--name must not be empty"};
    ComPtr<MAPIFolder> folder = o.Get("folder") ? ns->FolderFromPath(*o.Get("folder"))
                                                : ns->GetDefaultFolder(olFolderContacts);
    ComPtr<OutlookItem> item = folder->Items()->Add(olDistributionListItem);
    ComPtr<DistListItem> dl = item.As<DistListItem>();
    dl->SetDLName(name);
    auto members = o.lists.find("member");
    if (members != o.lists.end()) {
        for (const std::string& id : members->second) {
            ComPtr<ContactItem> contact = ns->GetItemFromID(Utf8ToWide(id)).As<ContactItem>();
            // The id belongs to an item of another kind. The exception leaves before Save below is
            // reached, and the exit code is kExitFailed, since the command line itself was well
            // formed.
            if (!contact) throw ComError(E_INVALIDARG, Utf8ToWide("\"" + id + "\" is no contact."));
            dl->AddMember(contact.Get());
        }
    }
    item->Save();
    PrintEntryId(item->EntryID());
    return kExitOk;
}

int AddItem(NameSpace* ns, const Options& o) {
    ComPtr<MAPIFolder> folder = ns->FolderFromPath(o.Need("folder"));
    ComPtr<OutlookItem> item = folder->Items()->Add(olMailItem);
    // item and mail are two interfaces of the same object: what is set through either one goes out
    // with the single Save below.
    ComPtr<MailItem> mail = item.As<MailItem>();
    if (auto v = o.Get("message-class")) item->SetMessageClass(*v);
    if (auto v = o.Get("to")) mail->SetTo(*v);
    if (auto v = o.Get("subject")) item->SetSubject(*v);
    if (auto v = o.Get("body")) item->SetBody(*v);
    if (auto v = o.Get("bcc")) mail->SetBcc(*v);
    // Set in both cases: without --unread the item is explicitly marked as read.
    item->SetUnRead(o.flags.count("unread") > 0);
    item->Save();
    PrintEntryId(item->EntryID());
    return kExitOk;
}

std::string TagText(ULONG tag) {
    // The text needs 11 bytes: "0x", eight digits and the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", tag);
    return buf;
}

// The time passes through milliseconds, so the finer 100 ns steps of a FILETIME do not show in the
// text.
std::string UtcText(const FILETIME& ft) {
    return FormatSystemTime(UnixMsToSystemTime(FileTimeToUnixMs(FileTimeTicks(ft))), true);
}

QString Q(std::u16string_view s) {
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

// Lists the raw MAPI properties by tag, next to the named fields of DumpItem. An item without an
// IMessage, or whose properties can't be read, gives an empty object rather than an error, so the
// dump goes on.
QJsonObject DumpProps(OutlookItem* item) {
    QJsonObject props;
    ComPtr<IMessage> msg = item->MAPIObject().As<IMessage>();
    ULONG count = 0;
    SPropValue* values = nullptr;
    // A null tag array asks for all properties. The values come back in one block that this
    // function must free.
    if (!msg || FAILED(msg->GetProps(nullptr, 0, 0, &count, &values))) return props;
    for (ULONG i = 0; i < count; ++i) {
        const SPropValue& v = values[i];
        ULONG tag = v.ulPropTag;
        if (tag == PR_ENTRYID || tag == PR_DISPLAY_TO_W) continue;  // computed
        QString key = QString::fromStdString(TagText(tag));
        switch (PROP_TYPE(tag)) {
            case PT_UNICODE:
                props[key] = Q(v.Value.lpszW);
                break;
            case PT_SYSTIME:
                props[key] = QString::fromStdString(UtcText(v.Value.ft));
                break;
            case PT_LONG:
                props[key] = v.Value.l;
                break;
            case PT_I8:
                props[key] = qint64(v.Value.li);
                break;
            case PT_BOOLEAN:
                props[key] = v.Value.b != 0;
                break;
            case PT_DOUBLE:
                props[key] = v.Value.dbl;
                break;
            case PT_BINARY:
                // Binary data has no JSON type and is written as upper-case hex: the bytes 0x0a
                // 0xff become "0AFF".
                props[key] =
                    QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(v.Value.bin.lpb),
                                                   qsizetype(v.Value.bin.cb))
                                            .toHex()
                                            .toUpper());
                break;
            default:
                // The tag of a type not handled above stays visible, with null as its value.
                props[key] = QJsonValue();
        }
    }
    // Safe only after the loop: the strings and binary data point into this block, and the JSON
    // object holds its own copies by now.
    FreePropBlock(values);
    return props;
}

// The general keys are there for any item, while the contact and list keys appear only if the item
// offers that interface. QJsonObject sorts its keys, so the order of the assignments does not show
// in the output.
QJsonObject DumpItem(OutlookItem* item) {
    QJsonObject o;
    o["entry_id"] = Q(item->EntryID());
    o["class"] = int(item->Class());
    o["message_class"] = Q(item->MessageClass());
    o["subject"] = Q(item->Subject());
    o["body"] = Q(item->Body());
    ComPtr<MailItem> mail;
    // The result code is not needed: mail stays null for other kinds of item, and "to" and "bcc"
    // are then empty strings.
    item->QueryInterface(MailItem::kIid, mail.PutVoid());
    o["to"] = mail ? Q(mail->To()) : QString();
    o["bcc"] = mail ? Q(mail->Bcc()) : QString();
    o["unread"] = item->UnRead();
    if (ComPtr<ContactItem> c; SUCCEEDED(item->QueryInterface(ContactItem::kIid, c.PutVoid()))) {
        o["full_name"] = Q(c->FullName());
        o["mobile"] = Q(c->MobileTelephoneNumber());
    }
    if (ComPtr<DistListItem> dl;
        SUCCEEDED(item->QueryInterface(DistListItem::kIid, dl.PutVoid()))) {
        o["dl_name"] = Q(dl->DLName());
        QJsonArray members;
        // Members, items and folders of the object model count from 1, hence the loop bounds here
        // and below.
        for (int i = 1; i <= dl->MemberCount(); ++i) {
            ComPtr<Recipient> m = dl->GetMember(i);
            members.append(QJsonObject{{"name", Q(m->Name())},
                                       {"address", Q(m->Address())},
                                       {"id", Q(m->AddressEntry()->ID())}});
        }
        o["members"] = members;
    }
    o["props"] = DumpProps(item);
    return o;
}

// Appends to one flat array, a parent before its subfolders; the tree can be read only from the
// paths. A folder without items is listed too, with an empty array.
void DumpFolder(QJsonArray& out, MAPIFolder* folder, bool recurse) {
    QJsonArray items;
    ComPtr<Items> list = folder->Items();
    for (int i = 1; i <= list->Count(); ++i) items.append(DumpItem(list->Item(i).Get()));
    out.append(QJsonObject{{"path", Q(folder->FolderPath())}, {"items", items}});
    if (!recurse) return;
    ComPtr<Folders> subs = folder->Folders();
    for (int i = 1; i <= subs->Count(); ++i) DumpFolder(out, subs->Item(i).Get(), true);
}

QJsonObject DumpStore(MAPIFolder* top, MAPIFolder* only) {
    QJsonArray folders;
    // With a chosen folder only that folder is dumped, without its subfolders; otherwise the whole
    // store from its top folder down.
    DumpFolder(folders, only ? only : top, only == nullptr);
    return QJsonObject{{"name", Q(top->Name())},
                       {"path", QString::fromStdString(top->StoreFilePath().string())},
                       {"folders", folders}};
}

int Dump(NameSpace* ns, const Options& o) {
    if (!o.flags.count("json")) throw UsageError{"dump prints JSON only: give --json"};
    QJsonArray stores;
    if (auto path = o.Get("folder")) {
        ComPtr<MAPIFolder> folder = ns->FolderFromPath(*path);
        // Climbs until a folder has no parent. That top folder supplies the name and file path of
        // the store, even though only the chosen folder is dumped.
        ComPtr<MAPIFolder> top = folder;
        while (ComPtr<MAPIFolder> up = top->Parent()) top = up;
        stores.append(DumpStore(top.Get(), folder.Get()));
    } else {
        ComPtr<Folders> tops = ns->Folders();
        for (int i = 1; i <= tops->Count(); ++i)
            stores.append(DumpStore(tops->Item(i).Get(), nullptr));
    }
    // Compact form puts the whole document on one line; line breaks inside texts are escaped.
    QByteArray text = QJsonDocument(QJsonObject{{"stores", stores}}).toJson(QJsonDocument::Compact);
    std::printf("%s\n", text.constData());
    return kExitOk;
}

}  // namespace

bool IsSubCommand(const std::string& name) {
    return name == "add-contact" || name == "add-list" || name == "add-item" || name == "dump";
}

// The caller makes sure that args is not empty and that IsSubCommand accepts args[0]: at(0) throws
// outside the try block, and a name not compared below is run as dump.
int RunSubCommand(const std::vector<std::string>& args, const std::string& profile) {
    const std::string& cmd = args.at(0);
    try {
        Options o;
        if (cmd == "add-contact")
            o = Parse(args, {"name", "mobile", "folder"}, {}, {});
        else if (cmd == "add-list")
            o = Parse(args, {"name", "folder"}, {"member"}, {});
        else if (cmd == "add-item")
            o = Parse(args, {"folder", "message-class", "to", "subject", "body", "bcc"}, {},
                      {"unread"});
        else
            o = Parse(args, {"folder"}, {}, {"json"});
        // The results are dropped; the calls are here for their exception, so that a missing
        // option is reported before the profile is opened.
        if (cmd == "add-contact") o.Need("name"), o.Need("mobile");
        if (cmd == "add-list") o.Need("name");
        if (cmd == "add-item") o.Need("folder");
        if (cmd == "dump" && !o.flags.count("json"))
            throw UsageError{"dump prints JSON only: give --json"};

        ComPtr<Application> app = OpenApplication(profile);
        ComPtr<NameSpace> ns = app->GetNamespace(u"MAPI");
        int code = cmd == "add-contact" ? AddContact(ns.Get(), o)
                   : cmd == "add-list"  ? AddList(ns.Get(), o)
                   : cmd == "add-item"  ? AddItem(ns.Get(), o)
                                        : Dump(ns.Get(), o);
        app->Quit();
        return code;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "mailhost %s: %s (see mailhost --help)\n", cmd.c_str(),
                     e.text.c_str());
        return kExitUsage;
    } catch (const ComError& e) {
        std::fprintf(stderr, "mailhost %s: %s\n", cmd.c_str(), e.what());
        return kExitFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mailhost %s: %s\n", cmd.c_str(), e.what());
        return kExitFailed;
    }
}

}  // namespace mailhost
