// Language files and recipient texts come from outside: any bytes must load,
// translate, format and split without a crash. Run from a --fuzz build:
//   build-fuzz/fuzz/language_fuzz -max_total_time=60 [corpus-folder]
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "WideText.h"
#include "eTntClasses.h"
#include "eTntSysUtils.h"
#include "mLanguage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/plx-language-fuzz-" + std::to_string(getpid()) + ".ini";
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    plx::LoadLanguage(path);
    plx::WStringList keys;
    if (plx::LanguageFile()) plx::LanguageFile()->ReadSectionW(u"Messages", keys);
    for (const auto& key : keys) {
        plx::Translate(key);
        try {
            plx::FormatMsg(key, 1, u"x");
        } catch (const plx::FormatError&) {
        }
    }
    plx::BasicCaption(u"c_SMSBox");
    plx::LanguageFontSize();

    const std::u16string text = plx::Utf8ToWide(bytes);
    plx::SplitRecipient(text);
    plx::NormalizeRecipients(text);
    const plx::WStringList values{u"a=1", u"Body=x"};
    plx::ExpandTemplate(text, &values);
    return 0;
}
