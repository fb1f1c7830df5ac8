// INI profile files with the behaviour of the platform's private-profile
// functions.
//
// IniText is one file's text in memory: parse from bytes, query, change,
// serialise. IniFile is the file on disk and keeps no cache: every read reads
// the file, every write reads it, changes it and replaces it atomically
// (temporary file in the same folder, fsync, rename), so a crash leaves
// either the old or the new file, never half of one, and every other reader
// sees a write as soon as it returns.
//
// File format, as the profile functions read it:
// - Encoding: UTF-16LE when the file starts with the byte-order mark FF FE,
//   UTF-8 when it starts with EF BB BF, otherwise the system code page
//   (plx::AnsiToWide). A write keeps the file's encoding; a new file gets the
//   encoding given to IniFile (ANSI by default).
// - Lines end in LF or CR LF; a write keeps the file's line ending (CR LF for
//   a new file).
// - "[name]": a section header (blanks around the brackets and the name are
//   ignored; the name ends at the last "]" of the line).
// - "key=value": a key of the section above it. Blanks around the key and the
//   value are ignored; a value enclosed in matching double or single quotes
//   reads without them.
// - Anything else (";" comments, blank lines, lines without "=", keys before
//   the first section) is not a key; it is kept as it is by every write.
// - Sections and keys match without regard to case (ICU case folding). Where
//   a section name appears more than once, the copies act as one section:
//   reads look through all of them in file order, a new key goes to the first.
//   Where a key appears more than once, the first one counts.
//
// Thread-safety: IniText is a value type (no sharing). IniFile methods are
// thread-safe; writes of all IniFile objects in a process are serialised,
// and writers in other processes are kept out by an advisory lock on the
// file's folder, so two writers never lose each other's changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plx {

// Replaces the file at path by one holding bytes (a temporary file in the
// same folder, fsync, rename), so readers see the old or the new file, never
// half of one; false, leaving it untouched, when that fails or the file is
// read-only. Goes through the rename hook of IniFile::SetRenameForTesting.
bool ReplaceFile(const std::string& path, const std::string& bytes);

enum class IniEncoding { Ansi, Utf16, Utf8 };

// Reads return at most this many characters, as the profile functions did
// with their 2048-character buffers.
constexpr std::size_t kIniMaxValueLength = 2047;

class IniText {
public:
    IniText() = default;
    // Never fails: any bytes give some text (invalid characters become U+FFFD).
    static IniText Parse(std::string_view bytes);
    std::string Serialize() const;

    IniEncoding Encoding() const { return m_encoding; }
    void SetEncoding(IniEncoding encoding) { m_encoding = encoding; }

    bool SectionExists(std::u16string_view section) const;
    bool KeyExists(std::u16string_view section, std::u16string_view key) const;
    // The value (blanks and enclosing quotes removed, at most
    // kIniMaxValueLength characters), or defaultValue when the key is absent.
    // Trailing blanks of the default are dropped, as the profile read did.
    std::u16string ReadString(std::u16string_view section, std::u16string_view key,
                              std::u16string_view defaultValue) const;
    // Section names in file order, each once, as first spelled.
    std::vector<std::u16string> ReadSections() const;
    // Key names of the section in file order, each once; empty when the
    // section is missing.
    std::vector<std::u16string> ReadSection(std::u16string_view section) const;
    // "key=value" lines of the section in file order, values as ReadString.
    std::vector<std::u16string> ReadSectionValues(std::u16string_view section) const;

    // Sets the key, creating the section at the end when missing. An existing
    // key keeps its place and spelling. Returns false, changing nothing, when
    // the section or key cannot be written so that it reads back: a name with
    // a line break, a key that is empty after trimming, holds "=" or starts
    // with "[" or ";". Line breaks in a value are written as blanks, so a
    // value can never add lines to the file.
    bool WriteString(std::u16string_view section, std::u16string_view key,
                     std::u16string_view value);
    // Removes every line of the key; false when it was absent.
    bool DeleteKey(std::u16string_view section, std::u16string_view key);
    // Removes every copy of the section with all its lines; false when absent.
    bool EraseSection(std::u16string_view section);

private:
    struct Line {
        enum Kind { Other, Section, Key } kind = Other;
        std::u16string text;    // the whole line, without its line ending
        std::u16string name;    // section or key name as spelled, trimmed
        std::u16string folded;  // name after case folding
    };
    // Calls visit(index) for each line of the key area of every copy of the
    // section, i.e. the lines after each matching header up to the next one.
    template <class F>
    void ForEachLineOf(std::u16string_view section, F visit) const;

    IniEncoding m_encoding = IniEncoding::Ansi;
    bool m_lfOnly = false;
    std::vector<Line> m_lines;
};

class IniFile {
public:
    // Nothing is opened here; a missing file reads as empty and the first
    // write creates it (not its folder) with newFileEncoding.
    explicit IniFile(std::string path, IniEncoding newFileEncoding = IniEncoding::Ansi);

    const std::string& FileName() const { return m_path; }

    // Reads, as IniText's; a missing or unreadable file gives the defaults.
    bool SectionExists(std::u16string_view section) const;
    bool KeyExists(std::u16string_view section, std::u16string_view key) const;
    std::u16string ReadString(std::u16string_view section, std::u16string_view key,
                              std::u16string_view defaultValue) const;
    std::vector<std::u16string> ReadSections() const;
    std::vector<std::u16string> ReadSection(std::u16string_view section) const;
    std::vector<std::u16string> ReadSectionValues(std::u16string_view section) const;
    // The whole text as it is now on disk.
    IniText Load() const;

    // Writes, as IniText's. False when the change cannot be made or the file
    // cannot be replaced; the file on disk is then unchanged. DeleteKey and
    // EraseSection of something absent return true and leave the file alone.
    bool WriteString(std::u16string_view section, std::u16string_view key,
                     std::u16string_view value);
    bool DeleteKey(std::u16string_view section, std::u16string_view key);
    bool EraseSection(std::u16string_view section);
    // Applies several changes as one replacement of the file.
    bool Update(const std::function<bool(IniText&)>& change);

    // Test hook: replaces rename(2) in the final step of every write of every
    // IniFile (an empty function restores it). The hook returns false to make
    // the rename fail. Not thread-safe against running writes.
    using RenameFunction = std::function<bool(const std::string& from, const std::string& to)>;
    static void SetRenameForTesting(RenameFunction rename);

private:
    std::string m_path;
    IniEncoding m_newFileEncoding;
};

}  // namespace plx
