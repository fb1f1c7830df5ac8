// The application, namespace, folders, explorers and inspectors.
#include <cstdlib>

#include "Items.h"
#include "WideText.h"

namespace plx::outlook {

namespace detail {

namespace {

// Gives callers a COM-style object tree over mail stores and a profile. OpenApplication fills one
// Session, and the application, namespace, list and window objects share it through a shared_ptr.
// Folder objects keep a store and an id and read the row when asked, so a folder deleted meanwhile
// surfaces as MAPI_E_OBJECT_DELETED. The mailbox must stay first in the session's stores, because
// default folders, new items and RemoveStore rely on front(). Opening a window changes the
// session's lists, then fires the event, then tells the host. Those lists hold windows that hold
// the session, so Quit or the application's destructor has to empty them.
[[noreturn]] void FolderDeleted() {
    throw ComError(MAPI_E_OBJECT_DELETED, u"The folder was deleted.");
}

// Turns the folder type given to Folders::Add into the item type stored with the new folder. -1
// means "like the parent": under a folder whose itemType is olContactItem, -1 yields
// olContactItem. The mail folder types all collapse to olMailItem, and an unlisted type raises
// E_INVALIDARG before anything is created.
std::int32_t ItemTypeOfFolderType(std::int32_t type, std::int32_t parentType) {
    switch (type) {
        case -1:
            return parentType;
        case olFolderContacts:
            return olContactItem;
        case 9:
            return olAppointmentItem;
        case 11:
            return olJournalItem;
        case 12:
            return olNoteItem;
        case 13:
            return olTaskItem;
        case olFolderDeletedItems:
        case olFolderOutbox:
        case olFolderSentMail:
        case olFolderInbox:
        case olFolderDrafts:
            return olMailItem;
        default:
            throw ComError(E_INVALIDARG, u"Unknown folder type " + IntToWide(type) + u".");
    }
}

ComPtr<MAPIFolder> TopFolderOf(const std::shared_ptr<Session>& s,
                               const std::shared_ptr<MailStore>& store) {
    return MakeFolder(s, store, store->TopFolder());
}

// Subfolders of a folder, or the top folders of the stores (folder 0).
class FoldersImpl final : public ComObject<Folders> {
public:
    // A null store selects the list of top folders, and parent is then ignored. With a store,
    // parent is the id of the folder whose children are listed.
    FoldersImpl(std::shared_ptr<Session> s, std::shared_ptr<MailStore> store, std::int64_t parent)
        : m_session(std::move(s)), m_store(std::move(store)), m_parent(parent) {}

    std::int32_t Count() override { return std::int32_t(All().size()); }
    // Indexes count from 1, so Item(1) is all[0] and Item(0) raises DISP_E_BADINDEX. The list is
    // read again on each call, so an index from before a change may name another folder
    // afterwards.
    ComPtr<MAPIFolder> Item(std::int32_t index) override {
        auto all = All();
        if (index < 1 || index > std::int32_t(all.size()))
            throw ComError(DISP_E_BADINDEX, u"There is no folder " + IntToWide(index) + u".");
        return all[std::size_t(index - 1)];
    }
    // Takes the first folder whose name matches without regard to case, in the order All() gives.
    ComPtr<MAPIFolder> Item(std::u16string_view name) override {
        for (auto& f : All())
            if (EqualsNoCase(f->Name(), name)) return f;
        throw ComError(MAPI_E_NOT_FOUND,
                       u"The folder \"" + std::u16string(name) + u"\" could not be found.");
    }
    ComPtr<MAPIFolder> Add(std::u16string_view name, std::int32_t type) override {
        // Without a store there is no parent folder to create under. A new top folder comes with a
        // whole data file, which is the work of NameSpace::AddStore.
        if (!m_store)
            throw ComError(MAPI_E_NO_SUPPORT,
                           u"Add a data file with AddStore to add a top folder.");
        // The parent row is needed both to prove that the folder still exists and to supply the
        // type that -1 inherits.
        auto parent = m_store->GetFolder(m_parent);
        if (!parent) FolderDeleted();
        std::int32_t itemType = ItemTypeOfFolderType(type, parent->itemType);
        return MakeFolder(m_session, m_store, m_store->CreateFolder(m_parent, name, itemType));
    }
    // Later folders move down by one after a removal, so a caller that removes several by index
    // should go from the last to the first.
    void Remove(std::int32_t index) override { Item(index)->Delete(); }

private:
    // Builds the list from scratch, without a cache. Count and both Item calls go through it, so
    // each of them raises MAPI_E_OBJECT_DELETED once the parent folder is gone.
    std::vector<ComPtr<MAPIFolder>> All() {
        std::vector<ComPtr<MAPIFolder>> r;
        if (!m_store) {
            for (auto& st : m_session->stores) r.push_back(TopFolderOf(m_session, st));
            return r;
        }
        // Checked first so that a deleted parent raises an error instead of passing for a folder
        // without subfolders.
        if (!m_store->GetFolder(m_parent)) FolderDeleted();
        for (std::int64_t id : m_store->SubFolders(m_parent))
            r.push_back(MakeFolder(m_session, m_store, id));
        return r;
    }

    std::shared_ptr<Session> m_session;
    std::shared_ptr<MailStore> m_store;  // null: the namespace's list
    std::int64_t m_parent;
};

// The items of one folder, held as ids. An item object is fetched through ItemImpl::Find only when
// Item asks for it, so Count and indexing need just the id list.
class ItemsImpl final : public ComObject<Items> {
public:
    ItemsImpl(std::shared_ptr<Session> s, std::shared_ptr<MailStore> store, std::int64_t folder)
        : m_session(std::move(s)), m_store(std::move(store)), m_folder(folder) {}

    std::int32_t Count() override { return std::int32_t(Ids().size()); }
    ComPtr<OutlookItem> Item(std::int32_t index) override {
        // The reference points into m_ids, which the next Ids() call may refill. It must not be
        // kept across another call on this object.
        const auto& ids = Ids();
        if (index < 1 || index > std::int32_t(ids.size()))
            throw ComError(DISP_E_BADINDEX, u"There is no item " + IntToWide(index) + u".");
        return ItemImpl::Find(m_session, m_store, ids[std::size_t(index - 1)]);
    }
    ComPtr<OutlookItem> Add(std::int32_t type) override {
        auto row = m_store->GetFolder(m_folder);
        if (!row) FolderDeleted();
        // A negative type means the folder's own item type, so Add(-1) in a contacts folder makes
        // a contact. Zero and above are passed on as given.
        std::int32_t cls = ClassOfItemType(type < 0 ? row->itemType : type);
        return ComPtr<OutlookItem>(new ItemImpl(m_session, m_store, m_folder, cls));
    }

private:
    // The folder's items, read again once anything was committed.
    const std::vector<std::int64_t>& Ids() {
        // The version is read before the ids. If a commit lands between the two reads, the stored
        // version is the older one and the next call reads the list again, where the reverse order
        // could keep a stale list.
        std::uint64_t v = m_store->Version();
        // m_read covers the first call, when a store version of 0 would equal the initial
        // m_version and the empty list would pass for a current one.
        if (!m_read || v != m_version) {
            if (!m_store->GetFolder(m_folder)) FolderDeleted();
            m_ids = m_store->ItemIds(m_folder);
            m_version = v;
            m_read = true;
        }
        return m_ids;
    }

    std::shared_ptr<Session> m_session;
    std::shared_ptr<MailStore> m_store;
    std::int64_t m_folder;
    std::vector<std::int64_t> m_ids;
    std::uint64_t m_version = 0;
    bool m_read = false;
};

}  // namespace

// Does not check that the id exists. The object is only a handle, and a missing row shows up when
// a method reads it.
ComPtr<MAPIFolder> MakeFolder(const std::shared_ptr<Session>& session,
                              const std::shared_ptr<MailStore>& store, std::int64_t id) {
    return ComPtr<MAPIFolder>(new FolderImpl(session, store, id));
}

// Reads the folder's row afresh and raises MAPI_E_OBJECT_DELETED when it is gone. The property
// getters go through it, so they reflect the store's present state, not that of the moment the
// object was made.
FolderRow FolderImpl::Row() {
    auto row = m_store->GetFolder(m_id);
    if (!row) FolderDeleted();
    return *row;
}

std::u16string FolderImpl::Name() {
    return Row().name;
}
void FolderImpl::SetName(std::u16string_view name) {
    m_store->RenameFolder(m_id, name);
}
std::u16string FolderImpl::EntryID() {
    // The row is read only for its check: the id text could be formed without it, but a deleted
    // folder should raise an error here.
    Row();
    // Kind 1 marks a folder. GetFolderFromID accepts only this kind, while GetItemFromID expects
    // 2, so these numbers must stay in step.
    return m_store->EntryIdText(1, m_id);
}
std::u16string FolderImpl::StoreID() {
    return m_store->StoreIdText();
}
ComPtr<MAPIFolder> FolderImpl::Parent() {
    FolderRow r = Row();
    // A parent id of 0 marks a top folder, for which the result is null. Callers that walk upwards
    // must test for it.
    return r.parent ? MakeFolder(m_session, m_store, r.parent) : nullptr;
}
ComPtr<plx::outlook::Folders> FolderImpl::Folders() {
    Row();
    return ComPtr<plx::outlook::Folders>(new FoldersImpl(m_session, m_store, m_id));
}
ComPtr<plx::outlook::Items> FolderImpl::Items() {
    if (!m_store->FolderExists(m_id)) FolderDeleted();
    return ComPtr<plx::outlook::Items>(new ItemsImpl(m_session, m_store, m_id));
}
OlItemType FolderImpl::DefaultItemType() {
    return OlItemType(Row().itemType);
}
std::u16string FolderImpl::WebViewURL() {
    return Row().webUrl;
}
void FolderImpl::SetWebViewURL(std::u16string_view url) {
    // The store writes address and switch together, so each setter reads the other value first and
    // passes it back unchanged.
    m_store->SetFolderWeb(m_id, url, Row().webOn);
}
bool FolderImpl::WebViewOn() {
    return Row().webOn;
}
void FolderImpl::SetWebViewOn(bool on) {
    m_store->SetFolderWeb(m_id, Row().webUrl, on);
}
// Walks from this folder up to the top and puts each name in front of the path so far. For Inbox
// under Mailbox the path is first "Inbox", then "Mailbox/Inbox". FolderFromPath takes the same
// form back.
std::u16string FolderImpl::FolderPath() {
    std::u16string path;
    std::int64_t id = m_id;
    // Parent 0 ends the walk. The limit of 1000 levels keeps the loop finite even if the parent
    // links formed a ring.
    for (int depth = 0; id && depth < 1000; ++depth) {
        auto row = m_store->GetFolder(id);
        if (!row) FolderDeleted();
        path = path.empty() ? row->name : row->name + u"/" + path;
        id = row->parent;
    }
    return path;
}
std::filesystem::path FolderImpl::StoreFilePath() {
    return m_store->Path();
}
void FolderImpl::Delete() {
    m_store->DeleteFolder(m_id);
}

// Asks the open stores in order and returns the first one that accepts the entry id; kind and id
// come from its ParseEntryId. On null the two outputs mean nothing, so callers test the result
// first.
std::shared_ptr<MailStore> Session::StoreOf(std::u16string_view entryId, int& kind,
                                            std::int64_t& id) {
    for (auto& st : stores)
        if (st->ParseEntryId(entryId, kind, id)) return st;
    return nullptr;
}

// Finds an open store by file identity rather than by spelling, so a symbolic link or a relative
// path to the same file matches too. Errors go to ec, so a path that does not exist counts as no
// match and does not throw.
std::shared_ptr<MailStore> Session::StoreByPath(const std::filesystem::path& path) {
    std::error_code ec;
    for (auto& st : stores)
        if (std::filesystem::equivalent(st->Path(), path, ec)) return st;
    return nullptr;
}

namespace {

// Looks up folders and items by type, entry id or path, and adds and removes data files. It holds
// nothing but the session, so separate namespace objects see the same stores.
class NameSpaceImpl final : public ComObject<NameSpace> {
public:
    explicit NameSpaceImpl(std::shared_ptr<Session> s) : m_session(std::move(s)) {}

    ComPtr<plx::outlook::Folders> Folders() override {
        // The null store makes FoldersImpl list the top folder of each open store.
        return ComPtr<plx::outlook::Folders>(new FoldersImpl(m_session, nullptr, 0));
    }
    ComPtr<MAPIFolder> GetDefaultFolder(std::int32_t type) override {
        const char* key = nullptr;
        switch (type) {
            case olFolderDeletedItems:
                key = "deleted";
                break;
            case olFolderOutbox:
                key = "outbox";
                break;
            case olFolderSentMail:
                key = "sent";
                break;
            case olFolderInbox:
                key = "inbox";
                break;
            case olFolderContacts:
                key = "contacts";
                break;
            case olFolderDrafts:
                key = "drafts";
                break;
            default:
                throw ComError(E_INVALIDARG,
                               u"There is no default folder " + IntToWide(type) + u".");
        }
        // Default folders come from the mailbox alone, which is the first store. Data files added
        // later are not searched.
        auto& mailbox = m_session->stores.front();
        std::int64_t id = mailbox->DefaultFolder(key);
        // Two cases are caught: the mailbox has no id under this key, or it has one whose folder
        // no longer exists.
        if (!id || !mailbox->GetFolder(id))
            throw ComError(MAPI_E_NOT_FOUND, u"The mailbox has lost one of its default folders.");
        return MakeFolder(m_session, mailbox, id);
    }
    // Opens a data file, creating it if needed, and adds it to both profile and session. Adding a
    // file that is already open returns its top folder and changes nothing.
    ComPtr<MAPIFolder> AddStore(const std::filesystem::path& path) override {
        std::error_code ec;
        // The profile keeps this path, so it is made absolute; a relative one would change its
        // meaning with the working directory.
        std::filesystem::path full = std::filesystem::absolute(path, ec).lexically_normal();
        if (auto st = m_session->StoreByPath(full)) return TopFolderOf(m_session, st);
        if (!std::filesystem::exists(full, ec))
            MailStore::Create(full, Utf8ToWide(full.stem().string()), false);
        auto st = MailStore::Open(full);
        st->TakeOwnKey();
        // Two files with one key are taken for copies of each other and refused. StoreByPath
        // cannot catch this, as a copy is a different file. The check needs TakeOwnKey to have run
        // on the new store.
        for (auto& other : m_session->stores)
            if (other->Key() == st->Key())
                throw ComError(MAPI_E_COLLISION,
                               u"\"" + Utf8ToWide(full.string()) +
                                   u"\" is a copy of a data file already in the profile.");
        // The profile is written before the session's list grows, so if that write throws, the
        // session is as it was.
        m_session->profile->AddStore(full);
        m_session->stores.push_back(st);
        return TopFolderOf(m_session, st);
    }
    void RemoveStore(MAPIFolder* folder) override {
        // The cast yields null for a null pointer as well as for a foreign implementation of
        // MAPIFolder, so both end in E_INVALIDARG.
        auto* f = dynamic_cast<FolderImpl*>(folder);
        if (!f) throw ComError(E_INVALIDARG, u"RemoveStore needs a folder of this session.");
        auto& stores = m_session->stores;
        // Guards the rule that stores.front() is the mailbox. Without it the next data file would
        // silently become the source of default folders.
        if (f->Store() == stores.front())
            throw ComError(MAPI_E_NO_SUPPORT, u"The mailbox cannot be removed.");
        for (auto it = stores.begin(); it != stores.end(); ++it) {
            if (*it == f->Store()) {
                // The path is read through the iterator before erase invalidates it, and the
                // return directly after erase keeps the loop from using it again. Folder objects
                // still held elsewhere keep the store itself alive.
                m_session->profile->RemoveStore((*it)->Path());
                stores.erase(it);
                return;
            }
        }
        throw ComError(MAPI_E_NOT_FOUND, u"The store is not in the profile.");
    }
    ComPtr<OutlookItem> GetItemFromID(std::u16string_view entryId) override {
        int kind = 0;
        std::int64_t id = 0;
        auto st = m_session->StoreOf(entryId, kind, id);
        // An entry id of a folder parses as well, so the kind is tested too; its number would
        // otherwise be looked up as an item.
        if (!st || kind != 2)
            throw ComError(MAPI_E_NOT_FOUND,
                           u"No item has the entry id " + std::u16string(entryId) + u".");
        try {
            return ItemImpl::Find(m_session, st, id);
        } catch (const ComError& e) {
            throw ComError(MAPI_E_NOT_FOUND,
                           u"No item has the entry id " + std::u16string(entryId) + u".");
        }
    }
    ComPtr<MAPIFolder> GetFolderFromID(std::u16string_view entryId) override {
        int kind = 0;
        std::int64_t id = 0;
        auto st = m_session->StoreOf(entryId, kind, id);
        if (!st || kind != 1 || !st->GetFolder(id))
            throw ComError(MAPI_E_NOT_FOUND,
                           u"No folder has the entry id " + std::u16string(entryId) + u".");
        return MakeFolder(m_session, st, id);
    }
    // Resolves a path one level at a time, without regard to case. The first part names a top
    // folder, and each further part a subfolder of the one before.
    ComPtr<MAPIFolder> FolderFromPath(std::u16string_view path) override {
        std::vector<std::u16string> parts;
        // Empty parts are dropped, so "/Mailbox//Inbox/" resolves like "Mailbox/Inbox". A path of
        // slashes alone leaves nothing and is refused.
        for (auto& p : Split(path, u"/"))
            if (!p.empty()) parts.push_back(p);
        if (parts.empty())
            throw ComError(E_INVALIDARG, u"A folder path names at least a top folder.");
        ComPtr<MAPIFolder> f = Folders()->Item(parts[0]);
        for (std::size_t i = 1; i < parts.size(); ++i) f = f->Folders()->Item(parts[i]);
        return f;
    }

private:
    std::shared_ptr<Session> m_session;
};

// A snapshot of an explorer's selection. The vector is copied when the object is made, so a later
// SetSelection leaves a Selection already handed out unchanged.
class SelectionImpl final : public ComObject<Selection> {
public:
    explicit SelectionImpl(std::vector<ComPtr<OutlookItem>> items) : m_items(std::move(items)) {}
    std::int32_t Count() override { return std::int32_t(m_items.size()); }
    ComPtr<OutlookItem> Item(std::int32_t index) override {
        if (index < 1 || index > Count())
            throw ComError(DISP_E_BADINDEX,
                           u"There is no selected item " + IntToWide(index) + u".");
        return m_items[std::size_t(index - 1)];
    }

private:
    std::vector<ComPtr<OutlookItem>> m_items;
};

// One main window: its folder, its selection and the sinks that listen to it. It draws nothing;
// the host does that through the session's windows pointer. A closed explorer stays a valid object
// but can no longer become active.
class ExplorerImpl final : public ComObject<Explorer, IConnectionPointContainer> {
public:
    ExplorerImpl(std::shared_ptr<Session> s, ComPtr<MAPIFolder> folder)
        : m_session(std::move(s)), m_folder(std::move(folder)) {
        m_events = m_points.Add(ExplorerEvents::kIid);
    }
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override {
        return m_points.FindConnectionPoint(iid, out);
    }
    ComPtr<plx::outlook::Selection> Selection() override {
        return ComPtr<plx::outlook::Selection>(new SelectionImpl(m_selection));
    }
    ComPtr<MAPIFolder> CurrentFolder() override { return m_folder; }
    ComPtr<plx::outlook::CommandBars> CommandBars() override { return m_session->commandBars; }
    // Gives "Inbox - Mail" for a folder named Inbox. With no folder, an empty name or a deleted
    // folder it falls back to "Mail", so a title can be had even when the name cannot be read.
    std::u16string Caption() override {
        std::u16string name;
        try {
            name = m_folder ? m_folder->Name() : std::u16string();
        } catch (const ComError&) {
        }
        return name.empty() ? u"Mail" : name + u" - Mail";
    }
    void SetCurrentFolder(MAPIFolder* folder) override {
        m_folder = folder;
        // The selected items belonged to the previous folder. SelectionChange fires only if
        // something was selected.
        if (!m_selection.empty()) SetSelection({});
    }
    void SetSelection(const std::vector<ComPtr<OutlookItem>>& items) override {
        // Stored before the event fires, so a sink that asks for Selection sees the new items.
        m_selection = items;
        FireEvent<ExplorerEvents>(m_events, [](ExplorerEvents* s) { s->SelectionChange(); });
    }
    void Activate() override {
        if (m_closed) return;
        m_session->activeExplorer = this;
        FireEvent<ExplorerEvents>(m_events, [](ExplorerEvents* s) { s->Activate(); });
    }
    // Order matters here: the event fires while the explorer is still listed, then the lists are
    // mended, then the host drops its window.
    void Close() override {
        if (m_closed) return;
        // Set before the event, so a sink that calls Close again returns at once instead of
        // recursing.
        m_closed = true;
        // The session's list may hold the last reference. This one keeps the object alive until
        // the method ends, after erase has run.
        ComPtr<Explorer> self(this);
        FireEvent<ExplorerEvents>(m_events, [](ExplorerEvents* s) { s->Close(); });
        auto& list = m_session->explorers;
        std::erase(list, self);
        if (m_session->activeExplorer == self)
            m_session->activeExplorer = list.empty() ? nullptr : list.back();
        if (m_session->windows) m_session->windows->CloseExplorer(this);
        m_selection.clear();
    }

private:
    std::shared_ptr<Session> m_session;
    ComPtr<MAPIFolder> m_folder;
    std::vector<ComPtr<OutlookItem>> m_selection;
    bool m_closed = false;
    ConnectionPoints m_points;
    ComPtr<ConnectionPoint> m_events;
};

class ExplorersImpl final : public ComObject<Explorers, IConnectionPointContainer> {
public:
    explicit ExplorersImpl(std::shared_ptr<Session> s) : m_session(std::move(s)) {}
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override {
        if (!(iid == ExplorersEvents::kIid)) return CONNECT_E_NOCONNECTION;
        // The connection point lives in the session because each call of Explorers() makes a new
        // list object. A sink attached through one of them still hears of explorers added through
        // another.
        return m_session->explorersEvents->QueryInterface(IConnectionPoint::kIid,
                                                          reinterpret_cast<void**>(out));
    }
    std::int32_t Count() override { return std::int32_t(m_session->explorers.size()); }
    ComPtr<Explorer> Item(std::int32_t index) override {
        if (index < 1 || index > Count())
            throw ComError(DISP_E_BADINDEX, u"There is no explorer " + IntToWide(index) + u".");
        return m_session->explorers[std::size_t(index - 1)];
    }
    ComPtr<Explorer> Add(MAPIFolder* folder) override {
        // After Quit the lists have been emptied for good. A new entry would again tie session and
        // window to each other with nothing left to part them.
        if (m_session->quit) throw ComError(E_UNEXPECTED, u"The application has quit.");
        ComPtr<Explorer> e(new ExplorerImpl(m_session, ComPtr<MAPIFolder>(folder)));
        m_session->explorers.push_back(e);
        // An explorer that is already active stays so; the new one takes the place only if there
        // is none.
        if (!m_session->activeExplorer) m_session->activeExplorer = e;
        // By now the explorer is in the list, so a sink can find it there, and its window is not
        // shown until the sinks have returned.
        FireEvent<ExplorersEvents>(m_session->explorersEvents,
                                   [&](ExplorersEvents* s) { s->NewExplorer(e.Get()); });
        if (m_session->windows) m_session->windows->ShowExplorer(e.Get());
        return e;
    }

private:
    std::shared_ptr<Session> m_session;
};

// The window of one item. It works like ExplorerImpl, except that the item's own sinks can refuse
// the close.
class InspectorImpl final : public ComObject<Inspector, IConnectionPointContainer> {
public:
    InspectorImpl(std::shared_ptr<Session> s, ComPtr<OutlookItem> item)
        : m_session(std::move(s)), m_item(std::move(item)) {
        m_events = m_points.Add(InspectorEvents::kIid);
    }
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override {
        return m_points.FindConnectionPoint(iid, out);
    }
    ComPtr<OutlookItem> CurrentItem() override { return m_item; }
    ComPtr<plx::outlook::CommandBars> CommandBars() override { return m_session->commandBars; }
    // Tries the subject, then the full name of a contact or the name of a distribution list, and
    // ends with "Untitled". An item that can no longer be read also gets "Untitled".
    std::u16string Caption() override {
        std::u16string s;
        try {
            s = m_item->Subject();
            if (s.empty() && m_item->Class() == olContact) s = m_item.As<ContactItem>()->FullName();
            if (s.empty() && m_item->Class() == olDistributionList)
                s = m_item.As<DistListItem>()->DLName();
        } catch (const ComError&) {
        }
        return s.empty() ? u"Untitled" : s;
    }
    bool Close() override {
        if (m_closed) return true;
        // Asked before any state changes, so after a refusal the inspector is still listed, active
        // and usable. False means a refusal; closing twice returns true.
        if (auto* item = dynamic_cast<ItemImpl*>(m_item.Get()); item && !item->FireClose())
            return false;
        m_closed = true;
        ComPtr<Inspector> self(this);
        FireEvent<InspectorEvents>(m_events, [](InspectorEvents* s) { s->Close(); });
        auto& list = m_session->inspectors;
        std::erase(list, self);
        if (m_session->activeInspector == self)
            m_session->activeInspector = list.empty() ? nullptr : list.back();
        if (m_session->windows) m_session->windows->CloseInspector(this);
        return true;
    }
    void Activate() override {
        if (m_closed) return;
        m_session->activeInspector = this;
        FireEvent<InspectorEvents>(m_events, [](InspectorEvents* s) { s->Activate(); });
    }

private:
    std::shared_ptr<Session> m_session;
    ComPtr<OutlookItem> m_item;
    bool m_closed = false;
    ConnectionPoints m_points;
    ComPtr<ConnectionPoint> m_events;
};

class InspectorsImpl final : public ComObject<Inspectors, IConnectionPointContainer> {
public:
    explicit InspectorsImpl(std::shared_ptr<Session> s) : m_session(std::move(s)) {}
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override {
        if (!(iid == InspectorsEvents::kIid)) return CONNECT_E_NOCONNECTION;
        return m_session->inspectorsEvents->QueryInterface(IConnectionPoint::kIid,
                                                           reinterpret_cast<void**>(out));
    }
    std::int32_t Count() override { return std::int32_t(m_session->inspectors.size()); }
    ComPtr<Inspector> Item(std::int32_t index) override {
        if (index < 1 || index > Count())
            throw ComError(DISP_E_BADINDEX, u"There is no inspector " + IntToWide(index) + u".");
        return m_session->inspectors[std::size_t(index - 1)];
    }

private:
    std::shared_ptr<Session> m_session;
};

// The root object. Its getters hand out new list objects over the shared session, so callers may
// drop and fetch them again without losing state.
class ApplicationImpl final : public ComObject<Application> {
public:
    explicit ApplicationImpl(std::shared_ptr<Session> s) : m_session(std::move(s)) {}
    // Covers a caller that drops the application without Quit. Unlike Quit it fires no close
    // events and asks no item.
    ~ApplicationImpl() override { Release_(); }

    std::u16string Version() override {
        // The profile can override the version reported; without the setting it is "12.0".
        std::u16string v = m_session->profile->Setting(u"Version");
        return v.empty() ? u"12.0" : v;
    }
    ComPtr<NameSpace> GetNamespace(std::u16string_view type) override {
        if (!EqualsNoCase(type, u"MAPI"))
            throw ComError(E_INVALIDARG, u"The only namespace is \"MAPI\".");
        return ComPtr<NameSpace>(new NameSpaceImpl(m_session));
    }
    ComPtr<Explorer> ActiveExplorer() override { return m_session->activeExplorer; }
    ComPtr<Inspector> ActiveInspector() override { return m_session->activeInspector; }
    ComPtr<plx::outlook::Explorers> Explorers() override {
        return ComPtr<plx::outlook::Explorers>(new ExplorersImpl(m_session));
    }
    ComPtr<plx::outlook::Inspectors> Inspectors() override {
        return ComPtr<plx::outlook::Inspectors>(new InspectorsImpl(m_session));
    }
    ComPtr<OutlookItem> CreateItem(std::int32_t type) override {
        std::int32_t cls = ClassOfItemType(type);
        auto& mailbox = m_session->stores.front();
        // New items belong to the mailbox: contacts and distribution lists to its contacts folder,
        // every other class to drafts.
        const char* home = cls == olContact || cls == olDistributionList ? "contacts" : "drafts";
        return ComPtr<OutlookItem>(
            new ItemImpl(m_session, mailbox, mailbox->DefaultFolder(home), cls));
    }
    ComPtr<plx::outlook::CommandBars> CommandBars() override { return m_session->commandBars; }
    void SetHostWindows(HostWindows* windows) override { m_session->windows = windows; }
    void Quit() override {
        // Makes a second Quit do nothing, since Release_ sets this flag.
        if (m_session->quit) return;
        // A copy, because Close erases from the session's own list and would upset a loop over it.
        // The explorers below are copied for the same reason.
        auto inspectors = m_session->inspectors;
        for (auto& i : inspectors) {
            if (!i->Close()) {
                // A sink that keeps an item open cannot keep the program alive.
                std::erase(m_session->inspectors, i);
                if (m_session->windows) m_session->windows->CloseInspector(i.Get());
            }
        }
        auto explorers = m_session->explorers;
        for (auto& e : explorers) e->Close();
        Release_();
    }
    std::filesystem::path ProfileFolder() override { return m_session->folder; }

private:
    // Breaks the reference cycle in which the session owns the windows and each window owns the
    // session. Stores and profile stay open, so folders and items still held by callers keep their
    // session.
    void Release_() {
        m_session->quit = true;
        m_session->inspectors.clear();
        m_session->explorers.clear();
        m_session->activeExplorer = nullptr;
        m_session->activeInspector = nullptr;
        m_session->windows = nullptr;
    }
    std::shared_ptr<Session> m_session;
};

}  // namespace

// Shows an item in a window and reuses the one it already has, so an item object gets one
// inspector at a time. After Quit it does nothing.
void OpenInspector(const std::shared_ptr<Session>& session, ComPtr<OutlookItem> item) {
    if (session->quit) return;
    for (auto& i : session->inspectors) {
        if (i->CurrentItem() == item) {
            i->Activate();
            if (session->windows) session->windows->ShowInspector(i.Get());
            return;
        }
    }
    ComPtr<Inspector> inspector(new InspectorImpl(session, std::move(item)));
    session->inspectors.push_back(inspector);
    session->activeInspector = inspector;
    FireEvent<InspectorsEvents>(session->inspectorsEvents,
                                [&](InspectorsEvents* s) { s->NewInspector(inspector.Get()); });
    if (session->windows) session->windows->ShowInspector(inspector.Get());
}

}  // namespace detail

namespace {
// Brackets writes between BeginBatch and EndBatch of one store. The batch starts with the object
// and ends at Commit or, failing that, in the destructor. It shares ownership of the store, so the
// store outlives the batch.
class WriteBatchImpl final : public ComObject<WriteBatch> {
public:
    WriteBatchImpl(std::shared_ptr<detail::MailStore> store, bool synced)
        : m_store(std::move(store)) {
        m_store->BeginBatch(synced);
    }
    ~WriteBatchImpl() override {
        try {
            Commit();
        } catch (const ComError&) {
            // A destructor cannot report; Commit is the call that does.
        }
    }
    void Commit() override {
        if (m_done) return;
        // Set before EndBatch, so if that throws, the destructor does not try to end the same
        // batch again.
        m_done = true;
        m_store->EndBatch();
    }

private:
    std::shared_ptr<detail::MailStore> m_store;
    bool m_done = false;
};
}  // namespace

ComPtr<WriteBatch> BeginWriteBatch(MAPIFolder* folder, BatchSync sync) {
    auto* f = dynamic_cast<detail::FolderImpl*>(folder);
    if (!f) throw ComError(E_INVALIDARG, u"A write batch needs a folder of this session.");
    return ComPtr<WriteBatch>(new WriteBatchImpl(f->Store(), sync == BatchSync::Synced));
}

std::function<bool()> StoreSyncer(MAPIFolder* folder) {
    auto* f = dynamic_cast<detail::FolderImpl*>(folder);
    if (!f) throw ComError(E_INVALIDARG, u"Syncing a store needs a folder of this session.");
    // Only the path is captured, neither folder nor store, so the returned function can be kept
    // and called without holding the store open.
    return [path = f->Store()->Path()] { return detail::MailStore::SyncCommitted(path); };
}

// Picks the first variable that is set and not empty. PLX_MAIL_PROFILE is used as it stands, while
// the others give a base to which two subfolders are added. With only HOME=/home/user the base is
// /home/user/.local/share.
std::filesystem::path DefaultProfileFolder() {
    if (const char* p = std::getenv("PLX_MAIL_PROFILE"); p && *p) return p;
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::filesystem::path(h) / ".local/share";
    else
        base = "/tmp";
    return base / "vesk-palmlink" / "mail";
}

// Builds the session in a fixed order: profile, mailbox, further data files, command bars. The
// profile comes first because it lists the data files and also stores the bars.
ComPtr<Application> OpenApplication(const std::filesystem::path& folder) {
    auto s = std::make_shared<detail::Session>();
    std::error_code ec;
    s->folder = std::filesystem::absolute(folder, ec).lexically_normal();
    s->profile = detail::ProfileDb::Open(s->folder);
    std::filesystem::path mailbox = s->folder / "mailbox.pst";
    // The file may appear between this test and Create. That collision is ignored because the
    // mailbox is then opened like any other.
    if (!std::filesystem::exists(mailbox, ec)) {
        try {
            detail::MailStore::Create(mailbox, u"Mailbox", true);
        } catch (const ComError& e) {
            // Another process made it first.
            if (e.Hr() != MAPI_E_COLLISION) throw;
        }
    }
    // Has to be the first push, as it makes the mailbox stores.front().
    s->stores.push_back(detail::MailStore::Open(mailbox));
    for (const auto& path : s->profile->Stores()) {
        try {
            // A file listed twice, or the mailbox listed under another path, is opened once.
            if (!s->StoreByPath(path)) s->stores.push_back(detail::MailStore::Open(path));
        } catch (const ComError&) {
            // A data file that went away stays listed, as the platform keeps it.
        }
    }
    s->commandBars = detail::OpenCommandBars(s->profile);
    return ComPtr<Application>(new detail::ApplicationImpl(s));
}

// Opens the profile for this one call, so a setting can be read without an application.
std::u16string ReadProfileSetting(const std::filesystem::path& folder, std::u16string_view key) {
    return detail::ProfileDb::Open(folder)->Setting(key);
}

void WriteProfileSetting(const std::filesystem::path& folder, std::u16string_view key,
                         std::u16string_view value) {
    detail::ProfileDb::Open(folder)->SetSetting(key, value);
}

void CreateStoreFile(const std::filesystem::path& path, std::u16string_view rootName) {
    detail::MailStore::Create(path, rootName, false);
}

}  // namespace plx::outlook
