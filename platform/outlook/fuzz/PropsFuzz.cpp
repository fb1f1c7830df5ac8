// The store's property reader over any props rows another writer may have
// left in a data file: every row loads (whatever its SQLite type), a loaded
// item written back through SaveItem loads the same again, and hex text
// (entry ids) reads back to the bytes it was written from.
//
//   scripts/build --fuzz
//   build-fuzz/fuzz/store_props_fuzz -max_total_time=300
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MailStore.h"

using namespace plx::outlook::detail;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Fixture {
    std::filesystem::path path;
    std::shared_ptr<MailStore> store;
    sqlite3* raw = nullptr;  // a second writer of the same file
    Fixture() {
        path = std::filesystem::temp_directory_path() /
               ("plx-props-fuzz-" + std::to_string(getpid()) + ".pst");
        std::filesystem::remove(path);
        MailStore::Create(path, u"Fuzz", false);
        store = MailStore::Open(path);
        Check(sqlite3_open(path.c_str(), &raw) == SQLITE_OK);
        sqlite3_busy_timeout(raw, 5000);
    }
    ~Fixture() {
        store.reset();
        sqlite3_close(raw);
        std::filesystem::remove(path);
    }
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

// Doubles compare by their bits: a stored NaN must come back as that NaN.
bool Same(const PropMap& a, const PropMap& b) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        const Prop& x = ia->second;
        const Prop& y = ib->second;
        if (ia->first != ib->first || x.tag != y.tag || x.i != y.i || x.s != y.s || x.b != y.b ||
            std::memcmp(&x.d, &y.d, sizeof x.d) != 0)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& f = Shared();
    const std::int64_t folder = f.store->TopFolder();
    const std::int64_t id = f.store->SaveItem(0, folder, 43, {});

    // Rows: pid (2 bytes), type (2), the value's SQLite kind (1), length (1),
    // then that many bytes.
    sqlite3_stmt* put = nullptr;
    Check(sqlite3_prepare_v2(f.raw, "INSERT OR REPLACE INTO props VALUES(?, ?, ?, ?)", -1, &put,
                             nullptr) == SQLITE_OK);
    std::size_t at = 0;
    while (at + 6 <= size) {
        const int pid = data[at] | data[at + 1] << 8;
        const int type = data[at + 2] | data[at + 3] << 8;
        const int kind = data[at + 4] % 5;
        std::size_t len = data[at + 5];
        at += 6;
        if (len > size - at) len = size - at;
        const std::uint8_t* value = data + at;
        at += len;
        sqlite3_bind_int64(put, 1, id);
        sqlite3_bind_int(put, 2, pid);
        sqlite3_bind_int(put, 3, type);
        std::int64_t n = 0;
        double d = 0;
        switch (kind) {
            case 0:
                std::memcpy(&n, value, len < sizeof n ? len : sizeof n);
                sqlite3_bind_int64(put, 4, n);
                break;
            case 1:
                std::memcpy(&d, value, len < sizeof d ? len : sizeof d);
                sqlite3_bind_double(put, 4, d);
                break;
            case 2:
                sqlite3_bind_text(put, 4, reinterpret_cast<const char*>(value), int(len),
                                  SQLITE_TRANSIENT);
                break;
            case 3:
                sqlite3_bind_blob(put, 4, value, int(len), SQLITE_TRANSIENT);
                break;
            default:
                sqlite3_bind_null(put, 4);
        }
        sqlite3_step(put);
        sqlite3_reset(put);
    }
    sqlite3_finalize(put);

    ItemRow first;
    Check(f.store->LoadItem(id, first));
    ItemChanges copy;
    copy.set = first.props;
    const std::int64_t again = f.store->SaveItem(0, folder, first.cls, copy);
    ItemRow second;
    Check(f.store->LoadItem(again, second));
    Check(Same(first.props, second.props));
    f.store->DeleteItem(id);
    f.store->DeleteItem(again);

    std::u16string text(reinterpret_cast<const char16_t*>(data), size / 2);
    std::vector<std::uint8_t> bytes, back;
    if (ParseHex(text, bytes)) {
        Check(ParseHex(HexText(bytes.data(), bytes.size()), back) && back == bytes);
        int kind = 0;
        std::int64_t item = 0;
        if (f.store->ParseEntryId(text, kind, item)) Check(kind == 1 || kind == 2);
    }
    return 0;
}
