// What the tools and tests do to a phone's message store besides the object
// model: create a store with its standard folders, put messages into a folder
// the way the phone's radio does, read everything back for a dump, and make
// chosen store calls fail.
//
// All functions open their own connection to the file, so they work from any
// process while the agent has the store open, and are thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MsgStore.h"

namespace plx::mapi {

// The standard folders, numbered as the agent's folder table numbers them.
enum class StandardFolder { Inbox = 0, Outbox = 1, SentItems = 2, DeletedItems = 3, Drafts = 4 };
constexpr int kStandardFolderCount = 5;
// "Inbox", "Outbox", "Sent Items", "Deleted Items", "Drafts".
const char16_t* StandardFolderName(StandardFolder folder);
// The store property naming the folder (PR_CE_IPM_INBOX_ENTRYID, ...).
ULONG StandardFolderTag(StandardFolder folder);

// Adds a store named storeName (default "SMS") to the device folder's store
// file, creating the file when needed: a top folder (the IPM subtree) holding
// the five standard folders, and the store's entry-id properties naming them.
// A file may hold several stores; a second store of the same name is added
// all the same. storeEntryId, when given, receives the new store's entry id.
HRESULT CreateStandardStore(const std::filesystem::path& deviceFolder,
                            const std::u16string& storeName = u"SMS",
                            EntryId* storeEntryId = nullptr);

struct Recipient {
    std::u16string name;     // PR_DISPLAY_NAME_W, left out when empty
    std::u16string address;  // PR_EMAIL_ADDRESS_W
    std::u16string addrType = u"SMS";
    ULONG type = MAPI_TO;
};

// A message as the radio or a tool puts it into a folder. Times are UTC
// FILETIME ticks; an unset time is left out.
struct NewMessage {
    std::u16string messageClass = u"IPM.SMSText";
    std::u16string sender;      // PR_SENDER_EMAIL_ADDRESS_W: the sender's address text
    std::u16string senderName;  // PR_SENDER_NAME_W, left out when empty
    std::u16string subject;     // the SMS text
    std::u16string body;        // left out when empty
    std::vector<Recipient> recipients;
    std::optional<std::int64_t> deliveryTime;
    std::optional<std::int64_t> modificationTime;
    std::int32_t flags = 0;  // PR_MESSAGE_FLAGS; 0 is unread
};

// Puts messages, whole, into a standard folder of the store named storeName
// (matched exactly; empty: the first store of the file), all in one
// transaction. Each raises fnevObjectCreated. MAPI_E_NOT_FOUND when there is
// no such store or the store has no such folder. Fault name "DeliverMessages".
HRESULT DeliverMessages(const std::filesystem::path& deviceFolder, StandardFolder folder,
                        const std::vector<NewMessage>& messages,
                        const std::u16string& storeName = {},
                        std::vector<EntryId>* created = nullptr);
// The same with a folder for each message, still one transaction for all.
HRESULT DeliverMessages(const std::filesystem::path& deviceFolder,
                        const std::vector<std::pair<StandardFolder, NewMessage>>& messages,
                        const std::u16string& storeName = {},
                        std::vector<EntryId>* created = nullptr);

// A received SMS: unread, class "IPM.SMSText", from (address text) as sender,
// text as subject, delivery and modification time = localTime (device local
// time, converted to UTC here), into the Inbox of the first store.
HRESULT ReceiveSms(const std::filesystem::path& deviceFolder, const std::u16string& from,
                   const std::u16string& text, const plx::SystemTime& localTime,
                   EntryId* created = nullptr);

// ---- dump ----
struct DumpedFolder {
    EntryId entryId;
    EntryId parentEntryId;  // empty for a store's top folder
    EntryId storeEntryId;
    std::u16string name;
};
struct DumpedMessage {
    EntryId entryId;
    EntryId folderEntryId;
    std::u16string folderName;
    std::u16string messageClass, subject, body, sender, senderName;
    std::vector<Recipient> recipients;         // in the order added
    std::optional<std::int64_t> deliveryTime;  // UTC FILETIME ticks
    std::optional<std::int64_t> modificationTime;
    std::int32_t flags = 0;
};
struct DumpedStore {
    EntryId entryId;
    std::u16string name;
};
struct StoreDump {
    std::vector<DumpedStore> stores;
    std::vector<DumpedFolder> folders;    // depth first, each store's top folder first
    std::vector<DumpedMessage> messages;  // folder by folder in that order, oldest first
};

// Reads everything without changing the file (opened read-only).
// MAPI_E_NOT_FOUND when there is no store file.
HRESULT DumpStore(const std::filesystem::path& deviceFolder, StoreDump& dump);

// New messages not yet saved, of any process, that are still in the file.
// The object model never shows them; this reads past it (read-only), for
// checks that nothing was left behind. MAPI_E_NOT_FOUND when there is no
// store file.
HRESULT CountUnsavedMessages(const std::filesystem::path& deviceFolder, std::int64_t& count);

// Upper-case hex of an entry id, as tools print it; and back (false on bad text).
std::string EntryIdToHex(const EntryId& id);
bool EntryIdFromHex(const std::string& hex, EntryId& id);

// ---- faults, for tests ----
// The call named name (an object method such as "OpenEntry", "GetProps",
// "QueryRows", "SetColumns", "CreateMessage", "ModifyRecipients", "Write"...)
// fails with status on its (skip+1)-th call from now, process-wide, before it
// touches anything. Several faults of one name queue up in order.
// Faults can also come from the environment, read once at the first store
// call of a process, for tests that run another program:
//   PLX_STORE_FAULTS="OpenEntry=0x80004005,QueryRows@2=0x8004010F"
// ("@n" skips n calls first).
void FailNext(const std::string& name, HRESULT status, int skip = 0);
void ClearFaults();

}  // namespace plx::mapi
