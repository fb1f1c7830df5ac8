// Language tables: every text the add-in shows comes from the language file
// (default "English.ini" beside the add-in). Message keys have "_" as second
// character ("M_", "E_", "Q_", "c_"); a key without an entry shows as the key
// itself, so a missing file gives keys everywhere and never an error.
//
// LoadLanguage fills the message table once, before any worker thread starts;
// after that Translate and FormatMsg may be called from any thread. The boxes
// go through the process's presenter (platform/win) and return its answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Presenter.h"
#include "SafeFormat.h"

namespace plx {

class TTntIniFile;

// Opens the language file on path (kept open until UnloadLanguage) and reads
// its "Messages" section into the message table. A second load replaces the
// first.
void LoadLanguage(const std::string& path);
void UnloadLanguage();
// The open language file, for "BasicCaptions", "system" and form sections;
// nullptr before LoadLanguage.
TTntIniFile* LanguageFile();

// The value of key, with each backslash + "n" turned into CR LF; the key
// itself when the table was never loaded or the value is empty.
std::u16string Translate(std::u16string_view key);
// Translate(key), or fallback when that gives the key back.
std::u16string TranslateOr(std::u16string_view key, std::u16string_view fallback);
// Translate(text) when text looks like a key (second character "_"), else text.
std::u16string TranslateIfKey(std::u16string_view text);
// Translate(key) as a format for args. Raises FormatError when a translated
// format does not match its arguments; a key without translation comes back
// as it is, unformatted.
std::u16string FormatMsgArgs(std::u16string_view key, const std::vector<FormatArg>& args);
template <class... A>
std::u16string FormatMsg(std::u16string_view key, const A&... args) {
    return FormatMsgArgs(key, std::vector<FormatArg>{FormatArg(args)...});
}

// A caption from "BasicCaptions"; the key itself when absent or empty.
std::u16string BasicCaption(std::u16string_view key);
// "system" "FontName" (default "Tahoma") and "FontSize" (default 8, also for
// a value that is not a whole number), read anew at each call.
std::u16string LanguageFontName();
int LanguageFontSize();

// Box titles. The main form's caption titles WarnBox and ConfirmBox; the
// application title titles WarnText. Both default to "Vesk Palmlink" until
// the forms set them.
void SetMainFormCaption(std::u16string caption);
void SetApplicationTitle(std::u16string title);
std::u16string MainFormCaption();
std::u16string ApplicationTitle();

// Plain message box: no icon, OK, titled with the application title.
void ShowMsg(std::u16string_view key);
void ShowMsgFmtArgs(std::u16string_view key, const std::vector<FormatArg>& args);
template <class... A>
void ShowMsgFmt(std::u16string_view key, const A&... args) {
    ShowMsgFmtArgs(key, std::vector<FormatArg>{FormatArg(args)...});
}
// Warning icon, OK, titled with the main form's caption.
void WarnBox(std::u16string_view key);
// Question with OK and Cancel, same title; IDOK or IDCANCEL.
int ConfirmBox(std::u16string_view key);
// Question with Yes and No and the text FormatMsg(key, args), same title;
// IDYES or IDNO. Raises FormatError before anything is shown.
int AskYesNoFmtArgs(std::u16string_view key, const std::vector<FormatArg>& args);
template <class... A>
int AskYesNoFmt(std::u16string_view key, const A&... args) {
    return AskYesNoFmtArgs(key, std::vector<FormatArg>{FormatArg(args)...});
}
// Warning box with a ready text, titled with the application title.
void WarnText(std::u16string_view text);

}  // namespace plx
