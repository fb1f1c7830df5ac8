// The mail client's object model: application, namespace, folders, items,
// explorers and inspectors with their events, over stores that are SQLite
// files (libplxoutlook.so, no Qt).
//
// Shape. An Application opens one profile folder ($PLX_MAIL_PROFILE, default
// $XDG_DATA_HOME/vesk-palmlink/mail). The profile holds the default mailbox
// ("mailbox.pst": top folder "Mailbox" with Inbox, Outbox, Sent Items,
// Deleted Items, Drafts and Contacts), the list of data files added with
// AddStore (kept between runs, in "profile.db") and the command bars. Each
// store's top folder is one of NameSpace::Folders.
//
// One property storage. Every field of an item is a MAPI property by tag
// (OutlookMapi.h gives the tags): the typed members below and the MAPI
// message of MAPIObject() read and write the same values. Texts are UTF-16.
// Dates cross the object model as OLE dates in local time and are stored as
// UTC; a date that is not set reads as kNoDate (4501-01-01).
//
// Writes. An item's changes stay in memory until Save; Save, Move, Delete and
// the MAPI SaveChanges are one transaction each, or savepoints of one
// WriteBatch (WAL journal, synchronous=NORMAL: a killed process loses
// nothing committed). Folder changes (Add, Name, Delete) are written at
// once. EntryID (upper-case hex) is given at the first Save, is stable for
// the item's life and survives a move within its store; a move to another
// store gives a new one.
//
// Processes. Several processes may open one profile and one store at once
// (a running mailhost and `mailhost dump`); writers wait for each other
// (busy timeout 10 s). Every call sees what any process committed before it.
// An object whose folder or item another process deleted raises
// MAPI_E_OBJECT_DELETED on its next use.
//
// Identity. While an item object is alive, every look-up of that item (by
// index, EntryID, selection) through one Application gives the same object,
// so pending changes and event sinks are shared.
//
// Errors. Members raise plx::ComError (HRESULT and a description): a folder
// that is not there (MAPI_E_NOT_FOUND), an index out of range
// (DISP_E_BADINDEX), a file that is not a store (MAPI_E_CORRUPT_DATA), a
// deleted object (MAPI_E_OBJECT_DELETED). A failed call changes nothing.
//
// Threads. All objects belong to the thread that opened the Application
// ("Outlook's thread") and are used only there; other threads hand work
// over through a MessageWindow. Indexes count from 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ConnectionPoint.h"
#include "DateTime.h"
#include "OutlookMapi.h"
#include "Unknown.h"

namespace plx::outlook {

// OLE date of 4501-01-01, the value of a date that is not set.
constexpr OleDate kNoDate = 949998.0;

// Item classes (`Class`).
enum OlObjectClass : std::int32_t {
    olAppointment = 26,
    olContact = 40,
    olJournal = 42,
    olMail = 43,
    olNote = 44,
    olPost = 45,
    olTask = 48,
    olDistributionList = 69,
};

// Item types of CreateItem and Items::Add.
enum OlItemType : std::int32_t {
    olMailItem = 0,
    olAppointmentItem = 1,
    olContactItem = 2,
    olTaskItem = 3,
    olJournalItem = 4,
    olNoteItem = 5,
    olPostItem = 6,
    olDistributionListItem = 7,
};

// Default folders (GetDefaultFolder) and folder types (Folders::Add).
enum OlDefaultFolders : std::int32_t {
    olFolderDeletedItems = 3,
    olFolderOutbox = 4,
    olFolderSentMail = 5,
    olFolderInbox = 6,
    olFolderContacts = 10,
    olFolderDrafts = 16,
};

struct Application;
struct NameSpace;
struct Folders;
struct MAPIFolder;
struct Items;
struct OutlookItem;
struct Explorer;
struct Explorers;
struct Inspector;
struct Inspectors;
struct Selection;
struct CommandBars;  // CommandBars.h

// ---- folders ----

struct Folders : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b01");
    virtual std::int32_t Count() = 0;
    // DISP_E_BADINDEX outside 1..Count.
    virtual ComPtr<MAPIFolder> Item(std::int32_t index) = 0;
    // By name, without regard to case; MAPI_E_NOT_FOUND when there is none.
    virtual ComPtr<MAPIFolder> Item(std::u16string_view name) = 0;
    // A new subfolder, written at once. type is an OlDefaultFolders value
    // giving the default item type (olFolderContacts: contacts); -1 takes the
    // parent's. MAPI_E_COLLISION when a sibling has that name (case ignored),
    // E_INVALIDARG for an empty name or one holding "/" or "\". On the
    // namespace's list (store top folders) Add is refused (MAPI_E_NO_SUPPORT).
    virtual ComPtr<MAPIFolder> Add(std::u16string_view name, std::int32_t type = -1) = 0;
    // Deletes subfolder index with its subtree (Remove of the platform).
    virtual void Remove(std::int32_t index) = 0;
};

struct MAPIFolder : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b02");
    virtual std::u16string Name() = 0;
    // Renames (written at once); MAPI_E_COLLISION as Folders::Add.
    virtual void SetName(std::u16string_view name) = 0;
    virtual std::u16string EntryID() = 0;
    virtual std::u16string StoreID() = 0;
    // The parent folder; null for a store's top folder.
    virtual ComPtr<MAPIFolder> Parent() = 0;
    virtual ComPtr<plx::outlook::Folders> Folders() = 0;
    virtual ComPtr<plx::outlook::Items> Items() = 0;
    // olMailItem, olContactItem, ...: what Items::Add makes by default.
    virtual OlItemType DefaultItemType() = 0;
    virtual std::u16string WebViewURL() = 0;
    virtual void SetWebViewURL(std::u16string_view url) = 0;
    virtual bool WebViewOn() = 0;
    virtual void SetWebViewOn(bool on) = 0;
    // "Mailbox/Inbox": the store's top folder and the folders down to this one.
    virtual std::u16string FolderPath() = 0;
    // The path of the store file this folder lives in.
    virtual std::filesystem::path StoreFilePath() = 0;
    // Deletes the folder with its subtree; a store's top folder and the
    // default folders cannot be (MAPI_E_NO_SUPPORT).
    virtual void Delete() = 0;
};

struct Items : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b03");
    // Saved items of the folder, oldest first.
    virtual std::int32_t Count() = 0;
    virtual ComPtr<OutlookItem> Item(std::int32_t index) = 0;
    // A new, unsaved item of type (olMailItem, olContactItem, ...) that lands
    // in this folder when saved; -1 takes the folder's default item type.
    virtual ComPtr<OutlookItem> Add(std::int32_t type = -1) = 0;
};

// ---- items ----

// Item events, fired to the item's sinks in connection order before the host
// acts; a sink that sets cancel stops the action (and later sinks still see
// cancel set).
struct ItemEvents : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b10");
    static constexpr std::int32_t kDispOpen = 0xF003;
    static constexpr std::int32_t kDispClose = 0xF004;
    static constexpr std::int32_t kDispReply = 0xF466;
    static constexpr std::int32_t kDispReplyAll = 0xF467;
    static constexpr std::int32_t kDispForward = 0xF468;
    virtual void Open(bool& cancel) = 0;
    virtual void Close(bool& cancel) = 0;
    virtual void Forward(OutlookItem* forward, bool& cancel) = 0;
    virtual void Reply(OutlookItem* response, bool& cancel) = 0;
    virtual void ReplyAll(OutlookItem* response, bool& cancel) = 0;
};

// Members every item has. Query the class interfaces below for the rest
// (item.As<ContactItem>() answers only on a contact).
struct OutlookItem : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b20");
    virtual OlObjectClass Class() = 0;
    virtual std::u16string MessageClass() = 0;  // "IPM.Note", "IPM.Contact", ...
    virtual void SetMessageClass(std::u16string_view value) = 0;
    virtual std::u16string Subject() = 0;
    virtual void SetSubject(std::u16string_view value) = 0;
    virtual std::u16string Body() = 0;
    virtual void SetBody(std::u16string_view value) = 0;
    // Empty until the first Save.
    virtual std::u16string EntryID() = 0;
    virtual OleDate CreationTime() = 0;          // set at the first Save
    virtual OleDate LastModificationTime() = 0;  // each Save, unless set through MAPI
    virtual bool UnRead() = 0;
    virtual void SetUnRead(bool value) = 0;
    // False until saved, and again after a change not yet saved.
    virtual bool Saved() = 0;
    // The folder the item is in (or lands in when saved).
    virtual ComPtr<MAPIFolder> Parent() = 0;

    // Writes the pending changes in one transaction. A new item takes its
    // EntryID. MAPI_E_OBJECT_DELETED when another process deleted it.
    virtual void Save() = 0;
    // Moves the item (with any pending changes) to folder in one transaction
    // and returns the moved item: within a store this same object with its
    // EntryID, to another store a new object with a new EntryID (this one is
    // then deleted).
    virtual ComPtr<OutlookItem> Move(MAPIFolder* folder) = 0;
    // To the store's Deleted Items; from there (or an unsaved item) for good.
    virtual void Delete() = 0;
    // Fires Open (a cancel stops here), then opens an inspector on the item
    // (NewInspector) that the host shows.
    virtual void Display() = 0;
    // The MAPI message over the same properties (answers IMessage, IMAPIProp).
    virtual ComPtr<IUnknown> MAPIObject() = 0;

    // Fire Reply, ReplyAll, Forward with a new unsaved mail item; null when a
    // sink cancelled. Close is fired by the inspector's closing.
    virtual ComPtr<OutlookItem> Reply() = 0;
    virtual ComPtr<OutlookItem> ReplyAll() = 0;
    virtual ComPtr<OutlookItem> Forward() = 0;
};

// Class 43 (and the base of 45).
struct MailItem : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b21");
    virtual std::u16string To() = 0;
    virtual void SetTo(std::u16string_view value) = 0;
    virtual std::u16string CC() = 0;
    virtual void SetCC(std::u16string_view value) = 0;
    virtual std::u16string Bcc() = 0;
    virtual void SetBcc(std::u16string_view value) = 0;
    virtual std::u16string SenderName() = 0;
    virtual OleDate ReceivedTime() = 0;
    virtual void SetReceivedTime(OleDate local) = 0;
    virtual OleDate SentOn() = 0;
    virtual OleDate ExpiryTime() = 0;
    virtual void SetExpiryTime(OleDate local) = 0;
};

// Class 45: a post has the members of a mail item.
struct PostItem : MailItem {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b22");
};

// Class 40.
struct ContactItem : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b23");
    virtual std::u16string FirstName() = 0;
    virtual void SetFirstName(std::u16string_view value) = 0;
    virtual std::u16string LastName() = 0;
    virtual void SetLastName(std::u16string_view value) = 0;
    virtual std::u16string FullName() = 0;
    virtual void SetFullName(std::u16string_view value) = 0;
    virtual std::u16string NickName() = 0;
    virtual void SetNickName(std::u16string_view value) = 0;
    virtual std::u16string MobileTelephoneNumber() = 0;
    virtual void SetMobileTelephoneNumber(std::u16string_view value) = 0;
    virtual std::u16string Email1Address() = 0;
    virtual void SetEmail1Address(std::u16string_view value) = 0;
    virtual std::u16string BusinessTelephoneNumber() = 0;
    virtual void SetBusinessTelephoneNumber(std::u16string_view value) = 0;
    virtual std::u16string HomeTelephoneNumber() = 0;
    virtual void SetHomeTelephoneNumber(std::u16string_view value) = 0;
    virtual std::u16string BusinessFaxNumber() = 0;
    virtual void SetBusinessFaxNumber(std::u16string_view value) = 0;
    virtual std::u16string CompanyName() = 0;
    virtual void SetCompanyName(std::u16string_view value) = 0;
    virtual std::u16string Department() = 0;
    virtual void SetDepartment(std::u16string_view value) = 0;
    virtual std::u16string JobTitle() = 0;
    virtual void SetJobTitle(std::u16string_view value) = 0;
};

// A distribution list member's address entry.
struct AddressEntry : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b24");
    // For a member made from a contact, the text ends with the contact's
    // EntryID (a one-off entry id wrapping it).
    virtual std::u16string ID() = 0;
    virtual std::u16string Name() = 0;
    virtual std::u16string Address() = 0;
};

struct Recipient : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b25");
    virtual std::u16string Name() = 0;
    virtual std::u16string Address() = 0;
    virtual ComPtr<plx::outlook::AddressEntry> AddressEntry() = 0;
};

// Class 69.
struct DistListItem : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b26");
    virtual std::u16string DLName() = 0;
    virtual void SetDLName(std::u16string_view value) = 0;
    virtual std::int32_t MemberCount() = 0;
    // DISP_E_BADINDEX outside 1..MemberCount.
    virtual ComPtr<Recipient> GetMember(std::int32_t index) = 0;
    // Adds a member made from a contact (its FullName and mobile number, its
    // EntryID inside the address entry id); the contact must be saved.
    virtual void AddMember(ContactItem* contact) = 0;
    // Adds a one-off member.
    virtual void AddMember(std::u16string_view name, std::u16string_view address) = 0;
    virtual void RemoveMember(std::int32_t index) = 0;
};

// Class 26.
struct AppointmentItem : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b27");
    virtual OleDate Start() = 0;
    virtual void SetStart(OleDate local) = 0;
    virtual std::int32_t Duration() = 0;  // minutes
    virtual void SetDuration(std::int32_t minutes) = 0;
    virtual std::u16string Location() = 0;
    virtual void SetLocation(std::u16string_view value) = 0;
};

// Class 42.
struct JournalItem : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b28");
    virtual OleDate Start() = 0;
    virtual void SetStart(OleDate local) = 0;
    virtual std::int32_t Duration() = 0;  // minutes
    virtual void SetDuration(std::int32_t minutes) = 0;
};

// Class 44: a note has only the common members.
struct NoteItem : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b29");
};

// Class 48.
struct TaskItem : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b2a");
    virtual OleDate DueDate() = 0;
    virtual void SetDueDate(OleDate local) = 0;
};

// ---- explorers and inspectors ----

struct Selection : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b30");
    virtual std::int32_t Count() = 0;
    virtual ComPtr<OutlookItem> Item(std::int32_t index) = 0;
};

struct ExplorerEvents : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b31");
    static constexpr std::int32_t kDispActivate = 0xF001;
    static constexpr std::int32_t kDispSelectionChange = 0xF007;
    static constexpr std::int32_t kDispClose = 0xF008;
    virtual void Activate() = 0;
    virtual void SelectionChange() = 0;
    virtual void Close() = 0;
};

// An explorer window: a folder and a selection. The host creates explorers
// and reports what the user does through the host members.
struct Explorer : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b32");
    virtual ComPtr<plx::outlook::Selection> Selection() = 0;
    virtual ComPtr<MAPIFolder> CurrentFolder() = 0;
    virtual ComPtr<plx::outlook::CommandBars> CommandBars() = 0;
    virtual std::u16string Caption() = 0;

    // Host members: the user chose a folder (the selection empties), selected
    // items (SelectionChange), activated or closed the window.
    virtual void SetCurrentFolder(MAPIFolder* folder) = 0;
    virtual void SetSelection(const std::vector<ComPtr<OutlookItem>>& items) = 0;
    virtual void Activate() = 0;
    virtual void Close() = 0;
};

struct ExplorersEvents : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b33");
    static constexpr std::int32_t kDispNewExplorer = 0xF001;
    virtual void NewExplorer(Explorer* explorer) = 0;
};

struct Explorers : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b34");
    virtual std::int32_t Count() = 0;
    virtual ComPtr<Explorer> Item(std::int32_t index) = 0;
    // A new explorer on folder (NewExplorer fires); the host shows it.
    virtual ComPtr<Explorer> Add(MAPIFolder* folder) = 0;
};

struct InspectorEvents : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b35");
    virtual void Activate() = 0;
    virtual void Close() = 0;
};

// An inspector window on one item.
struct Inspector : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b36");
    virtual ComPtr<OutlookItem> CurrentItem() = 0;
    virtual ComPtr<plx::outlook::CommandBars> CommandBars() = 0;
    virtual std::u16string Caption() = 0;
    // Fires the item's Close (a cancel keeps it open: false), then the
    // inspector's Close; the host takes its window down. True when closed.
    virtual bool Close() = 0;
    virtual void Activate() = 0;
};

struct InspectorsEvents : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b37");
    static constexpr std::int32_t kDispNewInspector = 0xF001;
    virtual void NewInspector(Inspector* inspector) = 0;
};

struct Inspectors : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b38");
    virtual std::int32_t Count() = 0;
    virtual ComPtr<Inspector> Item(std::int32_t index) = 0;
};

// ---- namespace and application ----

struct NameSpace : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b40");
    // The top folder of every store: the mailbox first, then the data files
    // in the order they were added.
    virtual ComPtr<plx::outlook::Folders> Folders() = 0;
    // A default folder of the mailbox; E_INVALIDARG for another number.
    virtual ComPtr<MAPIFolder> GetDefaultFolder(std::int32_t type) = 0;
    // Attaches the store file at path (kept between runs) and gives its top
    // folder; a missing file is created as an empty store whose top folder
    // is named after the file. A file already attached is not added twice;
    // a copy of one (the same store key) is refused with MAPI_E_COLLISION,
    // while a file written by CreateStoreFile and never attached (the
    // template, or a copy of it) takes a key of its own now.
    // MAPI_E_CORRUPT_DATA for a file that is not a store (left unchanged).
    virtual ComPtr<MAPIFolder> AddStore(const std::filesystem::path& path) = 0;
    // Detaches the store of folder (its file stays); the mailbox cannot be
    // removed (MAPI_E_NO_SUPPORT).
    virtual void RemoveStore(MAPIFolder* folder) = 0;
    // MAPI_E_NOT_FOUND when no attached store holds the item or folder.
    virtual ComPtr<OutlookItem> GetItemFromID(std::u16string_view entryId) = 0;
    virtual ComPtr<MAPIFolder> GetFolderFromID(std::u16string_view entryId) = 0;
    // "Mailbox/Contacts", "SMS/Inbox": top folder then subfolders by name
    // (case ignored); MAPI_E_NOT_FOUND when a level is missing.
    virtual ComPtr<MAPIFolder> FolderFromPath(std::u16string_view path) = 0;
};

// What the host does with windows. The object model calls it on the owner
// thread; the headless host leaves it unset.
class HostWindows {
public:
    virtual ~HostWindows() = default;
    virtual void ShowExplorer(Explorer* explorer) = 0;
    virtual void ShowInspector(Inspector* inspector) = 0;
    virtual void CloseInspector(Inspector* inspector) = 0;
    virtual void CloseExplorer(Explorer* explorer) = 0;
};

struct Application : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b41");
    // The profile setting "Version", default "12.0".
    virtual std::u16string Version() = 0;
    // "MAPI" (case ignored); E_INVALIDARG otherwise.
    virtual ComPtr<NameSpace> GetNamespace(std::u16string_view type) = 0;
    // The explorer last activated; null while no explorer is open.
    virtual ComPtr<Explorer> ActiveExplorer() = 0;
    // The inspector last opened or activated; null while none is open.
    virtual ComPtr<Inspector> ActiveInspector() = 0;
    virtual ComPtr<plx::outlook::Explorers> Explorers() = 0;
    virtual ComPtr<plx::outlook::Inspectors> Inspectors() = 0;
    // A new unsaved item (olMailItem lands in Drafts when saved).
    virtual ComPtr<OutlookItem> CreateItem(std::int32_t type) = 0;
    // The command bars of every window (kept in the profile).
    virtual ComPtr<plx::outlook::CommandBars> CommandBars() = 0;

    // Host members.
    virtual void SetHostWindows(HostWindows* windows) = 0;
    // Closes every inspector and explorer (their events fire) and releases
    // the stores; the object answers nothing useful afterwards.
    virtual void Quit() = 0;
    virtual std::filesystem::path ProfileFolder() = 0;
};

// $PLX_MAIL_PROFILE, else $XDG_DATA_HOME/vesk-palmlink/mail (XDG_DATA_HOME
// defaulting to ~/.local/share).
std::filesystem::path DefaultProfileFolder();

// Opens (creating when missing) the profile at folder: the mailbox with its
// default folders and the attached data files. A data file that can no
// longer be opened is skipped (and stays listed). MAPI_E_CORRUPT_DATA when
// the mailbox file is not a store.
ComPtr<Application> OpenApplication(const std::filesystem::path& folder);

// Profile settings ("Version", ...), kept in the profile; empty when unset.
std::u16string ReadProfileSetting(const std::filesystem::path& folder, std::u16string_view key);
void WriteProfileSetting(const std::filesystem::path& folder, std::u16string_view key,
                         std::u16string_view value);

// Writes an empty store at path whose top folder is rootName (the data file
// template); replaces nothing: MAPI_E_COLLISION when path exists.
void CreateStoreFile(const std::filesystem::path& path, std::u16string_view rootName);

// ---- write batches ----

// Groups writes into one store: every Save, Move, Delete and SaveChanges of
// items of that store made while the batch lives is part of one transaction,
// committed by Commit (or when the last reference goes). Each write still
// succeeds or fails whole; the batch only spares a commit per write. A
// process killed before the commit loses the batch's writes, so record what
// depends on them (a watermark) after Commit. Other processes' writers wait
// meanwhile (up to the busy timeout of 10 s): keep batches short, a few
// thousand items. Owner thread only; batches of one store nest.
struct WriteBatch : IUnknown {
    static constexpr IID kIid = MakeGuid("a6b5b1b0-1f39-4c64-9f51-6e1c6a7d0b42");
    // Commits now, synced to the disk (raising when the commit fails: then
    // none of the batch's writes is kept); later calls do nothing.
    virtual void Commit() = 0;
};
// A batch on the store of folder. Synced: its commit is on the disk when
// Commit returns. Later: Commit returns once the writes are in the store's
// log, on the disk once a StoreSyncer of the store has been called after it
// (or a checkpoint has copied them into the file), so that a watermark
// written after that call vouches for them.
enum class BatchSync { Synced, Later };
ComPtr<WriteBatch> BeginWriteBatch(MAPIFolder* folder, BatchSync sync = BatchSync::Synced);
// A call, for any thread and without the store's objects, that puts on the
// disk every write committed to the store of folder before it is called;
// false when that failed.
std::function<bool()> StoreSyncer(MAPIFolder* folder);

// ---- filing many items ----

// Adds new items of type (olMailItem, ...) to folder: item k with the
// values values[k] as IMAPIProp::SetProps takes them, over the type's
// message class and the creation and modification times a Save stamps.
// One write of the store for all of them, without an item object each (a
// receive of thousands of SMS); in a batch, part of it. All or nothing:
// raises, adding none, when a value is refused or the folder is gone. Gives
// the new items' EntryIDs in order.
std::vector<std::u16string> AddItems(MAPIFolder* folder, std::int32_t type,
                                     const std::vector<std::vector<SPropValue>>& values);
// The saved text property tag (PT_UNICODE) of every item of folder, empty
// where an item has none, read without an item object each.
std::vector<std::u16string> ItemTexts(MAPIFolder* folder, ULONG tag);
// Where the store of folder stands: equal states mean nothing was committed
// to it in between, by this process or another, so what was read of it
// then still holds.
struct StoreState {
    std::uint64_t connection = 0, changes = 0;
    bool operator==(const StoreState&) const = default;
};
StoreState StoreStateOf(MAPIFolder* folder);

// ---- events ----

// Advises sink (which must answer T) on source's connection point for T and
// gives the cookie; raises ComError on failure.
template <class T>
std::uint32_t Advise(IUnknown* source, T* sink) {
    ComPtr<IConnectionPointContainer> container;
    CheckHr(source->QueryInterface(IConnectionPointContainer::kIid, container.PutVoid()));
    ComPtr<IConnectionPoint> point;
    CheckHr(container->FindConnectionPoint(T::kIid, point.ReleaseAndGetAddressOf()));
    std::uint32_t cookie = 0;
    CheckHr(point->Advise(sink, &cookie));
    return cookie;
}
// Unadvises; quiet when source has gone or the cookie is unknown.
template <class T>
void Unadvise(IUnknown* source, std::uint32_t cookie) {
    ComPtr<IConnectionPointContainer> container;
    if (!source ||
        FAILED(source->QueryInterface(IConnectionPointContainer::kIid, container.PutVoid())))
        return;
    ComPtr<IConnectionPoint> point;
    if (FAILED(container->FindConnectionPoint(T::kIid, point.ReleaseAndGetAddressOf()))) return;
    point->Unadvise(cookie);
}

}  // namespace plx::outlook
