// Wide text (UTF-16, as everywhere in the add-in) to and from Qt's strings;
// both are UTF-16, so nothing is converted, only copied.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace plx {

inline std::u16string ToWide(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

inline QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace plx
