/*
 * Holds the process's language file and message table, and turns message keys into texts, formats
 * and message boxes. LoadLanguage reads the file first and then swaps file and table in together;
 * Translate looks keys up in the table, and the formatting and most box functions build on it.
 * Captions and font settings are read from the file itself through LanguageFile(). One
 * reader/writer lock guards the shared state, and it is released before a box is shown.
 */
#include "mLanguage.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "WideText.h"
#include "eTntClasses.h"

namespace plx {
namespace {

// Functions reach the other members only with lock held, shared to read and unique to change.
struct Tables {
    std::shared_mutex lock;
    std::unique_ptr<TTntIniFile> file;
    // Files of earlier loads stay alive, so a LanguageFile() pointer never dangles.
    std::vector<std::unique_ptr<TTntIniFile>> retired;
    std::unordered_map<std::u16string, std::u16string> messages;  // folded key -> value
    std::u16string mainFormCaption = u"Vesk Palmlink";
    std::u16string applicationTitle = u"Vesk Palmlink";
};

Tables& TheTables() {
    static Tables* tables = new Tables;  // never destroyed: workers may still translate at exit
    return *tables;
}

std::u16string ExpandLineBreaks(std::u16string_view value) {
    std::u16string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The length test lets a backslash at the very end through as plain text. A backslash
        // cannot be escaped: two of them before an "n" give one backslash and a line break.
        if (value[i] == u'\\' && i + 1 < value.size() && value[i + 1] == u'n') {
            out += u"\r\n";
            ++i;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

}  // namespace

void LoadLanguage(const std::string& path) {
    // File and table are built before the lock is taken, so threads that translate wait only for
    // the moves at the end.
    auto file = std::make_unique<TTntIniFile>(path);
    WStringList lines;
    file->ReadSectionValuesW(u"Messages", lines);
    std::unordered_map<std::u16string, std::u16string> messages;
    for (const auto& line : lines) {
        std::size_t eq = line.find(u'=');
        if (eq == std::u16string::npos) continue;
        // emplace keeps the first of several lines with the same key, and keys differing only in
        // case are the same key. Later "=" characters stay in the value.
        messages.emplace(FoldCase(std::u16string_view(line).substr(0, eq)), line.substr(eq + 1));
    }
    Tables& t = TheTables();
    std::unique_lock<std::shared_mutex> guard(t.lock);
    // The old file must be moved away first: assigning over t.file would delete an object whose
    // pointer other callers may still hold.
    if (t.file) t.retired.push_back(std::move(t.file));
    t.file = std::move(file);
    t.messages = std::move(messages);
}

void UnloadLanguage() {
    Tables& t = TheTables();
    std::unique_lock<std::shared_mutex> guard(t.lock);
    if (t.file) {
        // Must come before the move, which leaves t.file null. From then on LanguageFile() gives
        // nullptr and, with the table cleared, Translate gives keys back.
        t.file->UpdateFile();
        t.retired.push_back(std::move(t.file));
    }
    t.messages.clear();
}

TTntIniFile* LanguageFile() {
    Tables& t = TheTables();
    std::shared_lock<std::shared_mutex> guard(t.lock);
    // The lock covers only the reading of the pointer. Callers use the file after it is released,
    // which works because replaced files are retired and not deleted.
    return t.file.get();
}

std::u16string Translate(std::u16string_view key) {
    Tables& t = TheTables();
    std::shared_lock<std::shared_mutex> guard(t.lock);
    // The key is folded just as LoadLanguage folded it, or keys in another case would not be
    // found.
    auto it = t.messages.find(FoldCase(key));
    if (it == t.messages.end() || it->second.empty()) return std::u16string(key);
    return ExpandLineBreaks(it->second);
}

std::u16string TranslateOr(std::u16string_view key, std::u16string_view fallback) {
    std::u16string text = Translate(key);
    // A translation that reads exactly like its key also counts as missing and gives the fallback.
    return text == key ? std::u16string(fallback) : text;
}

std::u16string TranslateIfKey(std::u16string_view text) {
    // The size test must come first, as text[1] needs two characters. "c_SMSBox" is looked up,
    // while "My_text" comes back unchanged.
    return text.size() >= 2 && text[1] == u'_' ? Translate(text) : std::u16string(text);
}

std::u16string FormatMsgArgs(std::u16string_view key, const std::vector<FormatArg>& args) {
    std::u16string format = Translate(key);
    // A key shown as itself is not a format: it must read as the key, whatever the arguments.
    if (format == key) return format;
    return FormatWArgs(format, args);
}

std::u16string BasicCaption(std::u16string_view key) {
    // The pointer is fetched once, so the null test and the read concern the same file even if
    // another thread loads a new one in between.
    TTntIniFile* file = LanguageFile();
    std::u16string caption = file ? file->ReadStringW(u"BasicCaptions", key, u"") : u"";
    return caption.empty() ? std::u16string(key) : caption;
}

std::u16string LanguageFontName() {
    TTntIniFile* file = LanguageFile();
    std::u16string name = file ? file->ReadStringW(u"system", u"FontName", u"Tahoma") : u"";
    // Covers two cases: no file loaded, and a FontName entry that is present but empty.
    return name.empty() ? u"Tahoma" : name;
}

int LanguageFontSize() {
    TTntIniFile* file = LanguageFile();
    long long size = 0;
    // The order matters: the file is tested before it is read, and size is compared only after
    // ParseInt accepted the text. The range test protects the cast to int, so 3000000000 gives 8.
    if (!file ||
        !ParseInt(std::u16string_view(file->ReadStringW(u"system", u"FontSize", u"8")), size) ||
        size < INT32_MIN || size > INT32_MAX) {
        return 8;
    }
    return static_cast<int>(size);
}

void SetMainFormCaption(std::u16string caption) {
    Tables& t = TheTables();
    std::unique_lock<std::shared_mutex> guard(t.lock);
    t.mainFormCaption = std::move(caption);
}

void SetApplicationTitle(std::u16string title) {
    Tables& t = TheTables();
    std::unique_lock<std::shared_mutex> guard(t.lock);
    t.applicationTitle = std::move(title);
}

std::u16string MainFormCaption() {
    Tables& t = TheTables();
    std::shared_lock<std::shared_mutex> guard(t.lock);
    // The copy is made while the lock is still held, so a setter on another thread cannot change
    // the text halfway through.
    return t.mainFormCaption;
}

std::u16string ApplicationTitle() {
    Tables& t = TheTables();
    std::shared_lock<std::shared_mutex> guard(t.lock);
    return t.applicationTitle;
}

namespace {

// Returns the presenter's answer unchanged; the functions with only an OK button ignore it.
int Box(std::u16string text, std::u16string caption, MsgIcon icon, MsgButtons buttons) {
    MessageBoxRequest request;
    request.text = std::move(text);
    request.caption = std::move(caption);
    request.icon = icon;
    request.buttons = buttons;
    return CurrentPresenter()->ShowMessage(request);
}

}  // namespace

void ShowMsg(std::u16string_view key) {
    Box(Translate(key), ApplicationTitle(), MsgIcon::None, MsgButtons::Ok);
}

void ShowMsgFmtArgs(std::u16string_view key, const std::vector<FormatArg>& args) {
    // Both texts are built before Box is entered, so a FormatError leaves here with no box shown.
    Box(FormatMsgArgs(key, args), ApplicationTitle(), MsgIcon::None, MsgButtons::Ok);
}

void WarnBox(std::u16string_view key) {
    Box(Translate(key), MainFormCaption(), MsgIcon::Warning, MsgButtons::Ok);
}

int ConfirmBox(std::u16string_view key) {
    return Box(Translate(key), MainFormCaption(), MsgIcon::Question, MsgButtons::OkCancel);
}

int AskYesNoFmtArgs(std::u16string_view key, const std::vector<FormatArg>& args) {
    return Box(FormatMsgArgs(key, args), MainFormCaption(), MsgIcon::Question, MsgButtons::YesNo);
}

void WarnText(std::u16string_view text) {
    // The text is shown as given, without a lookup, so a key passed here would appear as a key.
    Box(std::u16string(text), ApplicationTitle(), MsgIcon::Warning, MsgButtons::Ok);
}

}  // namespace plx
