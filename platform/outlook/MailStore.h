// Private to the object model: one store file (SQLite) and the operations
// folders and items are built from. Raises ComError; a failed call changes
// nothing (every change is one transaction).
//
// Schema:
//   meta(key TEXT PRIMARY KEY, value)   "format", "key" (16 random bytes in
//       entry ids), "top" (top folder id), default folders by name
//       ("inbox", "outbox", "sent", "deleted", "drafts", "contacts"), "fresh"
//       (a data file not attached yet)
//   folders(id, parent, name, item_type, web_url, web_on)  parent NULL: top
//   items(id, folder, class, props)   props: every property of the item in
//       one BLOB (see EncodeProps); times as FILETIME ticks (UTC). Stores of
//       the earlier formats (a props row per property; texts as UTF-16 in
//       the BLOB) are converted on open.
// Deleting a folder deletes its subtree and items (foreign keys).
#pragma once

#include <sqlite3.h>

#include <sys/types.h>
#include <array>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "OutlookMapi.h"
#include "PartRunner.h"

namespace plx::outlook::detail {

// Copies a store's write-ahead log into its file on a thread of its own
// once the log has grown past a threshold, instead of inside the commit that
// crossed it: a receive of thousands of items would otherwise wait for that
// copy and its sync on the owner's (the window's) thread. Committed data is
// in the log either way; the copy only keeps the log short.
class Checkpointer {
public:
    explicit Checkpointer(std::filesystem::path path);
    ~Checkpointer();  // finishes a copy under way
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;
    // Asks for a copy; starts the thread on first use. Returns at once.
    void Request();
    // Log pages after which a commit asks for a copy (SQLite's own default).
    static constexpr int kPages = 1000;

private:
    void Run();

    std::filesystem::path m_path;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_pending = false;
    bool m_stop = false;
    pid_t m_owner = 0;  // a forked child must not join its parent's thread
    std::thread m_thread;
};

// One stored property. Which member holds the value follows the type.
struct Prop {
    ULONG tag = 0;
    std::int64_t i = 0;           // PT_LONG, PT_BOOLEAN, PT_I8, PT_SYSTIME (FILETIME ticks)
    double d = 0;                 // PT_DOUBLE
    std::u16string s;             // PT_UNICODE
    std::vector<std::uint8_t> b;  // PT_BINARY
    ULONG Type() const { return PROP_TYPE(tag); }
    bool operator==(const Prop&) const = default;
};
using PropMap = std::map<ULONG, Prop>;  // by property id

// A property to encode, its value held elsewhere.
struct PropView {
    ULONG tag = 0;
    std::int64_t i = 0;
    double d = 0;
    std::u16string_view s;
    std::span<const std::uint8_t> b;
};
// An item's properties (in pid order, each pid once) as the store keeps them.
void EncodeProps(const std::vector<PropView>& props, std::vector<std::uint8_t>& out);

struct FolderRow {
    std::int64_t id = 0;
    std::int64_t parent = 0;  // 0: the top folder
    std::u16string name;
    std::int32_t itemType = 0;
    std::u16string webUrl;
    bool webOn = false;
};

struct ItemRow {
    std::int64_t id = 0;
    std::int64_t folder = 0;
    std::int32_t cls = 0;
    PropMap props;
};

// Changes of one item written by SaveItem.
struct ItemChanges {
    PropMap set;
    std::set<ULONG> deleted;  // property ids
};

class MailStore {
public:
    ~MailStore();
    MailStore(const MailStore&) = delete;
    MailStore& operator=(const MailStore&) = delete;

    // Opens a store file; MAPI_E_NOT_FOUND when missing, MAPI_E_CORRUPT_DATA
    // when it is no store (the file is not changed).
    static std::shared_ptr<MailStore> Open(const std::filesystem::path& path);
    // Writes a new store (top folder rootName; with mailbox, the default
    // folders) at path through a temporary file renamed into place.
    // MAPI_E_COLLISION when path exists.
    static void Create(const std::filesystem::path& path, std::u16string_view rootName,
                       bool mailbox);

    // A store written by Create that was never attached takes a new key now
    // (copies of one file would share it otherwise); others keep theirs.
    void TakeOwnKey();

    const std::filesystem::path& Path() const { return m_path; }
    const std::array<std::uint8_t, 16>& Key() const { return m_key; }
    // Threads for the parts of one write's preparation (the items of a
    // receive encoded at once); owner thread only.
    PartRunner& Parts() { return m_parts; }
    std::int64_t TopFolder() const { return m_top; }
    // Changes whenever this or another connection committed a change.
    std::uint64_t Version();
    // Unique to this connection within the process.
    std::uint64_t Serial() const { return m_serial; }

    // Default folder id by name ("inbox", ...); 0 when the store has none.
    std::int64_t DefaultFolder(const char* name);
    // The store's Deleted Items, made below the top folder when missing.
    std::int64_t DeletedItemsFolder();

    std::optional<FolderRow> GetFolder(std::int64_t id);
    std::vector<std::int64_t> SubFolders(std::int64_t id);
    std::int64_t CreateFolder(std::int64_t parent, std::u16string_view name, std::int32_t itemType);
    void RenameFolder(std::int64_t id, std::u16string_view name);
    void SetFolderWeb(std::int64_t id, std::u16string_view url, bool on);
    void DeleteFolder(std::int64_t id);
    // True when folder is id or below it.
    bool IsWithin(std::int64_t folder, std::int64_t id);

    std::vector<std::int64_t> ItemIds(std::int64_t folder);
    // Text property tag of each item of folder in id order (empty: none).
    std::vector<std::u16string> ItemTexts(std::int64_t folder, ULONG tag);
    bool LoadItem(std::int64_t id, ItemRow& row);
    bool ItemExists(std::int64_t id);
    bool FolderExists(std::int64_t id);
    // Inserts (id 0; gives the new id) or updates an item, moving it to
    // folder, in one transaction. MAPI_E_OBJECT_DELETED when the item or the
    // folder is gone.
    std::int64_t SaveItem(std::int64_t id, std::int64_t folder, std::int32_t cls,
                          const ItemChanges& changes);
    void DeleteItem(std::int64_t id);
    // Inserts new items of class cls, each its properties encoded by
    // EncodeProps, into folder in one transaction (a savepoint in a batch):
    // all or none. Gives their ids in order.
    std::vector<std::int64_t> InsertItems(std::int64_t folder, std::int32_t cls,
                                          const std::vector<std::vector<std::uint8_t>>& items);

    // A batch: every change until the matching EndBatch is one transaction
    // (each still a savepoint of its own). Nests; the outermost says whether
    // its commit is synced. EndBatch raises when the commit fails, and then
    // nothing of the batch is kept.
    void BeginBatch(bool synced = true);
    void EndBatch();
    // Puts on the disk what was committed to the store file at path before
    // the call, from any thread: the committed writes not yet copied into the
    // file are in its log, so the log is synced (the file never is opened
    // here: closing a descriptor of it would drop the locks SQLite holds on
    // it in this process). False when the log cannot be synced.
    static bool SyncCommitted(const std::filesystem::path& path);

    // Entry ids: kind 1 folder, 2 item.
    std::u16string EntryIdText(int kind, std::int64_t id) const;
    // False when the text is no entry id of this store.
    bool ParseEntryId(std::u16string_view text, int& kind, std::int64_t& id) const;
    std::u16string StoreIdText() const;

private:
    MailStore() = default;
    void Check(int rc, const char* what);
    sqlite3_stmt* Prepare(const char* sql);
    void Exec(const char* sql);
    // The ids a query of one bound key gives, in its order.
    std::vector<std::int64_t> Ids(const char* sql, std::int64_t key);
    void Begin();
    void Commit();
    void Rollback();
    // Runs body inside one write transaction (a savepoint in a batch); a
    // failure rolls it back and raises on.
    template <class F>
    auto Transaction(F&& body) {
        Begin();
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                Commit();
            } else {
                auto r = body();
                Commit();
                return r;
            }
        } catch (...) {
            Rollback();
            throw;
        }
    }
    void Upgrade();
    // As Transaction, for a body whose only write is one statement: in a
    // batch that statement is atomic by itself and needs no savepoint.
    template <class F>
    auto SingleWrite(F&& body) {
        if (!m_batchDepth) return Transaction(std::forward<F>(body));
        auto r = body();
        ++m_ownChanges;
        return r;
    }
    void CheckName(std::int64_t parent, std::u16string_view name, std::int64_t except);
    friend class Statement;

    std::filesystem::path m_path;
    sqlite3* m_db = nullptr;
    std::array<std::uint8_t, 16> m_key{};
    std::int64_t m_top = 0;
    std::uint64_t m_ownChanges = 0;
    int m_batchDepth = 0;
    std::map<std::string, sqlite3_stmt*> m_cache;
    std::unique_ptr<Checkpointer> m_checkpointer;
    std::uint64_t m_serial = 0;
    PartRunner m_parts{5};
};

// Hex text of bytes, upper case, and back (false on bad text).
std::u16string HexText(const std::uint8_t* bytes, std::size_t count);
bool ParseHex(std::u16string_view text, std::vector<std::uint8_t>& out);

}  // namespace plx::outlook::detail
