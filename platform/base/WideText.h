// Wide text: UTF-16 in std::u16string on both ends of the system, as BSTRs
// were. Case-insensitive comparison uses ICU full case folding, so it agrees
// for every script, not only ASCII. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plx {

using WString = std::u16string;
using WStringView = std::u16string_view;

// Invalid sequences become U+FFFD; never throws. invalid (when given) tells
// whether there were any, so a caller can refuse such text instead.
std::u16string Utf8ToWide(std::string_view text, bool* invalid = nullptr);
std::string WideToUtf8(std::u16string_view text);

// UTF-16LE bytes, the byte form of wide text in INI files, registry values,
// the message store, the radio's log and on the wire: two bytes per unit, low
// byte first, no byte-order mark and no terminating zero (callers add their
// own). Reading takes size / 2 units; an odd last byte is ignored.
std::vector<std::uint8_t> WideToUtf16Le(std::u16string_view text);
void AppendUtf16Le(std::u16string_view text, std::vector<std::uint8_t>& out);
void AppendUtf16Le(std::u16string_view text, std::string& out);
std::u16string Utf16LeToWide(const void* data, std::size_t size);
// The same, ending at the first zero unit (the whole buffer when it has none).
std::u16string Utf16LeToWideUntilZero(const void* data, std::size_t size);

// Blanks are space, tab, CR, LF, vertical tab and form feed.
std::u16string Trim(std::u16string_view text);
std::u16string TrimLeft(std::u16string_view text);
std::u16string TrimRight(std::u16string_view text);
std::string Trim(std::string_view text);

// Every separator splits, so "a;;b" gives three parts and "" gives one empty part.
std::vector<std::u16string> Split(std::u16string_view text, std::u16string_view separator);
std::vector<std::string> Split(std::string_view text, std::string_view separator);
std::u16string Join(const std::vector<std::u16string>& parts, std::u16string_view separator);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);

// <0, 0, >0 like wcsicmp, after case folding both sides.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);  // UTF-8
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
// Position of needle in text at or after from, or npos.
std::size_t FindNoCase(std::u16string_view text, std::u16string_view needle, std::size_t from = 0);
std::u16string FoldCase(std::u16string_view text);
std::u16string ToUpper(std::u16string_view text);
std::u16string ToLower(std::u16string_view text);

// Decimal conversions that never throw: false when text is not a whole number
// in range (blanks around are allowed).
bool ParseInt(std::u16string_view text, long long& value);
bool ParseInt(std::string_view text, long long& value);
std::u16string IntToWide(long long value);

}  // namespace plx
