// The mail client's contacts as the phone's address book, in two shapes:
//
// - The contact manager (TContactManager, one per process): a copy of the
//   names and mobile numbers of every contacts folder and distribution list,
//   grouped by folder and by list. It names the senders of filed SMS
//   (ContactDisplayText), expands group tokens in recipient lists
//   (ExpandRecipients) and feeds the recipient picker.
// - The contact collection (TOutlookContactCollection of TOutlookContactItem):
//   contacts carried between a contacts folder and the phone by the mobile
//   agent's contact tasks (import, export, delete all).
//
// Groups. A contacts folder group holds the folder's contacts that have a
// mobile number (id = EntryID, name = FullName, number = the mobile number)
// and one entry per distribution list (id = EntryID, empty name, number =
// the group token "[" + DLName + "]"). A distribution-list group holds the
// list's members (id = the member's address entry ID, name = its Name, number
// from the contact the member was made from, empty when there is none).
// Groups come in reading order: the default contacts folder, each list read
// from it, then its sub-folders depth first; entries sorted by name.
//
// Threads. Every member of the manager belongs to the mail client's thread
// ("Outlook's thread", which creates the manager), except Busy and Loaded,
// which any thread may read. A refresh runs on a background task (TTask) so
// that the mail client's thread goes on, but the mail client's objects belong
// to that thread. So the refresh never touches them: it opens a second
// Application of its own on the same profile folder (the object model lets
// several connections share a store, each seeing what was committed before
// its calls), reads the contacts through it into groups of its own, and
// hands the finished set to the manager's window. The mail client's thread
// swaps the whole set in at once in that message's handler and then posts
// kContactsReadyMessage to the listeners. Readers on the mail client's thread
// therefore see the old groups or the new ones, never a half-built group, and
// a group they hold (a shared pointer to an immutable group) stays valid
// after a swap. Unsaved changes of the mail client's own objects are not
// seen by a refresh; saved ones are.
//
// At most one refresh runs: RefreshContacts while one runs does nothing.
// Destroying the manager stops a running refresh at its next item and waits
// for it.
//
// Look-ups. NumberDisplayText finds a number among all entries of all groups
// in group order, then entry order: a number under 6 characters matches an
// entry whose number equals it, a longer one an entry whose number ends with
// it (both without regard to case). An index by the last characters of each
// number makes a look-up independent of the number of contacts; the plain
// scan (NumberDisplayTextByScan) gives the same answers and is kept as the
// reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Outlook.h"
#include "Unknown.h"
#include "eClasses.h"
#include "eContents.h"
#include "eMobileContent.h"

namespace plx {

class TMobileAgent;
class TTask;
struct TRefreshLink;

namespace ol = plx::outlook;

// Posted (through TNotifyComponent) to the manager's listeners after each
// completed refresh.
inline constexpr std::uint32_t kContactsReadyMessage = 0x069A;

// ---------------------------------------------------------------------------
// Groups

struct TContactEntry {
    std::u16string Id;
    std::u16string Name;
    std::u16string Number;
    bool operator==(const TContactEntry&) const = default;
};

// One contacts folder's worth of contacts, or one distribution list. Built by
// one thread; once handed to the manager it is never changed again.
class TContactGroup {
public:
    // capacity: the folder's item count or the list's member count.
    TContactGroup(bool contactFolder, std::u16string name, int capacity = 0);

    bool ContactFolder() const { return m_contactFolder; }
    const std::u16string& Name() const { return m_name; }
    // Entries in use.
    int Count() const { return static_cast<int>(m_entries.size()); }
    // std::out_of_range outside 0 .. Count-1.
    const TContactEntry& Entry(int i) const { return m_entries.at(static_cast<std::size_t>(i)); }
    const std::vector<TContactEntry>& Entries() const { return m_entries; }

    // Building.
    void Add(std::u16string id, std::u16string name, std::u16string number);
    std::vector<TContactEntry>& MutableEntries() { return m_entries; }

private:
    bool m_contactFolder;
    std::u16string m_name;
    std::vector<TContactEntry> m_entries;
};

using TContactGroupList = std::vector<std::shared_ptr<TContactGroup>>;

// Called by the readers before and after each item of a folder (where the
// mail client's messages were processed); may raise EAbort to stop a refresh.
using TContactReadStep = std::function<void()>;

// Appends a contacts folder group for folder (and a list group per
// distribution list in it), then sorts the folder group. A failure ends the
// reading of this folder quietly: the groups keep what they have. EAbort
// from step goes through.
void ReadContactFolder(ol::MAPIFolder* folder, TContactGroupList& groups,
                       const TContactReadStep& step = {});
// Appends a distribution-list group of list's members; a failure ends the
// loop, the group keeps the members read so far.
void ReadListMembers(ol::DistListItem* list, TContactGroupList& groups);
// Gives each member of every distribution-list group the name and number of
// the first contact (contacts folder groups in order, entries in order) whose
// EntryID the member's id ends with (case ignored); then sorts the group.
void ResolveListMembers(TContactGroupList& groups);
// Sorts the entries by name without regard to case.
void SortGroup(TContactGroup& group);

// ---------------------------------------------------------------------------
// The contact manager

class TContactManager : public TNotifyComponent {
public:
    // Mail client's thread. The first manager alive is the process's
    // (ContactManager()).
    TContactManager();
    // Stops a running refresh (at its next item) and waits for it.
    ~TContactManager() override;

    // Unless a refresh runs, and when force is set or nothing was loaded yet,
    // starts a refresh of every contacts folder of the mail client's profile
    // (OutlookApplication(), OutlookU.h) on a background task and returns at
    // once. Gives the loaded flag as it was before the call.
    bool RefreshContacts(bool force);
    bool Loaded() const { return m_loaded; }
    bool Busy() const { return m_busy; }

    // The groups in their order; null outside 0 .. GroupCount-1.
    int GroupCount() const;
    std::shared_ptr<const TContactGroup> Group(int index) const;
    // The first group whose name equals name without regard to case; null
    // when there is none.
    std::shared_ptr<const TContactGroup> FindGroup(std::u16string_view name) const;

    // A recipient list as the mail client shows it: entries without a number
    // are dropped, a leading "+86" is cut from each number, an entry with a
    // name is joined as it is, a bare number becomes NumberDisplayText.
    // Joined by ";" without a trailing one; an entry that leaves nothing to
    // show ("+86" alone) adds no separator either.
    std::u16string ContactDisplayText(std::u16string_view numbers) const;
    // Every group token replaced by its members, named entries joined, bare
    // numbers named; the whole normalised (NormalizeRecipients).
    std::u16string ExpandRecipients(std::u16string_view recipients) const;
    // The joined members of the group named by token (stripped of one
    // bracket at each end) that have a number, ";" between them; empty when
    // there is no such group.
    std::u16string GroupMembersText(std::u16string_view token) const;
    // The joined name and number of the first entry matching number (see
    // Look-ups above), or number itself when none does.
    std::u16string NumberDisplayText(std::u16string_view number) const;
    // The same answer by scanning every entry; the index's reference.
    std::u16string NumberDisplayTextByScan(std::u16string_view number) const;
    // Names the contact book the look-ups above answer from: it changes
    // with every refresh or replacement, and no two books of the process
    // share one. What was looked up stays right while it is unchanged.
    std::uint64_t BookSerial() const;

    // Replaces every group at once (as a finished refresh does) and posts
    // kContactsReadyMessage to the listeners. Mail client's thread.
    void ReplaceGroups(TContactGroupList groups);

    // Called on the refresh's thread before and after each item read; set it
    // before RefreshContacts (tests use it to hold a refresh open).
    TContactReadStep OnReadStep;

private:
    struct TBook;
    friend struct TRefreshLink;
    LRESULT HandleRefreshDone(WPARAM wParam, LPARAM lParam);
    // The refresh's thread: reads the profile through a connection of its
    // own and hands the result to link's owner, when it still has one.
    static void RunRefresh(const std::shared_ptr<TRefreshLink>& link, const TContactReadStep& step,
                           const std::u16string& profileFolder);

    // Mail client's thread only.
    std::shared_ptr<const TBook> m_book;
    std::shared_ptr<TRefreshLink> m_link;  // of the latest refresh
    std::shared_ptr<TTask> m_task;

    std::atomic<bool> m_loaded{false};
    std::atomic<bool> m_busy{false};
};

// The process's manager (the first one alive), or null.
TContactManager* ContactManager();

// ---------------------------------------------------------------------------
// Contact collection

// A vCard contact bound to a mail client contact. Mail client's thread.
class TOutlookContactItem : public TvCardContactItem {
public:
    ~TOutlookContactItem() override;

    // Creates the contact in the collection's folder when the item has none
    // yet, writes the mapped fields and saves it. ComError on failure.
    void StoreItem() override;
    // Reads the mapped fields; ComError (E_NOINTERFACE) when the bound item
    // is not a contact, E_POINTER when there is none.
    void LoadItem() override;

    // The bound item (null until stored or loaded).
    ComPtr<ol::OutlookItem> OutlookItem;
};

// Contacts of one contacts folder. Handed to the mobile agent with a task,
// which destroys it at the task's end. Mail client's thread, except what the
// agent's worker reads of the items' plain fields.
class TOutlookContactCollection : public TObjectCollection {
public:
    TOutlookContactCollection();
    ~TOutlookContactCollection() override;

    // Posting an item stores it.
    void Post() override { StoreCurrent(); }

    // With an empty name the default contacts folder; otherwise its
    // sub-folder of that name, made (as a contacts folder) when missing.
    // Raises what the mail client raises.
    void OpenContactFolder(std::u16string_view name);
    // OpenContactFolder, then one item per item of the folder, each bound to
    // it and loaded from it. A folder item that is not a contact raises
    // (ComError E_NOINTERFACE).
    void LoadContactFolder(std::u16string_view name);

    ComPtr<ol::MAPIFolder> Folder;
    std::u16string FolderName;
};

// The default contacts folder's name, then after each CR LF the names of its
// direct sub-folders in their order. Raises what the mail client raises.
std::u16string ContactFolderNames();

// Contact tasks, queued with progress shown on the module's mobile agent
// (SMSMobileAgent(), OutlookContents.h; mail client's thread). The agent
// destroys the collection at the task's end. ComError(E_FAIL) when no agent
// is linked; the mail client's failures reach the caller and queue nothing.
// Import: "Refresh_contact" ("M_Import_Contact") into the folder.
void ImportContacts(std::u16string_view folderName);
// Export: "Export_contact" ("M_Export_Contact") with the folder's contacts.
void ExportContacts(std::u16string_view folderName);
// Asks "M_Delete_Contact_All" (OK and Cancel); on OK queues
// "Delete_Contact" ("M_Delete_Contact") with no collection. True when queued.
bool DeleteAllPhoneContacts();

}  // namespace plx
