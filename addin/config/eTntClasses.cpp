/*
 * Puts a narrow and a wide interface over one profile file object. Narrow reads and writes widen
 * their UTF-8 text and pass it through the system code page before it reaches the file, and
 * results take the same way back; wide calls hand their text over unchanged. Existence tests and
 * deletions only widen the names. Failed writes come back from the file layer as false and are
 * turned into exceptions here.
 */
#include "eTntClasses.h"

#include "CodePage.h"
#include "WideText.h"

namespace plx {
namespace {

std::u16string W(std::string_view utf8) {
    return Utf8ToWide(utf8);
}

// What a narrow profile call passed through: the text as the system code page
// holds it.
std::u16string ThroughCodePage(std::u16string_view text) {
    // The round trip is the point: on code page 1252 "é" returns unchanged, while a Cyrillic
    // letter is lost.
    return AnsiToWide(WideToAnsi(text));
}

std::string Narrow(std::u16string_view text) {
    return WideToUtf8(ThroughCodePage(text));
}

// Names that differ only in characters outside the code page can come out equal, so a listed name
// need not lead back to its entry.
std::vector<std::string> NarrowList(const std::vector<std::u16string>& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& s : list) out.push_back(Narrow(s));
    return out;
}

}  // namespace

// The name is copied into m_fileName before it is moved into m_file, because members are
// initialised in the order of their declaration. Declaring m_file first would leave m_fileName
// copied from a moved-from string.
TTntIniFile::TTntIniFile(std::string fileName, IniEncoding newFileEncoding)
    : m_fileName(fileName), m_file(std::move(fileName), newFileEncoding) {}

// The default takes the same route as a stored value, so it can lose characters too.
std::string TTntIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
    return Narrow(m_file.ReadString(ThroughCodePage(W(section)), ThroughCodePage(W(key)),
                                    ThroughCodePage(W(defaultValue))));
}

void TTntIniFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
    if (!m_file.WriteString(ThroughCodePage(W(section)), ThroughCodePage(W(key)),
                            ThroughCodePage(W(value)))) {
        throw EIniFileException("Unable to write to " + m_fileName);
    }
}

// Parsing into a wider type lets the range be checked before the cast: "2147483648" gives the
// default instead of wrapping to a negative number.
int TTntIniFile::ReadInteger(std::string_view section, std::string_view key,
                             int defaultValue) const {
    long long v = 0;
    std::string text = ReadString(section, key, "");
    if (!ParseInt(std::string_view(text), v) || v < INT32_MIN || v > INT32_MAX) {
        return defaultValue;
    }
    return static_cast<int>(v);
}

void TTntIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

bool TTntIniFile::ReadBool(std::string_view section, std::string_view key,
                           bool defaultValue) const {
    std::string text = ReadString(section, key, defaultValue ? "T" : "F");
    // Only the first letter counts, so a stored "1" or "Yes" is false whatever the default.
    return !text.empty() && (text.front() == 'T' || text.front() == 't');
}

void TTntIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "True" : "False");
}

std::vector<std::string> TTntIniFile::ReadSection(std::string_view section) const {
    return NarrowList(m_file.ReadSection(ThroughCodePage(W(section))));
}

std::vector<std::string> TTntIniFile::ReadSections() const {
    return NarrowList(m_file.ReadSections());
}

bool TTntIniFile::SectionExists(std::string_view section) const {
    return m_file.SectionExists(W(section));
}

bool TTntIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return m_file.KeyExists(W(section), W(key));
}

void TTntIniFile::DeleteKey(std::string_view section, std::string_view key) {
    if (!m_file.DeleteKey(W(section), W(key))) {
        throw EIniFileException("Unable to write to " + m_fileName);
    }
}

void TTntIniFile::EraseSection(std::string_view section) {
    if (!m_file.EraseSection(W(section))) {
        throw EIniFileException("Unable to write to " + m_fileName);
    }
}

// No code page step here, unlike ReadString, so characters outside it can survive when the file
// holds them.
std::u16string TTntIniFile::ReadStringW(std::u16string_view section, std::u16string_view key,
                                        std::u16string_view defaultValue) const {
    return m_file.ReadString(section, key, defaultValue);
}

void TTntIniFile::WriteStringW(std::u16string_view section, std::u16string_view key,
                               std::u16string_view value) {
    if (!m_file.WriteString(section, key, value)) {
        throw EIniFileException("Wirite wideString error: " + m_fileName);
    }
}

void TTntIniFile::ReadSectionW(std::u16string_view section, WStringList& list) const {
    // The assignment replaces whatever the caller's list held.
    list = m_file.ReadSection(section);
}

void TTntIniFile::ReadSectionValuesW(std::u16string_view section, WStringList& list) const {
    if (section.empty()) return;
    WStringList names;
    ReadSectionW(section, names);
    // Cleared only after the empty-section return, which must leave the list untouched.
    list.clear();
    // One read of the file for all values, so the lines agree with each other.
    const IniText text = m_file.Load();
    for (const auto& name : names) {
        // The names came from an earlier read, so a key deleted in between appears as "name=" with
        // an empty value.
        list.push_back(name + u"=" + text.ReadString(section, name, u""));
    }
}

void TTntIniFile::WriteSectionValuesW(std::u16string_view section, const WStringList& list) {
    // One replacement of the file: a failure leaves the old section whole.
    const bool ok = m_file.Update([&](IniText& text) {
        // Erasing first removes keys that the list no longer has; an empty list therefore leaves
        // the section without entries.
        text.EraseSection(section);
        for (const auto& line : list) {
            std::size_t eq = line.find(u'=');
            // Lines without "=" are passed over. Splitting at the first one keeps later ones in
            // the value: "a=b=c" writes key "a" with value "b=c".
            if (eq == std::u16string::npos) continue;
            if (!text.WriteString(section, std::u16string_view(line).substr(0, eq),
                                  std::u16string_view(line).substr(eq + 1))) {
                // One refused line ends the whole update, so the lines after it are not tried.
                return false;
            }
        }
        return true;
    });
    if (!ok) throw EIniFileException("Wirite wideString error: " + m_fileName);
}

}  // namespace plx
