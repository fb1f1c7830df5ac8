// Reads arbitrary UTF-16 as an SMS list text, for every folder kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SMSListText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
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
