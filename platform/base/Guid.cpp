/*
 * Converts GUIDs between text, raw bytes and the struct. Both parsers end in the narrow
 * GuidFromString, which fills a local value and assigns out only on success, so a failed parse
 * leaves the caller's GUID as it was. The text writers share FormatGuid and differ only in format
 * string and character width.
 */
#include "Guid.h"

#include <cstdio>

namespace plx {

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool GuidFromString(std::string_view t, GUID& out) {
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36) return false;
    // With the length fixed at 36, these dashes pin each digit group, so read needs no bounds
    // check of its own.
    for (int pos : {8, 13, 18, 23})
        if (t[static_cast<std::size_t>(pos)] != '-') return false;
    auto read = [&](std::size_t pos, int digits, std::uint32_t& v) {
        v = 0;
        for (int i = 0; i < digits; ++i) {
            int h = Hex(t[pos + static_cast<std::size_t>(i)]);
            if (h < 0) return false;
            v = (v << 4) | static_cast<std::uint32_t>(h);
        }
        return true;
    };
    GUID g;
    std::uint32_t v;
    if (!read(0, 8, g.Data1)) return false;
    if (!read(9, 4, v)) return false;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!read(14, 4, v)) return false;
    g.Data3 = static_cast<std::uint16_t>(v);
    for (int i = 0; i < 2; ++i) {
        if (!read(19 + 2 * static_cast<std::size_t>(i), 2, v)) return false;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    // The last group starts at 24 and takes two digits a byte, ending with positions 34 and 35.
    for (int i = 0; i < 6; ++i) {
        if (!read(24 + 2 * static_cast<std::size_t>(i), 2, v)) return false;
        g.Data4[2 + i] = static_cast<std::uint8_t>(v);
    }
    out = g;
    return true;
}

bool GuidFromString(std::u16string_view text, GUID& out) {
    std::string narrow;
    for (char16_t c : text) {
        // Checked before the cast, which would otherwise turn U+0130 into 0x30, the digit 0.
        if (c > 0x7F) return false;
        narrow.push_back(static_cast<char>(c));
    }
    return GuidFromString(narrow, out);
}

static std::string FormatGuid(const GUID& g, const char* fmt) {
    // The braced form takes 38 characters and the NUL, 39 in all. Any format passed here must
    // consume the eleven values in this order.
    char buf[40];
    std::snprintf(buf, sizeof buf, fmt, g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::string GuidToRegistryString(const GUID& g) {
    return FormatGuid(g, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}");
}

std::u16string GuidToRegistryStringW(const GUID& g) {
    auto s = GuidToRegistryString(g);
    return std::u16string(s.begin(), s.end());
}

std::string GuidToPlainString(const GUID& g) {
    return FormatGuid(g, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x");
}

GUID GuidFromBytes(const std::uint8_t* b) {
    GUID g;
    // Assembled by shifts, so the host's byte order plays no part: 33 22 11 00 gives 0x00112233.
    // The last eight bytes keep their order.
    g.Data1 = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
              (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    g.Data2 = static_cast<std::uint16_t>(b[4] | (b[5] << 8));
    g.Data3 = static_cast<std::uint16_t>(b[6] | (b[7] << 8));
    for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
    return g;
}

}  // namespace plx
