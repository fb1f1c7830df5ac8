// Transport arrays come from the other side of the driver interface: whatever
// their shape and cell types, loading one raises at most a VariantError and
// leaves a collection that converts back.
#include <cstddef>
#include <cstdint>

#include "eMobileContent.h"

namespace {

// Once the input is used up, Byte yields 0 for good instead of failing, so even an empty input
// describes a complete transport. Cell turns such a 0 into an EMPTY variant.
struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t Byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
};

// Mixes names of message fields, contact fields and both, some in another case, plus "x", which
// neither class has. Loading thus meets matched and ignored columns.
const char16_t* const kNames[] = {u"ContentType", u"Flag",      u"ID",      u"Mobile",
                                  u"content",     u"DateTime",  u"TelCell", u"FOLDERID",
                                  u"Me",          u"PhotoType", u"x"};

// Values 0 to 6 pick one kind each; 7 falls to the default, a text of up to five units that may
// hold NULs.
plx::Variant Cell(Reader& r) {
    switch (r.Byte() % 8) {
        case 0:
            return plx::Variant();
        case 1:
            return plx::Variant::Null();
        case 2:
            return plx::Variant(std::int32_t(r.Byte() << 24 | r.Byte() << 16 | r.Byte()));
        case 3:
            // Reaches past the 32-bit integer range on purpose: 127 * 1e8 / 1 is 1.27e10. The 1
            // added to the divisor keeps it from being zero.
            return plx::Variant(double(std::int8_t(r.Byte())) * 1e8 / (1 + r.Byte()));
        case 4:
            return plx::Variant(bool(r.Byte() & 1));
        case 5:
            return plx::Variant::Date(r.Byte() * 1000.5);
        case 6:
            return plx::Variant(kNames[r.Byte() % std::size(kNames)]);
        default: {
            std::u16string s;
            for (int i = r.Byte() % 6; i > 0; --i) s.push_back(char16_t(r.Byte()));
            return plx::Variant(std::move(s));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    const std::uint8_t shape = r.Byte();
    plx::Variant transport;
    if (shape & 0x80) {
        transport = Cell(r);  // not an array
    } else {
        // With the top bit clear, shape 27 gives 27 % 6 = 3 rows and 27 >> 3 = 3 columns. Either
        // count may be 0, which makes that upper bound -1.
        const int rows = shape % 6, cols = (shape >> 3) % 12;
        plx::VariantArray a(0, rows - 1, 0, cols - 1);
        // In row 0 three of four selector values give a known name; the fourth puts any cell
        // there, so header cells need not be text.
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                a(i, j) = i == 0 && (r.Byte() & 3)
                              ? plx::Variant(kNames[r.Byte() % std::size(kNames)])
                              : Cell(r);
        transport = plx::Variant(std::move(a));
    }
    plx::TSMSCollection sms;
    plx::TObjectCollection contacts(plx::ItemClassOf<plx::TvCardContactItem>());
    for (plx::TeContentCollection* target : {static_cast<plx::TeContentCollection*>(&sms),
                                             static_cast<plx::TeContentCollection*>(&contacts)}) {
        try {
            plx::TransportToCollection(transport, *target);
        } catch (const plx::VariantError&) {
        }
        // Runs after a failed load too. Row 0 holds the names, so the upper bound must equal the
        // number of records kept.
        plx::Variant back = plx::CollectionToTransport(*target);
        if (back.Array().UBound(1) != target->RecordCount()) __builtin_trap();
    }
    // The same rows many times over, made in parts, come out as the row by
    // row load makes them: the same items, or the same error at the same row.
    if (transport.IsArray() && transport.Array().UBound(1) >= 1) {
        const plx::VariantArray& a = transport.Array();
        const int rows = a.UBound(1), cols = a.UBound(2) + 1;
        // Between 256 and 1021 rows, and 256 when the input has run out.
        const int many = 256 + r.Byte() * 3;
        plx::VariantArray tiled(0, many, 0, cols - 1);
        for (int j = 0; j < cols; ++j) tiled(0, j) = a(0, j);
        // Repeats the data rows without the header: with 3 rows, i = 4 wraps back to source row 1.
        for (int i = 1; i <= many; ++i)
            for (int j = 0; j < cols; ++j) tiled(i, j) = a(1 + (i - 1) % rows, j);
        const plx::Variant big(std::move(tiled));
        static plx::PartRunner parts(3);
        plx::TSMSCollection one, inParts;
        bool oneFailed = false, partsFailed = false;
        try {
            plx::TransportToCollection(big, one);
        } catch (const plx::VariantError&) {
            oneFailed = true;
        }
        try {
            inParts.AppendRecordsInParts(big, parts);
        } catch (const plx::VariantError&) {
            partsFailed = true;
        }
        if (oneFailed != partsFailed || one.RecordCount() != inParts.RecordCount())
            __builtin_trap();
        // Comparing transports covers the fields of all records at once, including those of a row
        // that failed halfway.
        if (!(plx::CollectionToTransport(one) == plx::CollectionToTransport(inParts)))
            __builtin_trap();
    }
    return 0;
}
