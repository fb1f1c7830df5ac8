// TTntIniFile: the settings and language file class. A profile file with the
// platform's behaviour (no cache, sections and keys without regard to case,
// ANSI or UTF-16LE text kept as found), with narrow and wide operations.
//
// Narrow texts are UTF-8 in this interface, but they reach the file through
// the system code page, so characters outside it are lost (become "?") as
// they were with the narrow profile functions. Wide texts reach the file
// whole when it is UTF-16 (and through the code page when it is ANSI).
//
// Reads never fail: a missing file or key gives the default. Writes raise
// EIniFileException. Every call goes to the file, so an object may be used
// from several threads; the profile layer serialises access to the file.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "IniFile.h"
#include "eTntSysUtils.h"

namespace plx {

// what() is UTF-8.
class EIniFileException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TTntIniFile {
public:
    // The file is not opened here; a missing one reads as empty and the first
    // write creates it with newFileEncoding.
    explicit TTntIniFile(std::string fileName, IniEncoding newFileEncoding = IniEncoding::Ansi);

    const std::string& FileName() const { return m_fileName; }

    // Narrow operations. Reads return at most 2047 characters.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Raises EIniFileException "Unable to write to <file>".
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // A value that is not a whole number gives the default.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    void WriteInteger(std::string_view section, std::string_view key, int value);
    // "True"/"False" on write; true on read when the first character,
    // upper-cased, is "T".
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    void WriteBool(std::string_view section, std::string_view key, bool value);
    std::vector<std::string> ReadSection(std::string_view section) const;
    std::vector<std::string> ReadSections() const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    void DeleteKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);
    // Nothing is cached, so there is nothing to write back; kept for the
    // unload sequence.
    void UpdateFile() {}

    // Wide operations.
    // At most 2047 characters; defaultValue when the key is absent.
    std::u16string ReadStringW(std::u16string_view section, std::u16string_view key,
                               std::u16string_view defaultValue) const;
    // Raises EIniFileException "Wirite wideString error: <file>".
    void WriteStringW(std::u16string_view section, std::u16string_view key,
                      std::u16string_view value);
    // Key names in file order; empty for an empty or missing section.
    void ReadSectionW(std::u16string_view section, WStringList& list) const;
    // name=value lines in file order; list is left alone when section is empty.
    void ReadSectionValuesW(std::u16string_view section, WStringList& list) const;
    // Erases the section, then writes each line holding "=" split at its
    // first "="; other lines are skipped.
    void WriteSectionValuesW(std::u16string_view section, const WStringList& list);

private:
    std::string m_fileName;
    IniFile m_file;
};

}  // namespace plx
