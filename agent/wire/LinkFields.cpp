/*
 * Turns integers, byte blocks and UTF-16 strings into the link's even-length fields and back. The
 * writers append to a growing buffer. The readers share a caller-held cursor, so fields must be
 * read in the order they were written, each call starting where the last one stopped. Byte and
 * fixed blocks are built on the text integer that carries their count. Malformed or cut-off input
 * raises no error: it yields 0, empty or partial data, and the cursor stays inside the block.
 */
#include "LinkFields.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "WideText.h"

namespace plx::devlink {

namespace {

// Keeps the cursor inside the block when a trailing pad byte is missing.
void Advance(std::size_t& cursor, std::size_t by, std::size_t length) {
    // Needs cursor <= length, or the subtraction would wrap. Comparing by with the room left also
    // avoids an overflow in cursor + by.
    cursor = (by > length - cursor) ? length : cursor + by;
}

}  // namespace

void WriteTextInt(ByteBuffer& out, std::int32_t value) {
    char digits[16];
    std::size_t n = 0;
    // Unsigned magnitude so that INT32_MIN negates without overflow.
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    // Digits come out lowest first, so they are collected here and pushed in reverse below. The do
    // loop makes 0 give one digit; the longest text, "-2147483648", has 11 characters.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[n++] = '-';
    const std::size_t count = n;
    while (n > 0) out.push_back(static_cast<std::uint8_t>(digits[--n]));
    out.push_back(0);
    // Text plus NULs must be even: "-12" takes one NUL, "12" takes two, and both fill 4 bytes.
    if (count % 2 == 0) out.push_back(0);
}

void WriteByteBlock(ByteBuffer& out, const void* data, std::size_t count) {
    WriteTextInt(out, static_cast<std::int32_t>(count));
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // With a count of 0 data may be null; only the count field is written then.
    if (count != 0) out.insert(out.end(), bytes, bytes + count);
    if (count % 2 != 0) out.push_back(0);
}

void WriteWideString(ByteBuffer& out, std::u16string_view text) {
    // The field ends at its first zero; anything written past one would be
    // read as the fields that follow.
    text = text.substr(0, std::min(text.size(), text.find(u'\0')));
    AppendUtf16Le(text, out);
    out.push_back(0);
    out.push_back(0);
}

std::int32_t ReadTextInt(const std::uint8_t* block, std::size_t length, std::size_t& cursor) {
    if (cursor >= length) {
        cursor = length;
        return 0;
    }
    const std::uint8_t* start = block + cursor;
    const std::size_t available = length - cursor;
    const void* nul = std::memchr(start, 0, available);
    if (nul == nullptr) {
        cursor = length;
        return 0;
    }
    const std::size_t chars = static_cast<const std::uint8_t*>(nul) - start;
    // Like the peers' decimal conversion: an optional sign, then digits up to
    // the first other character. Values wrap modulo 2^32 as on the wire.
    std::size_t i = 0;
    bool negative = false;
    if (i < chars && (start[i] == '-' || start[i] == '+')) negative = start[i++] == '-';
    std::uint32_t magnitude = 0;
    for (; i < chars && start[i] >= '0' && start[i] <= '9'; ++i)
        magnitude = magnitude * 10u + (start[i] - '0');
    // The step follows the distance to the NUL, not the digits parsed, so "12x" reads as 12 and
    // the cursor still lands on the next field.
    Advance(cursor, chars + 1 + (chars % 2 == 0 ? 1 : 0), length);
    return static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
}

ByteView ReadByteBlockView(const std::uint8_t* block, std::size_t length, std::size_t& cursor) {
    const std::int32_t count = ReadTextInt(block, length, cursor);
    // Also the way out when the count itself was missing; the cursor is then already at the end.
    if (count == 0) return {};
    // A negative count cannot be skipped; the rest of the block is unreadable.
    if (count < 0 || static_cast<std::size_t>(count) > length - cursor) {
        cursor = length;
        return {};
    }
    const ByteView bytes(block + cursor, static_cast<std::size_t>(count));
    // The pad is skipped only if present: a count of 3 with exactly 3 bytes left asks for 4 and
    // stops at the end.
    Advance(cursor, static_cast<std::size_t>(count) + (count % 2), length);
    return bytes;
}

ByteBuffer ReadByteBlock(const std::uint8_t* block, std::size_t length, std::size_t& cursor) {
    const ByteView bytes = ReadByteBlockView(block, length, cursor);
    return ByteBuffer(bytes.begin(), bytes.end());
}

std::size_t ReadFixedBlock(const std::uint8_t* block, std::size_t length, std::size_t& cursor,
                           void* dest, std::size_t destSize) {
    const std::int32_t count = ReadTextInt(block, length, cursor);
    if (count == 0) return 0;
    if (count < 0) {
        cursor = length;
        return 0;
    }
    // Unlike ReadByteBlockView, a count beyond the block's end is not refused; the bytes that are
    // there still get copied.
    const std::size_t present = std::min(static_cast<std::size_t>(count), length - cursor);
    const std::size_t copied = std::min(present, destSize);
    if (copied != 0) std::memcpy(dest, block + cursor, copied);
    // Moves by the announced count, not by what was copied: a count of 20 into 16 bytes copies 16
    // and skips 20, so the next field is found.
    Advance(cursor, static_cast<std::size_t>(count) + (count % 2), length);
    return copied;
}

std::u16string ReadWideString(const std::uint8_t* block, std::size_t length, std::size_t& cursor) {
    std::u16string text;
    ReadWideStringInto(block, length, cursor, text);
    return text;
}

void ReadWideStringInto(const std::uint8_t* block, std::size_t length, std::size_t& cursor,
                        std::u16string& text) {
    text.clear();
    if (cursor >= length) {
        cursor = length;
        return;
    }
    const std::uint8_t* start = block + cursor;
    const std::size_t units = (length - cursor) / 2;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint16_t unit;
        // memcpy because start may be at any address. Zero looks the same in either byte order, so
        // no swap is needed for the test.
        std::memcpy(&unit, start + 2 * i, 2);
        if (unit == 0) {
            // Text is sized only once the terminator is found, so an unterminated string leaves it
            // empty.
            text.resize(i);
            if constexpr (std::endian::native == std::endian::little) {
                if (i) std::memcpy(text.data(), start, 2 * i);
            } else {
                for (std::size_t k = 0; k < i; ++k)
                    text[k] = static_cast<char16_t>(start[2 * k] | (start[2 * k + 1] << 8));
            }
            // Steps over the terminator too: two units move the cursor 6 bytes.
            cursor += 2 * (i + 1);
            return;
        }
    }
    cursor = length;
}

}  // namespace plx::devlink
