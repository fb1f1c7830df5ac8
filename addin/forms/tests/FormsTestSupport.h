// Shared by the forms tests: a temporary folder with a language file loaded
// from it, the recording presenter, and reads of what the forms wrote.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "IniFile.h"
#include "Presenter.h"
#include "QtWideText.h"
#include "TempFolder.h"
#include "WideText.h"
#include "mLanguage.h"

namespace plx::formstest {

// "\xFF\xFE" and text as UTF-16LE.
inline std::string Utf16LeFile(std::u16string_view text) {
    std::string bytes("\xFF\xFE");
    AppendUtf16Le(text, bytes);
    return bytes;
}

// One test's language file and presenter; the language is unloaded after it.
class LanguageScope {
public:
    explicit LanguageScope(const std::string& bytes) {
        test::WriteAll(Path(), bytes);
        LoadLanguage(Path());
    }
    ~LanguageScope() { UnloadLanguage(); }

    std::string Path() const { return m_dir.file("lang.ini"); }
    std::vector<std::u16string> Section(std::u16string_view name) const {
        return IniFile(Path()).ReadSectionValues(name);
    }
    std::string Bytes() const { return test::ReadAll(Path()); }
    RecordingPresenter& Presenter() const { return *m_presenter; }
    const test::TempFolder& Folder() const { return m_dir; }

private:
    test::TempFolder m_dir;
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    ScopedPresenter m_scoped{m_presenter};
};

inline QString Q(std::u16string_view text) {
    return ToQString(text);
}

}  // namespace plx::formstest
