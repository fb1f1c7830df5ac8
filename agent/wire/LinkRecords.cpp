#include "LinkRecords.h"

#include <algorithm>

namespace plx::devlink {

namespace {

// Little-endian stores and loads at a byte position, independent of the host.
class LeWriter {
public:
    explicit LeWriter(std::uint8_t* out) : m_out(out) {}
    void U8(std::uint8_t v) { m_out[m_pos++] = v; }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    std::size_t Position() const { return m_pos; }

private:
    std::uint8_t* m_out;
    std::size_t m_pos = 0;
};

class LeReader {
public:
    explicit LeReader(const std::uint8_t* in) : m_in(in) {}
    std::uint8_t U8() { return m_in[m_pos++]; }
    std::uint16_t U16() {
        std::uint16_t lo = U8();
        return static_cast<std::uint16_t>(lo | (U8() << 8));
    }
    std::uint32_t U32() {
        std::uint32_t lo = U16();
        return lo | (static_cast<std::uint32_t>(U16()) << 16);
    }
    std::size_t Position() const { return m_pos; }

private:
    const std::uint8_t* m_in;
    std::size_t m_pos = 0;
};

void WriteTime(ByteBuffer& out, const plx::SystemTime& t) {
    const auto bytes = plx::EncodeSystemTime(t);
    WriteFixedBlock(out, bytes.data(), bytes.size());
}

plx::SystemTime ReadTime(FieldReader& reader) {
    std::array<std::uint8_t, plx::kSystemTimeBytes> bytes{};
    reader.FixedBlock(bytes.data(), bytes.size());
    return plx::DecodeSystemTime(bytes.data());
}

template <typename Record>
void WriteSubRecord(ByteBuffer& out, const Record& record) {
    const auto bytes = record.Encode();
    WriteFixedBlock(out, bytes.data(), bytes.size());
}

template <typename Record>
Record ReadSubRecord(FieldReader& reader) {
    std::array<std::uint8_t, Record::kBytes> bytes{};
    reader.FixedBlock(bytes.data(), bytes.size());
    return Record::Decode(bytes.data());
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string_view TrimBlanks(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// --- SmsRecord, FolderRecord ---

void SmsRecord::Write(ByteBuffer& out) const {
    WriteTextInt(out, folder);
    WriteWideString(out, sender);
    WriteWideString(out, recipients);
    WriteWideString(out, messageClass);
    WriteWideString(out, subject);
    WriteWideString(out, body);
    WriteTime(out, deliveryTime);
    WriteTime(out, modificationTime);
    WriteByteBlock(out, entryId);
    WriteTextInt(out, flags);
}

void SmsRecord::Read(FieldReader& reader) {
    folder = reader.TextInt();
    sender = reader.WideString();
    recipients = reader.WideString();
    messageClass = reader.WideString();
    subject = reader.WideString();
    body = reader.WideString();
    deliveryTime = ReadTime(reader);
    modificationTime = ReadTime(reader);
    entryId = reader.ByteBlock();
    flags = reader.TextInt();
}

SmsRecord SmsRecord::FromPayload(ByteView payload) {
    FieldReader reader(payload);
    SmsRecord record;
    record.Read(reader);
    return record;
}

void FolderRecord::Write(ByteBuffer& out) const {
    WriteByteBlock(out, entryId);
    WriteTextInt(out, folderIndex);
    WriteWideString(out, displayName);
    WriteTextInt(out, parentIndex);
}

void FolderRecord::Read(FieldReader& reader) {
    entryId = reader.ByteBlock();
    folderIndex = reader.TextInt();
    displayName = reader.WideString();
    parentIndex = reader.TextInt();
}

// --- Fixed sub-records ---

void OsVersionRecord::SetServicePack(std::u16string_view text) {
    servicePack.fill(0);
    const std::size_t n = std::min(text.size(), kServicePackChars - 1);
    std::copy_n(text.begin(), n, servicePack.begin());
}

std::u16string OsVersionRecord::ServicePack() const {
    const auto end = std::find(servicePack.begin(), servicePack.end(), u'\0');
    return std::u16string(servicePack.begin(), end);
}

std::array<std::uint8_t, OsVersionRecord::kBytes> OsVersionRecord::Encode() const {
    std::array<std::uint8_t, kBytes> out{};
    LeWriter w(out.data());
    w.U32(size);
    w.U32(majorVersion);
    w.U32(minorVersion);
    w.U32(buildNumber);
    w.U32(platformId);
    for (char16_t c : servicePack) w.U16(c);
    return out;
}

OsVersionRecord OsVersionRecord::Decode(const std::uint8_t* bytes) {
    LeReader r(bytes);
    OsVersionRecord v;
    v.size = r.U32();
    v.majorVersion = r.U32();
    v.minorVersion = r.U32();
    v.buildNumber = r.U32();
    v.platformId = r.U32();
    for (char16_t& c : v.servicePack) c = r.U16();
    return v;
}

std::array<std::uint8_t, SystemInfoRecord::kBytes> SystemInfoRecord::Encode() const {
    std::array<std::uint8_t, kBytes> out{};
    LeWriter w(out.data());
    w.U16(processorArchitecture);
    w.U16(reserved);
    w.U32(pageSize);
    w.U32(minimumApplicationAddress);
    w.U32(maximumApplicationAddress);
    w.U32(activeProcessorMask);
    w.U32(numberOfProcessors);
    w.U32(processorType);
    w.U32(allocationGranularity);
    w.U16(processorLevel);
    w.U16(processorRevision);
    return out;
}

SystemInfoRecord SystemInfoRecord::Decode(const std::uint8_t* bytes) {
    LeReader r(bytes);
    SystemInfoRecord s;
    s.processorArchitecture = r.U16();
    s.reserved = r.U16();
    s.pageSize = r.U32();
    s.minimumApplicationAddress = r.U32();
    s.maximumApplicationAddress = r.U32();
    s.activeProcessorMask = r.U32();
    s.numberOfProcessors = r.U32();
    s.processorType = r.U32();
    s.allocationGranularity = r.U32();
    s.processorLevel = r.U16();
    s.processorRevision = r.U16();
    return s;
}

std::array<std::uint8_t, PowerStatusRecord::kBytes> PowerStatusRecord::Encode() const {
    std::array<std::uint8_t, kBytes> out{};
    LeWriter w(out.data());
    w.U8(acLineStatus);
    w.U8(batteryFlag);
    w.U8(batteryLifePercent);
    w.U8(reserved1);
    w.U32(batteryLifeTime);
    w.U32(batteryFullLifeTime);
    w.U8(reserved2);
    w.U8(backupBatteryFlag);
    w.U8(backupBatteryLifePercent);
    w.U8(reserved3);
    w.U32(backupBatteryLifeTime);
    w.U32(backupBatteryFullLifeTime);
    return out;
}

PowerStatusRecord PowerStatusRecord::Decode(const std::uint8_t* bytes) {
    LeReader r(bytes);
    PowerStatusRecord p;
    p.acLineStatus = r.U8();
    p.batteryFlag = r.U8();
    p.batteryLifePercent = r.U8();
    p.reserved1 = r.U8();
    p.batteryLifeTime = r.U32();
    p.batteryFullLifeTime = r.U32();
    p.reserved2 = r.U8();
    p.backupBatteryFlag = r.U8();
    p.backupBatteryLifePercent = r.U8();
    p.reserved3 = r.U8();
    p.backupBatteryLifeTime = r.U32();
    p.backupBatteryFullLifeTime = r.U32();
    return p;
}

std::array<std::uint8_t, MemoryStatusRecord::kBytes> MemoryStatusRecord::Encode() const {
    std::array<std::uint8_t, kBytes> out{};
    LeWriter w(out.data());
    for (std::uint32_t v : {size, memoryLoad, totalPhys, availPhys, totalPageFile, availPageFile,
                            totalVirtual, availVirtual})
        w.U32(v);
    return out;
}

MemoryStatusRecord MemoryStatusRecord::Decode(const std::uint8_t* bytes) {
    LeReader r(bytes);
    MemoryStatusRecord m;
    for (std::uint32_t* v : {&m.size, &m.memoryLoad, &m.totalPhys, &m.availPhys, &m.totalPageFile,
                             &m.availPageFile, &m.totalVirtual, &m.availVirtual})
        *v = r.U32();
    return m;
}

std::array<std::uint8_t, StorageRecord::kBytes> StorageRecord::Encode() const {
    std::array<std::uint8_t, kBytes> out{};
    LeWriter w(out.data());
    w.U32(totalBytes);
    w.U32(freeBytes);
    return out;
}

StorageRecord StorageRecord::Decode(const std::uint8_t* bytes) {
    LeReader r(bytes);
    StorageRecord s;
    s.totalBytes = r.U32();
    s.freeBytes = r.U32();
    return s;
}

// --- DeviceInfoRecord ---

void DeviceInfoRecord::Write(ByteBuffer& out) const {
    WriteFixedBlock(out, deviceId.data(), deviceId.size());
    WriteWideString(out, platform);
    WriteWideString(out, owner);
    WriteTextInt(out, systemLanguage);
    WriteTextInt(out, userLanguage);
    WriteSubRecord(out, version);
    WriteSubRecord(out, system);
    WriteSubRecord(out, power);
    WriteSubRecord(out, memory);
    WriteSubRecord(out, storage1);
    WriteSubRecord(out, storage2);
}

void DeviceInfoRecord::Read(FieldReader& reader) {
    deviceId.fill(0);
    reader.FixedBlock(deviceId.data(), deviceId.size());
    platform = reader.WideString();
    owner = reader.WideString();
    systemLanguage = reader.TextInt();
    userLanguage = reader.TextInt();
    version = ReadSubRecord<OsVersionRecord>(reader);
    system = ReadSubRecord<SystemInfoRecord>(reader);
    power = ReadSubRecord<PowerStatusRecord>(reader);
    memory = ReadSubRecord<MemoryStatusRecord>(reader);
    storage1 = ReadSubRecord<StorageRecord>(reader);
    storage2 = ReadSubRecord<StorageRecord>(reader);
}

DeviceInfoRecord DeviceInfoRecord::FromPayload(ByteView payload) {
    FieldReader reader(payload);
    DeviceInfoRecord record;
    record.Read(reader);
    return record;
}

// --- Address text ---

std::u16string MakeAddressText(std::u16string_view name, std::u16string_view address) {
    if (name.empty() || (!address.empty() && address.front() == u'"'))
        return std::u16string(address);
    if (address.empty()) return std::u16string(name);
    std::u16string text;
    text.reserve(name.size() + address.size() + 5);
    text += u'"';
    text += name;
    text += u"\" <";
    text += address;
    text += u'>';
    return text;
}

AddressParty ParseAddressText(std::u16string_view text) {
    AddressParty party;
    std::u16string_view address = text;
    const std::size_t lt = text.find(u'<');
    if (lt != std::u16string_view::npos && lt > 0) {
        std::u16string_view name = TrimBlanks(text.substr(0, lt));
        if (!name.empty() && name.front() == u'"') name.remove_prefix(1);
        if (!name.empty() && name.back() == u'"') name.remove_suffix(1);
        party.name = name;
        address = text.substr(lt);
    }
    address = TrimBlanks(address);
    if (!address.empty() && address.front() == u'<') address.remove_prefix(1);
    if (!address.empty() && address.back() == u'>') address.remove_suffix(1);
    party.address = address;
    return party;
}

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
