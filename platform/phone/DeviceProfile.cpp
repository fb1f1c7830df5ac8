/*
 * Turns device.ini text into a DeviceProfile and back, and answers the storage card and free space
 * queries from it. One visitor template names the fixed sections and keys; Reader and Writer both
 * offer Section, Text and Unsigned, so the same walk parses or prints. The card and radio sections
 * are written out by hand on each side and must be kept in step. Loading hands over its result
 * only if no value failed, and saving builds the whole text before it touches the disk.
 */
#include "DeviceProfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "IniFile.h"
#include "WideText.h"

namespace plx::phone {

namespace {

bool ReadIni(const std::string& path, IniText& data, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    data = IniText::Parse(bytes.str());
    return true;
}

// Each getter leaves its output as it was when the key is absent, which is how the defaults in the
// structs survive. A bad value does not stop the reading, it only clears m_ok. The parsed text and
// the error string are not copied, so both must outlive the Reader.
class Reader {
public:
    Reader(const IniText& data, std::string* error) : m_data(data), m_error(error) {}

    std::optional<std::string> Find(const char* section, const char* key) const {
        std::u16string s = Utf8ToWide(section), k = Utf8ToWide(key);
        // Asked separately, because ReadString with an empty fallback could not tell a missing key
        // from an empty value.
        if (!m_data.KeyExists(s, k)) return std::nullopt;
        return WideToUtf8(m_data.ReadString(s, k, u""));
    }
    bool HasSection(const std::string& section) const {
        return m_data.SectionExists(Utf8ToWide(section));
    }

    void Text(const char* section, const char* key, std::u16string& out) {
        if (auto v = Find(section, key)) out = Utf8ToWide(*v);
    }

    template <class T>
    void Number(const char* section, const char* key, T& out, long long min, long long max) {
        std::optional<std::string> v = Find(section, key);
        if (!v) return;
        long long value = 0;
        if (!ParseNumber(*v, value) || value < min || value > max) {
            Fail(std::string("[") + section + "] " + key + ": not a number in range: " + *v);
            return;
        }
        out = static_cast<T>(value);
    }
    template <class T>
    void Unsigned(const char* section, const char* key, T& out) {
        // The upper bound is the largest T: 255 for uint8_t, 65535 for uint16_t. T must be
        // unsigned and narrower than 64 bits, since a 64-bit maximum would become -1 here and
        // refuse every value; the card sizes therefore call Number with a bound of their own.
        Number(section, key, out, 0, static_cast<long long>(static_cast<T>(~T(0))));
    }
    void Status(const char* section, const char* key, HRESULT& out) {
        // Statuses are written as their unsigned hexadecimal form (0x80004005).
        long long v = out;
        // The range spans signed and unsigned 32-bit values. 0x80004005 arrives as 2147500037, and
        // the casts below wrap it to the negative HRESULT with the same bits. If the key is
        // absent, they give back the status that was there.
        Number(section, key, v, -0x80000000ll, 0xFFFFFFFFll);
        out = static_cast<HRESULT>(static_cast<std::uint32_t>(v));
    }

    // The visitor's form: keys of the section named last.
    void Section(const char* section) { m_section = section; }
    void Text(const char* key, std::u16string& out) { Text(m_section, key, out); }
    template <class T>
    void Unsigned(const char* key, T& out) {
        Unsigned(m_section, key, out);
    }

    bool ok() const { return m_ok; }

private:
    static bool ParseNumber(const std::string& text, long long& value) {
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            // strtoull sets errno on overflow but does not clear it on success, so an old error
            // would look like a failure.
            errno = 0;
            char* end = nullptr;
            unsigned long long v = std::strtoull(text.c_str() + 2, &end, 16);
            // The digits must run to the end of the text, so "0x10 KB" is refused. The cap of 48
            // bits keeps the cast to long long from turning negative.
            if (errno || *end || v > 0xFFFFFFFFFFFFull) return false;
            value = static_cast<long long>(v);
            return true;
        }
        return ParseInt(std::string_view(text), value);
    }
    void Fail(const std::string& message) {
        // The first message is kept, so the error names the earliest bad key in reading order.
        if (m_ok && m_error) *m_error = message;
        m_ok = false;
    }

    const IniText& m_data;
    std::string* m_error;
    bool m_ok = true;
    // Only the pointer is stored, so a name given to Section must live until the last key of that
    // section is read. The visitor passes literals.
    const char* m_section = "";
};

// The visitor's other direction: the profile as INI text, a blank line
// between sections.
class Writer {
public:
    void Section(const char* section) {
        if (!m_text.empty()) m_text += "\n";
        m_text += std::string("[") + section + "]\n";
    }
    void Text(const char* key, const std::u16string& value) { Line(key, WideToUtf8(value)); }
    template <class T>
    void Unsigned(const char* key, const T& value) {
        Line(key, std::to_string(static_cast<std::uint64_t>(value)));
    }
    void Line(const char* key, const std::string& value) {
        m_text += std::string(key) + "=" + value + "\n";
    }
    const std::string& Result() const { return m_text; }

private:
    std::string m_text;
};

// The profile's fixed sections, in file order, for reading and writing.
template <class Self, class Fields>
void VisitProfileFields(Self& p, Fields& f) {
    // Section has to come before its keys, because Reader and Writer both apply a key to the
    // section named last. Self is const when saving and plain when loading. Renaming a key here
    // changes both directions at once, and in existing files the old key is then ignored in favour
    // of the default.
    f.Section("Device");
    f.Text("Platform", p.platformType);
    f.Text("OwnNumber", p.ownNumber);
    f.Text("StartupFolder", p.startupFolder);
    f.Unsigned("SystemLanguage", p.systemLanguage);
    f.Unsigned("UserLanguage", p.userLanguage);

    f.Section("Version");
    f.Unsigned("Major", p.version.majorVersion);
    f.Unsigned("Minor", p.version.minorVersion);
    f.Unsigned("Build", p.version.buildNumber);
    f.Unsigned("PlatformId", p.version.platformId);
    f.Text("ServicePack", p.version.servicePack);

    auto& s = p.system;
    f.Section("System");
    f.Unsigned("ProcessorArchitecture", s.processorArchitecture);
    f.Unsigned("PageSize", s.pageSize);
    f.Unsigned("MinimumApplicationAddress", s.minimumApplicationAddress);
    f.Unsigned("MaximumApplicationAddress", s.maximumApplicationAddress);
    f.Unsigned("ActiveProcessorMask", s.activeProcessorMask);
    f.Unsigned("NumberOfProcessors", s.numberOfProcessors);
    f.Unsigned("ProcessorType", s.processorType);
    f.Unsigned("AllocationGranularity", s.allocationGranularity);
    f.Unsigned("ProcessorLevel", s.processorLevel);
    f.Unsigned("ProcessorRevision", s.processorRevision);

    auto& w = p.power;
    f.Section("Power");
    f.Unsigned("ACLineStatus", w.acLineStatus);
    f.Unsigned("BatteryFlag", w.batteryFlag);
    f.Unsigned("BatteryLifePercent", w.batteryLifePercent);
    f.Unsigned("BatteryLifeTime", w.batteryLifeTime);
    f.Unsigned("BatteryFullLifeTime", w.batteryFullLifeTime);
    f.Unsigned("BackupBatteryFlag", w.backupBatteryFlag);
    f.Unsigned("BackupBatteryLifePercent", w.backupBatteryLifePercent);
    f.Unsigned("BackupBatteryLifeTime", w.backupBatteryLifeTime);
    f.Unsigned("BackupBatteryFullLifeTime", w.backupBatteryFullLifeTime);

    auto& m = p.memory;
    f.Section("Memory");
    f.Unsigned("MemoryLoad", m.memoryLoad);
    f.Unsigned("TotalPhys", m.totalPhys);
    f.Unsigned("AvailPhys", m.availPhys);
    f.Unsigned("TotalPageFile", m.totalPageFile);
    f.Unsigned("AvailPageFile", m.availPageFile);
    f.Unsigned("TotalVirtual", m.totalVirtual);
    f.Unsigned("AvailVirtual", m.availVirtual);

    f.Section("ObjectStore");
    f.Unsigned("Size", p.objectStore.storeSize);
    f.Unsigned("Free", p.objectStore.freeSize);
}

std::string Hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
    return buf;
}

bool WriteFileAtomically(const std::string& path, const std::string& text) {
    // The temporary file lies beside the target because rename cannot cross file systems. The
    // process id keeps two processes from writing to the same one.
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    bool ok = ::fsync(fd) == 0;
    // close stands before the && so that it runs even when fsync has failed; the other way round
    // the descriptor would leak.
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

DeviceProfile MakeDefaultProfile(std::u16string_view platformType, std::uint32_t osMajor) {
    DeviceProfile p;
    p.platformType = std::u16string(platformType);
    p.version.majorVersion = osMajor;
    switch (osMajor) {
        case 3:
            p.version.minorVersion = 0, p.version.buildNumber = 11171;
            break;
        case 4:
            p.version.minorVersion = 21, p.version.buildNumber = 1088;
            break;
        case 5:
            p.version.minorVersion = 1, p.version.buildNumber = 1700;
            break;
        default:
            // Without this case an unlisted major version would keep the struct's 21 and 1088,
            // which belong to version 4.
            p.version.minorVersion = 0, p.version.buildNumber = 0;
            break;
    }
    return p;
}

bool LoadDeviceProfile(const std::string& path, DeviceProfile& profile, std::string* error) {
    IniText data;
    if (!ReadIni(path, data, error)) return false;
    DeviceProfile p;
    Reader r(data, error);
    VisitProfileFields(p, r);

    for (int i = 1; r.HasSection("Card" + std::to_string(i)); ++i) {
        std::string section = "Card" + std::to_string(i);
        StorageCard card;
        r.Text(section.c_str(), "Name", card.name);
        r.Number(section.c_str(), "TotalBytes", card.totalBytes, 0, 0xFFFFFFFFFFFFll);
        r.Number(section.c_str(), "FreeBytes", card.freeBytes, 0, 0xFFFFFFFFFFFFll);
        // A card without a name is dropped but does not end the list. If Card1 and Card3 are named
        // and Card2 is not, two cards are loaded, and saving numbers them Card1 and Card2.
        if (!card.name.empty()) p.cards.push_back(card);
    }

    int available = p.radio.available ? 1 : 0;
    // Read as a number so that the range check refuses 2 instead of taking it as true.
    r.Number("Radio", "Available", available, 0, 1);
    p.radio.available = available != 0;
    r.Status("Radio", "OpenFailStatus", p.radio.openFailStatus);
    std::u16string patterns;
    r.Text("Radio", "FailPattern", patterns);
    if (!patterns.empty()) {
        for (std::u16string& pattern : Split(patterns, u";")) {
            pattern = Trim(pattern);
            // Blank pieces are skipped, so "12*; ;34*" gives the two patterns "12*" and "34*".
            if (!pattern.empty()) p.radio.failPatterns.push_back(pattern);
        }
    }
    r.Status("Radio", "FailStatus", p.radio.failStatus);

    if (!r.ok()) return false;
    profile = std::move(p);
    return true;
}

bool LoadDeviceProfile(const DeviceFolder& device, DeviceProfile& profile, std::string* error) {
    return LoadDeviceProfile(device.ProfilePath(), profile, error);
}

bool SaveDeviceProfile(const std::string& path, const DeviceProfile& p) {
    Writer o;
    VisitProfileFields(p, o);
    for (std::size_t i = 0; i < p.cards.size(); ++i) {
        // Numbers start at 1, where the loader starts looking. The temporary name lasts for this
        // statement only, which is enough because Writer copies it at once.
        o.Section(("Card" + std::to_string(i + 1)).c_str());
        o.Text("Name", p.cards[i].name);
        o.Unsigned("TotalBytes", p.cards[i].totalBytes);
        o.Unsigned("FreeBytes", p.cards[i].freeBytes);
    }
    o.Section("Radio");
    o.Unsigned("Available", p.radio.available ? 1 : 0);
    o.Line("OpenFailStatus", Hex(p.radio.openFailStatus));
    // The loader splits at the same ";", so a pattern holding one would come back as two.
    o.Text("FailPattern", Join(p.radio.failPatterns, u";"));
    o.Line("FailStatus", Hex(p.radio.failStatus));
    // UTF-8: card names and numbers may be in any script.
    return WriteFileAtomically(path, "\xEF\xBB\xBF" + o.Result());
}

bool FlashCardSearch::FindFirst(std::u16string& cardName) {
    // Closing first means that a failed FindFirst leaves no earlier search open for FindNext to
    // continue.
    Close();
    DeviceProfile profile;
    if (!LoadDeviceProfile(m_device, profile)) return false;
    for (const StorageCard& card : profile.cards) m_names.push_back(card.name);
    if (m_names.empty()) return false;
    m_open = true;
    m_next = 1;
    cardName = m_names[0];
    return true;
}

bool FlashCardSearch::FindNext(std::u16string& cardName) {
    // At the end the search stays open, cardName is left as it was and further calls keep
    // returning false.
    if (!m_open || m_next >= m_names.size()) return false;
    cardName = m_names[m_next++];
    return true;
}

void FlashCardSearch::Close() {
    m_names.clear();
    m_next = 0;
    m_open = false;
}

bool GetDiskFreeSpace(const DeviceFolder& device, std::u16string_view phonePath,
                      std::uint64_t& totalBytes, std::uint64_t& freeBytes) {
    DeviceProfile profile;
    if (!LoadDeviceProfile(device, profile)) return false;
    std::u16string_view rest = phonePath;
    while (!rest.empty() && (rest.front() == u'\\' || rest.front() == u'/')) rest.remove_prefix(1);
    // For "\Storage Card\a.txt" this is "Storage Card". Without a further separator find_first_of
    // gives npos and substr takes all that is left.
    std::u16string_view first = rest.substr(0, rest.find_first_of(u"\\/"));
    for (const StorageCard& card : profile.cards) {
        // The whole component is compared, so "\Storage Card2" does not match "Storage Card". For
        // "\" alone the component is empty and the object store answers. If two cards share a
        // name, the first one wins.
        if (!first.empty() && EqualsNoCase(first, card.name)) {
            totalBytes = card.totalBytes;
            freeBytes = card.freeBytes;
            return true;
        }
    }
    totalBytes = profile.objectStore.storeSize;
    freeBytes = profile.objectStore.freeSize;
    return true;
}

}  // namespace plx::phone
