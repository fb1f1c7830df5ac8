// libFuzzer target for the INI reader. Build and run:
//   scripts/build --fuzz && build-fuzz/fuzz/ini_fuzz -max_total_time=300
// Any bytes must parse; serialising is stable after one round; a key written
// reads back and an erased section is gone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "CodePage.h"
#include "IniFile.h"
#include "WideText.h"

namespace {

// Names the failed property, so a crash report says which one broke.
#define Check(condition)                                                                    \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "ini_fuzz: %s failed at line %d\n", #condition, __LINE__); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (false)

bool HasLoneSurrogate(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool high = s[i] >= 0xD800 && s[i] < 0xDC00, low = s[i] >= 0xDC00 && s[i] < 0xE000;
        if (high && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            ++i;
        else if (high || low)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using plx::IniText;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    IniText first = IniText::Parse(bytes);

    for (const auto& section : first.ReadSections()) {
        Check(first.SectionExists(section));
        for (const auto& key : first.ReadSection(section)) {
            Check(first.KeyExists(section, key));
            Check(first.ReadString(section, key, u"").size() <= plx::kIniMaxValueLength);
        }
        first.ReadSectionValues(section);
    }

    // Characters the encoding cannot hold are replaced on the first round
    // only; after that the text must survive unchanged.
    std::string once = first.Serialize();
    IniText second = IniText::Parse(once);
    Check(second.Serialize() == once);
    Check(second.Encoding() == first.Encoding());
    if (first.Encoding() == plx::IniEncoding::Utf16) {
        Check(second.ReadSections() == first.ReadSections());
        for (const auto& section : first.ReadSections()) {
            Check(second.ReadSectionValues(section) == first.ReadSectionValues(section));
        }
    }

    // Names taken from the input: whatever is accepted must read back.
    std::u16string text = plx::Utf8ToWide(bytes.substr(0, 16));
    std::u16string section = text.substr(0, text.size() / 2);
    std::u16string key = text.substr(text.size() / 2);
    if (second.WriteString(section, key, u"fuzz")) {
        Check(second.ReadString(section, key, u"") == u"fuzz");
        IniText reread = IniText::Parse(second.Serialize());
        // An ANSI file cannot hold every character, as on the platform, nor
        // a UTF-8 one a surrogate without its pair (the split of the input
        // into two names can cut a pair).
        bool lossy = false;
        if (second.Encoding() == plx::IniEncoding::Ansi) plx::WideToAnsi(section + key, &lossy);
        if (second.Encoding() == plx::IniEncoding::Utf8)
            lossy = HasLoneSurrogate(section) || HasLoneSurrogate(key);
        if (!lossy) Check(reread.ReadString(section, key, u"") == u"fuzz");
        Check(second.EraseSection(section));
        Check(!second.SectionExists(section));
        Check(!second.KeyExists(section, key));
    }
    return 0;
}
