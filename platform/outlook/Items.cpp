// Items: one object per item over its stored properties and the changes
// pending until Save, answering the class interfaces and the MAPI message.
#include "Items.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "WideText.h"

namespace plx::outlook::detail {

namespace {

// CheckAlive, Find and Move raise this for an item that is gone. GetProps, SetProps and
// DeleteProps return the same code as an HRESULT, so they test m_deleted themselves instead of
// calling CheckAlive.
[[noreturn]] void Deleted() {
    throw ComError(MAPI_E_OBJECT_DELETED, u"The item was deleted.");
}

// Known properties keep their type.
ULONG KnownType(ULONG pid) {
    // A property listed here can be stored under its own type only: CheckValue refuses
    // PR_SUBJECT_W's id with PT_LONG. A new property with a typed getter belongs here too, because
    // Text, Date and Long treat a value of another type as absent.
    static const ULONG tags[] = {PR_MESSAGE_CLASS_W,
                                 PR_SUBJECT_W,
                                 PR_CLIENT_SUBMIT_TIME,
                                 PR_EXPIRY_TIME,
                                 PR_SENT_REPRESENTING_NAME_W,
                                 PR_SENDER_NAME_W,
                                 PR_DISPLAY_BCC_W,
                                 PR_DISPLAY_CC_W,
                                 PR_MESSAGE_DELIVERY_TIME,
                                 PR_MESSAGE_FLAGS,
                                 PR_BODY_W,
                                 PR_DISPLAY_NAME_W,
                                 PR_CREATION_TIME,
                                 PR_LAST_MODIFICATION_TIME,
                                 PR_GIVEN_NAME_W,
                                 PR_BUSINESS_TELEPHONE_NUMBER_W,
                                 PR_HOME_TELEPHONE_NUMBER_W,
                                 PR_SURNAME_W,
                                 PR_COMPANY_NAME_W,
                                 PR_TITLE_W,
                                 PR_DEPARTMENT_NAME_W,
                                 PR_MOBILE_TELEPHONE_NUMBER_W,
                                 PR_BUSINESS_FAX_NUMBER_W,
                                 PR_NICKNAME_W,
                                 PR_PLX_TO_W,
                                 PR_PLX_EMAIL1_W,
                                 PR_PLX_DL_MEMBERS,
                                 PR_PLX_START,
                                 PR_PLX_DURATION,
                                 PR_PLX_DUE_DATE,
                                 PR_PLX_LOCATION_W,
                                 PR_PLX_SENT_ON};
    // The search goes by id alone, so a caller's tag with the wrong type still finds its entry and
    // the mismatch can be reported.
    for (ULONG t : tags)
        if (PROP_ID(t) == pid) return PROP_TYPE(t);
    // Zero means the id is not listed; CheckValue then accepts it with any storable type.
    return 0;
}

// GetProps builds these two on request, the entry id from the row and the display text from
// PR_PLX_TO_W, so a stored copy would never be read. Only ids are compared: asking with another
// type does not get round the rule.
bool IsComputed(ULONG tag) {
    return PROP_ID(tag) == PROP_ID(PR_ENTRYID) || PROP_ID(tag) == PROP_ID(PR_DISPLAY_TO_W);
}

// The types that ViewOfValue can carry over. Anything else, such as PT_STRING8 or PT_ERROR, is
// refused by CheckValue, so stored text is always UTF-16.
bool StorableType(ULONG type) {
    switch (type) {
        case PT_LONG:
        case PT_DOUBLE:
        case PT_BOOLEAN:
        case PT_I8:
        case PT_UNICODE:
        case PT_SYSTIME:
        case PT_BINARY:
            return true;
        default:
            return false;
    }
}

// Takes an item class (olContact), not a creation type (olContactItem); the two are numbered
// separately, and ClassOfItemType converts. Mail and any class without a case of its own get
// IPM.Note.
std::u16string DefaultMessageClass(std::int32_t cls) {
    switch (cls) {
        case olContact:
            return u"IPM.Contact";
        case olDistributionList:
            return u"IPM.DistList";
        case olAppointment:
            return u"IPM.Appointment";
        case olJournal:
            return u"IPM.Activity";
        case olNote:
            return u"IPM.StickyNote";
        case olPost:
            return u"IPM.Post";
        case olTask:
            return u"IPM.Task";
        default:
            return u"IPM.Note";
    }
}

// Members of a list: count, then name, address and entry id of each, as
// 32-bit little-endian lengths followed by UTF-16LE units.
void PutText(std::vector<std::uint8_t>& out, std::u16string_view s) {
    // The length counts UTF-16 units, not bytes, and there is no terminator: "Al" becomes 02 00 00
    // 00 41 00 6C 00. TakeText must stay the exact reverse, since stored lists are read back with
    // it.
    std::uint32_t n = std::uint32_t(s.size());
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(n >> (8 * i)));
    AppendUtf16Le(s, out);
}

// Reads at `at` and moves it on only on success. Were `at` past the end, the unsigned subtraction
// would wrap to a huge number; the second test catches that case.
bool TakeU32(const std::vector<std::uint8_t>& b, std::size_t& at, std::uint32_t& v) {
    if (b.size() - at < 4 || at > b.size()) return false;
    // Built byte by byte, so the result depends neither on the machine's byte order nor on the
    // alignment of the data.
    v = std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
        std::uint32_t(b[at + 3]) << 24;
    at += 4;
    return true;
}

// The bytes left are halved rather than n doubled, so a huge damaged length cannot overflow the
// test. With n = 3 and 5 bytes left, 5 / 2 = 2 is less than 3 and the read fails.
bool TakeText(const std::vector<std::uint8_t>& b, std::size_t& at, std::u16string& s) {
    std::uint32_t n;
    if (!TakeU32(b, at, n) || (b.size() - at) / 2 < n) return false;
    s = Utf16LeToWide(b.data() + at, std::size_t(n) * 2);
    at += std::size_t(n) * 2;
    return true;
}

}  // namespace

// Goes from local time to UTC, then to Unix milliseconds, then to FILETIME ticks of 100 ns. Any
// step that fails raises E_INVALIDARG, so SetDate stores nothing for such a date. kNoDate must be
// handled before the call, as SetDate does.
std::int64_t OleLocalToFileTime(OleDate local) {
    SystemTime lt, ut;
    std::int64_t ms = 0;
    if (!OleDateToSystemTime(local, lt) || !LocalToUtc(lt, ut) || !SystemTimeToUnixMs(ut, ms))
        throw ComError(E_INVALIDARG, u"The date is out of range.");
    return UnixMsToFileTime(ms);
}

// The way back from OleLocalToFileTime, but a time that cannot be shown as a local date gives
// kNoDate instead of raising, so reading a date property does not fail because of its value.
OleDate FileTimeToOleLocal(std::int64_t ticks) {
    SystemTime ut = UnixMsToSystemTime(FileTimeToUnixMs(ticks)), lt;
    OleDate d = kNoDate;
    if (!UtcToLocal(ut, lt) || !SystemTimeToOleDate(lt, d)) return kNoDate;
    return d;
}

// Trims each name and drops empty ones: " Ann ; ;Bob" becomes "Ann;Bob". GetProps uses it to
// answer PR_DISPLAY_TO_W.
std::u16string DisplayToText(std::u16string_view to) {
    std::vector<std::u16string> out;
    for (const std::u16string& part : Split(to, u";")) {
        std::u16string t = Trim(part);
        if (!t.empty()) out.push_back(t);
    }
    return Join(out, u";");
}

std::vector<DistMember> DecodeMembers(const std::vector<std::uint8_t>& b) {
    std::vector<DistMember> r;
    // An empty value counts as a list without members. EncodeMembers itself writes four zero bytes
    // for an empty list, which also decodes to none.
    if (b.empty()) return r;
    std::size_t at = 0;
    std::uint32_t count;
    // Each member takes at least 12 bytes, its three lengths, so a count above size / 12 must be
    // damage. A value of 28 bytes can pass with a count of 2 at most. The test stops a wild count
    // before the loop starts.
    bool ok = TakeU32(b, at, count) && count <= b.size() / 12;
    for (std::uint32_t i = 0; ok && i < count; ++i) {
        DistMember m;
        ok = TakeText(b, at, m.name) && TakeText(b, at, m.address) && TakeText(b, at, m.id);
        r.push_back(std::move(m));
    }
    // Bytes left over after the last member count as damage as well. Members read before the fault
    // are not returned, so a caller cannot write back a shortened list by mistake.
    if (!ok || at != b.size())
        throw ComError(MAPI_E_CORRUPT_DATA, u"The members of the distribution list are damaged.");
    return r;
}

// Must write what DecodeMembers reads: the count, then name, address and id of each member in that
// order. Changing the order or adding a field would make lists already stored unreadable.
std::vector<std::uint8_t> EncodeMembers(const std::vector<DistMember>& members) {
    std::vector<std::uint8_t> out;
    std::uint32_t n = std::uint32_t(members.size());
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(n >> (8 * i)));
    for (const DistMember& m : members) {
        PutText(out, m.name);
        PutText(out, m.address);
        PutText(out, m.id);
    }
    return out;
}

// Maps the type a caller creates with to the class kept with the item, the one ItemImpl and
// DefaultMessageClass work with. An unknown type raises here, before AddItems encodes anything.
std::int32_t ClassOfItemType(std::int32_t type) {
    switch (type) {
        case olMailItem:
            return olMail;
        case olAppointmentItem:
            return olAppointment;
        case olContactItem:
            return olContact;
        case olTaskItem:
            return olTask;
        case olJournalItem:
            return olJournal;
        case olNoteItem:
            return olNote;
        case olPostItem:
            return olPost;
        case olDistributionListItem:
            return olDistributionList;
        default:
            throw ComError(E_INVALIDARG, u"Unknown item type " + IntToWide(type) + u".");
    }
}

namespace {

// Why the store cannot keep v (S_OK when it can).
HRESULT CheckValue(const SPropValue& v, std::u16string& why) {
    // Shared by PropOfValue and AddItems, so single and bulk writes follow the same rules. The
    // computed test comes first, so that PR_ENTRYID is refused as computed even when its type is
    // wrong too.
    ULONG type = PROP_TYPE(v.ulPropTag), pid = PROP_ID(v.ulPropTag);
    if (IsComputed(v.ulPropTag)) {
        why = u"The property is computed and cannot be set.";
        return MAPI_E_COMPUTED;
    }
    ULONG known = KnownType(pid);
    if (!StorableType(type) || (known && known != type)) {
        why = u"The property value has the wrong type.";
        return MAPI_E_INVALID_TYPE;
    }
    // A length without a pointer would be read through null in ViewOfValue. This case leaves `why`
    // empty, and SetProps then returns the bare code. A null pointer with length 0 is accepted as
    // an empty value.
    if (type == PT_BINARY && v.Value.bin.cb && !v.Value.bin.lpb) return E_INVALIDARG;
    return S_OK;
}

// A checked value as the store encodes it.
PropView ViewOfValue(const SPropValue& v) {
    // Expects a value that CheckValue has passed, since it tests neither the type nor the binary
    // pointer again. Null text leaves p.s empty. Whole numbers, booleans and times all travel in
    // p.i, times as ticks.
    PropView p;
    p.tag = v.ulPropTag;
    switch (PROP_TYPE(v.ulPropTag)) {
        case PT_UNICODE:
            if (v.Value.lpszW) p.s = v.Value.lpszW;
            break;
        case PT_BINARY:
            if (v.Value.bin.cb) p.b = {v.Value.bin.lpb, v.Value.bin.cb};
            break;
        case PT_SYSTIME:
            p.i = FileTimeTicks(v.Value.ft);
            break;
        case PT_DOUBLE:
            p.d = v.Value.dbl;
            break;
        case PT_BOOLEAN:
            p.i = v.Value.b ? 1 : 0;
            break;
        case PT_I8:
            p.i = v.Value.li;
            break;
        default:
            p.i = v.Value.l;
    }
    return p;
}

}  // namespace

// Checks first and fills p only on success. The text and bytes are copied into p, so the caller's
// SPropValue may go away afterwards.
HRESULT PropOfValue(const SPropValue& v, Prop& p, std::u16string& why) {
    if (HRESULT hr = CheckValue(v, why); FAILED(hr)) return hr;
    const PropView view = ViewOfValue(v);
    p = Prop{};
    p.tag = view.tag;
    p.i = view.i;
    p.d = view.d;
    p.s = view.s;
    p.b.assign(view.b.begin(), view.b.end());
    return S_OK;
}

// ---- ItemImpl ----

ItemImpl::ItemImpl(std::shared_ptr<Session> session, std::shared_ptr<MailStore> store,
                   std::int64_t folder, std::int32_t cls)
    : m_session(std::move(session)), m_store(std::move(store)), m_folder(folder), m_cls(cls) {
    // A new item has no row and m_id stays 0 until the first WriteTo, so it is not yet in the
    // session's live map. Its message class is a pending change, which makes Saved false and is
    // written with the first Save.
    m_events = m_points.Add(ItemEvents::kIid);
    Prop mc;
    mc.tag = PR_MESSAGE_CLASS_W;
    mc.s = DefaultMessageClass(cls);
    m_pending.set[PROP_ID(mc.tag)] = mc;
}

// Wraps a row already loaded from the store. Its properties become m_saved with nothing pending,
// so the item starts as saved.
ItemImpl::ItemImpl(std::shared_ptr<Session> session, std::shared_ptr<MailStore> store, ItemRow row)
    : m_session(std::move(session)),
      m_store(std::move(store)),
      m_id(row.id),
      m_folder(row.folder),
      m_cls(row.cls),
      m_saved(std::move(row.props)) {
    m_events = m_points.Add(ItemEvents::kIid);
    // Registered at once, so that Find gives this object for the same store and id rather than
    // making a second one with its own pending changes.
    m_session->live[{m_store.get(), m_id}] = this;
}

// The live map holds plain pointers; without this step Find could hand out an object that no
// longer exists.
ItemImpl::~ItemImpl() {
    Unregister();
}

// Erases the entry only when it points to this object, so an entry that another object holds under
// the same key stays. An item never saved has no entry.
void ItemImpl::Unregister() {
    if (!m_id) return;
    auto it = m_session->live.find({m_store.get(), m_id});
    if (it != m_session->live.end() && it->second == this) m_session->live.erase(it);
}

// An item that is already open is answered with its live object, so all its users share one set of
// pending changes. Only otherwise is the row loaded, and a missing row raises
// MAPI_E_OBJECT_DELETED.
ComPtr<OutlookItem> ItemImpl::Find(const std::shared_ptr<Session>& session,
                                   const std::shared_ptr<MailStore>& store, std::int64_t id) {
    auto it = session->live.find({store.get(), id});
    if (it != session->live.end()) return ComPtr<OutlookItem>(it->second);
    ItemRow row;
    if (!store->LoadItem(id, row)) Deleted();
    return ComPtr<OutlookItem>(new ItemImpl(session, store, std::move(row)));
}

// One C++ class implements the interfaces of all item classes, so m_cls decides which of them an
// object admits to. Without these tests a contact would also answer as a task.
HRESULT ItemImpl::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    auto refuse = [&] {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    };
    if (iid == MailItem::kIid) {
        // A post answers as MailItem too, since PostItem builds on it. The cast passes through
        // PostItem to reach that base.
        if (m_cls != olMail && m_cls != olPost) return refuse();
        *out = static_cast<MailItem*>(static_cast<PostItem*>(this));
        AddRef();
        return S_OK;
    }
    // IMAPIProp is reached as the base of IMessage, so both interfaces lead to the same MAPI
    // methods.
    if (iid == IMAPIProp::kIid) {
        *out = static_cast<IMAPIProp*>(static_cast<IMessage*>(this));
        AddRef();
        return S_OK;
    }
    // A class interface added to the object needs a line here; otherwise the request falls through
    // to Base and is answered for items of every class.
    if ((iid == PostItem::kIid && m_cls != olPost) ||
        (iid == ContactItem::kIid && m_cls != olContact) ||
        (iid == DistListItem::kIid && m_cls != olDistributionList) ||
        (iid == AppointmentItem::kIid && m_cls != olAppointment) ||
        (iid == JournalItem::kIid && m_cls != olJournal) ||
        (iid == NoteItem::kIid && m_cls != olNote) || (iid == TaskItem::kIid && m_cls != olTask))
        return refuse();
    return Base::QueryInterface(iid, out);
}

HRESULT ItemImpl::FindConnectionPoint(const IID& iid, IConnectionPoint** out) {
    return m_points.FindConnectionPoint(iid, out);
}

void ItemImpl::CheckAlive() const {
    if (m_deleted) Deleted();
}

// The item as the user sees it: a pending value wins, a pending deletion hides the saved value,
// and only then does m_saved count. The pointer leads into these maps, so do not keep it across a
// Put, Remove or Save.
const Prop* ItemImpl::Get(ULONG pid) const {
    auto p = m_pending.set.find(pid);
    if (p != m_pending.set.end()) return &p->second;
    if (m_pending.deleted.count(pid)) return nullptr;
    auto s = m_saved.find(pid);
    return s != m_saved.end() ? &s->second : nullptr;
}

// Keeps a pid from being in both pending.set and pending.deleted, which Get, AllProps and WriteTo
// rely on. Setters need no CheckAlive of their own because they end here or in Remove.
void ItemImpl::Put(Prop p) {
    CheckAlive();
    ULONG pid = PROP_ID(p.tag);
    m_pending.deleted.erase(pid);
    m_pending.set[pid] = std::move(p);
}

void ItemImpl::Remove(ULONG pid) {
    CheckAlive();
    m_pending.set.erase(pid);
    // A deletion is noted only for a property the store has. One that was set but never saved just
    // disappears, and removing an absent one changes nothing, so Saved stays true.
    if (m_saved.count(pid)) m_pending.deleted.insert(pid);
}

// A missing property and one of another type both read as empty text. Date and Long do likewise
// with kNoDate and 0.
std::u16string ItemImpl::Text(ULONG tag) {
    CheckAlive();
    const Prop* p = Get(PROP_ID(tag));
    return p && p->Type() == PT_UNICODE ? p->s : std::u16string();
}

void ItemImpl::SetText(ULONG tag, std::u16string_view value) {
    Prop p;
    p.tag = tag;
    p.s = value;
    Put(std::move(p));
}

OleDate ItemImpl::Date(ULONG tag) {
    CheckAlive();
    const Prop* p = Get(PROP_ID(tag));
    return p && p->Type() == PT_SYSTIME ? FileTimeToOleLocal(p->i) : kNoDate;
}

// kNoDate removes the property instead of storing a special time, so Date reads it back as
// kNoDate.
void ItemImpl::SetDate(ULONG tag, OleDate local) {
    if (local == kNoDate) return Remove(PROP_ID(tag));
    Prop p;
    p.tag = tag;
    p.i = OleLocalToFileTime(local);
    Put(std::move(p));
}

std::int32_t ItemImpl::Long(ULONG tag) {
    CheckAlive();
    const Prop* p = Get(PROP_ID(tag));
    return p && p->Type() == PT_LONG ? std::int32_t(p->i) : 0;
}

void ItemImpl::SetLong(ULONG tag, std::int32_t v) {
    Prop p;
    p.tag = tag;
    p.i = v;
    Put(std::move(p));
}

std::u16string ItemImpl::MessageClass() {
    return Text(PR_MESSAGE_CLASS_W);
}
void ItemImpl::SetMessageClass(std::u16string_view v) {
    SetText(PR_MESSAGE_CLASS_W, v);
}
std::u16string ItemImpl::Subject() {
    return Text(PR_SUBJECT_W);
}
void ItemImpl::SetSubject(std::u16string_view v) {
    SetText(PR_SUBJECT_W, v);
}
std::u16string ItemImpl::Body() {
    return Text(PR_BODY_W);
}
void ItemImpl::SetBody(std::u16string_view v) {
    SetText(PR_BODY_W, v);
}
// Empty until the first save, which AddMember uses to tell that a contact has no id to refer to
// yet.
std::u16string ItemImpl::EntryID() {
    CheckAlive();
    return m_id ? m_store->EntryIdText(2, m_id) : std::u16string();
}
OleDate ItemImpl::CreationTime() {
    return Date(PR_CREATION_TIME);
}
OleDate ItemImpl::LastModificationTime() {
    return Date(PR_LAST_MODIFICATION_TIME);
}
// An item without PR_MESSAGE_FLAGS reads as flags 0 and so counts as unread.
bool ItemImpl::UnRead() {
    return (Long(PR_MESSAGE_FLAGS) & MSGFLAG_READ) == 0;
}
// Only the read bit changes, and the other flags are kept: flags 9 become 8 when the item is
// marked unread, and 9 again when it is marked read.
void ItemImpl::SetUnRead(bool v) {
    std::int32_t f = Long(PR_MESSAGE_FLAGS);
    SetLong(PR_MESSAGE_FLAGS, v ? (f & ~std::int32_t(MSGFLAG_READ)) : (f | MSGFLAG_READ));
}
// True only for an item with a row and no pending change. Setting a property to the value it
// already has still counts as a change.
bool ItemImpl::Saved() {
    return m_id && m_pending.set.empty() && m_pending.deleted.empty();
}

ComPtr<MAPIFolder> ItemImpl::Parent() {
    CheckAlive();
    return MakeFolder(m_session, m_store, m_folder);
}

void ItemImpl::Save() {
    CheckAlive();
    WriteTo(m_store, m_folder);
}

// The single way an object's properties reach a store, used by Save and Move. m_id picks the case:
// 0 makes a new row, anything else updates that row and may move it to `folder`.
void ItemImpl::WriteTo(const std::shared_ptr<MailStore>& store, std::int64_t folder) {
    // Works on a copy. If SaveItem raises, m_pending, m_saved and m_folder are untouched and the
    // save can be tried again.
    ItemChanges changes = m_pending;
    std::int64_t now = UnixMsToFileTime(NowUnixMs());
    auto stamp = [&](ULONG tag, bool always) {
        ULONG pid = PROP_ID(tag);
        if (changes.set.count(pid)) return;  // set by the caller (MAPI): kept
        // The creation time is stamped when the item has none, which includes one whose deletion
        // is pending: Get then returns null, the time is set anew and the deletion is dropped.
        if (!always && Get(pid)) return;
        Prop p;
        p.tag = tag;
        p.i = now;
        changes.set[pid] = p;
        changes.deleted.erase(pid);
    };
    stamp(PR_CREATION_TIME, false);
    stamp(PR_LAST_MODIFICATION_TIME, true);
    std::int64_t id = store->SaveItem(m_id, folder, m_cls, changes);
    if (!m_id) {
        m_id = id;
        // From now on Find returns this object for the new id. The key uses m_store, so `store`
        // must be that same store, as it is in every call here.
        m_session->live[{m_store.get(), m_id}] = this;
    }
    m_folder = folder;
    // The store has accepted the changes; m_saved is brought level with it before the pending set
    // is emptied. Emptying first without this step would make the item show its old values.
    for (ULONG pid : changes.deleted) m_saved.erase(pid);
    for (auto& [pid, p] : changes.set) m_saved[pid] = p;
    m_pending = {};
}

ComPtr<OutlookItem> ItemImpl::Move(MAPIFolder* target) {
    CheckAlive();
    // Gives null for a null target as well as for a folder of some other implementation, so one
    // test covers both.
    auto* folder = dynamic_cast<FolderImpl*>(target);
    if (!folder) throw ComError(E_INVALIDARG, u"Move needs a folder of this session.");
    if (folder->Store() == m_store) {
        // Already there and nothing to write: no transaction, but the item
        // must still exist.
        if (folder->Id() == m_folder && Saved()) {
            if (!m_store->ItemExists(m_id)) Deleted();
            return ComPtr<OutlookItem>(this);
        }
        // Within one store the row keeps its id and this object stays valid. Pending changes are
        // written along with the move.
        WriteTo(m_store, folder->Id());
        return ComPtr<OutlookItem>(this);
    }
    // To another file: the copy is written before the original goes, so a
    // crash between the two leaves a copy too many, never none.
    ComPtr<ItemImpl> copy(new ItemImpl(m_session, folder->Store(), folder->Id(), m_cls));
    // Drops the default message class the constructor set. The copy receives the source's own
    // properties instead, or none where the source had its message class removed.
    copy->m_pending = {};
    // The copy starts from the item as Get shows it, unsaved changes included. Its times come
    // along as pending values, and since WriteTo does not stamp a time that is already set, the
    // creation time survives the move.
    for (auto& [pid, p] : m_saved)
        if (!m_pending.deleted.count(pid)) copy->m_pending.set[pid] = p;
    for (auto& [pid, p] : m_pending.set) copy->m_pending.set[pid] = p;
    copy->WriteTo(copy->m_store, folder->Id());
    // An item never saved has no row to delete. Either way this object is dead afterwards and the
    // caller must go on with the returned one, which has its own id.
    if (m_id) m_store->DeleteItem(m_id);
    Unregister();
    m_deleted = true;
    return ComPtr<OutlookItem>(copy.Get());
}

void ItemImpl::Delete() {
    CheckAlive();
    // Nothing is stored yet, so marking the object is enough.
    if (!m_id) {
        m_deleted = true;
        return;
    }
    std::int64_t bin = m_store->DeletedItemsFolder();
    // Deleting takes two steps: from an ordinary folder the item goes to Deleted Items and this
    // object stays usable, while from that folder or one below it the row is removed and the
    // object dies.
    if (m_store->IsWithin(m_folder, bin)) {
        m_store->DeleteItem(m_id);
        Unregister();
        m_deleted = true;
        return;
    }
    // Unsaved changes are dropped, as a deleted item's are.
    m_pending = {};
    m_store->SaveItem(m_id, bin, m_cls, {});
    m_folder = bin;
}

// The Open event comes before the window, so a listener can set cancel and no inspector opens.
// FireClose gives listeners the same say over closing.
void ItemImpl::Display() {
    CheckAlive();
    bool cancel = false;
    FireEvent<ItemEvents>(m_events, [&](ItemEvents* s) { s->Open(cancel); });
    if (cancel) return;
    OpenInspector(m_session, ComPtr<OutlookItem>(this));
}

ComPtr<IUnknown> ItemImpl::MAPIObject() {
    CheckAlive();
    // The class has many interface bases, each with its own IUnknown, so the cast names the one to
    // use.
    return ComPtr<IUnknown>(static_cast<IMessage*>(this));
}

// Returns true when closing may go on, the reverse of the event's cancel flag.
bool ItemImpl::FireClose() {
    bool cancel = false;
    FireEvent<ItemEvents>(m_events, [&](ItemEvents* s) { s->Close(cancel); });
    return !cancel;
}

// kind 0 is a reply, 1 a reply to all, 2 a forward. The answer is a new unsaved mail bound to the
// drafts folder of the session's first store, whichever store this item is in.
ComPtr<OutlookItem> ItemImpl::Respond(int kind) {
    CheckAlive();
    ComPtr<ItemImpl> r(new ItemImpl(m_session, m_session->stores.front(),
                                    m_session->stores.front()->DefaultFolder("drafts"), olMail));
    std::u16string subject = Subject();
    if (kind == 2) {
        r->SetSubject(u"FW: " + subject);
        r->SetBody(Body());
    } else {
        r->SetSubject(u"RE: " + subject);
        std::u16string to = Text(PR_SENDER_NAME_W);
        // Reply to all puts the sender in front of the original recipients: from "Ann" to "Bob;Cy"
        // gives "Ann;Bob;Cy". Without a sender the recipients stand alone, which avoids a leading
        // semicolon.
        if (kind == 1 && !Text(PR_PLX_TO_W).empty())
            to = to.empty() ? Text(PR_PLX_TO_W) : to + u";" + Text(PR_PLX_TO_W);
        r->SetText(PR_PLX_TO_W, to);
    }
    bool cancel = false;
    // Listeners get the finished draft and may change it before the caller does. If one cancels,
    // the result is null and nothing has been written to the store, so callers must test for null.
    FireEvent<ItemEvents>(m_events, [&](ItemEvents* s) {
        if (kind == 0) s->Reply(r.Get(), cancel);
        if (kind == 1) s->ReplyAll(r.Get(), cancel);
        if (kind == 2) s->Forward(r.Get(), cancel);
    });
    if (cancel) return nullptr;
    return ComPtr<OutlookItem>(r.Get());
}

// Mail.
std::u16string ItemImpl::To() {
    // The recipients are kept in PR_PLX_TO_W because PR_DISPLAY_TO_W is computed from it and
    // cannot be set.
    return Text(PR_PLX_TO_W);
}
void ItemImpl::SetTo(std::u16string_view v) {
    SetText(PR_PLX_TO_W, v);
}
std::u16string ItemImpl::CC() {
    return Text(PR_DISPLAY_CC_W);
}
void ItemImpl::SetCC(std::u16string_view v) {
    SetText(PR_DISPLAY_CC_W, v);
}
std::u16string ItemImpl::Bcc() {
    return Text(PR_DISPLAY_BCC_W);
}
void ItemImpl::SetBcc(std::u16string_view v) {
    SetText(PR_DISPLAY_BCC_W, v);
}
std::u16string ItemImpl::SenderName() {
    return Text(PR_SENDER_NAME_W);
}
OleDate ItemImpl::ReceivedTime() {
    return Date(PR_MESSAGE_DELIVERY_TIME);
}
void ItemImpl::SetReceivedTime(OleDate v) {
    SetDate(PR_MESSAGE_DELIVERY_TIME, v);
}
OleDate ItemImpl::SentOn() {
    return Date(PR_CLIENT_SUBMIT_TIME);
}
OleDate ItemImpl::ExpiryTime() {
    return Date(PR_EXPIRY_TIME);
}
void ItemImpl::SetExpiryTime(OleDate v) {
    SetDate(PR_EXPIRY_TIME, v);
}

// Contact.
#define PLX_TEXT_MEMBER(NAME, TAG)                    \
    std::u16string ItemImpl::NAME() {                 \
        return Text(TAG);                             \
    }                                                 \
    void ItemImpl::Set##NAME(std::u16string_view v) { \
        SetText(TAG, v);                              \
    }
// Each line makes a getter and a setter over one text property. FullName and DLName share
// PR_DISPLAY_NAME_W, so a contact's name and a list's name are found under the same tag.
PLX_TEXT_MEMBER(FirstName, PR_GIVEN_NAME_W)
PLX_TEXT_MEMBER(LastName, PR_SURNAME_W)
PLX_TEXT_MEMBER(FullName, PR_DISPLAY_NAME_W)
PLX_TEXT_MEMBER(NickName, PR_NICKNAME_W)
PLX_TEXT_MEMBER(MobileTelephoneNumber, PR_MOBILE_TELEPHONE_NUMBER_W)
PLX_TEXT_MEMBER(Email1Address, PR_PLX_EMAIL1_W)
PLX_TEXT_MEMBER(BusinessTelephoneNumber, PR_BUSINESS_TELEPHONE_NUMBER_W)
PLX_TEXT_MEMBER(HomeTelephoneNumber, PR_HOME_TELEPHONE_NUMBER_W)
PLX_TEXT_MEMBER(BusinessFaxNumber, PR_BUSINESS_FAX_NUMBER_W)
PLX_TEXT_MEMBER(CompanyName, PR_COMPANY_NAME_W)
PLX_TEXT_MEMBER(Department, PR_DEPARTMENT_NAME_W)
PLX_TEXT_MEMBER(JobTitle, PR_TITLE_W)
PLX_TEXT_MEMBER(DLName, PR_DISPLAY_NAME_W)
PLX_TEXT_MEMBER(Location, PR_PLX_LOCATION_W)
#undef PLX_TEXT_MEMBER

// Distribution list.
namespace {
// One object plays both recipient and address entry. It holds a copy of the member, so later
// changes to the list do not reach it. Inside the class the method AddressEntry hides the type of
// that name, hence the full plx::outlook::AddressEntry.
class AddressEntryImpl final : public ComObject<AddressEntry, Recipient> {
public:
    explicit AddressEntryImpl(DistMember m) : m_m(std::move(m)) {}
    std::u16string ID() override { return m_m.id; }
    std::u16string Name() override { return m_m.name; }
    std::u16string Address() override { return m_m.address; }
    ComPtr<plx::outlook::AddressEntry> AddressEntry() override {
        return ComPtr<plx::outlook::AddressEntry>(this);
    }

private:
    DistMember m_m;
};
}  // namespace

// Decodes the whole list on each call; no property means no members. Damaged data raises
// MAPI_E_CORRUPT_DATA, which stops AddMember and RemoveMember before they overwrite it.
std::vector<DistMember> ItemImpl::Members() {
    CheckAlive();
    const Prop* p = Get(PROP_ID(PR_PLX_DL_MEMBERS));
    return p && p->Type() == PT_BINARY ? DecodeMembers(p->b) : std::vector<DistMember>{};
}

// The list is one property, so any change of a member rewrites it whole. It stays pending until
// Save like any other value.
void ItemImpl::SetMembers(const std::vector<DistMember>& members) {
    Prop p;
    p.tag = PR_PLX_DL_MEMBERS;
    p.b = EncodeMembers(members);
    Put(std::move(p));
}

std::int32_t ItemImpl::MemberCount() {
    return std::int32_t(Members().size());
}

ComPtr<Recipient> ItemImpl::GetMember(std::int32_t index) {
    auto members = Members();
    // Members count from 1: index 1 is members[0], and 0 or anything above the count raises.
    if (index < 1 || index > std::int32_t(members.size()))
        throw ComError(DISP_E_BADINDEX, u"There is no member " + IntToWide(index) + u".");
    return ComPtr<Recipient>(new AddressEntryImpl(members[std::size_t(index - 1)]));
}

void ItemImpl::AddMember(ContactItem* contact) {
    ComPtr<OutlookItem> item;
    if (!contact || FAILED(contact->QueryInterface(OutlookItem::kIid, item.PutVoid())))
        throw ComError(E_INVALIDARG, u"AddMember needs a contact.");
    std::u16string id = item->EntryID();
    // The member refers to the contact by entry id, and a contact has none before its first save.
    if (id.empty()) throw ComError(E_INVALIDARG, u"Save the contact before adding it to a list.");
    auto members = Members();
    std::u16string name = contact->FullName();
    // Name and mobile number are copied as they are now, and later edits of the contact do not
    // change the member. The last name stands in when there is no full name.
    members.push_back({name.empty() ? contact->LastName() : name, contact->MobileTelephoneNumber(),
                       std::u16string(kContactMemberPrefix) + id});
    SetMembers(members);
}

void ItemImpl::AddMember(std::u16string_view name, std::u16string_view address) {
    auto members = Members();
    // A member without a contact gets an id made from its address: eight zeros, then the address's
    // UTF-16 bytes in hex. On a little-endian machine "12" gives 0000000031003200. Equal addresses
    // therefore give equal ids.
    members.push_back({std::u16string(name), std::u16string(address),
                       u"00000000" + HexText(reinterpret_cast<const std::uint8_t*>(address.data()),
                                             address.size() * 2)});
    SetMembers(members);
}

void ItemImpl::RemoveMember(std::int32_t index) {
    auto members = Members();
    if (index < 1 || index > std::int32_t(members.size()))
        throw ComError(DISP_E_BADINDEX, u"There is no member " + IntToWide(index) + u".");
    members.erase(members.begin() + (index - 1));
    SetMembers(members);
}

// Appointment, journal, task.
OleDate ItemImpl::Start() {
    return Date(PR_PLX_START);
}
void ItemImpl::SetStart(OleDate v) {
    SetDate(PR_PLX_START, v);
}
std::int32_t ItemImpl::Duration() {
    return Long(PR_PLX_DURATION);
}
void ItemImpl::SetDuration(std::int32_t v) {
    SetLong(PR_PLX_DURATION, v);
}
OleDate ItemImpl::DueDate() {
    return Date(PR_PLX_DUE_DATE);
}
void ItemImpl::SetDueDate(OleDate v) {
    SetDate(PR_PLX_DUE_DATE, v);
}

// ---- MAPI ----

std::vector<Prop> ItemImpl::AllProps() {
    // Every pid appears once: saved values that are neither deleted nor replaced, then the pending
    // ones.
    std::vector<Prop> r;
    for (auto& [pid, p] : m_saved)
        if (!m_pending.deleted.count(pid) && !m_pending.set.count(pid)) r.push_back(p);
    for (auto& [pid, p] : m_pending.set) r.push_back(p);
    return r;
}

HRESULT ItemImpl::GetProps(const ULONG* tags, ULONG count, ULONG flags, ULONG* valueCount,
                           SPropValue** values) {
    if (!values || !valueCount) return E_INVALIDARG;
    *values = nullptr;
    *valueCount = 0;
    // Both outputs are cleared before this point, so a caller finds null and 0 on this failure
    // rather than old values.
    if (m_deleted) return ReportError(MAPI_E_OBJECT_DELETED, u"The item was deleted.");
    std::vector<Prop> out;
    std::vector<HRESULT> errors;
    // Adds exactly one entry per tag asked for, so values[i] always answers tags[i]. A property
    // that fails becomes a PT_ERROR entry with its code, and the others are still returned.
    auto add = [&](ULONG tag) {
        ULONG pid = PROP_ID(tag);
        Prop p;
        HRESULT err = S_OK;
        if (pid == PROP_ID(PR_ENTRYID)) {
            std::vector<std::uint8_t> b;
            // Turns the text from EntryID back into bytes. An unsaved item has no id and reports
            // MAPI_E_NOT_FOUND.
            if (m_id) ParseHex(EntryID(), b);
            if (b.empty()) err = MAPI_E_NOT_FOUND;
            p.tag = PR_ENTRYID;
            p.b = std::move(b);
        } else if (pid == PROP_ID(PR_DISPLAY_TO_W)) {
            p.tag = PR_DISPLAY_TO_W;
            p.s = DisplayToText(Text(PR_PLX_TO_W));
        } else if (const Prop* stored = Get(pid)) {
            p = *stored;
        } else {
            err = MAPI_E_NOT_FOUND;
        }
        // There is no conversion between types: a tag with PT_STRING8 for a text property gets an
        // error entry. PT_UNSPECIFIED takes the value with the type it has.
        if (!err && PROP_TYPE(tag) != PT_UNSPECIFIED && PROP_TYPE(tag) != p.Type())
            err = MAPI_E_INVALID_TYPE;
        if (err) {
            p = Prop{};
            p.tag = PROP_TAG(PT_ERROR, pid);
            p.i = err;
        }
        errors.push_back(err);
        out.push_back(std::move(p));
    };
    // Without tags the caller gets everything, the computed properties included. On an unsaved
    // item the entry id is then an error entry, so the call returns MAPI_W_ERRORS_RETURNED.
    if (!tags) {
        add(PR_ENTRYID);
        for (const Prop& p : AllProps()) add(p.tag);
        if (m_cls == olMail || m_cls == olPost) add(PR_DISPLAY_TO_W);
    } else {
        for (ULONG i = 0; i < count; ++i) add(tags[i]);
    }
    // Must reserve at least what the loop below uses: two bytes per unit plus a terminator for
    // text, size + 1 for binary. The text "Hi" takes 6 bytes. Change the two places together.
    std::size_t extra = 0;
    for (const Prop& p : out)
        extra += p.Type() == PT_UNICODE ? (p.s.size() + 1) * 2 : p.b.size() + 1;
    SPropValue* v = nullptr;
    std::uint8_t* data = nullptr;
    HRESULT hr = AllocatePropBlock(ULONG(out.size()), extra, &v, &data);
    if (FAILED(hr)) return hr;
    bool someMissing = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Prop& p = out[i];
        v[i].ulPropTag = p.tag;
        switch (p.Type()) {
            case PT_ERROR:
                // Errors travel in Prop::i, where `add` put them; a single one turns the result
                // into the warning MAPI_W_ERRORS_RETURNED, which still counts as success.
                v[i].Value.err = HRESULT(p.i);
                someMissing = true;
                break;
            case PT_UNICODE: {
                auto* s = reinterpret_cast<char16_t*>(data);
                std::memcpy(s, p.s.data(), p.s.size() * 2);
                s[p.s.size()] = 0;
                v[i].Value.lpszW = s;
                data += (p.s.size() + 1) * 2;
                break;
            }
            case PT_BINARY:
                std::memcpy(data, p.b.data(), p.b.size());
                v[i].Value.bin.cb = ULONG(p.b.size());
                v[i].Value.bin.lpb = data;
                data += p.b.size() + 1;
                break;
            case PT_SYSTIME:
                v[i].Value.ft = FileTimeFromTicks(p.i);
                break;
            case PT_DOUBLE:
                v[i].Value.dbl = p.d;
                break;
            case PT_BOOLEAN:
                v[i].Value.b = p.i ? 1 : 0;
                break;
            case PT_I8:
                v[i].Value.li = p.i;
                break;
            default:
                v[i].Value.l = std::int32_t(p.i);
        }
    }
    *values = v;
    *valueCount = ULONG(out.size());
    return someMissing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT ItemImpl::SetProps(ULONG count, const SPropValue* values) {
    if (count && !values) return E_INVALIDARG;
    if (m_deleted) return ReportError(MAPI_E_OBJECT_DELETED, u"The item was deleted.");
    // All values are checked and converted before the first Put, so one refused value leaves the
    // item as it was.
    std::vector<Prop> props(count);
    for (ULONG i = 0; i < count; ++i) {
        std::u16string why;
        if (HRESULT hr = PropOfValue(values[i], props[i], why); FAILED(hr))
            return why.empty() ? hr : ReportError(hr, why);
    }
    for (Prop& p : props) Put(std::move(p));
    return S_OK;
}

HRESULT ItemImpl::DeleteProps(const ULONG* tags, ULONG count) {
    if (count && !tags) return E_INVALIDARG;
    if (m_deleted) return ReportError(MAPI_E_OBJECT_DELETED, u"The item was deleted.");
    // Checked for all tags before any is removed, so a refusal changes nothing. Tags the item does
    // not have are passed over, and the result is still S_OK.
    for (ULONG i = 0; i < count; ++i)
        if (IsComputed(tags[i]))
            return ReportError(MAPI_E_COMPUTED, u"The property is computed and cannot be deleted.");
    for (ULONG i = 0; i < count; ++i) Remove(PROP_ID(tags[i]));
    return S_OK;
}

HRESULT ItemImpl::SaveChanges(ULONG flags) {
    // Save reports failure by raising; ComBoundary stands between that and the HRESULT a MAPI
    // caller expects.
    return ComBoundary(u"MAPI", IMessage::kIid, [&] { Save(); });
}

HRESULT ItemImpl::SetReadFlag(ULONG flags) {
    // Without CLEAR_READ_FLAG the item becomes read. The new flags are a pending change like any
    // other property.
    return ComBoundary(u"MAPI", IMessage::kIid, [&] { SetUnRead((flags & CLEAR_READ_FLAG) != 0); });
}

namespace {

// Items encoded in a part of their own, at least; parts at once, at most,
// the caller's among them, as many as there are cores.
constexpr std::size_t kEncodePartItems = 128;
constexpr std::size_t kEncodeParts = 6;

std::size_t EncodePartsFor(std::size_t items) {
    // hardware_concurrency may return 0 when the number is unknown, and clamp needs an upper bound
    // of at least 1.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // Examples on 8 cores: 100 items give 0, raised to 1 part; 300 give 2; 1000 give 7, cut to 6.
    // On 4 cores 1000 items give 4.
    return std::clamp<std::size_t>(items / kEncodePartItems, 1, std::min(kEncodeParts, cores));
}

}  // namespace

std::vector<std::int64_t> AddItems(FolderImpl& folder, std::int32_t type,
                                   const std::vector<std::vector<SPropValue>>& values) {
    const std::int32_t cls = ClassOfItemType(type);
    const std::u16string messageClass = DefaultMessageClass(cls);
    const std::int64_t now = UnixMsToFileTime(NowUnixMs());
    // Sized before the jobs start and not resized after. Each job writes only its own elements, so
    // they need no lock.
    std::vector<std::vector<std::uint8_t>> encoded(values.size());
    // Items [first, end) encoded; a refused value raises.
    const auto encode = [&](std::size_t first, std::size_t end) {
        std::vector<PropView> views;
        for (std::size_t k = first; k < end; ++k) {
            views.clear();
            // What a new item and its Save give, unless the caller sets it.
            views.push_back({PR_MESSAGE_CLASS_W, 0, 0, messageClass, {}});
            // All items of one call share a single time, read once before encoding.
            views.push_back({PR_CREATION_TIME, now, 0, {}, {}});
            views.push_back({PR_LAST_MODIFICATION_TIME, now, 0, {}, {}});
            for (const SPropValue& v : values[k]) {
                std::u16string why;
                if (HRESULT hr = CheckValue(v, why); FAILED(hr)) throw ComError(hr, why);
                // ViewOfValue relies on the check above. The caller's values must stay alive and
                // unchanged until the jobs have run.
                views.push_back(ViewOfValue(v));
            }
            // Pid order, each pid once: the last value given wins.
            std::stable_sort(views.begin(), views.end(), [](const PropView& a, const PropView& b) {
                // The sort must be stable: it keeps equal pids in the order given, and the
                // defaults were pushed first, so the caller's value ends up last and wins.
                return PROP_ID(a.tag) < PROP_ID(b.tag);
            });
            std::size_t kept = 0;
            for (std::size_t i = 0; i < views.size(); ++i) {
                // An entry followed by one of the same pid is skipped, which leaves the last of
                // each run. A default IPM.Note followed by a caller's IPM.Note.Custom keeps only
                // the latter.
                if (i + 1 < views.size() && PROP_ID(views[i + 1].tag) == PROP_ID(views[i].tag))
                    continue;
                views[kept++] = views[i];
            }
            views.resize(kept);
            EncodeProps(views, encoded[k]);
        }
    };
    // Many items (a receive's hundreds) are encoded in parts at once; the
    // write that follows is one.
    const std::size_t parts = EncodePartsFor(values.size());
    std::vector<std::function<void()>> jobs;
    // The bounds meet without gap or overlap because each part ends where the next begins: 300
    // items in 2 parts give [0, 150) and [150, 300). With no items the one part is empty.
    for (std::size_t p = 0; p < parts; ++p)
        jobs.emplace_back(
            [&, p] { encode(values.size() * p / parts, values.size() * (p + 1) / parts); });
    folder.Store()->Parts().Run(jobs);
    // The rows go in without ItemImpl objects, so nothing is added to the live map; Find makes an
    // object when one is asked for.
    return folder.Store()->InsertItems(folder.Id(), cls, encoded);
}

}  // namespace plx::outlook::detail

namespace plx::outlook {

std::vector<std::u16string> AddItems(MAPIFolder* folder, std::int32_t type,
                                     const std::vector<std::vector<SPropValue>>& values) {
    // As in Move, the cast gives null for a null folder and for one of another implementation, and
    // both raise E_INVALIDARG.
    auto* f = dynamic_cast<detail::FolderImpl*>(folder);
    if (!f) throw ComError(E_INVALIDARG, u"Adding items needs a folder of this session.");
    std::vector<std::u16string> ids;
    ids.reserve(values.size());
    // Turns row ids into the same entry id text that ItemImpl::EntryID gives, so a caller can use
    // either form of access to the item.
    for (std::int64_t id : detail::AddItems(*f, type, values))
        ids.push_back(f->Store()->EntryIdText(2, id));
    return ids;
}

StoreState StoreStateOf(MAPIFolder* folder) {
    auto* f = dynamic_cast<detail::FolderImpl*>(folder);
    if (!f) throw ComError(E_INVALIDARG, u"A store's state needs a folder of this session.");
    return {f->Store()->Serial(), f->Store()->Version()};
}

std::vector<std::u16string> ItemTexts(MAPIFolder* folder, ULONG tag) {
    auto* f = dynamic_cast<detail::FolderImpl*>(folder);
    if (!f) throw ComError(E_INVALIDARG, u"Reading items needs a folder of this session.");
    // Asked first so that a deleted folder raises instead of looking like a folder without items.
    if (!f->Store()->FolderExists(f->Id()))
        throw ComError(MAPI_E_OBJECT_DELETED, u"The folder was deleted.");
    return f->Store()->ItemTexts(f->Id(), tag);
}

HRESULT AllocatePropBlock(ULONG count, std::size_t extraBytes, SPropValue** values,
                          std::uint8_t** extra) {
    // One block holds the array and, right behind it, the text and bytes the values point to, so a
    // single FreePropBlock releases all. A count of 0 still reserves one entry. The memory starts
    // zeroed.
    std::size_t head = sizeof(SPropValue) * (count ? count : 1);
    void* block = std::calloc(1, head + extraBytes + 8);
    if (!block) return E_OUTOFMEMORY;
    *values = static_cast<SPropValue*>(block);
    *extra = static_cast<std::uint8_t*>(block) + head;
    return S_OK;
}

// Takes the pointer to the values that AllocatePropBlock gave, not a pointer to text inside the
// block. Null is allowed, as for free.
void FreePropBlock(void* block) {
    std::free(block);
}

}  // namespace plx::outlook
