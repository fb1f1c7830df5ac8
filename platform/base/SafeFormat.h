// printf-style formatting that never reaches printf: formats read from
// language and settings files are checked against their arguments, and a
// mismatch raises FormatError instead of reading random memory.
//
// Conversions: d i u x X c s %, with flags '-' '0' '+' ' ', a width and, for
// s, a precision; l/ll/h length modifiers are accepted and ignored. %x and %u
// of a negative 32-bit value print its unsigned 32-bit form ("0x%x" of an
// HRESULT prints 80004005).
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plx {

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FormatArg {
public:
    FormatArg(int v) : m_value(static_cast<long long>(v)) {}
    FormatArg(long v) : m_value(static_cast<long long>(v)) {}
    FormatArg(long long v) : m_value(v) {}
    FormatArg(unsigned v) : m_value(static_cast<long long>(v)) {}
    FormatArg(unsigned long v) : m_value(static_cast<long long>(v)) {}
    FormatArg(unsigned long long v) : m_value(static_cast<long long>(v)) {}
    FormatArg(std::u16string_view v) : m_value(std::u16string(v)) {}
    FormatArg(const std::u16string& v) : m_value(v) {}
    FormatArg(const char16_t* v) : m_value(std::u16string(v ? v : u"")) {}
    FormatArg(std::string_view v) : m_value(std::string(v)) {}  // UTF-8
    FormatArg(const std::string& v) : m_value(v) {}
    FormatArg(const char* v) : m_value(std::string(v ? v : "")) {}

    const std::variant<long long, std::u16string, std::string>& value() const { return m_value; }

private:
    std::variant<long long, std::u16string, std::string> m_value;
};

std::u16string FormatWArgs(std::u16string_view format, const std::vector<FormatArg>& args);
std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args);

template <class... A>
std::u16string FormatW(std::u16string_view format, const A&... args) {
    return FormatWArgs(format, std::vector<FormatArg>{FormatArg(args)...});
}
template <class... A>
std::string Format(std::string_view format, const A&... args) {
    return FormatArgs(format, std::vector<FormatArg>{FormatArg(args)...});
}

}  // namespace plx
