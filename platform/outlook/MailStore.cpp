/*
 * Keeps folders and items in one SQLite file, with an item's properties packed into a single blob
 * per row. Open checks the format text, upgrades older layouts, then loads the 16-byte key that
 * prefixes the store's entry ids; Create builds a new file under a temporary name and links it
 * into place. Writes run as transactions, or as savepoints while a batch is open, and reads go
 * through a cache of prepared statements on the store's one connection. Commits append to SQLite's
 * write-ahead log, which a background thread with a connection of its own copies into the file
 * once it has grown enough.
 */
#include "MailStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <random>

#include "Sql.h"
#include "WideText.h"

namespace plx::outlook::detail {

namespace {

// Stored in meta under 'format' and compared whole by Open. A change to the table layout or the
// blob encoding needs a new text here and a branch in Upgrade for the old one.
constexpr const char* kFormat = "vesk-palmlink mail store 3";
// Kept the properties' texts as UTF-16; read again and written anew on open.
constexpr const char* kFormatUtf16 = "vesk-palmlink mail store 2";
// Kept one row per property in a table of its own; moved into the items on
// open.
constexpr const char* kFormatPropRows = "vesk-palmlink mail store 1";

// These settings belong to the connection and are not kept in the file, so they have to be made on
// each open.
void ApplyPragmas(sqlite3* db) {
    // A statement that meets another process's lock retries for up to 10 seconds before it fails
    // with SQLITE_BUSY, which HrOfSqlite turns into the timeout error.
    sqlite3_busy_timeout(db, 10000);
    // With a write-ahead log, NORMAL leaves the log unsynced at commit: a power cut can drop the
    // latest commits but does not damage the file. BeginBatch raises this where that loss matters.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // SQLite leaves foreign keys off by default. Without this line the ON DELETE CASCADE clauses
    // do nothing, and DeleteFolder would leave subfolders and items behind.
    sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    // A batch of thousands of items fits in the page cache (16 MiB) instead
    // of spilling to the journal before its commit.
    sqlite3_exec(db, "PRAGMA cache_size=-16384", nullptr, nullptr, nullptr);
    // The savepoint of each change in a batch keeps its undo pages in memory.
    sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
}

std::array<std::uint8_t, 16> RandomKey() {
    std::array<std::uint8_t, 16> key{};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // A short read counts as a failure, so the key is never part random and part zero; the
    // fallback then overwrites all 16 bytes.
    bool ok = fd >= 0 && ::read(fd, key.data(), key.size()) == ssize_t(key.size());
    if (fd >= 0) ::close(fd);
    if (!ok) {
        std::random_device rd;
        for (auto& b : key) b = std::uint8_t(rd());
    }
    return key;
}

// Low byte first by shifting, so the file does not depend on the machine's byte order.
// PropReader::Take is the inverse.
void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(v >> (8 * i));
    out.insert(out.end(), b, b + 8);
}
// A pid or type and the next one, 16 bits each.
void PutU16s(std::vector<std::uint8_t>& out, std::uint32_t first, std::uint32_t second) {
    // Higher bits are cut off. The pair 0x0037 and 0x001F becomes the bytes 37 00 1F 00.
    const std::uint8_t b[4] = {std::uint8_t(first), std::uint8_t(first >> 8), std::uint8_t(second),
                               std::uint8_t(second >> 8)};
    out.insert(out.end(), b, b + 4);
}
// Seven bits a byte, with the top bit set while more follow: 300 becomes AC 02, and 0 still takes
// one byte, 00. PropReader::Count reads it back.
void PutCount(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(std::uint8_t(v | 0x80));
    out.push_back(std::uint8_t(v));
}

// UTF-16 units as UTF-8; an unpaired surrogate takes the three-byte form of
// its own value, so that every text reads back unit for unit.
void PutUtf8(std::vector<std::uint8_t>& out, std::u16string_view s) {
    std::size_t i = 0;
    // Most texts are ASCII: one byte each, written in one go.
    while (i < s.size() && s[i] < 0x80) ++i;
    const std::size_t at = out.size();
    // The ASCII start is one byte a unit, so its final size is known and one resize serves it. The
    // loop below goes on at the first other unit.
    out.resize(at + i);
    for (std::size_t k = 0; k < i; ++k) out[at + k] = std::uint8_t(s[k]);
    for (; i < s.size(); ++i) {
        std::uint32_t c = s[i];
        if (c < 0x80) {
            out.push_back(std::uint8_t(c));
            continue;
        }
        // A high surrogate followed by a low one is a single code point, and ++i consumes the
        // second unit. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Without its
        // partner the unit keeps its own value and falls into the three-byte branch.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x800) {
            // The lead byte holds the bits above the lowest six: U+00E9 gives C3 here and A9 from
            // the shared line at the end.
            out.push_back(std::uint8_t(0xC0 | c >> 6));
        } else if (c < 0x10000) {
            out.push_back(std::uint8_t(0xE0 | c >> 12));
            out.push_back(std::uint8_t(0x80 | ((c >> 6) & 0x3F)));
        } else {
            out.push_back(std::uint8_t(0xF0 | c >> 18));
            out.push_back(std::uint8_t(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(std::uint8_t(0x80 | ((c >> 6) & 0x3F)));
        }
        // The last six bits are written alike for the two-, three- and four-byte forms.
        out.push_back(std::uint8_t(0x80 | (c & 0x3F)));
    }
}

// Counts what PutUtf8 will write, and the two have to agree exactly: the count goes out before the
// text, and a difference would shift the reading of everything behind it.
std::size_t Utf8Size(std::u16string_view s) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c < 0x80)
            size += 1;
        else if (c < 0x800)
            size += 2;
        else if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
                 s[i + 1] < 0xE000)
            size += 4, ++i;
        else
            size += 3;
    }
    return size;
}

// False for bytes PutUtf8 does not write.
bool TakeUtf8(const std::uint8_t* b, std::size_t n, std::u16string& s) {
    s.clear();
    // A text has no more UTF-16 units than UTF-8 bytes, so this one reservation is enough.
    s.reserve(n);
    for (std::size_t i = 0; i < n;) {
        std::uint32_t c = b[i];
        if (c < 0x80) {
            s.push_back(char16_t(c));
            ++i;
            continue;
        }
        // The number of bytes after the lead byte. A byte from 0x80 to 0xBF cannot start a
        // character and yields -1.
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        // The last test catches a sequence cut off by the end: a three-byte form has extra = 2 and
        // needs at least 3 bytes from i on.
        if (extra < 0 || c > 0xF4 || n - i <= std::size_t(extra)) return false;
        // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for one, two or three
        // following bytes.
        c &= 0x3F >> extra;
        for (int k = 1; k <= extra; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            c = c << 6 | (b[i + k] & 0x3F);
        }
        static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // Refuses a value written longer than necessary: C1 81 would decode to 0x41, below the
        // 0x80 a two-byte form has to reach. Surrogate values pass, because PutUtf8 writes
        // unpaired ones this way.
        if (c < kLeast[extra] || c > 0x10FFFF) return false;
        i += std::size_t(extra) + 1;
        if (c >= 0x10000) {
            // Splits the code point into its pair again: 0x1F600 less 0x10000 is 0xF600, giving
            // D83D and DE00.
            s.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            s.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            s.push_back(char16_t(c));
        }
    }
    return true;
}

// An item's properties as one value, in pid order: per property the pid and
// type (16 bits each), then the value: text as a byte count (7 bits a byte,
// low first) and UTF-8, binaries as a count and the bytes, numbers and times
// as 64 bits, little-endian. A text equal to an earlier one of the item (a
// body repeating the subject, a sender's three names) is the type kSameText
// and that one's pid. Reading and writing an item is one row, and a receive
// of thousands of SMS writes a third of what UTF-16 would.
constexpr std::uint32_t kSameText = 0xFFFF;

}  // namespace

// Writes the properties in the order given and replaces what out held; reusing one buffer for many
// items saves allocations. The reading side is DecodeProps and FindText.
void EncodeProps(const std::vector<PropView>& props, std::vector<std::uint8_t>& out) {
    out.clear();
    std::size_t size = 0;
    // An estimate for the reservation and no limit: 12 is the exact size of a number (4 bytes of
    // header, 8 of value), while text beyond ASCII takes more than one byte a unit and makes out
    // grow.
    for (const PropView& p : props) size += 12 + p.s.size() + p.b.size();
    out.reserve(size);
    // Remembers the first 16 different texts of the item. Later ones are still compared with these
    // but written out in full when they match none, which keeps the search short.
    const PropView* texts[16];
    std::size_t textCount = 0;
    for (const PropView& p : props) {
        const ULONG type = PROP_TYPE(p.tag), pid = PROP_ID(p.tag);
        switch (type) {
            case PT_UNICODE: {
                const PropView* same = nullptr;
                for (std::size_t k = 0; k < textCount && !same; ++k)
                    if (texts[k]->s == p.s) same = texts[k];
                // The entry then takes 6 bytes whatever the text's length. texts holds only
                // properties written in full, so a reference leads straight to a text that stands
                // earlier in the bytes and never to another reference.
                if (same) {
                    PutU16s(out, pid, kSameText);
                    out.push_back(std::uint8_t(PROP_ID(same->tag)));
                    out.push_back(std::uint8_t(PROP_ID(same->tag) >> 8));
                    break;
                }
                if (textCount < std::size(texts)) texts[textCount++] = &p;
                PutU16s(out, pid, type);
                PutCount(out, Utf8Size(p.s));
                PutUtf8(out, p.s);
                break;
            }
            case PT_BINARY:
                PutU16s(out, pid, type);
                PutCount(out, p.b.size());
                out.insert(out.end(), p.b.begin(), p.b.end());
                break;
            case PT_DOUBLE: {
                PutU16s(out, pid, type);
                // The double's bit pattern is stored, so the value comes back exactly; memcpy is
                // the permitted way to reinterpret it.
                std::uint64_t bits;
                std::memcpy(&bits, &p.d, 8);
                PutU64(out, bits);
                break;
            }
            // Types not named above are taken to have their value in i. PropReader::Scalar makes
            // the same assumption, so a type that keeps its value elsewhere needs a case on both
            // sides.
            default:
                PutU16s(out, pid, type);
                PutU64(out, std::uint64_t(p.i));
        }
    }
}

namespace {

// Hands the map's properties to the encoder above, so that the byte format is written in one
// place.
void EncodeProps(const PropMap& props, std::vector<std::uint8_t>& out) {
    std::vector<PropView> views;
    views.reserve(props.size());
    for (const auto& [pid, p] : props) views.push_back({p.tag, p.i, p.d, p.s, p.b});
    EncodeProps(views, out);
}

std::vector<std::uint8_t> EncodeProps(const PropMap& props) {
    std::vector<std::uint8_t> out;
    EncodeProps(props, out);
    return out;
}

// Reads an encoded value front to back; every read checks the bounds.
struct PropReader {
    // Borrowed: the bytes have to stay valid while the reader is used, which for a column blob
    // means until its statement steps or resets.
    const std::uint8_t* b;
    std::size_t n;
    // Stays at or below n, which keeps the subtraction n - at in the bounds checks from wrapping
    // around. Code that moves it from outside checks the room first.
    std::size_t at = 0;
    // A little-endian number of bytes bytes.
    bool Take(int bytes, std::uint64_t& v) {
        if (n - at < std::size_t(bytes)) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t(b[at + i]) << (8 * i);
        at += std::size_t(bytes);
        return true;
    }
    // A count written by PutCount, no larger than what is left.
    bool Count(std::uint64_t& v) {
        v = 0;
        // At most ten bytes are read (shifts 0 to 63), so a run of bytes with the top bit set ends
        // in failure.
        for (int shift = 0; shift < 64 && at < n; shift += 7) {
            const std::uint8_t byte = b[at++];
            v |= std::uint64_t(byte & 0x7F) << shift;
            // Success includes the promise that v bytes are left, so a caller may step over them
            // without testing again. AC 02 reads as 0x2C + (2 << 7) = 300.
            if (!(byte & 0x80)) return n - at >= v;
        }
        return false;
    }
    bool Binary(std::uint64_t count, Prop& p) {
        // Tested here too, because DecodePropsUtf16 gets its count from Take, which does not
        // compare it with what is left.
        if (n - at < count) return false;
        p.b.assign(b + at, b + at + count);
        at += std::size_t(count);
        return true;
    }
    // A number, a time or a double: 64 bits.
    bool Scalar(Prop& p) {
        std::uint64_t v;
        if (!Take(8, v)) return false;
        // The tag has to be set before this call, since its type picks the member that receives
        // the bits.
        if (p.Type() == PT_DOUBLE)
            std::memcpy(&p.d, &v, 8);
        else
            p.i = std::int64_t(v);
        return true;
    }
};

// False when the bytes are no encoded properties.
bool DecodeProps(const std::uint8_t* b, std::size_t n, PropMap& props) {
    // Starts from nothing, and after a false return props holds whatever was decoded up to the bad
    // entry.
    props.clear();
    PropReader r{b, n};
    while (r.at < n) {
        std::uint64_t pid, type, v;
        if (!r.Take(2, pid) || !r.Take(2, type)) return false;
        Prop p;
        if (type == kSameText) {
            if (!r.Take(2, v)) return false;
            // A reference is resolved among the properties decoded so far, so the text it names
            // has to come first. A missing target, or one that is no text, means damaged bytes.
            auto same = props.find(ULONG(v));
            if (same == props.end() || same->second.Type() != PT_UNICODE) return false;
            // The property becomes an ordinary text with a copy of its own; nothing above the
            // decoder sees that it was stored as a reference.
            p.tag = PROP_TAG(PT_UNICODE, ULONG(pid));
            p.s = same->second.s;
        } else {
            p.tag = PROP_TAG(ULONG(type), ULONG(pid));
            switch (type) {
                case PT_UNICODE:
                    // Count has confirmed that v bytes remain, so TakeUtf8 stays inside the buffer
                    // and the position can be moved past them.
                    if (!r.Count(v) || !TakeUtf8(b + r.at, std::size_t(v), p.s)) return false;
                    r.at += std::size_t(v);
                    break;
                case PT_BINARY:
                    if (!r.Count(v) || !r.Binary(v, p)) return false;
                    break;
                default:
                    if (!r.Scalar(p)) return false;
            }
        }
        // A pid that occurs again replaces the earlier value; FindText follows the same rule.
        props[ULONG(pid)] = std::move(p);
    }
    return true;
}

// The text property pid of encoded properties, as DecodeProps would give
// it, without decoding the others (empty when there is none; false when the
// bytes are no encoded properties as far as they were read).
bool FindText(const std::uint8_t* b, std::size_t n, ULONG pid, std::u16string& text) {
    text.clear();
    PropReader r{b, n};
    // Where the texts read so far lie; a pid given again takes its place.
    struct Text {
        std::uint64_t pid;
        std::size_t at, size;
        bool isText;
    };
    std::vector<Text> seen;
    // The pointer leads into seen and is void after the next push_back, so it is used up before
    // the entry is added.
    auto entry = [&](std::uint64_t id) -> Text* {
        for (Text& e : seen)
            if (e.pid == id) return &e;
        return nullptr;
    };
    // Runs to the end even once the pid has turned up, because a later entry for it would take
    // precedence.
    while (r.at < n) {
        std::uint64_t id, type, v;
        if (!r.Take(2, id) || !r.Take(2, type)) return false;
        Text t{id, 0, 0, true};
        if (type == kSameText) {
            if (!r.Take(2, v)) return false;
            const Text* same = entry(v);
            if (!same || !same->isText) return false;
            // Takes over the place of the text referred to, so a reference to this entry resolves
            // just as well, and no text is decoded yet.
            t.at = same->at;
            t.size = same->size;
        } else if (type == PT_UNICODE) {
            if (!r.Count(v)) return false;
            t.at = r.at;
            t.size = std::size_t(v);
            r.at += t.size;
        } else {
            t.isText = false;
            // Values other than text are stepped over. Count leaves the position at the binary's
            // first byte, hence the separate move below, while Take has already passed its 8
            // bytes.
            if (type == PT_BINARY ? !r.Count(v) || n - r.at < v : !r.Take(8, v)) return false;
            if (type == PT_BINARY) r.at += std::size_t(v);
        }
        // Replaces the entry of a repeated pid, including one that changes from text to another
        // type.
        if (Text* old = entry(id))
            *old = t;
        else
            seen.push_back(t);
    }
    const Text* found = entry(pid);
    // A missing pid is a success with an empty text. Only the text asked for has its UTF-8
    // checked; the others were measured and skipped.
    return !found || !found->isText || TakeUtf8(b + found->at, found->size, text);
}

// The second format's value: pid and type 32 bits each, text as a 32-bit
// count and UTF-16 units, binaries as a count and bytes, the rest 64 bits.
bool DecodePropsUtf16(const std::uint8_t* b, std::size_t n, PropMap& props) {
    props.clear();
    PropReader r{b, n};
    while (r.at < n) {
        std::uint64_t pid, type, v;
        if (!r.Take(4, pid) || !r.Take(4, type)) return false;
        Prop p;
        p.tag = PROP_TAG(ULONG(type), ULONG(pid));
        switch (type) {
            case PT_UNICODE:
                // Dividing what is left, instead of doubling the count, keeps the test free of
                // overflow: 7 bytes left allow 3 units.
                if (!r.Take(4, v) || (n - r.at) / 2 < v) return false;
                p.s.resize(std::size_t(v));
                for (std::size_t i = 0; i < p.s.size(); ++i)
                    p.s[i] = char16_t(b[r.at + 2 * i] | b[r.at + 2 * i + 1] << 8);
                r.at += std::size_t(v) * 2;
                break;
            case PT_BINARY:
                if (!r.Take(4, v) || !r.Binary(v, p)) return false;
                break;
            default:
                if (!r.Scalar(p)) return false;
        }
        props[ULONG(pid)] = std::move(p);
    }
    return true;
}

// By default SQLite copies the bytes, so a temporary vector may be passed. With SQLITE_STATIC they
// have to stay unchanged until the statement has run.
void BindProps(sqlite3_stmt* s, int column, const std::vector<std::uint8_t>& bytes,
               sqlite3_destructor_type keep = SQLITE_TRANSIENT) {
    // Never NULL: an item without properties is an empty value.
    static const std::uint8_t none = 0;
    sqlite3_bind_blob(s, column, bytes.empty() ? &none : bytes.data(), int(bytes.size()), keep);
}

}  // namespace

// Throws and does not come back: the callers go on without a return, relying on what they tested.
// The text is UTF-8 and is widened for the error object.
void Fail(HRESULT hr, const std::string& text) {
    throw ComError(hr, Utf8ToWide(text));
}

HRESULT HrOfSqlite(int rc) {
    // An extended result code carries the primary one in its low byte: SQLITE_BUSY_SNAPSHOT, 517,
    // is 5 + 2 * 256 and counts as SQLITE_BUSY.
    switch (rc & 0xFF) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT:
            return MAPI_E_CORRUPT_DATA;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return MakeHResult(0x80040116u);  // MAPI_E_TIMEOUT
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_CANTOPEN:
            return MAPI_E_NO_ACCESS;
        case SQLITE_FULL:
            return MakeHResult(0x8004060Cu);  // MAPI_E_STORE_FULL
        default:
            return E_FAIL;
    }
}

// Two upper-case digits a byte, high half first: 0x3F becomes "3F".
std::u16string HexText(const std::uint8_t* bytes, std::size_t count) {
    static const char16_t* digits = u"0123456789ABCDEF";
    std::u16string r;
    r.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        r += digits[bytes[i] >> 4];
        r += digits[bytes[i] & 15];
    }
    return r;
}

// Accepts both cases and needs an even length. An empty text succeeds with no bytes. A bad digit
// further on returns false with the bytes before it left in out.
bool ParseHex(std::u16string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2) return false;
    out.clear();
    auto nibble = [](char16_t c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(std::uint8_t(hi * 16 + lo));
    }
    return true;
}

// Starts no thread; the first Request does, so a store that is barely written to never has one.
Checkpointer::Checkpointer(std::filesystem::path path) : m_path(std::move(path)) {}

Checkpointer::~Checkpointer() {
    {
        std::lock_guard lock(m_lock);
        // Set under the lock, so the thread cannot test its condition, miss the change and go to
        // sleep after the notification.
        m_stop = true;
    }
    m_wake.notify_all();
    if (!m_thread.joinable()) return;
    // After a fork the child has the thread object but not the thread, and joining would wait for
    // something that does not run there. Detaching lets the object be destroyed.
    if (m_owner == ::getpid())
        m_thread.join();
    else
        m_thread.detach();
}

void Checkpointer::Request() {
    std::lock_guard lock(m_lock);
    // A flag and no counter: requests that arrive before the thread gets to them are served by one
    // checkpoint.
    m_pending = true;
    if (!m_thread.joinable()) {
        // Recorded together with the thread's start, so the destructor can tell whether the thread
        // belongs to its own process.
        m_owner = ::getpid();
        m_thread = std::thread([this] { Run(); });
    }
    m_wake.notify_all();
}

void Checkpointer::Run() {
    sqlite3* db = nullptr;
    // A second connection, used by this thread alone, hence NOMUTEX. The store's own connection is
    // left to its caller's thread.
    if (sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed as
        // well.
        sqlite3_close_v2(db);
        return;  // the owner's connection still works; the log only grows
    }
    // A connection finds the log only once it has read the file.
    sqlite3_busy_timeout(db, 1000);
    sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_pending || m_stop; });
        // Pending work is looked at before the stop flag, so a request made just before the
        // destructor still gets its checkpoint.
        if (!m_pending) break;
        // Cleared before the copying starts: a request that arrives meanwhile sets it again and
        // causes another round.
        m_pending = false;
        // Released during the disk work, since Request runs inside a commit and would otherwise
        // wait for the checkpoint.
        lock.unlock();
        // Passive: never waits for or blocks the writers and readers; what
        // a reader still needs is copied by a later request.
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
    lock.unlock();
    sqlite3_close_v2(db);
}

MailStore::~MailStore() {
    // Goes first: it joins the thread and closes its connection, and the log hook on m_db holds a
    // raw pointer to this object.
    m_checkpointer.reset();
    // The cached statements belong to the store. SQLite puts off the real closing of a connection
    // while statements on it remain.
    for (auto& [sql, s] : m_cache) sqlite3_finalize(s);
    if (m_db) sqlite3_close_v2(m_db);
}

void MailStore::Check(int rc, const char* what) {
    // Three codes mean success: done, a row is ready, or no more rows. Callers that need to tell
    // the last two apart test rc themselves.
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    Fail(HrOfSqlite(rc), std::string(what) + " in the store \"" + m_path.string() +
                             "\" failed: " + sqlite3_errmsg(m_db));
}

// Returns a statement owned by m_cache; callers wrap it in a Stmt and do not finalize it. There is
// one statement for each text, so the same text cannot be in use twice at the same time, for
// example in a loop that calls a method running it again.
sqlite3_stmt* MailStore::Prepare(const char* sql) {
    auto it = m_cache.find(sql);
    if (it != m_cache.end()) return it->second;
    sqlite3_stmt* s = nullptr;
    // PERSISTENT tells SQLite that the statement will be kept for long, so it draws on the general
    // heap and not on its small lookaside memory.
    Check(sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), "Reading");
    m_cache.emplace(sql, s);
    return s;
}

// Through the statement cache: the transaction statements run for every
// write, and preparing them each time costs more than running them.
void MailStore::Exec(const char* sql) {
    Stmt q(Prepare(sql));
    Check(q.Step(), "Writing");
}

// Inside a batch each change is a savepoint of the batch's transaction, so
// it still succeeds or fails whole.
void MailStore::Begin() {
    // IMMEDIATE takes the write lock at the start. What a change reads before it writes, such as
    // the names of sibling folders, then cannot be altered by another process in between.
    Exec(m_batchDepth ? "SAVEPOINT change" : "BEGIN IMMEDIATE");
}
void MailStore::Commit() {
    Exec(m_batchDepth ? "RELEASE change" : "COMMIT");
    // SQLite's data_version does not move for commits of the same connection, so Version needs
    // this count to notice them.
    ++m_ownChanges;
}
// The results are ignored: this undoes a change that has already failed, and the first error is
// the one worth reporting.
void MailStore::Rollback() {
    if (m_batchDepth) {
        // ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE after it takes
        // it away, so the batch goes on as if the change had not begun.
        sqlite3_exec(m_db, "ROLLBACK TO change", nullptr, nullptr, nullptr);
        sqlite3_exec(m_db, "RELEASE change", nullptr, nullptr, nullptr);
    } else {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

// Batches nest, and the outermost one opens the transaction. The synced argument of an inner call
// has no effect.
void MailStore::BeginBatch(bool synced) {
    if (m_batchDepth == 0 && !synced) {
        Exec("BEGIN IMMEDIATE");
    } else if (m_batchDepth == 0) {
        // A batch is what a receive files before it moves its watermark on,
        // and the watermark is written with a sync: the batch's commit
        // reaches the disk before it returns too, or a power cut could keep
        // the watermark and lose the SMS it vouches for. (Taken at the
        // transaction's start; single writes stay unsynced until the next
        // checkpoint.)
        sqlite3_exec(m_db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        try {
            Exec("BEGIN IMMEDIATE");
        } catch (...) {
            sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
            throw;
        }
    }
    // Counted only once the transaction is open: when BEGIN throws, the depth stays 0 and no
    // EndBatch is owed.
    ++m_batchDepth;
}

void MailStore::EndBatch() {
    if (m_batchDepth == 0) return;
    // Inner ends just count down; the outermost one commits everything.
    if (--m_batchDepth == 0) {
        int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        // Comes after the COMMIT, because the sync of a synced batch happens in that commit. For a
        // batch that was not synced this changes nothing.
        sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            // Nothing of the batch is kept when its commit fails.
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            Check(rc, "Writing a batch");
        }
        ++m_ownChanges;
    }
}

// Makes commits already in the log durable from outside, without a database connection. False
// means the sync could not be confirmed.
bool MailStore::SyncCommitted(const std::filesystem::path& path) {
    std::filesystem::path log = path;
    // Appended to the whole name, as SQLite does: "mail.db" has the log "mail.db-wal".
    log += "-wal";
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    // No log: the last connection copied it into the file, synced, and
    // removed it.
    if (fd < 0) return errno == ENOENT;
    const bool synced = ::fdatasync(fd) == 0;
    ::close(fd);
    return synced;
}

std::shared_ptr<MailStore> MailStore::Open(const std::filesystem::path& path) {
    std::error_code ec;
    // Tested first so that a missing file gets an error of its own, apart from one that exists but
    // cannot be opened.
    if (!std::filesystem::is_regular_file(path, ec))
        Fail(MAPI_E_NOT_FOUND, "The store file \"" + path.string() + "\" does not exist.");
    // From here on a failure releases the pointer, and the destructor closes whatever had been
    // opened by then.
    std::shared_ptr<MailStore> store(new MailStore);
    static std::atomic<std::uint64_t> serials{0};
    // Numbers start at 1 and are unique within the process, so two stores opened from the same
    // path can still be told apart.
    store->m_serial = ++serials;
    store->m_path = path;
    // Without the CREATE flag, a file that vanished since the test above is not made anew as an
    // empty database.
    int rc = sqlite3_open_v2(path.c_str(), &store->m_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        Fail(MAPI_E_NO_ACCESS, "The store file \"" + path.string() + "\" cannot be opened.");
    ApplyPragmas(store->m_db);
    store->m_checkpointer = std::make_unique<Checkpointer>(path);
    // Replaces SQLite's own checkpoint in the commit.
    sqlite3_wal_hook(
        store->m_db,
        [](void* checkpointer, sqlite3*, const char*, int pages) {
            // The hook runs after a commit with the number of pages in the log. Below kPages
            // nothing happens; from there on the work goes to the background thread, so the
            // committing caller does not pay for the copying.
            if (pages >= Checkpointer::kPages) static_cast<Checkpointer*>(checkpointer)->Request();
            return SQLITE_OK;
        },
        store->m_checkpointer.get());
    // Read the format before anything can write: a file that is no store
    // (or another program's database) stays as it is.
    std::string notStore = "\"";
    notStore += path.string();
    notStore += "\" is not a mail store file.";
    std::string format;
    {
        // Prepared directly and not through Prepare: a failure here mostly says what kind of file
        // this is, and gets a message that says so.
        sqlite3_stmt* s = nullptr;
        rc = sqlite3_prepare_v2(store->m_db, "SELECT value FROM meta WHERE key='format'", -1, &s,
                                nullptr);
        if (rc == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            format = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        int rcPrepare = rc;
        sqlite3_finalize(s);
        // A database without a meta table fails to prepare with SQLITE_ERROR, and a file that is
        // no database with one of the codes HrOfSqlite calls corrupt.
        if (rcPrepare != SQLITE_OK &&
            (HrOfSqlite(rcPrepare) == MAPI_E_CORRUPT_DATA || rcPrepare == SQLITE_ERROR))
            Fail(MAPI_E_CORRUPT_DATA, notStore);
    }
    if (format == kFormatPropRows || format == kFormatUtf16)
        store->Upgrade();
    else if (format != kFormat)
        Fail(MAPI_E_CORRUPT_DATA, notStore);
    {
        Stmt q(store->Prepare("SELECT value FROM meta WHERE key='key'"));
        // The length has to be exactly 16, since the copy below takes that many bytes.
        if (q.Step() != SQLITE_ROW || sqlite3_column_bytes(q.get(), 0) != 16)
            Fail(MAPI_E_CORRUPT_DATA, "The store file \"" + path.string() + "\" is damaged.");
        std::memcpy(store->m_key.data(), sqlite3_column_blob(q.get(), 0), 16);
    }
    store->m_top = store->DefaultFolder("top");
    // Both the entry in meta and the folder row it points to have to exist; the rest of the class
    // relies on m_top being a real folder.
    if (!store->m_top || !store->GetFolder(store->m_top))
        Fail(MAPI_E_CORRUPT_DATA, "The store file \"" + path.string() + "\" is damaged.");
    return store;
}

void MailStore::Create(const std::filesystem::path& path, std::u16string_view rootName,
                       bool mailbox) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        Fail(MAPI_E_COLLISION, "\"" + path.string() + "\" exists already.");
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::path temp = path;
    // The process id keeps two processes that create the same store from writing into one
    // temporary file. A leftover of that name is removed first.
    temp += ".new-" + std::to_string(::getpid());
    std::filesystem::remove(temp, ec);
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(temp.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Every failure before the link comes through here: it closes the database, removes the
    // temporary file and throws.
    auto fail = [&](const std::string& why) {
        if (db) sqlite3_close_v2(db);
        std::filesystem::remove(temp, ec);
        Fail(MAPI_E_NO_ACCESS, "The store \"" + path.string() + "\" cannot be created: " + why);
    };
    if (rc != SQLITE_OK) fail("the file cannot be written");
    auto exec = [&](const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            // Copied before sqlite3_free releases the message.
            std::string why = err ? err : "database error";
            sqlite3_free(err);
            fail(why);
        }
    };
    // SQLite fixes the encoding when the first table is made, so this has to precede the CREATE
    // statements.
    exec("PRAGMA encoding='UTF-16le'");
    exec("PRAGMA foreign_keys=ON");
    exec("BEGIN");
    exec("CREATE TABLE meta(key TEXT PRIMARY KEY, value)");
    // AUTOINCREMENT keeps the id of a deleted folder from being given out again, so an old entry
    // id cannot come to mean a new folder. Deleting a row takes its subfolders along through the
    // cascade.
    exec(
        "CREATE TABLE folders(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER REFERENCES "
        "folders(id) ON DELETE CASCADE, name TEXT NOT NULL, item_type INTEGER NOT NULL, "
        "web_url TEXT NOT NULL DEFAULT '', web_on INTEGER NOT NULL DEFAULT 0)");
    // Serves SubFolders: the rows of one parent lie together, already in id order. The index on
    // items does the same for ItemIds.
    exec("CREATE INDEX folders_parent ON folders(parent, id)");
    // Ids are not reused here either, and the cascade empties a folder that is deleted.
    exec(
        "CREATE TABLE items(id INTEGER PRIMARY KEY AUTOINCREMENT, folder INTEGER NOT NULL "
        "REFERENCES folders(id) ON DELETE CASCADE, class INTEGER NOT NULL, "
        "props BLOB NOT NULL DEFAULT x'')");
    exec("CREATE INDEX items_folder ON items(folder, id)");
    auto key = RandomKey();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO meta VALUES(?, ?)", -1, &s, nullptr);
    // Runs the one prepared INSERT for a key; bind fills in the second parameter, whose type
    // differs from row to row.
    auto meta = [&](const char* k, auto bind) {
        sqlite3_bind_text(s, 1, k, -1, SQLITE_STATIC);
        bind();
        int r = sqlite3_step(s);
        sqlite3_reset(s);
        if (r != SQLITE_DONE) {
            sqlite3_finalize(s);
            s = nullptr;
            fail(sqlite3_errmsg(db));
        }
    };
    meta("format", [&] { sqlite3_bind_text(s, 2, kFormat, -1, SQLITE_STATIC); });
    meta("key", [&] { sqlite3_bind_blob(s, 2, key.data(), 16, SQLITE_STATIC); });
    sqlite3_stmt* f = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO folders(parent, name, item_type) VALUES(?, ?, ?)", -1, &f,
                       nullptr);
    auto folder = [&](std::int64_t parent, std::u16string_view name, int type) {
        // The top folder gets a NULL parent, since 0 would break the foreign key. GetFolder reads
        // that NULL back as 0, which the other methods take as the sign of a top folder.
        if (parent)
            sqlite3_bind_int64(f, 1, parent);
        else
            sqlite3_bind_null(f, 1);
        // The length is in bytes, two for each UTF-16 unit.
        sqlite3_bind_text16(f, 2, name.data(), int(name.size() * 2), SQLITE_TRANSIENT);
        sqlite3_bind_int(f, 3, type);
        int r = sqlite3_step(f);
        sqlite3_reset(f);
        if (r != SQLITE_DONE) fail(sqlite3_errmsg(db));
        return sqlite3_last_insert_rowid(db);
    };
    std::int64_t top = folder(0, rootName, 0);
    meta("top", [&] { sqlite3_bind_int64(s, 2, top); });
    // A data file may be copied before it is first attached (the template
    // is): each copy takes a key of its own then, so entry ids never collide.
    if (!mailbox) meta("fresh", [&] { sqlite3_bind_int(s, 2, 1); });
    if (mailbox) {
        struct Default {
            const char* key;
            const char16_t* name;
            int type;
        };
        // The keys are the names DefaultFolder looks up, and DeleteFolder protects the same ones.
        // Contacts is the one folder with item type 2.
        for (const Default& d :
             {Default{"inbox", u"Inbox", 0}, Default{"outbox", u"Outbox", 0},
              Default{"sent", u"Sent Items", 0}, Default{"deleted", u"Deleted Items", 0},
              Default{"drafts", u"Drafts", 0}, Default{"contacts", u"Contacts", 2}}) {
            std::int64_t id = folder(top, d.name, d.type);
            meta(d.key, [&] { sqlite3_bind_int64(s, 2, id); });
        }
    }
    sqlite3_finalize(f);
    sqlite3_finalize(s);
    exec("COMMIT");
    // The journal mode is kept in the file, so Open need not set it again. It cannot be changed
    // inside a transaction, hence its place after the COMMIT.
    exec("PRAGMA journal_mode=WAL");
    // Closing the last connection brings the log's content into the file, so the single file
    // linked below is the complete store.
    sqlite3_close_v2(db);
    db = nullptr;
    // A store appears whole or not at all.
    if (::link(temp.c_str(), path.c_str()) != 0) {
        // Unlike a rename, link refuses to replace an existing file: if another process created
        // the store meanwhile, its file stays and only the temporary ones go.
        std::filesystem::remove(temp, ec);
        std::filesystem::remove(std::filesystem::path(temp.string() + "-wal"), ec);
        std::filesystem::remove(std::filesystem::path(temp.string() + "-shm"), ec);
        Fail(MAPI_E_COLLISION, "\"" + path.string() + "\" exists already.");
    }
    // The file has two names at this point; taking away the temporary one leaves it under path.
    std::filesystem::remove(temp, ec);
    std::filesystem::remove(std::filesystem::path(temp.string() + "-wal"), ec);
    std::filesystem::remove(std::filesystem::path(temp.string() + "-shm"), ec);
}

void MailStore::TakeOwnKey() {
    // The mark is the number 1, read through the general lookup in meta. Without it the store
    // already has a key of its own, and calling this again changes nothing.
    if (!DefaultFolder("fresh")) return;
    auto key = RandomKey();
    // Key and mark change in one transaction, so an interruption leaves either the old key with
    // the mark or the new key without it.
    Transaction([&] {
        Stmt up(Prepare("UPDATE meta SET value=? WHERE key='key'"));
        sqlite3_bind_blob(up.get(), 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
        Check(up.Step(), "Writing");
        Stmt del(Prepare("DELETE FROM meta WHERE key='fresh'"));
        Check(del.Step(), "Writing");
    });
    // Set after the commit, so a failed write leaves the object with the key still in the file.
    // Entry ids made with the old key no longer parse.
    m_key = key;
}

// A number to compare for equality with an earlier one. data_version moves when another connection
// commits, m_ownChanges when this one does.
std::uint64_t MailStore::Version() {
    Stmt q(Prepare("PRAGMA data_version"));
    std::uint64_t v = q.Step() == SQLITE_ROW ? std::uint64_t(q.Int(0)) : 0;
    // The first goes into the upper 32 bits: data_version 3 with 5 own changes gives 0x300000005.
    return (v << 32) ^ m_ownChanges;
}

// Returns the number stored in meta under that name, or 0 when there is none. It does not test
// whether such a folder still exists.
std::int64_t MailStore::DefaultFolder(const char* name) {
    Stmt q(Prepare("SELECT value FROM meta WHERE key=?"));
    q.BindText(1, name);
    int rc = q.Step();
    if (rc == SQLITE_ROW) return q.Int(0);
    Check(rc, "Reading");
    return 0;
}

std::int64_t MailStore::DeletedItemsFolder() {
    std::int64_t id = DefaultFolder("deleted");
    // The recorded folder counts only while its row exists. A store created without the mailbox
    // folders has no such entry and goes on below.
    if (id && GetFolder(id)) return id;
    return Transaction([&] {
        std::int64_t found = 0;
        // Looks for a folder of that name directly under the top, so that one is adopted before a
        // second is made. With several matches the one with the highest id wins.
        for (std::int64_t sub : SubFolders(m_top)) {
            auto row = GetFolder(sub);
            if (row && EqualsNoCase(row->name, u"Deleted Items")) found = sub;
        }
        if (!found) {
            Stmt ins(Prepare("INSERT INTO folders(parent, name, item_type) VALUES(?, ?, 0)"));
            ins.Bind(1, m_top).Bind(2, std::u16string_view(u"Deleted Items"));
            Check(ins.Step(), "Writing");
            found = sqlite3_last_insert_rowid(m_db);
        }
        // Replaces an entry that points to a vanished folder. From then on the first test
        // succeeds, and DeleteFolder refuses this folder.
        Stmt meta(Prepare("INSERT OR REPLACE INTO meta VALUES('deleted', ?)"));
        meta.Bind(1, found);
        Check(meta.Step(), "Writing");
        return found;
    });
}

// An empty result means there is no such row; a database error throws instead.
std::optional<FolderRow> MailStore::GetFolder(std::int64_t id) {
    Stmt q(Prepare("SELECT parent, name, item_type, web_url, web_on FROM folders WHERE id=?"));
    q.Bind(1, id);
    int rc = q.Step();
    if (rc != SQLITE_ROW) {
        Check(rc, "Reading");
        return std::nullopt;
    }
    FolderRow r;
    r.id = id;
    r.parent = q.Int(0);
    r.name = q.Text(1);
    r.itemType = std::int32_t(q.Int(2));
    r.webUrl = q.Text(3);
    r.webOn = q.Int(4) != 0;
    return r;
}

// Expects one parameter and the id in the first column. The list is complete before it is
// returned, so callers can run other statements or delete the rows while they walk it.
std::vector<std::int64_t> MailStore::Ids(const char* sql, std::int64_t key) {
    Stmt q(Prepare(sql));
    q.Bind(1, key);
    std::vector<std::int64_t> r;
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) r.push_back(q.Int(0));
    Check(rc, "Reading");
    return r;
}

// Direct children only, oldest first, as ids grow with each insert.
std::vector<std::int64_t> MailStore::SubFolders(std::int64_t id) {
    return Ids("SELECT id FROM folders WHERE parent=? ORDER BY id", id);
}

// Called inside the caller's transaction, which keeps another process from adding the same name
// between this test and the write.
void MailStore::CheckName(std::int64_t parent, std::u16string_view name, std::int64_t except) {
    if (Trim(name).empty() || name.find(u'/') != std::u16string_view::npos ||
        name.find(u'\\') != std::u16string_view::npos)
        Fail(E_INVALIDARG, "A folder name must not be empty or hold \"/\" or \"\\\".");
    for (std::int64_t sub : SubFolders(parent)) {
        // Leaves out the folder being renamed, so it may change the case of its own name.
        // CreateFolder passes 0, which matches no row.
        if (sub == except) continue;
        auto row = GetFolder(sub);
        if (row && EqualsNoCase(row->name, name))
            Fail(MAPI_E_COLLISION, "A folder named \"" + WideToUtf8(name) + "\" exists already.");
    }
}

std::int64_t MailStore::CreateFolder(std::int64_t parent, std::u16string_view name,
                                     std::int32_t itemType) {
    return Transaction([&] {
        if (!GetFolder(parent)) Fail(MAPI_E_OBJECT_DELETED, "The folder was deleted.");
        CheckName(parent, name, 0);
        Stmt ins(Prepare("INSERT INTO folders(parent, name, item_type) VALUES(?, ?, ?)"));
        ins.Bind(1, parent).Bind(2, name).Bind(3, itemType);
        Check(ins.Step(), "Writing");
        // The cast gives the lambda the exact return type, as SQLite's own 64-bit type may be a
        // different one.
        return std::int64_t(sqlite3_last_insert_rowid(m_db));
    });
}

void MailStore::RenameFolder(std::int64_t id, std::u16string_view name) {
    Transaction([&] {
        auto row = GetFolder(id);
        if (!row) Fail(MAPI_E_OBJECT_DELETED, "The folder was deleted.");
        // The top folder has no siblings to collide with, so only an empty name is refused there.
        if (row->parent)
            CheckName(row->parent, name, id);
        else if (Trim(name).empty())
            Fail(E_INVALIDARG, "A folder name must not be empty.");
        Stmt up(Prepare("UPDATE folders SET name=? WHERE id=?"));
        up.Bind(1, name).Bind(2, id);
        Check(up.Step(), "Writing");
    });
}

// Both columns are written together: a caller that changes one has to pass the present value of
// the other.
void MailStore::SetFolderWeb(std::int64_t id, std::u16string_view url, bool on) {
    Transaction([&] {
        if (!GetFolder(id)) Fail(MAPI_E_OBJECT_DELETED, "The folder was deleted.");
        Stmt up(Prepare("UPDATE folders SET web_url=?, web_on=? WHERE id=?"));
        up.Bind(1, url).Bind(2, on ? 1 : 0).Bind(3, id);
        Check(up.Step(), "Writing");
    });
}

void MailStore::DeleteFolder(std::int64_t id) {
    Transaction([&] {
        auto row = GetFolder(id);
        if (!row) Fail(MAPI_E_OBJECT_DELETED, "The folder was deleted.");
        if (!row->parent) Fail(MAPI_E_NO_SUPPORT, "The top folder of a store cannot be deleted.");
        // The top folder is not in this list, because the parent test above has already refused
        // it.
        for (const char* key : {"inbox", "outbox", "sent", "deleted", "drafts", "contacts"})
            if (DefaultFolder(key) == id) {
                std::string text = "\"";
                text += WideToUtf8(row->name);
                text += "\" is a default folder and cannot be deleted.";
                Fail(MAPI_E_NO_SUPPORT, text);
            }
        // One row is deleted here; subfolders at any depth and their items follow through the
        // foreign keys.
        Stmt del(Prepare("DELETE FROM folders WHERE id=?"));
        del.Bind(1, id);
        Check(del.Step(), "Writing");
    });
}

// True when folder is id or lies anywhere below it. It climbs from folder through the parents, and
// the top's parent 0 ends the walk.
bool MailStore::IsWithin(std::int64_t folder, std::int64_t id) {
    // The limit ends the loop even if damaged rows make the parents run in a circle.
    for (int depth = 0; folder && depth < 1000; ++depth) {
        if (folder == id) return true;
        auto row = GetFolder(folder);
        if (!row) return false;
        folder = row->parent;
    }
    return false;
}

std::vector<std::int64_t> MailStore::ItemIds(std::int64_t folder) {
    return Ids("SELECT id FROM items WHERE folder=? ORDER BY id", folder);
}

// One text for each item, in the same order as ItemIds, and an empty one where the property is
// missing. The items are not fully decoded, which makes this the quicker way to list a folder.
std::vector<std::u16string> MailStore::ItemTexts(std::int64_t folder, ULONG tag) {
    Stmt q(Prepare("SELECT props FROM items WHERE folder=? ORDER BY id"));
    q.Bind(1, folder);
    std::vector<std::u16string> r;
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
        std::u16string text;
        if (!FindText(static_cast<const std::uint8_t*>(sqlite3_column_blob(q.get(), 0)),
                      std::size_t(sqlite3_column_bytes(q.get(), 0)), PROP_ID(tag), text))
            Fail(MAPI_E_CORRUPT_DATA,
                 "An item in the store \"" + m_path.string() + "\" is damaged.");
        r.push_back(std::move(text));
    }
    Check(rc, "Reading");
    return r;
}

bool MailStore::FolderExists(std::int64_t id) {
    Stmt q(Prepare("SELECT 1 FROM folders WHERE id=?"));
    q.Bind(1, id);
    int rc = q.Step();
    // An absent row passes Check and yields false; an error throws, so it cannot be taken for a
    // missing folder.
    if (rc != SQLITE_ROW) Check(rc, "Reading");
    return rc == SQLITE_ROW;
}

bool MailStore::ItemExists(std::int64_t id) {
    Stmt q(Prepare("SELECT 1 FROM items WHERE id=?"));
    q.Bind(1, id);
    int rc = q.Step();
    if (rc != SQLITE_ROW) Check(rc, "Reading");
    return rc == SQLITE_ROW;
}

bool MailStore::LoadItem(std::int64_t id, ItemRow& row) {
    Stmt q(Prepare("SELECT folder, class, props FROM items WHERE id=?"));
    q.Bind(1, id);
    int rc = q.Step();
    // False means that the item is gone. Bytes that cannot be decoded throw instead, so the two
    // cases stay apart.
    if (rc != SQLITE_ROW) {
        Check(rc, "Reading");
        return false;
    }
    row.id = id;
    row.folder = q.Int(0);
    row.cls = std::int32_t(q.Int(1));
    // The blob belongs to the statement and is void once that is reset, so it is decoded into row
    // while q still stands on it. An empty blob gives an item without properties.
    if (!DecodeProps(static_cast<const std::uint8_t*>(sqlite3_column_blob(q.get(), 2)),
                     std::size_t(sqlite3_column_bytes(q.get(), 2)), row.props))
        Fail(MAPI_E_CORRUPT_DATA, "An item in the store \"" + m_path.string() + "\" is damaged.");
    return true;
}

// Inserts when id is 0 and updates otherwise, returning the id in both cases. cls is used by the
// insert alone.
std::int64_t MailStore::SaveItem(std::int64_t id, std::int64_t folder, std::int32_t cls,
                                 const ItemChanges& changes) {
    return SingleWrite([&] {
        if (!FolderExists(folder)) Fail(MAPI_E_OBJECT_DELETED, "The folder was deleted.");
        if (id) {
            // Read again inside the write, so the changes go on top of the row as it is now: a
            // property that another process has set and changes does not name survives.
            ItemRow row;
            if (!LoadItem(id, row)) Fail(MAPI_E_OBJECT_DELETED, "The item was deleted.");
            // Erased before the new values go in, so a pid named in both lists is kept with its
            // new value.
            for (ULONG pid : changes.deleted) row.props.erase(pid);
            for (const auto& [pid, p] : changes.set) row.props[pid] = p;
            Stmt up(Prepare("UPDATE items SET folder=?, props=? WHERE id=?"));
            up.Bind(1, folder);
            BindProps(up.get(), 2, EncodeProps(row.props));
            up.Bind(3, id);
            Check(up.Step(), "Writing");
        } else {
            Stmt ins(Prepare("INSERT INTO items(folder, class, props) VALUES(?, ?, ?)"));
            ins.Bind(1, folder).Bind(2, cls);
            // A new item has nothing to delete, so the set properties are all of it.
            BindProps(ins.get(), 3, EncodeProps(changes.set));
            Check(ins.Step(), "Writing");
            id = sqlite3_last_insert_rowid(m_db);
        }
        return id;
    });
}

std::vector<std::int64_t> MailStore::InsertItems(
    std::int64_t folder, std::int32_t cls, const std::vector<std::vector<std::uint8_t>>& items) {
    // Rows a statement: SQLite's work per statement (and the AUTOINCREMENT
    // counter's update) is shared by that many rows.
    constexpr std::size_t kRows = 50;
    // Built once and static, so its text stays valid for the statement cache. It has 50 rows of 3
    // parameters, 150 in all.
    static const std::string many = [] {
        std::string sql = "INSERT INTO items(folder, class, props) VALUES(?, ?, ?)";
        for (std::size_t k = 1; k < kRows; ++k) sql += ", (?, ?, ?)";
        return sql;
    }();
    std::vector<std::int64_t> ids;
    ids.reserve(items.size());
    Transaction([&] {
        if (!FolderExists(folder)) Fail(MAPI_E_OBJECT_DELETED, "The folder was deleted.");
        std::size_t done = 0;
        while (done < items.size()) {
            // Full groups first, then single rows: 120 items take two statements of 50 and twenty
            // of 1.
            const std::size_t rows = items.size() - done >= kRows ? kRows : 1;
            Stmt ins(Prepare(rows == kRows
                                 ? many.c_str()
                                 : "INSERT INTO items(folder, class, props) VALUES(?, ?, ?)"));
            for (std::size_t k = 0; k < rows; ++k) {
                const std::vector<std::uint8_t>& bytes = items[done + k];
                // Row k owns the parameters from 3k + 1 on, as SQLite counts them from 1: row 2
                // has 7, 8 and 9.
                const int column = int(3 * k);
                ins.Bind(column + 1, folder).Bind(column + 2, cls);
                // STATIC saves copying the bytes, which items keeps alive until the statement has
                // run.
                BindProps(ins.get(), column + 3, bytes, SQLITE_STATIC);
            }
            Check(ins.Step(), "Writing");
            // The rows of one statement take consecutive ids: nothing else
            // writes while this transaction holds the store.
            const std::int64_t last = sqlite3_last_insert_rowid(m_db);
            // SQLite reports the last id only. With last = 150 and 50 rows the first one got 150 -
            // 49 = 101, so ids lines up with items.
            for (std::size_t k = 0; k < rows; ++k) ids.push_back(last - std::int64_t(rows - 1 - k));
            done += rows;
        }
    });
    return ids;
}

// An older store is brought to this format in one transaction (another
// process may be doing the same; the first one converts it). The first
// format kept one row per property: each item takes its properties along.
// The second kept texts as UTF-16: every item is written anew.
void MailStore::Upgrade() {
    Exec("BEGIN IMMEDIATE");
    try {
        // Read again under the write lock: if another process has converted the store since Open
        // looked, neither branch applies and an empty transaction is committed.
        std::string format;
        {
            Stmt q(Prepare("SELECT value FROM meta WHERE key='format'"));
            if (q.Step() == SQLITE_ROW && sqlite3_column_text(q.get(), 0))
                format = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0));
        }
        if (format == kFormatPropRows) {
            // The default gives an item that had no property rows a valid empty value, so the loop
            // below need not visit it.
            Check(sqlite3_exec(m_db, "ALTER TABLE items ADD COLUMN props BLOB NOT NULL DEFAULT x''",
                               nullptr, nullptr, nullptr),
                  "Converting");
            // Used once: not cached (the table goes), finalized after the
            // Stmt views on them are reset.
            using Owned = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;
            auto prepare = [&](const char* sql) {
                sqlite3_stmt* st = nullptr;
                Check(sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr), "Converting");
                return Owned(st, &sqlite3_finalize);
            };
            // Sorted by item, so the rows of one item come together and a change of the item id
            // marks the end of the one before.
            Owned read = prepare("SELECT item, pid, type, value FROM props ORDER BY item, pid");
            Owned write = prepare("UPDATE items SET props=? WHERE id=?");
            Stmt rows(read.get());
            Stmt put(write.get());
            std::int64_t item = 0;
            PropMap props;
            auto flush = [&] {
                // 0 stands for the time before the first row, when nothing has been gathered; real
                // ids start at 1.
                if (!item) return;
                BindProps(put.get(), 1, EncodeProps(props));
                put.Bind(2, item);
                Check(put.Step(), "Converting");
                // The statement has to be reset before it can be bound for the next item.
                sqlite3_reset(put.get());
                props.clear();
            };
            int rc;
            while ((rc = rows.Step()) == SQLITE_ROW) {
                if (rows.Int(0) != item) {
                    flush();
                    item = rows.Int(0);
                }
                Prop p;
                const ULONG pid = ULONG(rows.Int(1));
                p.tag = PROP_TAG(ULONG(rows.Int(2)), pid);
                switch (p.Type()) {
                    case PT_UNICODE:
                        p.s = rows.Text(3);
                        break;
                    case PT_BINARY: {
                        auto* b =
                            static_cast<const std::uint8_t*>(sqlite3_column_blob(read.get(), 3));
                        p.b.assign(b, b + sqlite3_column_bytes(read.get(), 3));
                        break;
                    }
                    case PT_DOUBLE:
                        p.d = sqlite3_column_double(read.get(), 3);
                        break;
                    default:
                        p.i = rows.Int(3);
                }
                props[pid] = std::move(p);
            }
            Check(rc, "Converting");
            // The last item has no following row to trigger its write.
            flush();
            // SQLite refuses to drop a table while a statement is still reading it.
            sqlite3_reset(read.get());
            Check(sqlite3_exec(m_db, "DROP TABLE props", nullptr, nullptr, nullptr), "Converting");
        } else if (format == kFormatUtf16) {
            Stmt rows(Prepare("SELECT id, props FROM items"));
            // All rows are read before the first is written, so the table is not changed under the
            // running SELECT. This holds the whole store's properties in memory for a moment.
            std::vector<std::pair<std::int64_t, PropMap>> items;
            int rc;
            while ((rc = rows.Step()) == SQLITE_ROW) {
                PropMap props;
                if (!DecodePropsUtf16(
                        static_cast<const std::uint8_t*>(sqlite3_column_blob(rows.get(), 1)),
                        std::size_t(sqlite3_column_bytes(rows.get(), 1)), props))
                    Fail(MAPI_E_CORRUPT_DATA,
                         "An item in the store \"" + m_path.string() + "\" is damaged.");
                items.emplace_back(rows.Int(0), std::move(props));
            }
            Check(rc, "Converting");
            Stmt put(Prepare("UPDATE items SET props=? WHERE id=?"));
            for (const auto& [id, props] : items) {
                BindProps(put.get(), 1, EncodeProps(props));
                put.Bind(2, id);
                Check(put.Step(), "Converting");
                sqlite3_reset(put.get());
            }
        }
        // Written in the same transaction as the items, so the format text and the layout change
        // together or not at all.
        if (format == kFormatPropRows || format == kFormatUtf16) {
            Stmt up(Prepare("UPDATE meta SET value=? WHERE key='format'"));
            up.BindText(1, kFormat);
            Check(up.Step(), "Converting");
        }
        Exec("COMMIT");
    } catch (...) {
        // Brings the old layout back, so the next Open can try again.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void MailStore::DeleteItem(std::int64_t id) {
    Transaction([&] {
        Stmt del(Prepare("DELETE FROM items WHERE id=?"));
        del.Bind(1, id);
        Check(del.Step(), "Writing");
        // Deleting a row that is not there is no error to SQLite; the count of changed rows tells
        // the caller that the item was already gone.
        if (sqlite3_changes(m_db) == 0) Fail(MAPI_E_OBJECT_DELETED, "The item was deleted.");
    });
}

// Builds 25 bytes, written as 50 digits: the store's key, one byte for the kind and the id.
std::u16string MailStore::EntryIdText(int kind, std::int64_t id) const {
    std::uint8_t bytes[25];
    std::memcpy(bytes, m_key.data(), 16);
    bytes[16] = std::uint8_t(kind);
    // High byte first, unlike the numbers in an item's blob: id 258 ends in 0000000000000102.
    for (int i = 0; i < 8; ++i) bytes[17 + i] = std::uint8_t(std::uint64_t(id) >> (56 - 8 * i));
    return HexText(bytes, sizeof bytes);
}

// Accepts the ids of this store alone, because the first 16 bytes have to equal its key. It does
// not look up whether the object still exists.
bool MailStore::ParseEntryId(std::u16string_view text, int& kind, std::int64_t& id) const {
    std::vector<std::uint8_t> b;
    if (!ParseHex(text, b) || b.size() != 25 || std::memcmp(b.data(), m_key.data(), 16) != 0)
        return false;
    kind = b[16];
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[17 + i];
    id = std::int64_t(v);
    // Kind and id are already assigned by now, so they mean something only when this returns true.
    return (kind == 1 || kind == 2) && id > 0;
}

// The key as 32 digits, the same ones that open each entry id of this store. TakeOwnKey changes
// both.
std::u16string MailStore::StoreIdText() const {
    return HexText(m_key.data(), m_key.size());
}

}  // namespace plx::outlook::detail
