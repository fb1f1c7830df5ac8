/*
 * Formats printf-style text from a checked argument list instead of C varargs. FormatImpl walks
 * the format once, reads each conversion into a Spec, takes the next argument and appends the
 * padded result. A conversion that does not suit its argument, or a count that does not match,
 * throws FormatError, so no partial text is returned. Both public functions do their work in
 * UTF-16; the narrow one converts on the way in and out.
 */
#include "SafeFormat.h"

#include <cstdint>

#include "WideText.h"

namespace plx {

namespace {

struct Spec {
    bool left = false, zero = false, plus = false, space = false;
    int width = 0;
    // -1 means no precision was given, which differs from 0: "%.0s" prints nothing of the text.
    int precision = -1;
    char conv = 0;
};

// Width is a minimum, so a longer body comes back whole. The left flag wins over the zero flag,
// and zeros go only into numbers.
std::u16string Pad(std::u16string body, const Spec& s, bool numeric) {
    if (static_cast<int>(body.size()) >= s.width) return body;
    const std::size_t fill = static_cast<std::size_t>(s.width) - body.size();
    if (s.left) return body + std::u16string(fill, u' ');
    if (s.zero && numeric) {
        std::size_t signLen =
            (!body.empty() && (body[0] == u'-' || body[0] == u'+' || body[0] == u' ')) ? 1 : 0;
        // Zeros go after the sign: -42 in width 6 becomes -00042, not 000-42.
        return body.substr(0, signLen) + std::u16string(fill, u'0') + body.substr(signLen);
    }
    return std::u16string(fill, u' ') + body;
}

std::u16string Ascii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

std::u16string Integer(long long v, const Spec& s) {
    std::string digits;
    switch (s.conv) {
        case 'd':
        case 'i': {
            digits = std::to_string(v);
            if (v >= 0 && s.plus)
                digits = "+" + digits;
            else if (v >= 0 && s.space)
                digits = " " + digits;
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long u;
            // A negative 32-bit value (an HRESULT) prints as its unsigned 32-bit form.
            if (v < 0 && v >= INT32_MIN)
                u = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
            else
                u = static_cast<unsigned long long>(v);
            if (s.conv == 'u') {
                digits = std::to_string(u);
            } else {
                const char* hex = s.conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
                // Digits come out lowest first and are put in front. The test stands at the end so
                // that zero still yields one digit.
                do {
                    digits.insert(digits.begin(), hex[u & 0xF]);
                    u >>= 4;
                } while (u);
            }
            break;
        }
    }
    return Pad(Ascii(digits), s, true);
}

template <class Char>
std::u16string FormatImpl(std::basic_string_view<Char> format, const std::vector<FormatArg>& args) {
    std::u16string out;
    std::size_t next = 0;
    const std::size_t n = format.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Char c = format[i];
        if (c != '%') {
            out.push_back(static_cast<char16_t>(c));
            continue;
        }
        if (++i >= n) throw FormatError("format ends inside a conversion");
        // Only a percent sign right after the first is a literal one; it takes no argument.
        if (format[i] == '%') {
            out.push_back(u'%');
            continue;
        }
        Spec s;
        // Flags may come in any order and repeat. A leading 0 is taken here, so "%08x" gives the
        // zero flag and width 8.
        for (; i < n; ++i) {
            const Char f = format[i];
            if (f == '-')
                s.left = true;
            else if (f == '0')
                s.zero = true;
            else if (f == '+')
                s.plus = true;
            else if (f == ' ')
                s.space = true;
            else
                break;
        }
        for (; i < n && format[i] >= '0' && format[i] <= '9'; ++i) {
            s.width = s.width * 10 + (format[i] - '0');
            // Tested after each digit, so the number never gets far enough to overflow an int,
            // however long the digit run.
            if (s.width > 1024) throw FormatError("field width too large");
        }
        if (i < n && format[i] == '.') {
            // A dot with no digits after it counts as precision 0.
            s.precision = 0;
            for (++i; i < n && format[i] >= '0' && format[i] <= '9'; ++i) {
                s.precision = s.precision * 10 + (format[i] - '0');
                if (s.precision > 65536) throw FormatError("precision too large");
            }
        }
        while (i < n && (format[i] == 'l' || format[i] == 'h')) ++i;
        if (i >= n) throw FormatError("format ends inside a conversion");
        const Char conv = format[i];
        if (conv != 'd' && conv != 'i' && conv != 'u' && conv != 'x' && conv != 'X' &&
            conv != 's' && conv != 'c')
            throw FormatError("unsupported conversion in format");
        s.conv = static_cast<char>(conv);
        if (next >= args.size()) throw FormatError("format has more conversions than arguments");
        // The argument is used up here, before its type is checked; each conversion takes exactly
        // one, in order.
        const auto& value = args[next++].value();
        if (s.conv == 's') {
            std::u16string text;
            if (auto* w = std::get_if<std::u16string>(&value))
                text = *w;
            else if (auto* a = std::get_if<std::string>(&value))
                text = Utf8ToWide(*a);
            else
                throw FormatError("%s given a number");
            // Cut before padding, and counted in UTF-16 units after widening, not in UTF-8 bytes:
            // "%5.2s" of "abc" gives three spaces and "ab".
            if (s.precision >= 0 && static_cast<std::size_t>(s.precision) < text.size())
                text.resize(static_cast<std::size_t>(s.precision));
            out += Pad(std::move(text), s, false);
        } else if (s.conv == 'c') {
            auto* v = std::get_if<long long>(&value);
            // The range is that of one UTF-16 unit, so the cast below loses nothing.
            if (!v || *v < 0 || *v > 0xFFFF) throw FormatError("%c needs a character code");
            out += Pad(std::u16string(1, static_cast<char16_t>(*v)), s, false);
        } else {
            auto* v = std::get_if<long long>(&value);
            if (!v) throw FormatError("numeric conversion given a text");
            out += Integer(*v, s);
        }
    }
    // Leftover arguments are an error too, so a format and its argument list cannot drift apart
    // unnoticed.
    if (next != args.size()) throw FormatError("format has fewer conversions than arguments");
    return out;
}

}  // namespace

std::u16string FormatWArgs(std::u16string_view format, const std::vector<FormatArg>& args) {
    return FormatImpl(format, args);
}

// Widening the format first matters because FormatImpl copies literal text unit by unit, which
// would split a multi-byte UTF-8 character into separate wrong ones.
std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args) {
    // Narrow formats are UTF-8; convert back after formatting wide.
    return WideToUtf8(FormatImpl(std::u16string_view(Utf8ToWide(format)), args));
}

}  // namespace plx
