// libFuzzer target over the receive buffer: the input is a byte stream fed in
// chunks whose sizes come from its first bytes, with a small maximum frame
// length so the too-long path is reached. What comes out must equal what a
// plain reading of the whole stream gives, frame for frame.
//
//   scripts/build --fuzz
//   build-fuzz/fuzz/receive_buffer_fuzz -max_total_time=300 -max_len=65536
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ReceiveBuffer.h"

using namespace plx::devlink;

namespace {

constexpr std::size_t kMax = 5000;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

std::uint32_t LoadLength(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Complete frames up to the first one above the maximum.
std::vector<ByteBuffer> Reference(const std::uint8_t* s, std::size_t n, bool& tooLong) {
    std::vector<ByteBuffer> frames;
    std::size_t pos = 0;
    tooLong = false;
    while (n - pos >= 4) {
        const std::uint32_t length = LoadLength(s + pos);
        if (length > kMax) {
            tooLong = true;
            break;
        }
        if (n - pos - 4 < length) break;
        frames.emplace_back(s + pos + 4, s + pos + 4 + length);
        pos += 4 + length;
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::uint32_t seed = data[0] | (data[1] << 8);
    const std::uint8_t* stream = data + 2;
    const std::size_t n = size - 2;

    ReceiveBuffer buffer(kMax);
    std::vector<ByteBuffer> delivered;
    std::size_t pos = 0;
    bool stopped = false;
    while (pos < n) {
        const auto space = buffer.PrepareFill();
        if (space.empty()) {
            stopped = true;
            break;
        }
        seed = seed * 1103515245u + 12345u;
        const std::size_t chunk = 1 + (seed >> 16) % 300;
        const std::size_t count = std::min({chunk, space.size(), n - pos});
        std::memcpy(space.data(), stream + pos, count);
        buffer.CommitFill(count);
        pos += count;
        ByteView body;
        while (buffer.TakeFrame(body)) delivered.emplace_back(body.begin(), body.end());
        Check(buffer.Capacity() <= kMax + 4);
        Check(buffer.Filled() <= buffer.Capacity());
    }
    bool tooLong = false;
    Check(delivered == Reference(stream, n, tooLong));
    Check(!stopped || tooLong);
    return 0;
}
