/*
 * Turns link records into bytes and back. A record names its fields once, in wire order, in a
 * visitor template that runs over a const record to write and over a mutable one to read, so both
 * directions share one layout. Records with texts go through the field helpers of LinkFields.h,
 * while the fixed sub-records go byte by byte through LeWriter and LeReader and travel inside
 * DeviceInfoRecord. The address functions at the end build and take apart the texts that name the
 * parties of an SMS.
 */
#include "LinkRecords.h"

#include <algorithm>

namespace plx::devlink {

namespace {

// Little-endian stores and loads at a byte position, independent of the
// host: the two directions of a sub-record's VisitBytes.
class LeWriter {
public:
    // Stores are not bounds-checked: the buffer must have room for everything the visitor writes.
    explicit LeWriter(std::uint8_t* out) : m_out(out) {}
    void U8(std::uint8_t v) { m_out[m_pos++] = v; }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    // Low half first, so 0x12345678 is stored as 78 56 34 12.
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }

private:
    std::uint8_t* m_out;
    std::size_t m_pos = 0;
};

class LeReader {
public:
    explicit LeReader(const std::uint8_t* in) : m_in(in) {}
    void U8(std::uint8_t& v) { v = m_in[m_pos++]; }
    // T is deduced because a non-const reference must bind to the field's exact type:
    // std::uint16_t for numbers, char16_t for the service pack text.
    template <class T>
    void U16(T& v) {
        std::uint8_t lo, hi;
        U8(lo);
        U8(hi);
        v = static_cast<T>(lo | (hi << 8));
    }
    void U32(std::uint32_t& v) {
        std::uint16_t lo, hi;
        U16(lo);
        U16(hi);
        // hi is widened before the shift; left as 16 bits it would promote to int, and a set top
        // bit would land in the sign.
        v = lo | (static_cast<std::uint32_t>(hi) << 16);
    }

private:
    const std::uint8_t* m_in;
    std::size_t m_pos = 0;
};

// The field widths a record visits must add up to its kBytes: more would write past the array,
// fewer would leave trailing zeros.
template <class Record>
std::array<std::uint8_t, Record::kBytes> EncodeBytes(const Record& record) {
    std::array<std::uint8_t, Record::kBytes> out{};
    LeWriter w(out.data());
    Record::VisitBytes(record, w);
    return out;
}

// Takes a bare pointer without a length, so the caller must supply at least kBytes readable bytes.
template <class Record>
Record DecodeBytes(const std::uint8_t* bytes) {
    LeReader r(bytes);
    Record record;
    Record::VisitBytes(record, r);
    return record;
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Only narrows the view, so the result points into the caller's text and must not outlive it. A
// text of nothing but blanks becomes empty.
std::u16string_view TrimBlanks(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// --- SmsRecord, FolderRecord ---

template <class Self, class Fields>
void SmsRecord::VisitFields(Self& self, Fields& f) {
    // The order of these calls is the wire format. The five texts share one type, so swapping two
    // still compiles but puts them in each other's place for the peer.
    f.TextInt(self.folder);
    f.WideString(self.sender);
    f.WideString(self.recipients);
    f.WideString(self.messageClass);
    f.WideString(self.subject);
    f.WideString(self.body);
    f.Time(self.deliveryTime);
    f.Time(self.modificationTime);
    f.ByteBlock(self.entryId);
    f.TextInt(self.flags);
}

void SmsRecord::Write(ByteBuffer& out) const {
    // Room for the whole record at once (its texts are most of it), grown
    // geometrically, as a buffer may take many records.
    const std::size_t need = out.size() + entryId.size() + kFixedBytes +
                             2 * (sender.size() + recipients.size() + messageClass.size() +
                                  subject.size() + body.size());
    // need counts two bytes per UTF-16 unit. With a capacity of 1000 and a need of 1010 this asks
    // for 2000; reserving just 1010 could mean copying the whole buffer again for the next record.
    if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
    WriteFields(*this, out);
}

// Takes the caller's reader, so a record can be read as one of several in a payload; FromPayload
// is for a payload that is a single record.
void SmsRecord::Read(FieldReader& reader) {
    ReadFields(*this, reader);
}

SmsRecord SmsRecord::FromPayload(ByteView payload) {
    return ReadPayloadFields<SmsRecord>(payload);
}

template <class Self, class Fields>
void FolderRecord::VisitFields(Self& self, Fields& f) {
    f.ByteBlock(self.entryId);
    f.TextInt(self.folderIndex);
    f.WideString(self.displayName);
    f.TextInt(self.parentIndex);
}

void FolderRecord::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

void FolderRecord::Read(FieldReader& reader) {
    ReadFields(*this, reader);
}

// --- Fixed sub-records ---

void OsVersionRecord::SetServicePack(std::u16string_view text) {
    // Clearing first removes the tail of a longer earlier text: "A" set over "XYZ" would otherwise
    // read back as "AYZ". A text of 200 characters keeps its first 127, and the last element stays
    // zero.
    servicePack.fill(0);
    const std::size_t n = std::min(text.size(), kServicePackChars - 1);
    std::copy_n(text.begin(), n, servicePack.begin());
}

std::u16string OsVersionRecord::ServicePack() const {
    // Decoded bytes may contain no zero at all; find then returns the end and all 128 characters
    // are taken.
    const auto end = std::find(servicePack.begin(), servicePack.end(), u'\0');
    return std::u16string(servicePack.begin(), end);
}

template <class Self, class Bytes>
void OsVersionRecord::VisitBytes(Self& self, Bytes& b) {
    // size is decoded like the other fields, so it takes whatever the bytes hold and not the
    // default. The widths are 5 * 4 + 128 * 2 = 276.
    b.U32(self.size);
    b.U32(self.majorVersion);
    b.U32(self.minorVersion);
    b.U32(self.buildNumber);
    b.U32(self.platformId);
    for (auto& c : self.servicePack) b.U16(c);
}

std::array<std::uint8_t, OsVersionRecord::kBytes> OsVersionRecord::Encode() const {
    return EncodeBytes(*this);
}

OsVersionRecord OsVersionRecord::Decode(const std::uint8_t* bytes) {
    return DecodeBytes<OsVersionRecord>(bytes);
}

template <class Self, class Bytes>
void SystemInfoRecord::VisitBytes(Self& self, Bytes& b) {
    // Two 16-bit fields, seven 32-bit ones and two more 16-bit ones: 4 + 28 + 4 = 36 bytes.
    b.U16(self.processorArchitecture);
    b.U16(self.reserved);
    b.U32(self.pageSize);
    b.U32(self.minimumApplicationAddress);
    b.U32(self.maximumApplicationAddress);
    b.U32(self.activeProcessorMask);
    b.U32(self.numberOfProcessors);
    b.U32(self.processorType);
    b.U32(self.allocationGranularity);
    b.U16(self.processorLevel);
    b.U16(self.processorRevision);
}

std::array<std::uint8_t, SystemInfoRecord::kBytes> SystemInfoRecord::Encode() const {
    return EncodeBytes(*this);
}

SystemInfoRecord SystemInfoRecord::Decode(const std::uint8_t* bytes) {
    return DecodeBytes<SystemInfoRecord>(bytes);
}

template <class Self, class Bytes>
void PowerStatusRecord::VisitBytes(Self& self, Bytes& b) {
    // The reserved bytes must be visited too: they put the 32-bit fields at offsets 4, 8, 16 and
    // 20, and skipping one would shift everything after it.
    b.U8(self.acLineStatus);
    b.U8(self.batteryFlag);
    b.U8(self.batteryLifePercent);
    b.U8(self.reserved1);
    b.U32(self.batteryLifeTime);
    b.U32(self.batteryFullLifeTime);
    b.U8(self.reserved2);
    b.U8(self.backupBatteryFlag);
    b.U8(self.backupBatteryLifePercent);
    b.U8(self.reserved3);
    b.U32(self.backupBatteryLifeTime);
    b.U32(self.backupBatteryFullLifeTime);
}

std::array<std::uint8_t, PowerStatusRecord::kBytes> PowerStatusRecord::Encode() const {
    return EncodeBytes(*this);
}

PowerStatusRecord PowerStatusRecord::Decode(const std::uint8_t* bytes) {
    return DecodeBytes<PowerStatusRecord>(bytes);
}

template <class Self, class Bytes>
void MemoryStatusRecord::VisitBytes(Self& self, Bytes& b) {
    b.U32(self.size);
    b.U32(self.memoryLoad);
    b.U32(self.totalPhys);
    b.U32(self.availPhys);
    b.U32(self.totalPageFile);
    b.U32(self.availPageFile);
    b.U32(self.totalVirtual);
    b.U32(self.availVirtual);
}

std::array<std::uint8_t, MemoryStatusRecord::kBytes> MemoryStatusRecord::Encode() const {
    return EncodeBytes(*this);
}

MemoryStatusRecord MemoryStatusRecord::Decode(const std::uint8_t* bytes) {
    return DecodeBytes<MemoryStatusRecord>(bytes);
}

template <class Self, class Bytes>
void StorageRecord::VisitBytes(Self& self, Bytes& b) {
    b.U32(self.totalBytes);
    b.U32(self.freeBytes);
}

std::array<std::uint8_t, StorageRecord::kBytes> StorageRecord::Encode() const {
    return EncodeBytes(*this);
}

StorageRecord StorageRecord::Decode(const std::uint8_t* bytes) {
    return DecodeBytes<StorageRecord>(bytes);
}

// --- DeviceInfoRecord ---

template <class Self, class Fields>
void DeviceInfoRecord::VisitFields(Self& self, Fields& f) {
    // Both sides rely on this order. storage1 and storage2 have the same type, so exchanging them
    // would go unnoticed by the compiler.
    f.FixedBlock(self.deviceId);
    f.WideString(self.platform);
    f.WideString(self.owner);
    f.TextInt(self.systemLanguage);
    f.TextInt(self.userLanguage);
    f.SubRecord(self.version);
    f.SubRecord(self.system);
    f.SubRecord(self.power);
    f.SubRecord(self.memory);
    f.SubRecord(self.storage1);
    f.SubRecord(self.storage2);
}

void DeviceInfoRecord::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

void DeviceInfoRecord::Read(FieldReader& reader) {
    ReadFields(*this, reader);
}

DeviceInfoRecord DeviceInfoRecord::FromPayload(ByteView payload) {
    return ReadPayloadFields<DeviceInfoRecord>(payload);
}

// --- Address text ---

std::u16string MakeAddressText(std::u16string_view name, std::u16string_view address) {
    // An address that starts with a quote passes through unchanged and the name is dropped;
    // otherwise a finished text such as "Ann" <+100> would be wrapped a second time.
    if (name.empty() || (!address.empty() && address.front() == u'"'))
        return std::u16string(address);
    if (address.empty()) return std::u16string(name);
    std::u16string text;
    // The 5 covers two quotes, one blank and two angle brackets.
    text.reserve(name.size() + address.size() + 5);
    text += u'"';
    text += name;
    text += u"\" <";
    text += address;
    text += u'>';
    return text;
}

// For "Ann" <+100> the "<" is at index 6: the part before it is trimmed and unquoted to Ann, and
// the rest loses its brackets to give +100.
AddressParty ParseAddressText(std::u16string_view text) {
    AddressParty party;
    std::u16string_view address = text;
    const std::size_t lt = text.find(u'<');
    // With "<" at index 0, as in <+100>, there is no name part; the whole text stays the address
    // and its brackets are removed below.
    if (lt != std::u16string_view::npos && lt > 0) {
        std::u16string_view name = TrimBlanks(text.substr(0, lt));
        if (!name.empty() && name.front() == u'"') name.remove_prefix(1);
        // Emptiness is tested again because a name that is a single quote was used up by the step
        // before.
        if (!name.empty() && name.back() == u'"') name.remove_suffix(1);
        party.name = name;
        address = text.substr(lt);
    }
    address = TrimBlanks(address);
    // Each bracket is removed on its own, so a text without its closing ">" still yields the
    // address.
    if (!address.empty() && address.front() == u'<') address.remove_prefix(1);
    if (!address.empty() && address.back() == u'>') address.remove_suffix(1);
    party.address = address;
    return party;
}

// A party with no name and no address leaves an empty part, as in "a;;b", which SplitRecipientList
// drops again.
std::u16string JoinRecipientList(const std::vector<AddressParty>& parties) {
    std::u16string text;
    for (std::size_t i = 0; i < parties.size(); ++i) {
        if (i != 0) text += u';';
        text += MakeAddressText(parties[i].name, parties[i].address);
    }
    return text;
}

std::vector<AddressParty> SplitRecipientList(std::u16string_view text) {
    std::vector<AddressParty> parties;
    std::size_t start = 0;
    // start may equal the size after a trailing ";": substr then gives an empty part, which is
    // dropped. The last part sets start to size + 1, which ends the loop; an empty text takes one
    // pass and gives no parties.
    while (start <= text.size()) {
        std::size_t end = text.find(u';', start);
        if (end == std::u16string_view::npos) end = text.size();
        AddressParty party = ParseAddressText(text.substr(start, end - start));
        if (!party.name.empty() || !party.address.empty()) parties.push_back(std::move(party));
        start = end + 1;
    }
    return parties;
}

}  // namespace plx::devlink
