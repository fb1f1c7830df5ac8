/*
 * Keeps a searchable book of contact names and numbers for the mail client's thread, and moves
 * contacts between a folder and the mobile agent's tasks. A refresh runs from RefreshContacts to
 * RunRefresh on a task, which reads the folders, resolves list members and builds a complete
 * TBook; a posted message then lets HandleRefreshDone swap that book in. Worker and manager meet
 * in a TRefreshLink, whose lock covers the owner pointer and the finished book. The contact
 * collection is separate: it binds items to a folder, and its ownership passes to the agent when a
 * task is queued.
 */
#include "OutlookContacts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>
#include <utility>

#include "AppPublic.h"
#include "MobileAgentU.h"
#include "OutlookContents.h"
#include "OutlookU.h"
#include "Presenter.h"
#include "WideText.h"
#include "eTntSysUtils.h"
#include "eWork.h"
#include "mLanguage.h"

namespace plx {

namespace {

// A number this long or longer matches by its end; a shorter one only whole.
constexpr std::size_t kSuffixMatchLength = 6;

// The manager's own message: a refresh has handed its groups over.
constexpr std::uint32_t kRefreshDoneMessage = 0x0699;

// A null object and a refused interface end in the same E_NOINTERFACE error, so callers can use
// the result at once.
template <class T>
ComPtr<T> Query(IUnknown* object, const char16_t* what) {
    ComPtr<T> out;
    if (!object || FAILED(ComPtr<IUnknown>(object).As(out)))
        throw ComError(E_NOINTERFACE, std::u16string(u"The item is not a ") + what);
    return out;
}

// The matching rule of NumberDisplayText, as stated.
bool NumberMatches(std::u16string_view entryNumber, std::u16string_view number) {
    // A short number must be the whole entry: "12345" does not match "13900012345". From six
    // characters on the ending is enough: "13912345678" matches "+8613912345678".
    if (number.size() < kSuffixMatchLength) return EqualsNoCase(entryNumber, number);
    return EqualsNoCase(RightChars(entryNumber, number.size()), number);
}

bool IsAscii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// Changes characters one for one, so the length stays the same and a six-character key remains six
// characters. The index and its look-ups both build their keys with it and must go on doing so.
std::u16string AsciiLower(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

bool IsGroupToken(std::u16string_view number) {
    return !number.empty() && number.front() == u'[';
}

// Atomic because it is set and cleared by compare-and-exchange: a later manager neither replaces
// the first one nor clears it when it goes.
std::atomic<TContactManager*> g_manager{nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// Groups

TContactGroup::TContactGroup(bool contactFolder, std::u16string name, int capacity)
    : m_contactFolder(contactFolder), m_name(std::move(name)) {
    // The capacity is just a hint. A negative count cast to size_t would become huge and make
    // reserve throw, hence the test.
    if (capacity > 0) m_entries.reserve(static_cast<std::size_t>(capacity));
}

void TContactGroup::Add(std::u16string id, std::u16string name, std::u16string number) {
    m_entries.push_back({std::move(id), std::move(name), std::move(number)});
}

// Folds each name once and sorts positions by those keys, then moves the entries. Names "bob",
// "Al", "AL" give the order 1, 2, 0 and so "Al", "AL", "bob".
void SortGroup(TContactGroup& group) {
    auto& entries = group.MutableEntries();
    std::vector<std::u16string> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) keys.push_back(FoldCase(e.Name));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so that equal names keep the order they were read in.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<TContactEntry> sorted;
    sorted.reserve(entries.size());
    for (auto i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

// Leaves every number empty; ResolveListMembers fills them in once all the contacts folders have
// been read.
void ReadListMembers(ol::DistListItem* list, TContactGroupList& groups) {
    std::shared_ptr<TContactGroup> group;
    try {
        const std::int32_t count = list->MemberCount();
        group = std::make_shared<TContactGroup>(false, list->DLName(), count);
        // Added before the loop so that a failure part way keeps the members read. A failure in
        // the count or the name comes earlier and adds no group.
        groups.push_back(group);
        for (std::int32_t i = 1; i <= count; ++i) {
            auto member = list->GetMember(i);
            auto entry = member->AddressEntry();
            // A member without an address entry gets an empty id, which no contact id can match,
            // so it keeps its own name and no number.
            group->Add(entry ? entry->ID() : std::u16string(), member->Name(), {});
        }
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        // The group keeps the members read so far.
    }
}

void ReadContactFolder(ol::MAPIFolder* folder, TContactGroupList& groups,
                       const TContactReadStep& step) {
    std::shared_ptr<TContactGroup> group;
    try {
        auto items = folder->Items();
        const std::int32_t count = items->Count();
        group = std::make_shared<TContactGroup>(true, folder->Name(), count);
        groups.push_back(group);
        for (std::int32_t i = 1; i <= count; ++i) {
            // The step may raise EAbort. That is caught apart from other exceptions below, because
            // the catch-all would take a stop request for a bad folder and let the refresh run on.
            if (step) step();
            auto item = items->Item(i);
            switch (item->Class()) {
                case ol::olContact: {
                    auto contact = Query<ol::ContactItem>(item.Get(), u"contact");
                    auto mobile = contact->MobileTelephoneNumber();
                    if (!mobile.empty()) group->Add(item->EntryID(), contact->FullName(), mobile);
                    break;
                }
                case ol::olDistributionList: {
                    auto list = Query<ol::DistListItem>(item.Get(), u"distribution list");
                    group->Add(item->EntryID(), {}, GroupToken(list->DLName()));
                    // This appends to groups and may move the vector's storage; group is a shared
                    // pointer of its own, so it stays usable. Failures inside a list are handled
                    // there and do not end this folder's loop.
                    ReadListMembers(list.Get(), groups);
                    break;
                }
                default:
                    break;
            }
            if (step) step();
        }
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        // The folder ends here; what was read stays.
    }
    // Null when the folder failed before its group was made. Otherwise even a partly read folder
    // gets sorted.
    if (group) SortGroup(*group);
}

// Must run after all folders are read. The map points at entries inside the folder groups, so
// those groups must not change while it is in use; the second loop alters the list groups alone.
void ResolveListMembers(TContactGroupList& groups) {
    // Contacts by folded EntryID, first in group then entry order; a member's
    // id ends with the EntryID of its contact, so try each id length in use.
    std::unordered_map<std::u16string, std::pair<std::size_t, const TContactEntry*>> byId;
    std::vector<std::size_t> lengths;
    std::size_t position = 0;
    for (const auto& g : groups) {
        if (!g->ContactFolder()) continue;
        for (const auto& e : g->Entries()) {
            ++position;
            // Group tokens are left out so that a member never receives a bracketed list name as
            // its number. The position has already been counted, which is harmless as positions
            // are just compared.
            if (e.Id.empty() || IsGroupToken(e.Number)) continue;
            // For a repeated id try_emplace keeps the earlier contact, as the first-match rule
            // demands.
            byId.try_emplace(FoldCase(e.Id), position, &e);
            if (std::find(lengths.begin(), lengths.end(), e.Id.size()) == lengths.end())
                lengths.push_back(e.Id.size());
        }
    }
    for (auto& g : groups) {
        if (g->ContactFolder()) continue;
        for (auto& member : g->MutableEntries()) {
            const TContactEntry* best = nullptr;
            std::size_t bestPosition = 0;
            // Goes through all the lengths instead of stopping at a hit, since another length may
            // lead to an earlier contact: with hits at positions 9 and 3, the contact at 3 wins.
            for (auto length : lengths) {
                if (length > member.Id.size()) continue;
                auto it = byId.find(FoldCase(RightChars(member.Id, length)));
                if (it == byId.end()) continue;
                // The folded tail may match a contact id of another length;
                // check the rule itself.
                const auto& [pos, entry] = it->second;
                if (!EqualsNoCase(RightChars(member.Id, entry->Id.size()), entry->Id)) continue;
                if (!best || pos < bestPosition) {
                    best = entry;
                    bestPosition = pos;
                }
            }
            if (best) {
                member.Name = best->Name;
                member.Number = best->Number;
            }
        }
        // Sorting has to wait until here because resolving may have replaced the names.
        SortGroup(*g);
    }
}

// ---------------------------------------------------------------------------
// The contact manager's book: the groups and their number index, never
// changed once built.

struct TContactManager::TBook {
    // Keeps alive the entries that the pointers below refer to. Adding, removing or reordering
    // entries in a group after construction would break those pointers and the positions in the
    // index.
    TContactGroupList groups;
    // Every entry in group order, then entry order.
    std::vector<const TContactEntry*> entries;
    // Folded whole number -> first position (numbers under 6 characters).
    std::unordered_map<std::u16string, std::size_t> exact;
    // Lower-cased last 6 characters of an ASCII number -> positions in order.
    std::unordered_map<std::u16string, std::vector<std::size_t>> bySuffix;
    // Numbers holding other characters: their case folding may not keep
    // lengths, so they are checked by the rule itself for every long number.
    std::vector<std::size_t> other;
    // Tells this book from every other of the process.
    const std::uint64_t serial = NextSerial();

    // Books are built on the refresh's thread as well as the mail client's, so the counter is
    // atomic. The first serial is 1.
    static std::uint64_t NextSerial() {
        static std::atomic<std::uint64_t> last{0};
        return ++last;
    }

    explicit TBook(TContactGroupList list) : groups(std::move(list)) {
        for (const auto& g : groups)
            for (const auto& e : g->Entries()) entries.push_back(&e);
        for (std::size_t p = 0; p < entries.size(); ++p) {
            const auto& number = entries[p]->Number;
            // Numbers of any length go in, though Find looks here for short ones only. Duplicates
            // keep the first position, matching what Scan would return.
            exact.try_emplace(FoldCase(number), p);
            // An ASCII number under six characters goes into neither list: a search for six or
            // more characters cannot match its ending.
            if (!IsAscii(number))
                other.push_back(p);
            else if (number.size() >= kSuffixMatchLength)
                bySuffix[AsciiLower(RightChars(number, kSuffixMatchLength))].push_back(p);
        }
    }

    const TContactEntry* Scan(std::u16string_view number) const {
        for (const auto* e : entries)
            if (NumberMatches(e->Number, number)) return e;
        return nullptr;
    }

    // Must give the same answer as Scan. For "13912345678" the key is "345678", and just the
    // entries filed under that key, plus those in other, are tested.
    const TContactEntry* Find(std::u16string_view number) const {
        if (number.size() < kSuffixMatchLength) {
            auto it = exact.find(FoldCase(number));
            return it == exact.end() ? nullptr : entries[it->second];
        }
        // An ASCII number ending with number (case ignored) has the same
        // lower-cased last 6 characters; a number with other characters may
        // only be found by the rule.
        if (!IsAscii(number)) return Scan(number);
        // An empty list to refer to when the key is unknown, so that candidates can be a reference
        // in both cases and no list is copied.
        static const std::vector<std::size_t> none;
        auto it = bySuffix.find(AsciiLower(RightChars(number, kSuffixMatchLength)));
        const auto& candidates = it == bySuffix.end() ? none : it->second;
        auto a = candidates.begin();
        auto b = other.begin();
        // Merges two ascending position lists so that the first match found is the first in book
        // order. Candidates 2 and 9 with other 5 are tested as 2, 5, 9.
        while (a != candidates.end() || b != other.end()) {
            std::size_t p;
            if (b == other.end() || (a != candidates.end() && *a < *b))
                p = *a++;
            else
                p = *b++;
            // Sharing the last six characters does not make a match; the full rule decides.
            if (NumberMatches(entries[p]->Number, number)) return entries[p];
        }
        return nullptr;
    }
};

// What a refresh shares with its manager; the refresh's thread may outlive
// a manager that stopped waiting for it.
struct TRefreshLink {
    std::mutex lock;
    TContactManager* owner = nullptr;  // guarded by lock; null once the manager goes
    // Atomic because the worker polls it at each step without taking the lock.
    std::atomic<bool> stop{false};
    std::shared_ptr<TContactManager::TBook> finished;  // guarded by lock
};

TContactManager::TContactManager() {
    TContactManager* none = nullptr;
    g_manager.compare_exchange_strong(none, this);
    // An empty book from the start means m_book is never null, and the look-ups use it without a
    // test.
    m_book = std::make_shared<TBook>(TContactGroupList{});
    SetMessageHandler(kRefreshDoneMessage,
                      [this](WPARAM w, LPARAM l) { return HandleRefreshDone(w, l); });
}

TContactManager::~TContactManager() {
    TContactManager* self = this;
    g_manager.compare_exchange_strong(self, nullptr);
    if (m_link) {
        m_link->stop = true;
        // A refresh stops at its next item; one stuck in the store may be
        // left to end on its own, it no longer reaches this object.
        if (m_task) m_task->WaitFor(30000);
        // The worker posts while holding this lock, so taking it waits for a post in progress.
        // Once the owner is null no more can follow, and the window may be destroyed.
        std::lock_guard guard(m_link->lock);
        m_link->owner = nullptr;
    }
    DestroyHandle();
}

TContactManager* ContactManager() {
    return g_manager.load();
}

// The result is the loaded state before the call and does not tell whether a refresh was started.
bool TContactManager::RefreshContacts(bool force) {
    const bool wasLoaded = m_loaded;
    if (!force && wasLoaded) return wasLoaded;
    auto application = OutlookApplication();
    if (!application) return wasLoaded;
    // Tests and sets the flag in one step. It comes after the checks above so that their early
    // returns leave the manager idle; a failure to get the profile has to clear it again.
    if (m_busy.exchange(true)) return wasLoaded;
    std::u16string profile;
    try {
        profile = application->ProfileFolder().u16string();
    } catch (...) {
        m_busy = false;
        return wasLoaded;
    }
    if (m_link) {
        std::lock_guard guard(m_link->lock);
        m_link->owner = nullptr;
    }
    m_link = std::make_shared<TRefreshLink>();
    // No lock is needed yet, as no other thread has this link before the task starts.
    m_link->owner = this;
    auto link = m_link;
    auto step = OnReadStep;
    // Captures copies of the link, hook and profile but not this, so the task can outlive the
    // manager, and a later change of OnReadStep does not affect it.
    m_task = TTask::Start(0, [link, step, profile](TTask&) { RunRefresh(link, step, profile); });
    return wasLoaded;
}

void TContactManager::RunRefresh(const std::shared_ptr<TRefreshLink>& link,
                                 const TContactReadStep& hook, const std::u16string& profile) {
    std::shared_ptr<TBook> book;
    try {
        // The stop flag is tested before the hook runs, and ReadContactFolder calls this on both
        // sides of each item.
        auto checkedStep = [&] {
            if (link->stop) throw EAbort();
            if (hook) hook();
        };
        // The refresh's own connection: its objects belong to this thread.
        auto application = ol::OpenApplication(std::filesystem::path(profile));
        // Closes the connection on every way out, exceptions included. It is declared before root,
        // so root is released first, and errors are swallowed because a throwing destructor would
        // end the process.
        struct Quit {
            ComPtr<ol::Application>& app;
            ~Quit() {
                try {
                    app->Quit();
                } catch (...) {
                }
            }
        } quit{application};
        auto root = application->GetNamespace(u"MAPI")->GetDefaultFolder(ol::olFolderContacts);
        TContactGroupList groups;
        // A std::function so that the lambda can call itself. Each folder is read before its
        // children, which gives the depth-first group order.
        std::function<void(ol::MAPIFolder*)> readTree = [&](ol::MAPIFolder* folder) {
            ReadContactFolder(folder, groups, checkedStep);
            ComPtr<ol::Folders> children;
            std::int32_t count = 0;
            // A folder whose children cannot be listed ends its own branch; its siblings are still
            // read.
            try {
                children = folder->Folders();
                count = children->Count();
            } catch (const ComError&) {
                return;
            }
            for (std::int32_t i = 1; i <= count; ++i) {
                ComPtr<ol::MAPIFolder> child;
                try {
                    child = children->Item(i);
                } catch (const ComError&) {
                    continue;
                }
                readTree(child.Get());
            }
        };
        readTree(root.Get());
        // Waits for the whole tree, since a list's member may be a contact in a folder read later.
        ResolveListMembers(groups);
        book = std::make_shared<TBook>(std::move(groups));
    } catch (const EAbort&) {
        book = nullptr;
    } catch (const std::exception& e) {
        DebugLog(std::string("contacts refresh failed: ") + e.what());
        book = nullptr;
    }
    std::lock_guard guard(link->lock);
    // Posts even when the book is null, because the handler is what clears the busy flag. Holding
    // the lock keeps the owner from being destroyed between the test and the post.
    if (link->owner) {
        link->finished = std::move(book);
        link->owner->Post(kRefreshDoneMessage, 0, 0);
    }
}

LRESULT TContactManager::HandleRefreshDone(WPARAM, LPARAM) {
    std::shared_ptr<TBook> book;
    if (m_link) {
        std::lock_guard guard(m_link->lock);
        book = std::move(m_link->finished);
    }
    m_busy = false;
    // A failed or stopped refresh arrives as null and leaves the old book and the loaded flag as
    // they were.
    if (book) {
        m_book = std::move(book);
        m_loaded = true;
        // Posted after the swap, so a listener that reads the manager in response finds the new
        // groups.
        PostNotify(kNotifyMessage, kContactsReadyMessage, 0);
    }
    return 0;
}

// Does not set the loaded flag, so if no refresh has completed, RefreshContacts(false) still
// starts one. A refresh already running replaces these groups when it succeeds.
void TContactManager::ReplaceGroups(TContactGroupList groups) {
    m_book = std::make_shared<TBook>(std::move(groups));
    PostNotify(kNotifyMessage, kContactsReadyMessage, 0);
}

std::uint64_t TContactManager::BookSerial() const {
    return m_book->serial;
}

int TContactManager::GroupCount() const {
    return static_cast<int>(m_book->groups.size());
}

std::shared_ptr<const TContactGroup> TContactManager::Group(int index) const {
    if (index < 0 || index >= GroupCount()) return nullptr;
    return m_book->groups[static_cast<std::size_t>(index)];
}

std::shared_ptr<const TContactGroup> TContactManager::FindGroup(std::u16string_view name) const {
    for (const auto& g : m_book->groups)
        if (EqualsNoCase(g->Name(), name)) return g;
    return nullptr;
}

std::u16string TContactManager::NumberDisplayText(std::u16string_view number) const {
    const auto* entry = m_book->Find(number);
    return entry ? JoinRecipient(entry->Name, entry->Number) : std::u16string(number);
}

std::u16string TContactManager::NumberDisplayTextByScan(std::u16string_view number) const {
    const auto* entry = m_book->Scan(number);
    return entry ? JoinRecipient(entry->Name, entry->Number) : std::u16string(number);
}

std::u16string TContactManager::ContactDisplayText(std::u16string_view numbers) const {
    std::u16string out;
    for (const auto& line : SplitList(numbers, u";")) {
        auto r = SplitRecipient(line);
        if (r.number.empty()) continue;
        // Cut before the look-up, because an entry stored as "13912345678" does not end with
        // "+8613912345678".
        if (r.number.starts_with(u"+86")) r.number.erase(0, 3);
        auto text = r.name.empty() ? NumberDisplayText(r.number) : JoinRecipient(r.name, r.number);
        // "+86" alone leaves nothing to show; no empty piece between separators.
        if (!text.empty()) out = AppendWithSep(out, text, u";");
    }
    return out;
}

// Also finds contacts folder groups, as FindGroup covers both kinds. Tokens among the members are
// joined as they stand and not expanded again.
std::u16string TContactManager::GroupMembersText(std::u16string_view token) const {
    auto group = FindGroup(StripChars(token, kBracketSet));
    if (!group) return {};
    std::u16string out;
    for (const auto& e : group->Entries())
        if (!Trim(e.Number).empty())
            out = AppendWithSep(out, JoinRecipient(e.Name, e.Number), u";");
    return out;
}

std::u16string TContactManager::ExpandRecipients(std::u16string_view recipients) const {
    std::u16string out;
    for (const auto& line : SplitList(recipients, u";")) {
        auto r = SplitRecipient(line);
        if (r.number.empty()) continue;
        // Tested before the name, so a token is expanded even when a name stands beside it. An
        // unknown group adds nothing but the separator.
        if (IsGroupToken(r.number))
            out += GroupMembersText(r.number);
        else if (!r.name.empty())
            out += JoinRecipient(r.name, r.number);
        else
            out += NumberDisplayText(r.number);
        out += u";";
    }
    return NormalizeRecipients(out);
}

// ---------------------------------------------------------------------------
// Contact collection

TOutlookContactItem::~TOutlookContactItem() = default;

void TOutlookContactItem::StoreItem() {
    if (!OutlookItem) {
        auto* collection = dynamic_cast<TOutlookContactCollection*>(Collection());
        if (!collection || !collection->Folder)
            throw ComError(E_FAIL, u"The contact has no contacts folder to go to");
        // Bound before any field is written: if a setter or Save fails, the next call edits this
        // same contact instead of adding a second one.
        OutlookItem = collection->Folder->Items()->Add(ol::olContactItem);
    }
    auto contact = Query<ol::ContactItem>(OutlookItem.Get(), u"contact");
    contact->SetLastName(Name);
    contact->SetMobileTelephoneNumber(Mobile);
    contact->SetEmail1Address(Email);
    contact->SetBusinessTelephoneNumber(TelWork);
    // Title goes to the company name and Org to the department. LoadItem reads the same pairs
    // back, so the two methods must be changed together.
    contact->SetCompanyName(Title);
    contact->SetDepartment(Org);
    contact->SetHomeTelephoneNumber(TelHome);
    contact->SetBusinessFaxNumber(TelFax);
    // The fallback shows after a reload: with Name "Li" and no Surname, LoadItem gives Surname
    // "Li".
    contact->SetNickName(Surname.empty() ? Name : Surname);
    // Phone books write an empty given name as a leading ";".
    auto fullName = Trim(FullName);
    // ";Li Wei" becomes "Li Wei", while ";" alone leaves nothing and so falls back to Name.
    if (fullName.starts_with(u';')) fullName = Trim(std::u16string_view(fullName).substr(1));
    contact->SetFullName(fullName.empty() ? Name : fullName);
    OutlookItem->Save();
}

void TOutlookContactItem::LoadItem() {
    if (!OutlookItem) throw ComError(E_POINTER, u"The contact item is not bound to a contact");
    auto contact = Query<ol::ContactItem>(OutlookItem.Get(), u"contact");
    Name = contact->LastName();
    Mobile = contact->MobileTelephoneNumber();
    Email = contact->Email1Address();
    TelWork = contact->BusinessTelephoneNumber();
    Title = contact->CompanyName();
    Org = contact->Department();
    TelHome = contact->HomeTelephoneNumber();
    TelFax = contact->BusinessFaxNumber();
    Surname = contact->NickName();
    FullName = contact->FullName();
}

// The item class given here decides what Append creates; the static_cast in LoadContactFolder
// depends on it.
TOutlookContactCollection::TOutlookContactCollection()
    : TObjectCollection(ItemClassOf<TOutlookContactItem>()) {}

// Members are destroyed before the base class, so items left to the base destructor would outlive
// Folder.
TOutlookContactCollection::~TOutlookContactCollection() {
    // Items go before the folder they were bound through.
    Clear();
}

void TOutlookContactCollection::OpenContactFolder(std::u16string_view name) {
    auto contacts = OutlookNamespace()->GetDefaultFolder(ol::olFolderContacts);
    if (name.empty()) {
        Folder = contacts;
    } else {
        auto folders = contacts->Folders();
        try {
            // Any ComError counts as a missing sub-folder; if the real cause lies elsewhere and
            // Add fails too, that error goes to the caller.
            Folder = folders->Item(name);
        } catch (const ComError&) {
            Folder = folders->Add(name, ol::olFolderContacts);
        }
    }
    FolderName = std::u16string(name);
}

void TOutlookContactCollection::LoadContactFolder(std::u16string_view name) {
    OpenContactFolder(name);
    auto items = Folder->Items();
    const std::int32_t count = items->Count();
    // Items are appended to whatever the collection already holds. If one fails to load, the
    // earlier ones stay and the error goes to the caller.
    for (std::int32_t i = 1; i <= count; ++i) {
        Append();
        auto* item = static_cast<TOutlookContactItem*>(CurrentItem());
        item->OutlookItem = items->Item(i);
        item->LoadItem();
    }
}

std::u16string ContactFolderNames() {
    auto contacts = OutlookNamespace()->GetDefaultFolder(ol::olFolderContacts);
    std::u16string out = contacts->Name();
    auto folders = contacts->Folders();
    const std::int32_t count = folders->Count();
    for (std::int32_t i = 1; i <= count; ++i) out += u"\r\n" + folders->Item(i)->Name();
    return out;
}

namespace {

TMobileAgent& RequireAgent() {
    TMobileAgent* agent = SMSMobileAgent();
    if (!agent) throw ComError(E_FAIL, u"There is no mobile agent to queue the contact task on");
    return *agent;
}

}  // namespace

void ImportContacts(std::u16string_view folderName) {
    // Checked first, because opening the folder below may create it.
    auto& agent = RequireAgent();
    auto collection = std::make_unique<TOutlookContactCollection>();
    collection->OpenContactFolder(folderName);
    // release() gives up ownership to the agent. Until then the unique_ptr frees the collection if
    // the folder cannot be opened, and nothing is queued.
    agent.QueueOperation(u"M_Import_Contact", u"Refresh_contact", true, collection.release());
}

void ExportContacts(std::u16string_view folderName) {
    auto& agent = RequireAgent();
    auto collection = std::make_unique<TOutlookContactCollection>();
    collection->LoadContactFolder(folderName);
    agent.QueueOperation(u"M_Export_Contact", u"Export_contact", true, collection.release());
}

bool DeleteAllPhoneContacts() {
    auto& agent = RequireAgent();
    // The agent is looked up before the question, so the user is not asked to confirm a task that
    // could not be queued.
    if (ConfirmBox(u"M_Delete_Contact_All") != IDOK) return false;
    agent.QueueOperation(u"M_Delete_Contact", u"Delete_Contact", true, nullptr);
    return true;
}

}  // namespace plx
