/*
 * Converts text between UTF-8, UTF-16 and UTF-16LE bytes, and trims, splits, joins, compares and
 * parses it. Narrow and wide overloads share one template for each job, so both follow the same
 * rules. Case work is done by ICU: CompareNoCase is what EqualsNoCase and FindNoCase rest on,
 * while StartsWithNoCase compares folded copies. No state is kept between calls.
 */
#include "WideText.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <bit>
#include <charconv>
#include <climits>
#include <cstring>

namespace plx {

// The lead byte gives the number of continuation bytes, each of which adds six bits: C3 A9 gives
// (3 << 6) | 0x29 = U+00E9. A bad sequence costs one U+FFFD per byte stepped over, so a cut-off E2
// 82 gives two.
std::u16string Utf8ToWide(std::string_view text, bool* invalid) {
    if (invalid) *invalid = false;
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes (four bytes make two
    // units, a bad byte one).
    out.reserve(text.size());
    std::size_t i = 0;
    const auto n = text.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < n) {
        unsigned c = byte(i);
        char32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            // A continuation byte (80..BF) or F8..FF cannot start a sequence.
            out.push_back(u'\uFFFD');
            if (invalid) *invalid = true;
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            // The length test comes first, so a sequence cut off by the end is never read past it.
            if (i + k >= n || (byte(i + k) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        // Smallest code point that needs this many extra bytes. Longer forms than necessary are
        // refused: C0 80 decodes to 0, below 0x80.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            if (invalid) *invalid = true;
            // Only the lead byte is skipped, so a valid character right after it survives: C3 41
            // gives U+FFFD and then "A".
            ++i;
            continue;
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half is used up; without this step it would come round again as a lone
            // surrogate.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // lone surrogate
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // U+20AC becomes E2 82 AC: four bits, then six, then six.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

namespace {

// A fixed list rather than isspace, so the locale has no say and both character types work. A
// no-break space is not a blank.
template <class C>
bool IsBlank(C c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

template <class S, class V>
S TrimImpl(V text, bool left, bool right) {
    std::size_t b = 0, e = text.size();
    if (left)
        while (b < e && IsBlank(text[b])) ++b;
    // Stops at b, so text of blanks alone ends as an empty string.
    if (right)
        while (e > b && IsBlank(text[e - 1])) --e;
    return S(text.substr(b, e - b));
}

template <class S, class V>
std::vector<S> SplitImpl(V text, V sep) {
    std::vector<S> parts;
    // An empty separator would be found at start for ever without moving it on, so the text is
    // returned whole.
    if (sep.empty()) {
        parts.emplace_back(text);
        return parts;
    }
    std::size_t start = 0;
    for (;;) {
        auto pos = text.find(sep, start);
        if (pos == V::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, pos - start));
        // May equal the text's length after a trailing separator; substr then gives the empty last
        // part, so "a;" yields "a" and "".
        start = pos + sep.size();
    }
}

template <class S, class V>
S JoinImpl(const std::vector<S>& parts, V sep) {
    S out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

// ICU counts in int32_t, so text must be shorter than 2^31 units.
icu::UnicodeString ToIcu(std::u16string_view s) {
    return icu::UnicodeString(s.data(), static_cast<int32_t>(s.size()));
}

// The length is passed along because ICU's buffer need not end in a zero.
std::u16string FromIcu(const icu::UnicodeString& s) {
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

}  // namespace

namespace {
template <typename Bytes>
void AppendUnits(std::u16string_view text, Bytes& out) {
    // resize, not reserve: a buffer that many texts are appended to keeps
    // growing geometrically instead of being copied at every append.
    const std::size_t at = out.size();
    out.resize(at + 2 * text.size());
    // Taken after the resize, which may move the storage.
    auto* p = out.data() + at;
    for (char16_t unit : text) {
        *p++ = static_cast<typename Bytes::value_type>(unit & 0xFF);
        *p++ = static_cast<typename Bytes::value_type>(unit >> 8);
    }
}
// Built from single bytes, so p needs no alignment and the host's byte order does not matter.
char16_t UnitAt(const std::uint8_t* p, std::size_t i) {
    return static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}
}  // namespace

std::vector<std::uint8_t> WideToUtf16Le(std::u16string_view text) {
    std::vector<std::uint8_t> out;
    AppendUnits(text, out);
    return out;
}

void AppendUtf16Le(std::u16string_view text, std::vector<std::uint8_t>& out) {
    AppendUnits(text, out);
}

void AppendUtf16Le(std::u16string_view text, std::string& out) {
    AppendUnits(text, out);
}

std::u16string Utf16LeToWide(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::u16string text(size / 2, u'\0');
    if constexpr (std::endian::native == std::endian::little) {
        // An empty buffer may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (!text.empty()) std::memcpy(text.data(), p, 2 * text.size());
    } else {
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = UnitAt(p, i);
    }
    return text;
}

// Looks for a whole zero unit, not a zero byte: "A" is 41 00 and does not end the text.
std::u16string Utf16LeToWideUntilZero(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t units = 0;
    while (units < size / 2 && UnitAt(p, units) != 0) ++units;
    return Utf16LeToWide(data, 2 * units);
}

std::u16string Trim(std::u16string_view t) {
    return TrimImpl<std::u16string>(t, true, true);
}
std::u16string TrimLeft(std::u16string_view t) {
    return TrimImpl<std::u16string>(t, true, false);
}
std::u16string TrimRight(std::u16string_view t) {
    return TrimImpl<std::u16string>(t, false, true);
}
std::string Trim(std::string_view t) {
    return TrimImpl<std::string>(t, true, true);
}

std::vector<std::u16string> Split(std::u16string_view text, std::u16string_view sep) {
    return SplitImpl<std::u16string>(text, sep);
}
std::vector<std::string> Split(std::string_view text, std::string_view sep) {
    return SplitImpl<std::string>(text, sep);
}
std::u16string Join(const std::vector<std::u16string>& parts, std::u16string_view sep) {
    return JoinImpl(parts, sep);
}
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
    return JoinImpl(parts, sep);
}

// The result may be longer than text, so positions in it do not apply to the original.
std::u16string FoldCase(std::u16string_view text) {
    auto s = ToIcu(text);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return FromIcu(s);
}

// Follows ICU's default locale, as ToLower does; FoldCase does not, which makes it the one for
// matching.
std::u16string ToUpper(std::u16string_view text) {
    auto s = ToIcu(text);
    s.toUpper();
    return FromIcu(s);
}

std::u16string ToLower(std::u16string_view text) {
    auto s = ToIcu(text);
    s.toLower();
    return FromIcu(s);
}

// Folds in full while comparing, so "Straße" equals "STRASSE". The order is by code unit, not by
// any language's alphabet.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    int r = u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                             static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &status);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    return CompareNoCase(a, b) == 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return CompareNoCase(Utf8ToWide(a), Utf8ToWide(b)) == 0;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (prefix.empty()) return true;
    auto ft = FoldCase(text);
    auto fp = FoldCase(prefix);
    // compare cuts the range at the end of ft, so a text shorter than the prefix is simply
    // unequal. The match may end inside an original character: "Straße" starts with "STRASS".
    return ft.compare(0, fp.size(), fp) == 0;
}

std::size_t FindNoCase(std::u16string_view text, std::u16string_view needle, std::size_t from) {
    // Fold character by character so positions stay those of the original text
    // (full folding may change lengths, e.g. "ß" → "ss").
    if (needle.empty()) return from <= text.size() ? from : std::u16string_view::npos;
    for (std::size_t i = from; i < text.size(); ++i) {
        // Quick reject on simple folding of the first code unit.
        if (u_foldCase(text[i], U_FOLD_CASE_DEFAULT) != u_foldCase(needle[0], U_FOLD_CASE_DEFAULT))
            continue;
        // A match may be longer than the needle, at most threefold, since one unit folds to no
        // more than three. "aß" in "ASS" fails at length 2 and matches at 3.
        for (std::size_t len = needle.size(); len <= text.size() - i && len <= needle.size() * 3;
             ++len) {
            if (CompareNoCase(text.substr(i, len), needle) == 0) return i;
        }
    }
    return std::u16string_view::npos;
}

// The whole trimmed text must be used up. value may change even when false is returned: "12x"
// stores 12 before the leftover "x" is noticed.
bool ParseInt(std::string_view text, long long& value) {
    auto t = Trim(text);
    if (t.empty()) return false;
    const char* b = t.data();
    const char* e = t.data() + t.size();
    // from_chars accepts a minus but no plus.
    if (*b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, value);
    return ec == std::errc() && p == e;
}

bool ParseInt(std::u16string_view text, long long& value) {
    std::string narrow;
    for (char16_t c : text) {
        // Refused before narrowing, which would turn U+0131 into the digit "1".
        if (c > 0x7F) return false;
        narrow.push_back(static_cast<char>(c));
    }
    return ParseInt(narrow, value);
}

std::u16string IntToWide(long long value) {
    auto s = std::to_string(value);
    // Digits and the minus sign are ASCII, so each char widens to its own unit.
    return std::u16string(s.begin(), s.end());
}

}  // namespace plx
