// Records that travel inside device link payloads: SmsRecord, FolderRecord,
// DeviceInfoRecord with its fixed platform sub-records, and the address text
// that names one party of an SMS.
//
// The sub-records are laid out as on the little-endian 32-bit phone: each has
// a struct whose size matches the wire (checked at compile time) and explicit
// little-endian encoders, so nothing depends on this machine's layout.
// Readers never fail; see LinkFields.h for what a short block reads as.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"
#include "LinkFields.h"

namespace plx::devlink {

// Folder indexes as the agent names its folders; 5 and up are other folders
// in the order the agent found or created them.
constexpr std::int32_t kFolderRoot = -1;
constexpr std::int32_t kFolderInbox = 0;
constexpr std::int32_t kFolderOutbox = 1;
constexpr std::int32_t kFolderSentItems = 2;
constexpr std::int32_t kFolderDeletedItems = 3;
constexpr std::int32_t kFolderDrafts = 4;
constexpr std::int32_t kFirstOtherFolder = 5;

// SmsRecord flags: the store's message flags...
constexpr std::int32_t kMessageFlagRead = 0x01;
constexpr std::int32_t kMessageFlagFromMe = 0x20;
// ...except in LM_SEND_SMS, where they are the send options.
constexpr std::int32_t kSendFlagStatusReport = 0x01;
constexpr std::int32_t kSendFlagKeepCopy = 0x02;

struct SmsRecord {
    std::int32_t folder = 0;
    std::u16string sender;      // address text
    std::u16string recipients;  // recipient list
    std::u16string messageClass;
    std::u16string subject;  // the SMS text
    std::u16string body;
    plx::SystemTime deliveryTime;      // device local time
    plx::SystemTime modificationTime;  // device local time
    ByteBuffer entryId;                // empty when not stored yet
    std::int32_t flags = 0;

    // What a written record takes besides its texts and entry id: the
    // integers, the two times, each field's terminator and padding.
    static constexpr std::size_t kFixedBytes = 96;

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    void Read(FieldReader& reader);
    static SmsRecord FromPayload(ByteView payload);
    bool operator==(const SmsRecord&) const = default;
};

struct FolderRecord {
    ByteBuffer entryId;
    std::int32_t folderIndex = 0;
    std::u16string displayName;
    std::int32_t parentIndex = kFolderRoot;  // -1 for standard and top-level folders

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    void Read(FieldReader& reader);
    bool operator==(const FolderRecord&) const = default;
};

// The OS version record: 276 bytes, size field 276.
struct OsVersionRecord {
    static constexpr std::size_t kBytes = 276;
    static constexpr std::size_t kServicePackChars = 128;
    std::uint32_t size = kBytes;
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t buildNumber = 0;
    std::uint32_t platformId = 0;
    std::array<char16_t, kServicePackChars> servicePack{};  // zero-terminated

    // Keeps at most 127 characters so the text stays terminated.
    void SetServicePack(std::u16string_view text);
    std::u16string ServicePack() const;

    template <class Self, class Bytes>
    static void VisitBytes(Self& self, Bytes& b);
    std::array<std::uint8_t, kBytes> Encode() const;
    static OsVersionRecord Decode(const std::uint8_t* bytes);
    bool operator==(const OsVersionRecord&) const = default;
};
static_assert(sizeof(OsVersionRecord) == OsVersionRecord::kBytes);

// The system information record: 36 bytes.
struct SystemInfoRecord {
    static constexpr std::size_t kBytes = 36;
    std::uint16_t processorArchitecture = 0;
    std::uint16_t reserved = 0;
    std::uint32_t pageSize = 0;
    std::uint32_t minimumApplicationAddress = 0;
    std::uint32_t maximumApplicationAddress = 0;
    std::uint32_t activeProcessorMask = 0;
    std::uint32_t numberOfProcessors = 0;
    std::uint32_t processorType = 0;
    std::uint32_t allocationGranularity = 0;
    std::uint16_t processorLevel = 0;
    std::uint16_t processorRevision = 0;

    template <class Self, class Bytes>
    static void VisitBytes(Self& self, Bytes& b);
    std::array<std::uint8_t, kBytes> Encode() const;
    static SystemInfoRecord Decode(const std::uint8_t* bytes);
    bool operator==(const SystemInfoRecord&) const = default;
};
static_assert(sizeof(SystemInfoRecord) == SystemInfoRecord::kBytes);

// The extended power status record (main and backup battery): 24 bytes.
struct PowerStatusRecord {
    static constexpr std::size_t kBytes = 24;
    std::uint8_t acLineStatus = 0;
    std::uint8_t batteryFlag = 0;
    std::uint8_t batteryLifePercent = 0;
    std::uint8_t reserved1 = 0;
    std::uint32_t batteryLifeTime = 0;      // seconds
    std::uint32_t batteryFullLifeTime = 0;  // seconds
    std::uint8_t reserved2 = 0;
    std::uint8_t backupBatteryFlag = 0;
    std::uint8_t backupBatteryLifePercent = 0;
    std::uint8_t reserved3 = 0;
    std::uint32_t backupBatteryLifeTime = 0;
    std::uint32_t backupBatteryFullLifeTime = 0;

    template <class Self, class Bytes>
    static void VisitBytes(Self& self, Bytes& b);
    std::array<std::uint8_t, kBytes> Encode() const;
    static PowerStatusRecord Decode(const std::uint8_t* bytes);
    bool operator==(const PowerStatusRecord&) const = default;
};
static_assert(sizeof(PowerStatusRecord) == PowerStatusRecord::kBytes);

// The memory status record: 32 bytes, size field 32.
struct MemoryStatusRecord {
    static constexpr std::size_t kBytes = 32;
    std::uint32_t size = kBytes;
    std::uint32_t memoryLoad = 0;  // percent in use
    std::uint32_t totalPhys = 0;
    std::uint32_t availPhys = 0;
    std::uint32_t totalPageFile = 0;
    std::uint32_t availPageFile = 0;
    std::uint32_t totalVirtual = 0;
    std::uint32_t availVirtual = 0;

    template <class Self, class Bytes>
    static void VisitBytes(Self& self, Bytes& b);
    std::array<std::uint8_t, kBytes> Encode() const;
    static MemoryStatusRecord Decode(const std::uint8_t* bytes);
    bool operator==(const MemoryStatusRecord&) const = default;
};
static_assert(sizeof(MemoryStatusRecord) == MemoryStatusRecord::kBytes);

// One storage: 8 bytes.
struct StorageRecord {
    static constexpr std::size_t kBytes = 8;
    std::uint32_t totalBytes = 0;
    std::uint32_t freeBytes = 0;

    template <class Self, class Bytes>
    static void VisitBytes(Self& self, Bytes& b);
    std::array<std::uint8_t, kBytes> Encode() const;
    static StorageRecord Decode(const std::uint8_t* bytes);
    bool operator==(const StorageRecord&) const = default;
};
static_assert(sizeof(StorageRecord) == StorageRecord::kBytes);

struct DeviceInfoRecord {
    static constexpr std::size_t kDeviceIdBytes = 16;
    std::array<std::uint8_t, kDeviceIdBytes> deviceId{};  // always zero
    std::u16string platform;
    std::u16string owner;
    std::int32_t systemLanguage = 0;
    std::int32_t userLanguage = 0;
    OsVersionRecord version;
    SystemInfoRecord system;
    PowerStatusRecord power;
    MemoryStatusRecord memory;
    StorageRecord storage1;
    StorageRecord storage2;

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    // Sub-records read from zero-filled space, so a short fixed block leaves
    // the rest of its record zero.
    void Read(FieldReader& reader);
    static DeviceInfoRecord FromPayload(ByteView payload);
    bool operator==(const DeviceInfoRecord&) const = default;
};

// One party of an SMS: the sender or one recipient.
struct AddressParty {
    std::u16string name;
    std::u16string address;
    bool operator==(const AddressParty&) const = default;
};

// "address" when the name is empty or the address begins with a double
// quote, "name" when the address is empty, else "\"name\" <address>".
std::u16string MakeAddressText(std::u16string_view name, std::u16string_view address);
// A "<" past the first character splits name from address; blanks, one pair
// of quotes around the name and the angle brackets around the address are
// removed. A text without such a "<" is all address.
AddressParty ParseAddressText(std::u16string_view text);
// Address texts joined by ";" with no blanks.
std::u16string JoinRecipientList(const std::vector<AddressParty>& parties);
// Splits at every ";"; parts whose name and address are both empty are dropped.
std::vector<AddressParty> SplitRecipientList(std::u16string_view text);

}  // namespace plx::devlink
