// GUIDs: class, interface and type library identifiers, and the device id.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
    friend bool operator==(const GUID& a, const GUID& b) {
        return std::memcmp(&a, &b, sizeof(GUID)) == 0;
    }
    friend bool operator<(const GUID& a, const GUID& b) {
        return std::memcmp(&a, &b, sizeof(GUID)) < 0;
    }
};
using IID = GUID;
using CLSID = GUID;
static_assert(sizeof(GUID) == 16);

namespace plx {

// Accepts "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" or the same without braces,
// in either case.
bool GuidFromString(std::string_view text, GUID& out);
bool GuidFromString(std::u16string_view text, GUID& out);
// "{6B29FC40-CA47-1067-B31D-00DD010662DA}": the registry form.
std::string GuidToRegistryString(const GUID& g);
std::u16string GuidToRegistryStringW(const GUID& g);
// "6b29fc40-ca47-1067-b31d-00dd010662da": the device id text.
std::string GuidToPlainString(const GUID& g);
// The 16 bytes as they lie in memory on a little-endian machine.
GUID GuidFromBytes(const std::uint8_t* bytes16);

// Compile-time GUID from the 36-character plain form, for identifier constants.
constexpr GUID MakeGuid(const char (&s)[37]) {
    auto hex = [](char c) -> std::uint32_t {
        return c >= '0' && c <= '9'   ? std::uint32_t(c - '0')
               : c >= 'a' && c <= 'f' ? std::uint32_t(c - 'a' + 10)
               : c >= 'A' && c <= 'F' ? std::uint32_t(c - 'A' + 10)
                                      : throw "bad GUID literal";
    };
    auto read = [&](int pos, int digits) {
        std::uint32_t v = 0;
        for (int i = 0; i < digits; ++i) v = (v << 4) | hex(s[pos + i]);
        return v;
    };
    GUID g{};
    g.Data1 = read(0, 8);
    g.Data2 = static_cast<std::uint16_t>(read(9, 4));
    g.Data3 = static_cast<std::uint16_t>(read(14, 4));
    g.Data4[0] = static_cast<std::uint8_t>(read(19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(read(21, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(read(24 + 2 * i, 2));
    return g;
}

}  // namespace plx

template <>
struct std::hash<GUID> {
    std::size_t operator()(const GUID& g) const noexcept {
        std::uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
        return std::hash<std::uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
