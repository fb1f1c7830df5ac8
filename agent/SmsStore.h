// The agent's view of the phone's message store: the session, the SMS store
// found among the message stores, the folder table with its fixed numbering
// (0 Inbox, 1 Outbox, 2 Sent Items, 3 Deleted Items, 4 Drafts, 5 and up the
// other folders in the order found or created, -1 the root where a parent is
// taken), and every message and folder operation behind the store requests.
//
// Times: the store holds UTC; records carry device local time (the process's
// TZ). Every conversion happens here, both ways.
//
// Threads. The requests run on the channel worker, one at a time; the send
// jobs call SaveMessage/DeleteMessage from their own threads and the store
// notification calls ReadMessage from its thread. The folder table is guarded
// by a lock, so those calls may run while a request creates or deletes a
// folder; store objects themselves are safe to share (MsgStore.h). Open and
// Close run on the window thread.
//
// A folder index that names no folder, and every request while no store is
// open, fail with E_INVALIDARG and touch nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AgentServices.h"
#include "DeviceFolder.h"
#include "MsgStore.h"

namespace plx::agent {

class SmsStore;

// The display names a store is found by, compared without regard to case.
extern const char16_t* const kSmsStoreNames[3];

// Told when the store opens and before it closes; the send jobs and the
// new-message notification hang off these. Both run on the thread calling
// Open/Close (the window thread).
class SmsStoreListener {
public:
    virtual ~SmsStoreListener() = default;
    // The store and its folders are open: register for notifications, make
    // the send-job list.
    virtual void OnStoreOpened(SmsStore& store) = 0;
    // Nothing is released yet: end the notification, stop and drop the jobs.
    virtual void OnStoreClosing(SmsStore& store) = 0;
};

struct SmsStoreOptions {
    bool smartphone = false;     // platform text begins with "smartphone"
    bool newerPlatform = false;  // OS major version above 3
};

class SmsStore : public MessageStoreService {
public:
    // (read status, record) once per listed message; false ends the listing.
    using ItemSink = std::function<bool(HRESULT status, const devlink::SmsRecord& record)>;

    // Logs on to the device folder's store file (a failure is logged and the
    // store stays unusable). Nothing is opened until Open.
    SmsStore(phone::DeviceFolder device, SmsStoreOptions options);
    ~SmsStore() override;
    SmsStore(const SmsStore&) = delete;
    SmsStore& operator=(const SmsStore&) = delete;

    // Not owned; set before Open, must outlive the open store. May be null.
    void SetListener(SmsStoreListener* listener) { m_listener = listener; }

    // Finds and opens the SMS store, its root, the five standard folders and
    // the folders below the root. MAPI_E_NOT_FOUND (0x8004010F) when no
    // store matches; the stores are then dumped to the log. Opens once: the
    // store is never reopened after a failure or a Close.
    HRESULT Open() override;
    void Close() override;
    bool IsOpen() const;

    // ---- requests (MessageStoreService) ----
    // One LM_SMS_ITEM per listed message, with the request's id. The items
    // are sent from a helper thread while the next message is read; all of
    // them have been sent (or dropped, once one could not be) on return; a
    // listing with an item that could not be sent fails with E_FAIL.
    HRESULT ListSms(const devlink::LinkMessage& request, const devlink::ListSmsRequest& list,
                    LinkSender& sender) override;
    HRESULT DeleteSms(const devlink::DeleteSmsRequest& request) override;
    HRESULT CopySms(const devlink::CopySmsRequest& request) override;
    // E_INVALIDARG, storing nothing, for a record too long to be listed
    // again (see FitsInAnItem).
    HRESULT WriteSms(const devlink::SmsRecord& record) override;
    // The message is created, with every field and recipient, as a new
    // message of the store that only Save makes appear (MsgStore.h); it
    // keeps the store's connection until dropped. E_INVALIDARG as WriteSms,
    // and for a record naming a message.
    HRESULT PrepareSms(const devlink::SmsRecord& record,
                       std::unique_ptr<PreparedSms>& out) override;
    HRESULT SetReadFlag(const devlink::SetReadFlagRequest& request) override;
    HRESULT DeleteFolderSms(std::int32_t folder) override;
    HRESULT ReadSms(const devlink::ReadSmsRequest& request, devlink::SmsRecord& out) override;
    HRESULT GetFolders(std::vector<devlink::FolderRecord>& out) override;
    HRESULT CreateFolder(const devlink::CreateFolderRequest& request,
                         devlink::CreateFolderReply& out) override;
    HRESULT DeleteFolder(std::int32_t folder) override;
    // Answers the status of setting the name.
    HRESULT RenameFolder(const devlink::RenameFolderRequest& request) override;

    // ---- the operations by their own arguments ----
    // Negative first/last count from the end; rows are numbered from the
    // oldest (0), listed newest first.
    HRESULT ListByRange(std::int32_t folder, std::int32_t first, std::int32_t last, bool unreadOnly,
                        const ItemSink& sink);
    // The messages delivered after startLocal (device local time), newest
    // first; with maxCount > 0 only the maxCount oldest of them.
    HRESULT ListByTime(std::int32_t folder, const plx::SystemTime& startLocal,
                       std::int32_t maxCount, bool unreadOnly, const ItemSink& sink) {
        return ListByTime(folder, startLocal, maxCount, unreadOnly, sink, nullptr);
    }
    // Fills record from the message (every field but record.folder, which is
    // the folder index in listings and the body flag in LM_READ_SMS). Any
    // thread.
    HRESULT ReadMessage(const mapi::EntryId& entryId, devlink::SmsRecord& record);
    // Creates the message in folder when record.entryId is empty (and sets
    // it), else rewrites that message, replacing its recipients. An empty
    // class is stored as "IPM.SMSText". Any thread.
    HRESULT SaveMessage(std::int32_t folder, devlink::SmsRecord& record);
    // Moves to Deleted Items unless hard or already there. Any thread.
    HRESULT DeleteMessage(std::int32_t folder, const mapi::EntryId& entryId, bool hard);
    HRESULT CopyMessage(std::int32_t source, const mapi::EntryId& entryId, std::int32_t destination,
                        bool move);

    // ---- for the send jobs and the notification ----
    std::shared_ptr<mapi::IMAPISession> Session() const { return m_session; }
    // Null while no store is open.
    std::shared_ptr<mapi::IMsgStore> Store() const;
    // The folder of an index (-1 the root); null when it names no folder.
    std::shared_ptr<mapi::IMAPIFolder> Folder(std::int32_t index) const;
    // Empty when the index names no folder.
    mapi::EntryId FolderEntryId(std::int32_t index) const;
    const SmsStoreOptions& Options() const { return m_options; }

    // True when the record, stored and listed again, fits in one frame.
    static bool FitsInAnItem(const devlink::SmsRecord& record);

private:
    struct FolderSlot {
        mapi::EntryId entryId;
        std::shared_ptr<mapi::IMAPIFolder> folder;
        std::int32_t parent = devlink::kFolderRoot;
    };

    HRESULT OpenStore();
    // SaveMessage up to its SaveChanges, which is left to the caller.
    HRESULT WriteMessage(std::int32_t folder, devlink::SmsRecord& record,
                         std::shared_ptr<mapi::IMessage>& message);
    void DumpStores();
    void WalkFolder(const std::shared_ptr<mapi::IMAPIFolder>& folder, std::int32_t parent);
    bool FolderAt(std::int32_t index, FolderSlot& slot) const;
    // Newest first; rows with the read flag only when withFlags.
    HRESULT OpenContents(const std::shared_ptr<mapi::IMAPIFolder>& folder,
                         std::shared_ptr<mapi::IMAPITable>& table, bool withFlags = true);
    // ReadMessage through session (E_INVALIDARG for none).
    HRESULT ReadMessageIn(mapi::IMAPISession* session, const mapi::EntryId& entryId,
                          devlink::SmsRecord& record);
    // A listing by time that is cut at its maximum is most likely followed
    // by one of the messages just newer (a receive asks on from the newest it
    // filed): while it is sent, a thread of its own reads those messages (ids)
    // through a connection of its own, beside this one, into records kept
    // with the store's state they were read in. A listing takes a kept record
    // only while the store is still in that state: any commit, by any
    // connection or process, makes it read afresh. Any listing stops the
    // read-ahead first.
    struct EntryIdHash {
        std::size_t operator()(const mapi::EntryId& id) const {
            return std::hash<std::string_view>()(
                std::string_view(reinterpret_cast<const char*>(id.data()), id.size()));
        }
    };
    // A message read ahead, with its item's payload made on the reader's
    // thread: encoding it was most of what a listing did per item.
    struct ReadRecord {
        devlink::SmsRecord record;
        devlink::ByteBuffer payload;
    };
    struct ReadAhead {
        std::int32_t folder = -1;
        mapi::StoreState state;
        std::unordered_map<mapi::EntryId, ReadRecord, EntryIdHash> records;
    };
    // A message's LM_SMS_ITEM payload, for a listing that sends what was
    // read ahead as it was encoded; false ends the listing.
    using PayloadSink = std::function<bool(const devlink::ByteBuffer& payload)>;
    // payloads, when given, takes the messages read ahead; sink the rest.
    HRESULT ListByTime(std::int32_t folder, const plx::SystemTime& startLocal,
                       std::int32_t maxCount, bool unreadOnly, const ItemSink& sink,
                       const PayloadSink* payloads);
    static ReadRecord MakeReadRecord(devlink::SmsRecord record);
    static constexpr std::size_t kReadAheadPages = 3;
    static constexpr std::size_t kReadAheadBatch = 32;  // messages fetched at once
    // The listing's own messages that the read-ahead reads first, from the
    // page's end back, while the listing reads from its start: each with its
    // place in the page, until the listing has passed it.
    using HelpIds = std::vector<std::pair<std::size_t, mapi::EntryId>>;
    // The read-ahead is read by up to kMaxReadAheadThreads readers at once,
    // each through a connection of its own, as many as the machine has
    // cores for besides the listing's: one reader read a page in about the
    // time a receive's turn takes, so a receive that lists ahead of its
    // filing found its pages half read; with three, the later listings of a
    // receive still read up to a quarter of their page themselves.
    static constexpr std::size_t kMaxReadAheadThreads = 5;
    static std::size_t ReadAheadThreads();
    // What a reader read of the listing's own page, in the work's state: the
    // listing takes it once ready is set, without a lock (it waited on one
    // that the readers took for each message as long as it read).
    struct Helped {
        ReadRecord read;  // written once, before ready
        std::atomic<bool> ready{false};
    };
    // An entry id the pages ahead of one listing share with the next's.
    using SharedId = std::shared_ptr<const mapi::EntryId>;
    struct ReadAheadWork {
        std::int32_t folder;
        mapi::StoreState state;  // taken before any reader reads
        std::vector<SharedId> ids;
        HelpIds help;
        std::size_t readers;
        std::unique_ptr<Helped[]> helped;  // one for each of help
    };
    // known: records of an earlier read-ahead, kept when still good. The
    // work started, or null.
    std::shared_ptr<const ReadAheadWork> StartReadAhead(std::int32_t folder,
                                                        std::vector<SharedId> ids, ReadAhead known,
                                                        HelpIds help);
    // One reader's batches of work: its records join m_readAheadDone when
    // the store is still in work.state.
    void ReadAheadPart(const ReadAheadWork& work, std::size_t reader);
    void StopReadAhead();

    // Set at construction.
    const phone::DeviceFolder m_device;
    const SmsStoreOptions m_options;
    std::shared_ptr<mapi::IMAPISession> m_session;
    SmsStoreListener* m_listener = nullptr;

    // Written by Open/Close and by create/delete folder; guarded by m_lock.
    mutable std::mutex m_lock;
    bool m_openTried = false;
    std::shared_ptr<mapi::IMsgStore> m_store;
    FolderSlot m_root;
    std::vector<FolderSlot> m_folders;  // slots; an empty slot has no folder

    std::mutex m_readAheadLock;             // held to start or stop the read-ahead
    std::vector<std::thread> m_readAheads;  // guarded by m_readAheadLock
    std::atomic<bool> m_readAheadStop{false};
    // The readers' own connections, each used by one reader at a time; their
    // snapshots end with the receive's last page, the connections with the
    // store.
    std::mutex m_readAheadSessionLock;
    std::shared_ptr<mapi::IMAPISession>
        m_readAheadSessions[kMaxReadAheadThreads];  // guarded by m_readAheadSessionLock
    // The read-ahead's records: the ones kept from before when it starts,
    // each reader's added as it ends.
    std::mutex m_readAheadDoneLock;  // not held while waiting for the threads
    ReadAhead m_readAheadDone;       // guarded by m_readAheadDoneLock
    // The records of the last listing's page, freed by the next read-ahead;
    // until then the next listing takes those it lists again (the receive's
    // margin) while the store is still in their state.
    decltype(ReadAhead::records) m_spent;          // guarded by m_readAheadLock
    std::int32_t m_spentFolder = -1;               // guarded by m_readAheadLock
    std::optional<mapi::StoreState> m_spentState;  // guarded by m_readAheadLock
    std::atomic<std::size_t> m_listed{0};          // of the listing's page, taken so far
    // The entry ids of the last listing's pages ahead, by their place in the
    // folder's table: the next listing's pages ahead are mostly the same
    // rows, taken again only once the store has changed.
    struct PagesAhead {
        std::shared_ptr<const ReadAheadWork> work;  // its ids, page by page
        std::int32_t folder = -1;
        std::size_t from = 0, limit = 0, total = 0;
        mapi::StoreState state;
        // The id at place pos of the table, or null when not among them.
        const SharedId* At(std::size_t pos) const;
    };
    PagesAhead m_pagesAhead;  // guarded by m_readAheadLock
    // Works done with, freed (their ids with them) by the next read-ahead's
    // first reader, as m_spent is.
    std::vector<std::shared_ptr<const ReadAheadWork>> m_retired;  // guarded by m_readAheadLock
};

}  // namespace plx::agent
