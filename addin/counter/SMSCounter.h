// The send form's counter of length and message parts, without a window:
// the form's UpdateCounter and `smsctl count` both use it, so a script and the
// form always agree on how many SMS a text will be.
//
// Every line break (LF, CR LF or a lone CR) counts as CR LF, two characters,
// whichever way an editor or a file writes it. The text is then classified by
// ClassifySMSText (CharCode.h) and counted:
//  - GSM (class 0): the length L is the text's bytes in the system code page;
//    the parts follow septets: 160 in one SMS, 153 in each part of a longer
//    one. The extension characters [ \ ] ^ { | } ~, form feed and the euro sign
//    take two septets (escape and code) and are never split across parts;
//    every other character takes one.
//  - Unicode (class 1 or 2): L is the number of UTF-16 units; the parts hold
//    70 units in one SMS, 67 in each part of a longer one, and a surrogate
//    pair (an emoji) is never split across parts.
// The empty text is GSM with L = 0 and no parts.
//
// Pure functions of their arguments and the system code page; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace plx {

constexpr int kGsmSeptetsSingle = 160;
constexpr int kGsmSeptetsPerPart = 153;
constexpr int kUnicodeUnitsSingle = 70;
constexpr int kUnicodeUnitsPerPart = 67;

// What the counter shows for one text.
struct SMSCount {
    int textClass = 0;  // ClassifySMSText of the text: 0 GSM, 1 or 2 Unicode
    int length = 0;     // L, in the unit of the class (code-page bytes or UTF-16 units)
    int parts = 0;      // P, the SMS the phone sends for it

    bool Unicode() const { return textClass != 0; }
    // The counter is drawn in blue from two parts on, else in the window-text colour.
    bool Highlighted() const { return parts >= 2; }
};

// text with every line break (LF, CR LF or a lone CR) as CR LF.
std::u16string SMSCounterText(std::u16string_view text);

// The count of text as the user wrote it (line breaks in any form): what
// UpdateCounter shows, with SMSCounterCaption and Highlighted below.
SMSCount CountSMS(std::u16string_view text);

// Septets of one character in a GSM text: 2 for the extension characters, else 1.
int GsmSeptets(char16_t ch);
// Parts of a text already in counter form (SMSCounterText), by the rules above.
int GsmParts(std::u16string_view text);
int UnicodeParts(std::u16string_view text);

// The counter's caption: formatAnsi for a GSM text, formatUnicode otherwise,
// each formatted with L and then P ("%d characters, %d message(s)"). A format
// that does not take two integers, such as a language key without a
// translation, is shown as it stands.
std::u16string SMSCounterCaption(const SMSCount& count, std::u16string_view formatAnsi,
                                 std::u16string_view formatUnicode);

}  // namespace plx
