// Reads arbitrary UTF-16 as the phone's folder list text (what the driver's
// GetFolderList passes on unchanged) into the folder map.
// Run: scripts/build --fuzz && build-fuzz/fuzz/folder_list_fuzz -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <string>

#include "OutlookU.h"
#include "WideText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = plx::Utf16LeToWide(data, size);
    (void)plx::DeviceFolderListToMap(text);
    return 0;
}
