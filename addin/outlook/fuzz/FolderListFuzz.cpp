// Reads arbitrary UTF-16 as the phone's folder list text (what the driver's
// GetFolderList passes on unchanged) into the folder map.
// Run: scripts/build --fuzz && build-fuzz/fuzz/folder_list_fuzz -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <string>

#include "OutlookU.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    (void)plx::DeviceFolderListToMap(text);
    return 0;
}
