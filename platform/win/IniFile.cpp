/*
 * Parses profile text into a list of lines, answers queries and makes edits on that list, and
 * writes the result back by replacing the whole file. Each line keeps its raw text beside a kind
 * and a case-folded name, so lookups compare folded names while unedited lines go out with their
 * own text. A disk read parses the file afresh without a lock and relies on the rename to show it
 * a complete file. A disk write goes through Update, which takes the process mutex, then the
 * folder lock, and only then loads, changes and replaces the file.
 */
#include "IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "CodePage.h"
#include "WideText.h"

namespace plx {

namespace {

bool IsBreak(char16_t c) {
    return c == u'\r' || c == u'\n';
}

bool HasBreak(std::u16string_view text) {
    for (char16_t c : text) {
        if (IsBreak(c)) return true;
    }
    return false;
}

// Picks the encoding from the leading byte-order mark, strips the mark and reports the choice
// through encoding, which Encode later needs to write the same mark back. Input too short for a
// mark falls through to the code page.
std::u16string Decode(std::string_view bytes, IniEncoding& encoding) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        encoding = IniEncoding::Utf16;
        return Utf16LeToWide(bytes.data() + 2, bytes.size() - 2);
    }
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        encoding = IniEncoding::Utf8;
        return Utf8ToWide(bytes.substr(3));
    }
    encoding = IniEncoding::Ansi;
    return AnsiToWide(bytes);
}

std::string Encode(std::u16string_view text, IniEncoding encoding) {
    switch (encoding) {
        case IniEncoding::Utf16: {
            std::string bytes("\xFF\xFE");
            AppendUtf16Le(text, bytes);
            return bytes;
        }
        case IniEncoding::Utf8:
            return "\xEF\xBB\xBF" + WideToUtf8(text);
        case IniEncoding::Ansi:
            break;
    }
    return WideToAnsi(text);
}

// The value part of a key line as the profile read returns it.
std::u16string ValueOf(std::u16string_view line) {
    // Only the first = separates, so a=b=c gives b=c. The line must hold one, which is so for
    // lines of kind Key.
    std::u16string value = Trim(line.substr(line.find(u'=') + 1));
    // The length check keeps a lone quote from matching itself as both ends. Blanks inside the
    // quotes survive, since trimming came first.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    if (value.size() > kIniMaxValueLength) value.resize(kIniMaxValueLength);
    return value;
}

// Names asked for must go through the same trim and fold as Parse applies to names in the file, or
// they would not match.
std::u16string FoldedName(std::u16string_view name) {
    return FoldCase(Trim(name));
}

}  // namespace

IniText IniText::Parse(std::string_view bytes) {
    IniText ini;
    std::u16string text = Decode(bytes, ini.m_encoding);
    std::size_t firstBreak = text.find(u'\n');
    // The first LF decides for the whole file; text without any LF counts as CR LF.
    ini.m_lfOnly =
        firstBreak != std::u16string::npos && (firstBreak == 0 || text[firstBreak - 1] != u'\r');

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) end = text.size();
        Line line;
        line.text = text.substr(start, end - start);
        // In a file of LF lines a CR before the LF is part of the line; taking
        // it away would turn the line into a CR LF line when written back.
        if (!ini.m_lfOnly && !line.text.empty() && line.text.back() == u'\r') line.text.pop_back();
        // For an unterminated last line this passes the end and stops the loop: in a, LF, b the
        // second line ends at 3 and start becomes 4. A final LF adds no empty line.
        start = end + 1;

        // Only this copy loses its indentation; line.text keeps it for writing back.
        std::u16string lead = TrimLeft(line.text);
        if (!lead.empty() && lead.front() == u'[') {
            std::size_t close = lead.rfind(u']');
            if (close != std::u16string::npos && close > 0) {
                line.kind = Line::Section;
                // With the last ] as the end, [ a]b ] x names the section a]b. A line with [ but
                // no ] stays Other, even if it holds an =.
                line.name = Trim(std::u16string_view(lead).substr(1, close - 1));
            }
        } else if (!lead.empty() && lead.front() != u';') {
            std::size_t equals = lead.find(u'=');
            if (equals != std::u16string::npos) {
                line.name = Trim(std::u16string_view(lead).substr(0, equals));
                if (!line.name.empty()) line.kind = Line::Key;
            }
        }
        if (line.kind != Line::Other) line.folded = FoldCase(line.name);
        ini.m_lines.push_back(std::move(line));
    }
    return ini;
}

std::string IniText::Serialize() const {
    const std::u16string_view eol = m_lfOnly ? u"\n" : u"\r\n";
    std::u16string text;
    for (const auto& line : m_lines) {
        text += line.text;
        text += eol;
    }
    return Encode(text, m_encoding);
}

// Walks all lines once and switches inside at every header, which makes scattered copies act as
// one section. Lines before the first header are not visited. Blank lines and comments are, so
// visitors check the kind themselves; they must not add or remove lines during the walk.
template <class F>
void IniText::ForEachLineOf(std::u16string_view section, F visit) const {
    std::u16string folded = FoldedName(section);
    bool inside = false;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Line::Section) {
            inside = m_lines[i].folded == folded;
        } else if (inside) {
            visit(i);
        }
    }
}

bool IniText::SectionExists(std::u16string_view section) const {
    std::u16string folded = FoldedName(section);
    for (const auto& line : m_lines) {
        if (line.kind == Line::Section && line.folded == folded) return true;
    }
    return false;
}

bool IniText::KeyExists(std::u16string_view section, std::u16string_view key) const {
    std::u16string folded = FoldedName(key);
    bool found = false;
    ForEachLineOf(section, [&](std::size_t i) {
        found = found || (m_lines[i].kind == Line::Key && m_lines[i].folded == folded);
    });
    return found;
}

std::u16string IniText::ReadString(std::u16string_view section, std::u16string_view key,
                                   std::u16string_view defaultValue) const {
    std::u16string folded = FoldedName(key);
    const Line* found = nullptr;
    ForEachLineOf(section, [&](std::size_t i) {
        if (!found && m_lines[i].kind == Line::Key && m_lines[i].folded == folded) {
            found = &m_lines[i];
        }
    });
    if (found) return ValueOf(found->text);
    std::u16string value = TrimRight(defaultValue);
    if (value.size() > kIniMaxValueLength) value.resize(kIniMaxValueLength);
    return value;
}

std::vector<std::u16string> IniText::ReadSections() const {
    std::vector<std::u16string> names, folded;
    for (const auto& line : m_lines) {
        if (line.kind != Line::Section) continue;
        if (std::find(folded.begin(), folded.end(), line.folded) != folded.end()) continue;
        folded.push_back(line.folded);
        names.push_back(line.name);
    }
    return names;
}

std::vector<std::u16string> IniText::ReadSection(std::u16string_view section) const {
    std::vector<std::u16string> names, folded;
    ForEachLineOf(section, [&](std::size_t i) {
        const Line& line = m_lines[i];
        if (line.kind != Line::Key) return;
        if (std::find(folded.begin(), folded.end(), line.folded) != folded.end()) return;
        folded.push_back(line.folded);
        names.push_back(line.name);
    });
    return names;
}

std::vector<std::u16string> IniText::ReadSectionValues(std::u16string_view section) const {
    std::vector<std::u16string> lines;
    for (const auto& name : ReadSection(section)) {
        lines.push_back(name + u"=" + ReadString(section, name, u""));
    }
    return lines;
}

bool IniText::WriteString(std::u16string_view section, std::u16string_view key,
                          std::u16string_view value) {
    std::u16string sectionName = Trim(section), keyName = Trim(key);
    // All refusals come before the first change to m_lines, so false means the text is as it was.
    if (HasBreak(sectionName) || HasBreak(keyName) || keyName.empty() ||
        keyName.find(u'=') != std::u16string::npos || keyName.front() == u'[' ||
        keyName.front() == u';') {
        return false;
    }
    std::u16string safeValue(value);
    for (char16_t& c : safeValue) {
        if (IsBreak(c)) c = u' ';
    }
    std::u16string folded = FoldCase(keyName);

    std::size_t existing = m_lines.size();
    ForEachLineOf(sectionName, [&](std::size_t i) {
        if (existing == m_lines.size() && m_lines[i].kind == Line::Key &&
            m_lines[i].folded == folded) {
            existing = i;
        }
    });
    if (existing != m_lines.size()) {
        // Only the text is rebuilt; name and folded stay valid because the spelling is kept.
        // Indentation and blanks around the = are dropped.
        m_lines[existing].text = m_lines[existing].name + u"=" + safeValue;
        return true;
    }

    Line line;
    line.kind = Line::Key;
    line.name = keyName;
    line.folded = folded;
    line.text = keyName + u"=" + safeValue;

    // A new key goes after the last key of the section's first copy, so that
    // blank lines and comments before the next section stay where they were.
    std::u16string sectionFolded = FoldCase(sectionName);
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind != Line::Section || m_lines[i].folded != sectionFolded) continue;
        // Starts right behind the header, for a section with no keys. With the header at 4, keys
        // at 5 and 6 and a comment at 7, at ends as 7 and the comment moves down.
        std::size_t at = i + 1;
        for (std::size_t j = i + 1; j < m_lines.size() && m_lines[j].kind != Line::Section; ++j) {
            if (m_lines[j].kind == Line::Key) at = j + 1;
        }
        m_lines.insert(m_lines.begin() + at, std::move(line));
        return true;
    }

    Line header;
    header.kind = Line::Section;
    header.name = sectionName;
    header.folded = sectionFolded;
    header.text = u"[" + sectionName + u"]";
    m_lines.push_back(std::move(header));
    m_lines.push_back(std::move(line));
    return true;
}

bool IniText::DeleteKey(std::u16string_view section, std::u16string_view key) {
    std::u16string folded = FoldedName(key);
    // Marked first and removed afterwards, because removing during the walk would shift the
    // indexes.
    std::vector<bool> drop(m_lines.size(), false);
    bool any = false;
    ForEachLineOf(section, [&](std::size_t i) {
        if (m_lines[i].kind == Line::Key && m_lines[i].folded == folded) drop[i] = any = true;
    });
    if (!any) return false;
    std::vector<Line> kept;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (!drop[i]) kept.push_back(std::move(m_lines[i]));
    }
    m_lines = std::move(kept);
    return true;
}

bool IniText::EraseSection(std::u16string_view section) {
    std::u16string folded = FoldedName(section);
    std::vector<Line> kept;
    bool inside = false, any = false;
    for (auto& line : m_lines) {
        // Set before the test below, so the header goes with its section and the next header ends
        // it.
        if (line.kind == Line::Section) inside = line.folded == folded;
        if (inside) {
            any = true;
        } else {
            kept.push_back(std::move(line));
        }
    }
    // Needed even if nothing matched, since by now the kept lines have been moved out of m_lines.
    m_lines = std::move(kept);
    return any;
}

// ---------------------------------------------------------------------------

namespace {

std::mutex g_hookLock;
IniFile::RenameFunction g_rename;  // guarded by g_hookLock

// Writes of one process are serialised here; other processes are held off by
// flock on the folder (the file itself is replaced, so it cannot carry a lock).
std::mutex g_writeLock;

bool DoRename(const std::string& from, const std::string& to) {
    IniFile::RenameFunction hook;
    {
        // The hook is copied under the lock and called outside it, so a hook that sets the hook
        // again does not deadlock.
        std::lock_guard<std::mutex> guard(g_hookLock);
        hook = g_rename;
    }
    if (hook) return hook(from, to);
    return ::rename(from.c_str(), to.c_str()) == 0;
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// write may take fewer bytes than asked, so the loop goes on from where it stopped. An interrupted
// call is repeated; a return of 0 counts as failure, or the loop could spin forever.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::string& bytes) {
    std::filesystem::path target(path);
    std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
    // Process id and counter give each call its own name, and O_EXCL below makes open fail instead
    // of reusing a file that is already there.
    static std::atomic<unsigned> counter{0};
    std::string temp = folder + "/." + target.filename().string() + "." +
                       std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";

    // A read-only file stays as it is, even though its folder would let us
    // replace it. The temporary file is created with 0666 so the umask
    // applies as for any new file; an existing file's permissions carry over.
    struct stat old {};
    bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && (old.st_mode & S_IWUSR) == 0) return false;
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return false;
    if (exists) ::fchmod(fd.get(), old.st_mode & 07777);
    // Synced before the rename; otherwise a crash could leave the final name on a file whose data
    // never reached the disk.
    bool written = WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    // close stands first so it runs even after a failed write, and its own error counts. release
    // keeps fd from closing the same number again, which might by then belong to another thread's
    // file.
    written = (::close(fd.release()) == 0) && written;
    if (!written || !DoRename(temp, path)) {
        ::unlink(temp.c_str());
        return false;
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Makes the new folder entry itself durable. The replacement is already visible, so a failure
    // here is not reported.
    if (dir.get() >= 0) ::fsync(dir.get());
    return true;
}

IniFile::IniFile(std::string path, IniEncoding newFileEncoding)
    : m_path(std::move(path)), m_newFileEncoding(newFileEncoding) {}

void IniFile::SetRenameForTesting(RenameFunction rename) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_rename = std::move(rename);
}

IniText IniFile::Load() const {
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        IniText empty;
        empty.SetEncoding(m_newFileEncoding);
        return empty;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return IniText::Parse(bytes.str());
}

// This and the reads below parse the file anew at each call, so two calls can see different
// contents; use one Load for values that must belong together.
bool IniFile::SectionExists(std::u16string_view section) const {
    return Load().SectionExists(section);
}

bool IniFile::KeyExists(std::u16string_view section, std::u16string_view key) const {
    return Load().KeyExists(section, key);
}

std::u16string IniFile::ReadString(std::u16string_view section, std::u16string_view key,
                                   std::u16string_view defaultValue) const {
    return Load().ReadString(section, key, defaultValue);
}

std::vector<std::u16string> IniFile::ReadSections() const {
    return Load().ReadSections();
}

std::vector<std::u16string> IniFile::ReadSection(std::u16string_view section) const {
    return Load().ReadSection(section);
}

std::vector<std::u16string> IniFile::ReadSectionValues(std::u16string_view section) const {
    return Load().ReadSectionValues(section);
}

// change runs with g_writeLock held, and that mutex is not recursive, so it must not call a write
// method of any IniFile.
bool IniFile::Update(const std::function<bool(IniText&)>& change) {
    std::lock_guard<std::mutex> guard(g_writeLock);
    std::filesystem::path target(m_path);
    std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
    // The lock lasts as long as this descriptor is open, so every return releases it. dir is
    // declared after guard and is therefore closed before the mutex is freed.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return false;
    while (::flock(dir.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    // Read only once the lock is held; a text loaded earlier could miss another writer's change
    // and overwrite it.
    IniText text = Load();
    if (!change(text)) return false;
    return ReplaceFile(m_path, text.Serialize());
}

bool IniFile::WriteString(std::u16string_view section, std::u16string_view key,
                          std::u16string_view value) {
    return Update([&](IniText& text) { return text.WriteString(section, key, value); });
}

bool IniFile::DeleteKey(std::u16string_view section, std::u16string_view key) {
    if (!KeyExists(section, key)) return true;
    // Absent by the time the lock is held: nothing to write, and no failure.
    bool absent = false;
    bool done = Update([&](IniText& text) {
        absent = !text.DeleteKey(section, key);
        return !absent;
    });
    // Update also returns false when the folder cannot be opened or the file not replaced; absent
    // tells that failure from nothing to do.
    return done || absent;
}

bool IniFile::EraseSection(std::u16string_view section) {
    if (!SectionExists(section)) return true;
    bool absent = false;
    bool done = Update([&](IniText& text) {
        absent = !text.EraseSection(section);
        return !absent;
    });
    return done || absent;
}

}  // namespace plx
