// The phone's message store: a small MAPI-shaped object model over one SQLite
// file, "store.db" in the device folder.
//
// Shape. A session opens the file and lists its message stores. A store has
// entry-id properties naming its top folder of the message tree and its five
// standard folders. Folders give hierarchy tables (subfolders) and contents
// tables (messages); messages have properties by tag, a body read and written
// as a stream, and a recipient table. Tables are read one row per QueryRows
// call if the caller wishes, and contents tables sort by any property (the
// agent sorts by delivery time, newest first).
//
// Durability. Every call that changes anything is one SQLite transaction
// (WAL journal, synchronous=FULL); when it returns success the change is on
// disk and survives the process being killed. A new message is the one
// exception: nobody else sees it, nor hears of it, until its SaveChanges,
// which makes it appear whole in one transaction; a new message dropped
// unsaved, or left by a process that was killed, is deleted.
//
// Processes. Several processes may use one file at once (the agent and
// phonesim). Writers wait for each other (busy timeout 10 s). Every call sees
// every change committed, by any process, before the call began.
//
// Threads. Sessions, stores, folders and messages may be used from several
// threads at once; a table or a stream by one thread at a time. Calls through
// objects of one session are serialised on that session's connection. Notification sinks
// are called on the store's notification thread, never while a store lock is
// held, so a sink may call back into the store.
//
// Ownership. Objects are handed out as std::shared_ptr; "releasing" one is
// dropping the pointer. An object keeps the session's connection alive, so
// objects may outlive the session pointer. An object whose row was deleted
// (by this or another process) answers MAPI_E_OBJECT_DELETED.
//
// Entry ids are opaque byte strings of at most kMaxEntryIdBytes bytes. They
// stay valid across processes and restarts, are never reused for another
// object, and a message keeps its entry id when moved. An entry id that names
// no object (deleted, malformed, from another store file) gives
// MAPI_E_NOT_FOUND; an empty one gives MAPI_E_INVALID_PARAMETER.
//
// Properties are identified by their id (the tag's upper 16 bits): setting a
// tag replaces any value of the same id. GetProps answers a missing property
// as a PT_ERROR value carrying MAPI_E_NOT_FOUND and returns
// MAPI_W_ERRORS_RETURNED (a success value). Computed, read-only properties:
// PR_ENTRYID, PR_PARENT_ENTRYID, PR_STORE_ENTRYID, PR_OBJECT_TYPE, and on
// folders PR_SUBFOLDERS and PR_CONTENT_COUNT; on recipients PR_ROWID (given
// by ModifyRecipients).
//
// Times (PT_SYSTIME) are FILETIME values, 100-ns ticks since 1601-01-01, and
// the store holds them in UTC; converting to device local time is the
// caller's job (see the helpers at the end).
//
// Faults for tests: FailNext(name, status) makes a later call of that name
// fail with that status before it touches anything (see StoreAdmin.h).
// Each method below names its fault name when it differs from its own name.
#pragma once

#include <array>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DateTime.h"
#include "HResult.h"
#include "MapiTypes.h"

namespace plx::mapi {

using EntryId = std::vector<std::uint8_t>;
constexpr std::size_t kMaxEntryIdBytes = 32;

// ---- status values beyond those of HResult.h ----
constexpr HRESULT MAPI_E_INTERFACE_NOT_SUPPORTED = MakeHResult(0x80004002u);
constexpr HRESULT MAPI_E_BAD_CHARWIDTH = MakeHResult(0x80040103u);
constexpr HRESULT MAPI_E_INVALID_ENTRYID = MakeHResult(0x80040107u);
constexpr HRESULT MAPI_E_LOGON_FAILED = MakeHResult(0x80040111u);
constexpr HRESULT MAPI_E_HAS_FOLDERS = MakeHResult(0x80040609u);
constexpr HRESULT MAPI_E_HAS_MESSAGES = MakeHResult(0x8004060Au);

// ---- property types and tags (types and PROP_TAG: MapiTypes.h) ----

// Every object.
constexpr ULONG PR_ENTRYID = 0x0FFF0102;
constexpr ULONG PR_OBJECT_TYPE = 0x0FFE0003;
constexpr ULONG PR_PARENT_ENTRYID = 0x0E090102;
constexpr ULONG PR_STORE_ENTRYID = 0x0FFB0102;
constexpr ULONG PR_DISPLAY_NAME_W = 0x3001001F;
// Stores.
constexpr ULONG PR_IPM_SUBTREE_ENTRYID = 0x35E00102;
constexpr ULONG PR_IPM_OUTBOX_ENTRYID = 0x35E20102;
constexpr ULONG PR_IPM_WASTEBASKET_ENTRYID = 0x35E30102;
constexpr ULONG PR_IPM_SENTMAIL_ENTRYID = 0x35E40102;
constexpr ULONG PR_CE_IPM_DRAFTS_ENTRYID = 0x81040102;
constexpr ULONG PR_CE_IPM_INBOX_ENTRYID = 0x81060102;
// Folders.
constexpr ULONG PR_FOLDER_TYPE = 0x36010003;
constexpr ULONG PR_CONTENT_COUNT = 0x36020003;
constexpr ULONG PR_SUBFOLDERS = 0x360A000B;
// Messages.
constexpr ULONG PR_MESSAGE_CLASS_W = 0x001A001F;
constexpr ULONG PR_SUBJECT_W = 0x0037001F;
constexpr ULONG PR_SENDER_NAME_W = 0x0C1A001F;
constexpr ULONG PR_SENDER_EMAIL_ADDRESS_W = 0x0C1F001F;
constexpr ULONG PR_DISPLAY_TO_W = 0x0E04001F;
constexpr ULONG PR_MESSAGE_DELIVERY_TIME = 0x0E060040;
constexpr ULONG PR_MESSAGE_FLAGS = 0x0E070003;
constexpr ULONG PR_BODY_W = 0x1000001F;
constexpr ULONG PR_LAST_MODIFICATION_TIME = 0x30080040;
// Recipients.
constexpr ULONG PR_RECIPIENT_TYPE = 0x0C150003;
constexpr ULONG PR_ROWID = 0x30000003;
constexpr ULONG PR_ADDRTYPE_W = 0x3002001F;
constexpr ULONG PR_EMAIL_ADDRESS_W = 0x3003001F;

// ---- object types (PR_OBJECT_TYPE, OpenEntry) ----
constexpr ULONG MAPI_STORE = 1;
constexpr ULONG MAPI_FOLDER = 3;
constexpr ULONG MAPI_MESSAGE = 5;
constexpr ULONG MAPI_MAILUSER = 6;  // a recipient row

// ---- flags ----
constexpr ULONG MAPI_MODIFY = 0x00000001;           // OpenEntry, OpenProperty
constexpr ULONG MAPI_CREATE = 0x00000002;           // OpenProperty
constexpr ULONG MAPI_BEST_ACCESS = 0x00000010;      // OpenEntry: same as MAPI_MODIFY here
constexpr ULONG MAPI_UNICODE = 0x80000000;          // accepted everywhere; text is always UTF-16
constexpr ULONG MAPI_DEFERRED_ERRORS = 0x00000008;  // accepted, no effect
constexpr ULONG MESSAGE_MOVE = 0x00000001;          // CopyMessages
constexpr ULONG DEL_FOLDERS = 0x00000004;           // DeleteFolder
constexpr ULONG DEL_MESSAGES = 0x00000008;          // DeleteFolder
constexpr ULONG OPEN_IF_EXISTS = 0x00000001;        // CreateFolder
constexpr ULONG FOLDER_GENERIC = 1;                 // CreateFolder
constexpr ULONG MODRECIP_ADD = 0x00000002;          // ModifyRecipients; 0 replaces all rows
constexpr ULONG MODRECIP_MODIFY = 0x00000004;
constexpr ULONG MODRECIP_REMOVE = 0x00000008;
constexpr ULONG MAPI_TO = 1;  // PR_RECIPIENT_TYPE
constexpr ULONG MAPI_CC = 2;
constexpr ULONG MAPI_BCC = 3;
constexpr ULONG MSGFLAG_READ = 0x00000001;  // PR_MESSAGE_FLAGS
constexpr ULONG MSGFLAG_UNSENT = 0x00000008;
constexpr ULONG MSGFLAG_FROMME = 0x00000020;
constexpr ULONG TABLE_SORT_ASCEND = 0;
constexpr ULONG TABLE_SORT_DESCEND = 1;
constexpr ULONG BOOKMARK_BEGINNING = 0;
constexpr ULONG BOOKMARK_CURRENT = 1;
constexpr ULONG BOOKMARK_END = 2;
constexpr ULONG STREAM_SEEK_SET = 0;
constexpr ULONG STREAM_SEEK_CUR = 1;
constexpr ULONG STREAM_SEEK_END = 2;
// Notification events (Advise). Only fnevObjectCreated is raised.
constexpr ULONG fnevObjectCreated = 0x00000004;

// ---- values ----

// One property value. Which member holds the value follows PROP_TYPE(ulPropTag):
// PT_LONG l, PT_BOOLEAN b, PT_I8 and PT_SYSTIME ft (FILETIME ticks, UTC),
// PT_UNICODE str, PT_BINARY bin, PT_ERROR err.
struct PropValue {
    ULONG ulPropTag = 0;
    std::int32_t l = 0;
    bool b = false;
    std::int64_t ft = 0;
    std::u16string str;
    std::vector<std::uint8_t> bin;
    HRESULT err = 0;

    ULONG Type() const { return PROP_TYPE(ulPropTag); }
    bool IsError() const { return Type() == PT_ERROR; }

    static PropValue Long(ULONG tag, std::int32_t v);
    static PropValue Bool(ULONG tag, bool v);
    static PropValue Time(ULONG tag, std::int64_t fileTimeUtc);
    static PropValue Text(ULONG tag, std::u16string v);
    static PropValue Binary(ULONG tag, std::vector<std::uint8_t> v);
    static PropValue Error(ULONG tag, HRESULT e);  // tag's id with PT_ERROR
};

using Row = std::vector<PropValue>;
using RowSet = std::vector<Row>;

struct SortOrder {
    ULONG ulPropTag;
    ULONG ulOrder;  // TABLE_SORT_ASCEND or TABLE_SORT_DESCEND
};

struct Notification {
    ULONG ulEventType = 0;  // fnevObjectCreated
    ULONG ulObjType = 0;    // MAPI_MESSAGE or MAPI_FOLDER
    EntryId entryId;        // the new object
    EntryId parentId;       // its folder
};

// ---- objects ----

class IMAPITable;
class IStream;

// Properties of any object.
class IMAPIProp {
public:
    virtual ~IMAPIProp() = default;
    // Values in the order of tags; see the header comment for missing ones.
    virtual HRESULT GetProps(const std::vector<ULONG>& tags, ULONG flags,
                             std::vector<PropValue>& values) = 0;
    // All values in one transaction; S_OK or nothing is changed. Computed
    // properties and PT_ERROR values are refused with MAPI_E_INVALID_PARAMETER;
    // on a message opened without MAPI_MODIFY, MAPI_E_NO_ACCESS.
    virtual HRESULT SetProps(const std::vector<PropValue>& values) = 0;
    virtual HRESULT DeleteProps(const std::vector<ULONG>& tags) = 0;
    // A stream over a PT_UNICODE or PT_BINARY property (the body). flags 0
    // reads (MAPI_E_NOT_FOUND when the property is missing); MAPI_MODIFY
    // writes too, MAPI_CREATE|MAPI_MODIFY starts from an empty value.
    virtual HRESULT OpenProperty(ULONG tag, ULONG flags, std::shared_ptr<IStream>& stream) = 0;
    virtual ULONG ObjectType() const = 0;
};

// A property as a byte stream (UTF-16LE for PT_UNICODE). Each Write is stored
// at once (one transaction); Commit only reports success. An odd trailing
// byte of a PT_UNICODE stream is kept in the stream object until the next
// Write completes the character. Not safe to share between threads.
class IStream {
public:
    virtual ~IStream() = default;
    virtual HRESULT Read(void* buffer, ULONG bytes, ULONG* bytesRead) = 0;
    virtual HRESULT Write(const void* buffer, ULONG bytes, ULONG* bytesWritten) = 0;
    virtual HRESULT Seek(std::int64_t offset, ULONG origin, std::uint64_t* newPosition) = 0;
    virtual HRESULT SetSize(std::uint64_t bytes) = 0;
    virtual HRESULT Commit(ULONG flags) = 0;
    // Size in bytes (the part of STATSTG that is used).
    virtual HRESULT Stat(std::uint64_t& bytes) = 0;
};

// Rows of a table: the store table, a hierarchy, contents or recipient
// table. Without SetColumns a row holds every property of its object (the
// computed PR_ENTRYID, or PR_ROWID for recipients, first). The set of rows is
// taken when first read (GetRowCount, QueryRows) and again after SortTable or
// SeekRow(BOOKMARK_BEGINNING); each row's values are those of the moment the
// row is returned (they may have been read ahead, but never before the last
// change by any connection), and a row whose object has gone meanwhile is
// skipped. Not safe to share between threads.
class IMAPITable {
public:
    virtual ~IMAPITable() = default;
    virtual HRESULT SetColumns(const std::vector<ULONG>& tags, ULONG flags) = 0;
    // Up to 4 keys; ties keep creation order (reversed for a descending first key).
    virtual HRESULT SortTable(const std::vector<SortOrder>& order, ULONG flags) = 0;
    virtual HRESULT GetRowCount(ULONG flags, ULONG& count) = 0;
    // Up to rowCount rows from the cursor; none at the end (still S_OK).
    virtual HRESULT QueryRows(long rowCount, ULONG flags, RowSet& rows) = 0;
    virtual HRESULT SeekRow(ULONG bookmark, long rowCount, long* rowsSought) = 0;
};

class IMessage : public IMAPIProp {
public:
    // Rows: PR_ROWID, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W,
    // PR_RECIPIENT_TYPE ... as stored, in the order added. For a message that
    // has been deleted, reading the table gives MAPI_E_OBJECT_DELETED.
    virtual HRESULT GetRecipientTable(ULONG flags, std::shared_ptr<IMAPITable>& table) = 0;
    // flags MODRECIP_ADD appends the rows with exactly the properties given;
    // MODRECIP_MODIFY replaces and MODRECIP_REMOVE removes the rows named by
    // PR_ROWID; 0 replaces every row. One transaction.
    virtual HRESULT ModifyRecipients(ULONG flags, const RowSet& rows) = 0;
    // A new message appears, and fnevObjectCreated is raised for it; for a
    // message saved before, changes are stored as they are made and this only
    // checks the message exists.
    virtual HRESULT SaveChanges(ULONG flags) = 0;
};

class IMAPIFolder : public IMAPIProp {
public:
    // Subfolders, in creation order.
    virtual HRESULT GetHierarchyTable(ULONG flags, std::shared_ptr<IMAPITable>& table) = 0;
    // Messages, in creation order until sorted.
    virtual HRESULT GetContentsTable(ULONG flags, std::shared_ptr<IMAPITable>& table) = 0;
    // A new, empty message in this folder, opened for writing. It has its
    // entry id from this call on, but only this object sees it until
    // SaveChanges; dropped unsaved, it is deleted.
    virtual HRESULT CreateMessage(ULONG flags, std::shared_ptr<IMessage>& message) = 0;
    // Copies (or with MESSAGE_MOVE moves) messages of this folder to dest, in
    // one transaction: MAPI_E_NOT_FOUND, and nothing done, when one is not in
    // this folder. Copies get new entry ids, moved messages keep theirs. dest
    // must come from the same session (else MAPI_E_INVALID_PARAMETER).
    virtual HRESULT CopyMessages(const std::vector<EntryId>& messages, IMAPIFolder* dest,
                                 ULONG flags) = 0;
    // Deletes messages of this folder with their recipients, in one
    // transaction; MAPI_E_NOT_FOUND, and nothing done, when one is not here.
    virtual HRESULT DeleteMessages(const std::vector<EntryId>& messages, ULONG flags) = 0;
    // A subfolder named name (folderType FOLDER_GENERIC). A sibling of the
    // same name (ASCII case ignored) gives MAPI_E_COLLISION, or with
    // OPEN_IF_EXISTS opens that one. Raises fnevObjectCreated.
    virtual HRESULT CreateFolder(ULONG folderType, const std::u16string& name,
                                 const std::u16string& comment, ULONG flags,
                                 std::shared_ptr<IMAPIFolder>& folder) = 0;
    // Deletes subfolder id of this folder. With DEL_FOLDERS|DEL_MESSAGES its
    // whole subtree goes; without them a folder that has subfolders or
    // messages gives MAPI_E_HAS_FOLDERS / MAPI_E_HAS_MESSAGES. One transaction.
    virtual HRESULT DeleteFolder(const EntryId& id, ULONG flags) = 0;
};

// Called on the store's notification thread, one notification per call
// (count is 1), for every matching object created by any connection to the
// file, in creation order, within about 200 ms. A message is announced when
// it is saved the first time (or delivered), with everything set before. The store holds one
// reference from Advise to Unadvise; the return value is ignored.
class IMAPIAdviseSink {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual ULONG OnNotify(ULONG count, const Notification* notifications) = 0;

protected:
    virtual ~IMAPIAdviseSink() = default;
};

class IMsgStore : public IMAPIProp {
public:
    // A folder or message of this store; an empty id opens the top folder.
    // objType receives MAPI_FOLDER or MAPI_MESSAGE. Messages opened without
    // MAPI_MODIFY (or MAPI_BEST_ACCESS) are read-only; folders are always
    // writable.
    virtual HRESULT OpenEntry(const EntryId& id, ULONG flags, ULONG* objType,
                              std::shared_ptr<IMAPIProp>& object) = 0;
    // id empty: the whole store; a folder: objects created in it; a message:
    // nothing is ever created in it. Only fnevObjectCreated is raised.
    virtual HRESULT Advise(const EntryId& id, ULONG eventMask, IMAPIAdviseSink* sink,
                           ULONG& connection) = 0;
    // Waits for a running call of this connection's sink unless made from
    // the sink itself; the sink is released before it returns. Dropping the
    // store ends every connection the same way.
    virtual HRESULT Unadvise(ULONG connection) = 0;
};

class IMAPISession {
public:
    virtual ~IMAPISession() = default;
    // A row per store, in creation order (columns PR_ENTRYID and
    // PR_DISPLAY_NAME_W are what finding a store needs).
    virtual HRESULT GetMsgStoresTable(ULONG flags, std::shared_ptr<IMAPITable>& table) = 0;
    virtual HRESULT OpenMsgStore(const EntryId& id, ULONG flags,
                                 std::shared_ptr<IMsgStore>& store) = 0;
    // A folder or message of any store of the file (as IMsgStore::OpenEntry,
    // except that an empty id is refused).
    virtual HRESULT OpenEntry(const EntryId& id, ULONG flags, ULONG* objType,
                              std::shared_ptr<IMAPIProp>& object) = 0;
    // Typed forms of OpenEntry (fault name "OpenEntry"); the wrong kind of
    // object gives MAPI_E_INTERFACE_NOT_SUPPORTED.
    HRESULT OpenFolder(const EntryId& id, ULONG flags, std::shared_ptr<IMAPIFolder>& folder);
    HRESULT OpenMessage(const EntryId& id, ULONG flags, std::shared_ptr<IMessage>& message);
};

// Logs on to the store file of a device folder, creating an empty file (no
// stores) when there is none; MAPI_E_LOGON_FAILED when the folder is missing
// or the file cannot be opened. Fault name "MAPILogonEx".
HRESULT LogonSession(const std::filesystem::path& deviceFolder,
                     std::shared_ptr<IMAPISession>& session);

// A session that only reads the store file of a device folder, which must
// exist: it takes no write lock to log on (a session that may write tidies
// the file first), and whatever would write through it fails. Fault name
// "MAPILogonEx".
HRESULT LogonReadingSession(const std::filesystem::path& deviceFolder,
                            std::shared_ptr<IMAPISession>& session);

// The store file of a device folder.
std::filesystem::path StoreFilePath(const std::filesystem::path& deviceFolder);

// What the store file holds as of now, by the shared header of its log, which
// every commit of every connection and process changes: two equal states
// mean that nothing was committed between them. Not a messaging call, for
// callers that keep what they read. False when the session cannot tell (its
// connection has not read yet, or the header cannot be mapped).
struct StoreState {
    std::array<std::uint64_t, 6> words{};
    bool operator==(const StoreState&) const = default;
};
bool StoreStateOf(IMAPISession& session, StoreState& state);
// Ends the read snapshot the session's calls share until a commit, so that
// an idle session does not hold the log back from being checkpointed; its
// next call takes a new one.
void ReleaseSnapshot(IMAPISession& session);
// Reads the objects of ids (entry ids of no object are passed over) a batch
// at a time into what the session's next opens take, without a query of
// their own, while its snapshot lasts: for a caller about to open them one
// by one that has not listed them in a table of this session. What the
// session remembers is bounded (about a thousand objects): prefetch what is
// opened next. Not a messaging call.
HRESULT PrefetchObjects(IMAPISession& session, const std::vector<EntryId>& ids);

// ---- one-property helpers ----
// MAPI_E_NOT_FOUND when the property is missing.
HRESULT HrGetOneProp(IMAPIProp* object, ULONG tag, PropValue& value);
HRESULT HrSetOneProp(IMAPIProp* object, const PropValue& value);
// The row's value of tag (by property id), or nullptr when absent or PT_ERROR.
const PropValue* FindProp(const Row& row, ULONG tag);

// ---- FILETIME ----
// Ticks of 100 ns since 1601-01-01 00:00 UTC. The system times here are read
// as UTC: convert to and from device local time with plx::UtcToLocal and
// plx::LocalToUtc (DateTime.h); Unix milliseconds with UnixMsToFileTime and
// FileTimeToUnixMs (MapiTypes.h).
// False for a record out of range (see plx::IsValidSystemTime) or before 1601.
bool SystemTimeToFileTime(const plx::SystemTime& utc, std::int64_t& ft);
// False for ticks before 1601 or after 30827; the day of week is filled.
bool FileTimeToSystemTime(std::int64_t ft, plx::SystemTime& utc);

}  // namespace plx::mapi
