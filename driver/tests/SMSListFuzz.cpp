// Reads arbitrary UTF-16 as an SMS list text, for every folder kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SMSListText.h"
#include "WideText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = plx::Utf16LeToWide(data, size);
    for (std::int32_t folder : {0, 1, 7}) {
        plx::TSMSCollection sms;
        try {
            plx::ParseSMSList(text, folder, sms);
        } catch (const plx::VariantError&) {
            // A flag line that is no number.
        }
        for (int i = 0; i < sms.Count(); ++i) (void)plx::SMSRecordText(*sms.SMS(i));
    }
    return 0;
}
