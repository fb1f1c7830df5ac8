// Wide text of the object model to Qt's and back (both UTF-16).
#pragma once

#include <QString>

#include <string>

namespace mailhost {

inline QString Q(const std::u16string& s) {
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}
inline std::u16string W(const QString& s) {
    return s.toStdU16String();
}

}  // namespace mailhost
