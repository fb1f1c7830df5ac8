// The phrase file comes from outside: any bytes must decode into lines
// without a crash, and no line may hold a line break. Run from a --fuzz build:
//   build-fuzz/fuzz/phrase_list_fuzz -max_total_time=60 [corpus-folder]
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "SelectSMSLibFrm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (const auto& line : plx::DecodeTextList(bytes)) {
        if (line.find_first_of(u"\r\n") != std::u16string::npos) std::abort();
        total += line.size() + 1;
    }
    // Each line ends in at least one character of the decoded text.
    if (total > plx::DecodeTextFile(bytes).size() + 1) std::abort();
    return 0;
}
