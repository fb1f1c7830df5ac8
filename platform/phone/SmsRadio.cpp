/*
 * Checks each SMS send against the device profile, logs it as one row of an SQLite file and hands
 * a message addressed to the phone's own number to the message store. Open must succeed before
 * Send. The first Send to pass its checks opens the database, later ones reuse it, and Close,
 * which the destructor also runs, lets it go. The profile is read again in Open and in Send, so an
 * edit takes effect on the next call. ReadSentMessages works apart from any open radio, over a
 * read-only connection of its own.
 */
#include "SmsRadio.h"

#include <fnmatch.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "DateTime.h"
#include "DeviceProfile.h"
#include "Sql.h"
#include "StoreAdmin.h"
#include "WideText.h"

namespace plx::phone {

namespace {

constexpr int kBusyTimeoutMs = 10000;

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS sent ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " time_utc_ms INTEGER NOT NULL,"
    " local_time TEXT NOT NULL,"
    " smsc_type INTEGER NOT NULL, smsc_address TEXT NOT NULL,"
    " address_type INTEGER NOT NULL, address TEXT NOT NULL,"
    " data BLOB NOT NULL, text TEXT NOT NULL,"
    " message_options INTEGER NOT NULL, message_class INTEGER NOT NULL,"
    " replace_option INTEGER NOT NULL,"
    " data_encoding INTEGER NOT NULL, options INTEGER NOT NULL,"
    " status INTEGER NOT NULL, looped_back INTEGER NOT NULL DEFAULT 0)";

// Built byte by byte, so neither alignment nor host byte order matters: 02 01 00 00 gives 0x0102,
// or 258. Four bytes must be readable at p.
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The whole number has to match, not a part of it: the pattern +4479* fits +447912, while 4479
// alone does not. An empty list matches nothing.
bool MatchesAny(const std::vector<std::u16string>& patterns, const std::u16string& number) {
    const std::string n = WideToUtf8(number);
    for (const std::u16string& p : patterns)
        if (::fnmatch(WideToUtf8(p).c_str(), n.c_str(), 0) == 0) return true;
    return false;
}

// Owns one SQLite connection. m_ok turns true only after the last setup step, so test ok() before
// using get().
class Db {
public:
    Db(const std::string& path, bool create) {
        // A reader opens without the create flag, so it can't leave an empty database behind.
        int flags = create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
        // NOMUTEX means SQLite does not serialize calls on this connection; one thread at a time
        // may use it. A failed open usually still yields a handle, which error() reads and the
        // destructor closes.
        if (sqlite3_open_v2(path.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            return;
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        if (create && (!sql::SetWal(m_db, kBusyTimeoutMs) || !sql::Exec(m_db, kSchema))) return;
        // A send's commit only writes its record: syncing and checkpointing
        // wait for the writer to close, never inside a send.
        if (create) sqlite3_wal_autocheckpoint(m_db, 0);
        // With a write-ahead log, NORMAL syncs at checkpoints and not at each commit. A power cut
        // can lose the latest rows but does not corrupt the file.
        if (create && !sql::Exec(m_db, "PRAGMA synchronous=NORMAL")) return;
        m_ok = true;
        m_writer = create;
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    // A passive checkpoint copies what it can without waiting for readers. Its result is ignored
    // because rows still in the log stay readable and a later checkpoint can move them.
    ~Db() {
        if (m_writer)
            sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    bool ok() const { return m_ok; }
    sqlite3* get() const { return m_db; }
    std::string error() const { return m_db ? sqlite3_errmsg(m_db) : "out of memory"; }

private:
    sqlite3* m_db = nullptr;
    bool m_ok = false;
    bool m_writer = false;
};

}  // namespace

// The header only declares this type, which keeps SQLite out of it. The full definition has to
// stand before the constructor and destructor below, since destroying m_record needs it.
class SmsRadio::Record : public Db {
public:
    explicit Record(const DeviceFolder& device) : Db(device.RadioPath(), true) {}
};

SmsRadio::SmsRadio(DeviceFolder device) : m_device(std::move(device)) {}

SmsRadio::~SmsRadio() {
    Close();
}

std::array<std::uint8_t, kTextProviderDataBytes> TextProviderData::Encode() const {
    std::array<std::uint8_t, kTextProviderDataBytes> out{};
    const std::uint32_t fields[3] = {messageOptions, messageClass, replaceOption};
    for (int f = 0; f < 3; ++f)
        for (int b = 0; b < 4; ++b)
            out[f * 4 + b] = static_cast<std::uint8_t>(fields[f] >> (8 * b));
    return out;
}

// Takes no length, so the caller must have made sure of 12 bytes; Send does that with its size
// check.
TextProviderData TextProviderData::Decode(const std::uint8_t* bytes12) {
    TextProviderData d;
    d.messageOptions = Le32(bytes12);
    d.messageClass = Le32(bytes12 + 4);
    d.replaceOption = Le32(bytes12 + 8);
    return d;
}

// Touches no database: a radio that is opened and closed without a send leaves radio.db alone.
HRESULT SmsRadio::Open(std::u16string_view provider, std::uint32_t mode) {
    if (m_open) return E_UNEXPECTED;
    if (provider != kTextSmsProvider || mode != SMS_MODE_SEND) return E_INVALIDARG;
    DeviceProfile profile;
    if (!LoadDeviceProfile(m_device, profile)) return E_FAIL;
    if (!profile.radio.available) return profile.radio.openFailStatus;
    m_open = true;
    return S_OK;
}

HRESULT SmsRadio::Close() {
    if (!m_open) return E_HANDLE;
    m_open = false;
    // Null when nothing was sent; otherwise this runs the Db destructor and its checkpoint.
    m_record.reset();
    return S_OK;
}

HRESULT SmsRadio::Send(const SmsAddress* serviceCentre, const SmsAddress& destination,
                       const std::uint8_t* data, std::size_t dataBytes,
                       const std::uint8_t* providerData, std::size_t providerDataBytes,
                       std::uint32_t dataEncoding, std::uint32_t options,
                       std::uint64_t* messageId) {
    if (!m_open) return E_HANDLE;
    // Lengths count UTF-16 units: 256 passes, 257 does not. The service centre's address may be
    // empty, the destination's may not, and null data is accepted with a length of 0.
    if (destination.address.empty() || destination.address.size() > kSmsMaxAddressLength ||
        (serviceCentre && serviceCentre->address.size() > kSmsMaxAddressLength) ||
        providerDataBytes != kTextProviderDataBytes || !providerData || (dataBytes && !data))
        return E_INVALIDARG;

    DeviceProfile profile;
    if (!LoadDeviceProfile(m_device, profile)) return E_FAIL;
    // Settled before the insert because the row stores it: a send that is made to fail is still
    // logged, with its failure code.
    HRESULT status = MatchesAny(profile.radio.failPatterns, destination.address)
                         ? profile.radio.failStatus
                         : S_OK;
    const std::u16string text = Utf16LeToWide(data, dataBytes);
    const bool loopBack = SUCCEEDED(status) && !profile.ownNumber.empty() &&
                          Trim(destination.address) == Trim(profile.ownNumber);

    // Opened once for every send of this open: closing the file (and its
    // checkpoint) waits for Close.
    if (!m_record) m_record = std::make_unique<Record>(m_device);
    // Dropping the broken connection lets the next Send try to open the file again.
    if (!m_record->ok()) {
        m_record.reset();
        return E_FAIL;
    }
    Db& db = *m_record;
    const TextProviderData pd = TextProviderData::Decode(providerData);
    const std::int64_t now = NowUnixMs();
    SystemTime local;
    // Falls back to UTC when the local time can't be worked out, so that local_time, which is NOT
    // NULL, still gets a value.
    if (!UtcToLocal(UnixMsToSystemTime(now), local)) local = UnixMsToSystemTime(now);
    sql::Statement ins(db.get(),
                       "INSERT INTO sent (time_utc_ms, local_time, smsc_type, smsc_address,"
                       " address_type, address, data, text, message_options, message_class,"
                       " replace_option, data_encoding, options, status, looped_back)"
                       " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)");
    if (!ins.ok()) return E_FAIL;
    // The numbers follow the column list above, so a new column must be added in both. An absent
    // service centre is bound as type 0 with an empty address.
    ins.Bind(1, now)
        .Bind(2, std::string_view(FormatSystemTime(local, true)))
        .Bind(3, serviceCentre ? serviceCentre->addressType : 0)
        .Bind(4,
              serviceCentre ? std::u16string_view(serviceCentre->address) : std::u16string_view())
        .Bind(5, destination.addressType)
        .Bind(6, std::u16string_view(destination.address))
        .BindBlob(7, data, dataBytes)
        .Bind(8, std::u16string_view(text))
        .Bind(9, pd.messageOptions)
        .Bind(10, pd.messageClass)
        .Bind(11, pd.replaceOption)
        .Bind(12, dataEncoding)
        .Bind(13, options)
        .Bind(14, static_cast<std::uint32_t>(status))
        .Bind(15, loopBack ? 1 : 0);
    if (!ins.Run()) return E_FAIL;
    const std::int64_t id = sqlite3_last_insert_rowid(db.get());

    if (loopBack) {
        // A failed delivery is the network losing the message, not a failed send.
        mapi::ReceiveSms(m_device.Root(), Trim(profile.ownNumber), text, local);
    }
    // On a failure status the caller gets no id, although the row exists.
    if (SUCCEEDED(status) && messageId) *messageId = static_cast<std::uint64_t>(id);
    return status;
}

bool ReadSentMessages(const DeviceFolder& device, std::vector<SentMessage>& out,
                      std::string* error) {
    out.clear();
    struct stat st {};
    // Checked first because a read-only open of an absent file would come back as an error.
    if (::stat(device.RadioPath().c_str(), &st) != 0) return true;
    Db db(device.RadioPath(), false);
    if (!db.ok()) {
        if (error) *error = "cannot open " + device.RadioPath() + ": " + db.error();
        return false;
    }
    sql::Statement q(db.get(),
                     "SELECT id, time_utc_ms, local_time, smsc_type, smsc_address, address_type,"
                     " address, data, text, message_options, message_class, replace_option,"
                     " data_encoding, options, status, looped_back FROM sent ORDER BY id");
    if (!q.ok()) {
        if (error) *error = "cannot read " + device.RadioPath() + ": " + db.error();
        return false;
    }
    int rc;
    // Rows go into out as they arrive, so after a failed read it can hold those that came before
    // the error.
    while ((rc = q.Step()) == SQLITE_ROW) {
        auto u32 = [&](int column) { return static_cast<std::uint32_t>(q.Int(column)); };
        SentMessage m;
        m.id = q.Int(0);
        m.timeUnixMs = q.Int(1);
        m.localTime = q.Text(2);
        m.serviceCentre.addressType = u32(3);
        m.serviceCentre.address = q.WideText(4);
        m.destination.addressType = u32(5);
        m.destination.address = q.WideText(6);
        m.data = q.Blob(7);
        m.text = q.WideText(8);
        m.providerData.messageOptions = u32(9);
        m.providerData.messageClass = u32(10);
        m.providerData.replaceOption = u32(11);
        m.dataEncoding = u32(12);
        m.options = u32(13);
        // E_FAIL, 0x80004005, is written as the unsigned number 2147500037; the two casts bring
        // back the same 32 bits as a negative HRESULT.
        m.status = static_cast<HRESULT>(u32(14));
        m.loopedBack = q.Int(15) != 0;
        out.push_back(std::move(m));
    }
    if (rc != SQLITE_DONE) {
        if (error) *error = "cannot read " + device.RadioPath() + ": " + db.error();
        return false;
    }
    return true;
}

}  // namespace plx::phone
