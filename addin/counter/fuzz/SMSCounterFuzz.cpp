// Counts arbitrary UTF-16 (broken surrogates included) as the send form
// does, and checks that the parts can hold the text: every part but the last
// is full but for one unsplittable character, and none overflows.
// Run: scripts/build --fuzz && build-fuzz/fuzz/sms_counter_fuzz -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SMSCounter.h"
#include "WideText.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckParts(int parts, long long room, int single, int perPart) {
    Check((parts == 0) == (room == 0));
    if (room == 0) return;
    if (room <= single) return Check(parts == 1);
    Check(room <= static_cast<long long>(parts) * perPart);
    Check(static_cast<long long>(parts - 1) * (perPart - 1) < room);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = plx::Utf16LeToWide(data, size);
    const plx::SMSCount count = plx::CountSMS(text);
    const std::u16string counted = plx::SMSCounterText(text);
    if (count.Unicode()) {
        Check(count.length == static_cast<int>(counted.size()));
        CheckParts(count.parts, static_cast<long long>(counted.size()), plx::kUnicodeUnitsSingle,
                   plx::kUnicodeUnitsPerPart);
    } else {
        long long septets = 0;
        for (char16_t ch : counted) septets += plx::GsmSeptets(ch);
        CheckParts(count.parts, septets, plx::kGsmSeptetsSingle, plx::kGsmSeptetsPerPart);
    }
    return 0;
}
