/*
 * Sets up, fills and reads back the phone's store file from outside a messaging session, working
 * on the object tree through StoreDb. The tree is one of parent links: a store holds its top
 * folder, that holds the five standard folders, folders hold messages, and messages hold their
 * recipients. Creation writes each standard folder's entry id into a property of the store, and
 * delivery finds its target through that property, so a store must be created before anything can
 * be delivered. Each call that reads or writes the file opens it anew and holds the connection's
 * mutex while it works; writers do all their work in one transaction, and the dump reads in one.
 */
#include "StoreAdmin.h"

#include <algorithm>
#include <functional>

#include "StoreDb.h"

namespace plx::mapi {

using detail::ObjectInfo;
using detail::Stmt;
using detail::StoreDb;
using detail::StoredProp;

namespace {

using Guard = std::lock_guard<std::mutex>;

// The order here is the order in which CreateStandardStore makes the folders. Children sorts by
// id, so it decides their order in a dump too.
constexpr StandardFolder kStandardFolders[kStandardFolderCount] = {
    StandardFolder::Inbox, StandardFolder::Outbox, StandardFolder::SentItems,
    StandardFolder::DeletedItems, StandardFolder::Drafts};

// The store's top folder is never shown to the phone's user.
constexpr char16_t kTopFolderName[] = u"Root";

// A missing file is refused here only for reading; for writing the matter is left to
// StoreDb::Open. The error_code overloads do not throw, so a path that cannot be examined is
// answered as not found.
HRESULT OpenFile(const std::filesystem::path& deviceFolder, bool readOnly,
                 std::shared_ptr<StoreDb>& db) {
    std::error_code ec;
    if (!std::filesystem::is_directory(deviceFolder, ec)) return MAPI_E_NOT_FOUND;
    const auto file = StoreFilePath(deviceFolder);
    if (readOnly && !std::filesystem::exists(file, ec)) return MAPI_E_NOT_FOUND;
    return StoreDb::Open(file, readOnly, db);
}

// Makes three separate writes, so call it inside a transaction: otherwise a failure after the
// first would leave a folder without its name or type. For a store's top folder, parent is the
// store's own id.
HRESULT NewFolder(StoreDb& db, std::int64_t store, std::int64_t parent, const std::u16string& name,
                  std::int64_t& id) {
    HRESULT hr = db.CreateObject(MAPI_FOLDER, store, parent, id);
    if (SUCCEEDED(hr)) hr = db.WriteProp(id, PropValue::Text(PR_DISPLAY_NAME_W, name));
    if (SUCCEEDED(hr)) hr = db.WriteProp(id, PropValue::Long(PR_FOLDER_TYPE, FOLDER_GENERIC));
    return hr;
}

// Matches by property id alone, whatever type is stored, so callers must check the type before
// they read a value. The pointer is good only until props is changed or refilled.
const StoredProp* Find(const std::vector<StoredProp>& props, ULONG tag) {
    for (const auto& p : props)
        if (p.pid == PROP_ID(tag)) return &p;
    return nullptr;
}

// A missing property and one stored with another type both give an empty string.
std::u16string TextOf(const std::vector<StoredProp>& props, ULONG tag) {
    const StoredProp* p = Find(props, tag);
    return p && p->type == PT_UNICODE ? p->s : std::u16string();
}

// The stored type must equal the tag's. For PR_MESSAGE_DELIVERY_TIME (0x0E060040) that means id
// 0x0E06 with type 0x0040; anything else counts as missing.
std::optional<std::int64_t> IntOf(const std::vector<StoredProp>& props, ULONG tag) {
    const StoredProp* p = Find(props, tag);
    if (!p || p->type != PROP_TYPE(tag)) return std::nullopt;
    return p->i;
}

// Direct children of one kind only, by ascending id. When a step fails, ids keeps the rows read so
// far, so use it only on success.
HRESULT Children(StoreDb& db, std::int64_t parent, ULONG kind, std::vector<std::int64_t>& ids) {
    ids.clear();
    Stmt q = db.Prepare("SELECT id FROM objects WHERE parent=? AND kind=? ORDER BY id");
    if (!q) return MAPI_E_CALL_FAILED;
    q.Bind(1, parent).Bind(2, kind);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) ids.push_back(q.Int(0));
    return rc == SQLITE_DONE ? S_OK : db.HrOf(rc);
}

// An empty name takes the store with the lowest id; when several stores share the given name, the
// lowest id wins as well.
HRESULT FindStore(StoreDb& db, const std::u16string& name, std::int64_t& store) {
    Stmt q = db.Prepare(
        name.empty() ? "SELECT id FROM objects WHERE kind=? AND parent IS NULL ORDER BY id LIMIT 1"
                     : "SELECT o.id FROM objects o JOIN props p ON p.obj=o.id AND p.pid=? "
                       "WHERE o.kind=? AND o.parent IS NULL AND p.value=? ORDER BY o.id LIMIT 1");
    if (!q) return MAPI_E_CALL_FAILED;
    if (name.empty()) {
        q.Bind(1, MAPI_STORE);
    } else {
        // Parameters are numbered as they stand in the text, and the join comes before the WHERE,
        // so here the property id is 1 and the kind is 2, while the query without a name has the
        // kind as 1.
        q.Bind(1, PROP_ID(PR_DISPLAY_NAME_W)).Bind(2, MAPI_STORE);
        // The length is in bytes, two for each UTF-16 unit: a five-letter name passes 10.
        sqlite3_bind_text16(q.get(), 3, name.data(), static_cast<int>(name.size() * 2),
                            SQLITE_TRANSIENT);
    }
    int rc = q.Step();
    if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
    if (rc != SQLITE_ROW) return db.HrOf(rc);
    store = q.Int(0);
    return S_OK;
}

// Empty text is not stored at all, so a reader of the object finds the property missing rather
// than empty.
void WriteOptionalText(std::vector<PropValue>& out, ULONG tag, const std::u16string& text) {
    if (!text.empty()) out.push_back(PropValue::Text(tag, text));
}

}  // namespace

const char16_t* StandardFolderName(StandardFolder folder) {
    switch (folder) {
        case StandardFolder::Inbox:
            return u"Inbox";
        case StandardFolder::Outbox:
            return u"Outbox";
        case StandardFolder::SentItems:
            return u"Sent Items";
        case StandardFolder::DeletedItems:
            return u"Deleted Items";
        case StandardFolder::Drafts:
            return u"Drafts";
    }
    // Reached only by a value outside the enumeration, cast from a number.
    return u"";
}

// The store property that holds the folder's entry id. CreateStandardStore writes under this tag
// and DeliverMessages looks it up again, so changing a tag would cut delivery off from that folder
// in store files already made.
ULONG StandardFolderTag(StandardFolder folder) {
    switch (folder) {
        case StandardFolder::Inbox:
            return PR_CE_IPM_INBOX_ENTRYID;
        case StandardFolder::Outbox:
            return PR_IPM_OUTBOX_ENTRYID;
        case StandardFolder::SentItems:
            return PR_IPM_SENTMAIL_ENTRYID;
        case StandardFolder::DeletedItems:
            return PR_IPM_WASTEBASKET_ENTRYID;
        case StandardFolder::Drafts:
            return PR_CE_IPM_DRAFTS_ENTRYID;
    }
    return 0;
}

// Nothing here looks for an existing store of the same name first. storeEntryId may be null, and
// is written only on success.
HRESULT CreateStandardStore(const std::filesystem::path& deviceFolder,
                            const std::u16string& storeName, EntryId* storeEntryId) {
    if (HRESULT f = detail::TakeFault("CreateStandardStore")) return f;
    std::shared_ptr<StoreDb> db;
    HRESULT hr = OpenFile(deviceFolder, false, db);
    if (FAILED(hr)) return hr;
    // Held to the end of the call, over the transaction and the entry id made after it. It is a
    // std::mutex, so nothing called from here may lock it again on this thread.
    Guard lock(db->Mutex());
    std::int64_t store = 0;
    hr = sql::InTransaction(*db, [&]() -> HRESULT {
        HRESULT r = db->CreateObject(MAPI_STORE, 0, 0, store);
        if (FAILED(r)) return r;
        r = db->WriteProp(store, PropValue::Text(PR_DISPLAY_NAME_W, storeName));
        std::int64_t top = 0;
        // The top folder's parent is the store itself, which is why DumpStore can start its walk
        // from the store's id.
        if (SUCCEEDED(r)) r = NewFolder(*db, store, store, kTopFolderName, top);
        if (SUCCEEDED(r))
            r = db->WriteProp(store, PropValue::Binary(PR_IPM_SUBTREE_ENTRYID,
                                                       db->MakeEntryId(MAPI_FOLDER, top)));
        // Once r has failed, the remaining rounds do nothing and the first error is what the
        // transaction gets.
        for (StandardFolder f : kStandardFolders) {
            std::int64_t id = 0;
            if (SUCCEEDED(r)) r = NewFolder(*db, store, top, StandardFolderName(f), id);
            if (SUCCEEDED(r))
                r = db->WriteProp(store, PropValue::Binary(StandardFolderTag(f),
                                                           db->MakeEntryId(MAPI_FOLDER, id)));
        }
        return r;
    });
    if (SUCCEEDED(hr) && storeEntryId) *storeEntryId = db->MakeEntryId(MAPI_STORE, store);
    return hr;
}

// Pairs each message with the same folder and hands over to the other overload, which also takes
// the fault, so it is taken once.
HRESULT DeliverMessages(const std::filesystem::path& deviceFolder, StandardFolder folder,
                        const std::vector<NewMessage>& messages, const std::u16string& storeName,
                        std::vector<EntryId>* created) {
    std::vector<std::pair<StandardFolder, NewMessage>> placed;
    placed.reserve(messages.size());
    for (const NewMessage& m : messages) placed.emplace_back(folder, m);
    return DeliverMessages(deviceFolder, placed, storeName, created);
}

// All messages are delivered or none: any failure leaves the transaction with an error, and
// created is not touched. On success created holds one entry id per message, in the order given.
// An empty list still needs the store to exist.
HRESULT DeliverMessages(const std::filesystem::path& deviceFolder,
                        const std::vector<std::pair<StandardFolder, NewMessage>>& messages,
                        const std::u16string& storeName, std::vector<EntryId>* created) {
    if (HRESULT f = detail::TakeFault("DeliverMessages")) return f;
    std::shared_ptr<StoreDb> db;
    HRESULT hr = OpenFile(deviceFolder, false, db);
    if (FAILED(hr)) return hr;
    Guard lock(db->Mutex());
    std::vector<EntryId> ids;
    hr = sql::InTransaction(*db, [&]() -> HRESULT {
        std::int64_t store = 0;
        HRESULT r = FindStore(*db, storeName, store);
        if (FAILED(r)) return r;
        // Read once for the whole batch, since delivering a message does not change the store's
        // own properties.
        std::vector<StoredProp> storeProps;
        r = db->ReadStored(store, storeProps);
        if (FAILED(r)) return r;
        for (const auto& [folder, m] : messages) {
            // The folder is found by the entry id kept in the store and not by its display name,
            // so a renamed folder still receives its messages.
            const StoredProp* folderId = Find(storeProps, StandardFolderTag(folder));
            if (!folderId || folderId->type != PT_BINARY) return MAPI_E_NOT_FOUND;
            ObjectInfo target;
            r = db->Resolve(folderId->b, target);
            if (FAILED(r)) return r;
            if (target.kind != MAPI_FOLDER) return MAPI_E_NOT_FOUND;
            ObjectInfo msg;
            r = db->CreateObject(MAPI_MESSAGE, target.store, target.id, msg.id);
            // CreateObject gives back only the id; the rest of msg is read from the database
            // because AddEvent below takes the whole object.
            if (SUCCEEDED(r)) r = db->GetObject(msg.id, msg);
            if (FAILED(r)) return r;
            std::vector<PropValue> props;
            props.push_back(PropValue::Text(PR_MESSAGE_CLASS_W, m.messageClass));
            props.push_back(PropValue::Text(PR_SUBJECT_W, m.subject));
            props.push_back(PropValue::Long(PR_MESSAGE_FLAGS, m.flags));
            WriteOptionalText(props, PR_SENDER_EMAIL_ADDRESS_W, m.sender);
            WriteOptionalText(props, PR_SENDER_NAME_W, m.senderName);
            WriteOptionalText(props, PR_BODY_W, m.body);
            // An absent time is left out rather than written as 0, which would be a real date in
            // 1601.
            if (m.deliveryTime)
                props.push_back(PropValue::Time(PR_MESSAGE_DELIVERY_TIME, *m.deliveryTime));
            if (m.modificationTime)
                props.push_back(PropValue::Time(PR_LAST_MODIFICATION_TIME, *m.modificationTime));
            for (const auto& p : props) {
                r = db->WriteProp(msg.id, p);
                if (FAILED(r)) return r;
            }
            // Row ids start again at 0 for each message: three recipients get 0, 1 and 2.
            std::int32_t rowId = 0;
            for (const auto& rcpt : m.recipients) {
                std::int64_t id = 0;
                // A recipient is an object whose parent is the message, which is how DumpStore
                // finds it. A failure here is not returned at once: it stops the write loop below
                // from starting and is returned after it.
                r = db->CreateObject(MAPI_MAILUSER, target.store, msg.id, id);
                std::vector<PropValue> rp{
                    PropValue::Long(PR_ROWID, rowId++),
                    PropValue::Text(PR_EMAIL_ADDRESS_W, rcpt.address),
                    PropValue::Text(PR_ADDRTYPE_W, rcpt.addrType),
                    PropValue::Long(PR_RECIPIENT_TYPE, static_cast<std::int32_t>(rcpt.type))};
                WriteOptionalText(rp, PR_DISPLAY_NAME_W, rcpt.name);
                for (std::size_t i = 0; SUCCEEDED(r) && i < rp.size(); ++i)
                    r = db->WriteProp(id, rp[i]);
                if (FAILED(r)) return r;
            }
            // Added last and in the same transaction, so the event cannot become visible before
            // the message's properties and recipients.
            r = db->AddEvent(fnevObjectCreated, msg);
            if (FAILED(r)) return r;
            ids.push_back(db->MakeEntryId(MAPI_MESSAGE, msg.id));
        }
        return S_OK;
    });
    if (SUCCEEDED(hr) && created) *created = std::move(ids);
    return hr;
}

// The text goes into the subject and no body is stored. The time is converted before the store is
// opened, so a bad one gives MAPI_E_INVALID_PARAMETER whatever the state of the folder.
HRESULT ReceiveSms(const std::filesystem::path& deviceFolder, const std::u16string& from,
                   const std::u16string& text, const plx::SystemTime& localTime, EntryId* created) {
    plx::SystemTime utc;
    std::int64_t ft = 0;
    if (!plx::LocalToUtc(localTime, utc) || !SystemTimeToFileTime(utc, ft))
        return MAPI_E_INVALID_PARAMETER;
    NewMessage m;
    m.sender = from;
    m.subject = text;
    m.deliveryTime = ft;
    m.modificationTime = ft;
    std::vector<EntryId> ids;
    // The empty store name picks the store with the lowest id.
    HRESULT hr = DeliverMessages(deviceFolder, StandardFolder::Inbox, {m}, {}, &ids);
    if (SUCCEEDED(hr) && created && !ids.empty()) *created = ids.front();
    return hr;
}

// A fault set for tests returns before dump is touched; every later failure leaves it empty, never
// half filled.
HRESULT DumpStore(const std::filesystem::path& deviceFolder, StoreDump& dump) {
    if (HRESULT f = detail::TakeFault("DumpStore")) return f;
    dump = StoreDump{};
    std::shared_ptr<StoreDb> db;
    HRESULT hr = OpenFile(deviceFolder, true, db);
    if (FAILED(hr)) return hr;
    Guard lock(db->Mutex());
    // One read transaction, so the dump is one moment of the file.
    hr = db->Exec("BEGIN");
    if (FAILED(hr)) return hr;
    // A lambda, so that each early return inside it still reaches the COMMIT below and the read
    // transaction is not left open.
    auto body = [&]() -> HRESULT {
        Stmt q = db->Prepare("SELECT id FROM objects WHERE kind=? AND parent IS NULL ORDER BY id");
        if (!q) return MAPI_E_CALL_FAILED;
        q.Bind(1, MAPI_STORE);
        std::vector<std::int64_t> stores;
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) stores.push_back(q.Int(0));
        if (rc != SQLITE_DONE) return db->HrOf(rc);

        // Buffers shared by all the steps below. ReadStored refills props, so whatever is needed
        // from it must be copied out before the next read or the recursive call.
        std::vector<StoredProp> props;
        std::vector<std::int64_t> ids;
        // Lists each folder before its own subfolders. parent is the object whose children are
        // read, parentFolder the folder to report: at the top they are the store's id and 0, so
        // the top folder gets an empty parentEntryId, while Inbox gets the top folder's. It is a
        // std::function so that it can call itself; folders is local because each level goes on
        // with its own list after the recursion.
        std::function<HRESULT(std::int64_t, std::int64_t, std::int64_t)> walk =
            [&](std::int64_t store, std::int64_t parent, std::int64_t parentFolder) -> HRESULT {
            std::vector<std::int64_t> folders;
            HRESULT r = Children(*db, parent, MAPI_FOLDER, folders);
            for (std::size_t i = 0; SUCCEEDED(r) && i < folders.size(); ++i) {
                r = db->ReadStored(folders[i], props);
                if (FAILED(r)) break;
                DumpedFolder f;
                f.entryId = db->MakeEntryId(MAPI_FOLDER, folders[i]);
                if (parentFolder) f.parentEntryId = db->MakeEntryId(MAPI_FOLDER, parentFolder);
                f.storeEntryId = db->MakeEntryId(MAPI_STORE, store);
                f.name = TextOf(props, PR_DISPLAY_NAME_W);
                dump.folders.push_back(std::move(f));
                r = walk(store, folders[i], folders[i]);
            }
            return r;
        };
        for (std::int64_t store : stores) {
            HRESULT r = db->ReadStored(store, props);
            if (FAILED(r)) return r;
            dump.stores.push_back(
                DumpedStore{db->MakeEntryId(MAPI_STORE, store), TextOf(props, PR_DISPLAY_NAME_W)});
            r = walk(store, store, 0);
            if (FAILED(r)) return r;
        }

        // Messages come out grouped by folder, in the order of dump.folders.
        for (const auto& folder : dump.folders) {
            ULONG kind = 0;
            std::int64_t folderId = 0;
            // Turns the entry id made in the walk back into the row id that Children needs.
            db->ParseEntryId(folder.entryId, kind, folderId);
            HRESULT r = Children(*db, folderId, MAPI_MESSAGE, ids);
            if (FAILED(r)) return r;
            std::vector<DumpedMessage> messages;
            for (std::int64_t id : ids) {
                r = db->ReadStored(id, props);
                if (FAILED(r)) return r;
                DumpedMessage m;
                m.entryId = db->MakeEntryId(MAPI_MESSAGE, id);
                m.folderEntryId = folder.entryId;
                m.folderName = folder.name;
                m.messageClass = TextOf(props, PR_MESSAGE_CLASS_W);
                m.subject = TextOf(props, PR_SUBJECT_W);
                m.body = TextOf(props, PR_BODY_W);
                m.sender = TextOf(props, PR_SENDER_EMAIL_ADDRESS_W);
                m.senderName = TextOf(props, PR_SENDER_NAME_W);
                m.deliveryTime = IntOf(props, PR_MESSAGE_DELIVERY_TIME);
                m.modificationTime = IntOf(props, PR_LAST_MODIFICATION_TIME);
                // Missing flags read as 0, unlike the times above, which stay empty when missing.
                m.flags = static_cast<std::int32_t>(IntOf(props, PR_MESSAGE_FLAGS).value_or(0));
                std::vector<std::int64_t> recipients;
                r = Children(*db, id, MAPI_MAILUSER, recipients);
                if (FAILED(r)) return r;
                for (std::int64_t rid : recipients) {
                    r = db->ReadStored(rid, props);
                    if (FAILED(r)) return r;
                    Recipient rcpt;
                    rcpt.name = TextOf(props, PR_DISPLAY_NAME_W);
                    rcpt.address = TextOf(props, PR_EMAIL_ADDRESS_W);
                    rcpt.addrType = TextOf(props, PR_ADDRTYPE_W);
                    // 0 marks a recipient without a stored type; it is none of MAPI_TO, MAPI_CC
                    // and MAPI_BCC.
                    rcpt.type = static_cast<ULONG>(IntOf(props, PR_RECIPIENT_TYPE).value_or(0));
                    m.recipients.push_back(std::move(rcpt));
                }
                messages.push_back(std::move(m));
            }
            // Oldest first; messages without a delivery time first, then by creation.
            std::stable_sort(messages.begin(), messages.end(),
                             [](const DumpedMessage& a, const DumpedMessage& b) {
                                 return a.deliveryTime.value_or(INT64_MIN) <
                                        b.deliveryTime.value_or(INT64_MIN);
                             });
            for (auto& m : messages) dump.messages.push_back(std::move(m));
        }
        return S_OK;
    };
    hr = body();
    // Only ends the read transaction; the dump has written nothing, so the result reported is that
    // of the body.
    db->Exec("COMMIT");
    if (FAILED(hr)) dump = StoreDump{};
    return hr;
}

// Opens for reading, so a missing file gives MAPI_E_NOT_FOUND instead of a count of 0.
HRESULT CountUnsavedMessages(const std::filesystem::path& deviceFolder, std::int64_t& count) {
    std::shared_ptr<StoreDb> db;
    HRESULT hr = OpenFile(deviceFolder, true, db);
    if (FAILED(hr)) return hr;
    Guard lock(db->Mutex());
    return db->CountPendingMessages(count);
}

// Two upper-case digits per byte, high half first: 0x3F becomes "3F". An empty id gives an empty
// string.
std::string EntryIdToHex(const EntryId& id) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(id.size() * 2);
    for (std::uint8_t b : id) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// Reverses EntryIdToHex and also takes lower-case digits. An odd length or more than 64 digits (32
// bytes) is refused before anything is parsed, and id is changed only on success. An empty string
// succeeds with an empty id, so a caller that needs an object must check for that.
bool EntryIdFromHex(const std::string& hex, EntryId& id) {
    if (hex.size() % 2 || hex.size() / 2 > kMaxEntryIdBytes) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    EntryId out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // For "3F" hi is 3 and lo is 15, giving 48 | 15 = 63.
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    id = std::move(out);
    return true;
}

}  // namespace plx::mapi
