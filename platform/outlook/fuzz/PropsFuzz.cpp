// The store's property reader over any encoded properties another writer may
// have left in a data file: an item either loads or is refused as damaged, a
// loaded item written back through SaveItem loads the same again, and hex
// text (entry ids) reads back to the bytes it was written from.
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

    // The item's encoded properties as another writer may leave them: the
    // bytes after the first, stored as a BLOB, a text or (when they read as
    // one) a number, as the first byte picks.
    sqlite3_stmt* put = nullptr;
    Check(sqlite3_prepare_v2(f.raw, "UPDATE items SET props=? WHERE id=?", -1, &put, nullptr) ==
          SQLITE_OK);
    const std::uint8_t* value = size ? data + 1 : data;
    const int len = size ? int(size - 1) : 0;
    switch (size ? data[0] % 3 : 0) {
        case 0:
            sqlite3_bind_blob(put, 1, value, len, SQLITE_TRANSIENT);
            break;
        case 1:
            sqlite3_bind_text(put, 1, reinterpret_cast<const char*>(value), len, SQLITE_TRANSIENT);
            break;
        default: {
            std::int64_t n = 0;
            std::memcpy(&n, value, std::size_t(len) < sizeof n ? std::size_t(len) : sizeof n);
            sqlite3_bind_int64(put, 1, n);
        }
    }
    sqlite3_bind_int64(put, 2, id);
    Check(sqlite3_step(put) == SQLITE_DONE);
    sqlite3_finalize(put);

    // Either the item is refused as damaged, or what loads is written back
    // and loads the same again.
    ItemRow first;
    bool loaded = false;
    try {
        loaded = f.store->LoadItem(id, first);
        Check(loaded);
    } catch (const plx::ComError& e) {
        Check(e.Hr() == plx::outlook::MAPI_E_CORRUPT_DATA);
    }
    if (loaded) {
        ItemChanges copy;
        copy.set = first.props;
        const std::int64_t again = f.store->SaveItem(0, folder, first.cls, copy);
        ItemRow second;
        Check(f.store->LoadItem(again, second));
        Check(Same(first.props, second.props));
        f.store->DeleteItem(again);
    }
    f.store->DeleteItem(id);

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
