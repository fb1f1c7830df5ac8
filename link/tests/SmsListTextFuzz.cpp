// Reads arbitrary text as an SMS list text (what WriteSMSToDevice is given)
// and as entry-id texts; writing what was read must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "LinkTexts.h"
#include "WideText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = plx::Utf16LeToWide(data, size);
    for (const auto& block : plx::link::SplitSmsListText(text)) {
        plx::devlink::SmsRecord record;
        if (FAILED(plx::link::SmsRecordFromBlock(block, record))) continue;
        const std::u16string again = plx::link::BuildSmsListText({record});
        const auto blocks = plx::link::SplitSmsListText(again);
        if (blocks.size() != 1) std::abort();
        plx::devlink::SmsRecord back;
        if (FAILED(plx::link::SmsRecordFromBlock(blocks[0], back))) std::abort();
        if (back.entryId != record.entryId || back.flags != record.flags) std::abort();
    }
    plx::devlink::ByteBuffer id;
    if (SUCCEEDED(plx::link::EntryIdFromText(text, id))) {
        plx::devlink::ByteBuffer back;
        if (FAILED(plx::link::EntryIdFromText(plx::link::EntryIdToText(id), back)) || back != id)
            std::abort();
    }
    return 0;
}
