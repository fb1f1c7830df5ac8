// The members of a distribution list as a store file holds them: any bytes
// either decode to members that encode back to the same bytes, or raise.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Items.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    try {
        auto members = plx::outlook::detail::DecodeMembers(bytes);
        if (!bytes.empty() && plx::outlook::detail::EncodeMembers(members) != bytes) std::abort();
    } catch (const plx::ComError&) {
    }
    return 0;
}
