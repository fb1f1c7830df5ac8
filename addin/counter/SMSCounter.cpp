/*
 * Turns an editor text into a class, a length and a number of parts. CountSMS first normalises the
 * line breaks, and that one text then feeds the classification, the length and the parts. GSM and
 * Unicode share the packing loop CountParts and differ only in the function that reads the next
 * item and in the limits.
 */
#include "SMSCounter.h"

#include "CharCode.h"
#include "CodePage.h"
#include "SafeFormat.h"

namespace plx {

namespace {

bool HighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool LowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// One character of a text: the UTF-16 units it spans and the room it takes.
struct Item {
    std::size_t units;
    int room;
};

// Parts of a text read item by item with next(text, at): everything in one SMS
// up to single, else perPart a part, no item split across parts.
template <class Next>
int CountParts(std::u16string_view text, int single, int perPart, Next next) {
    // Whether the text fits a single SMS is known only at the end, so parts are packed at the
    // smaller size all along. For 160 letters the loop finds 2 parts (153 + 7), but the total of
    // 160 makes the result 1.
    int total = 0, parts = 0, used = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Item item = next(text, at);
        // After 152 letters a brace needs 2 septets; 154 exceeds 153, so it opens a new part and
        // one septet stays unused.
        if (parts == 0 || used + item.room > perPart) {
            ++parts;
            used = 0;
        }
        used += item.room;
        total += item.room;
        at += item.units;
    }
    return total <= single ? (total > 0 ? 1 : 0) : parts;
}

}  // namespace

std::u16string SMSCounterText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            out += u"\r\n";
            // Skips the LF of a CR LF pair, which would otherwise add a second break.
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else if (text[i] == u'\n') {
            out += u"\r\n";
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

int GsmSeptets(char16_t ch) {
    switch (ch) {
        case u'[':
        case u'\\':
        case u']':
        case u'^':
        case u'{':
        case u'|':
        case u'}':
        case u'~':
        case u'\f':
        case u'\u20AC':
            return 2;
        default:
            return 1;
    }
}

int GsmParts(std::u16string_view text) {
    return CountParts(text, kGsmSeptetsSingle, kGsmSeptetsPerPart,
                      [](std::u16string_view t, std::size_t at) {
                          return Item{1, GsmSeptets(t[at])};
                      });
}

int UnicodeParts(std::u16string_view text) {
    return CountParts(
        text, kUnicodeUnitsSingle, kUnicodeUnitsPerPart, [](std::u16string_view t, std::size_t at) {
            // The bound is tested before the next unit is read. A lone half counts as one unit.
            const bool pair = HighSurrogate(t[at]) && at + 1 < t.size() && LowSurrogate(t[at + 1]);
            return pair ? Item{2, 2} : Item{1, 1};
        });
}

SMSCount CountSMS(std::u16string_view editorText) {
    const std::u16string text = SMSCounterText(editorText);
    SMSCount count;
    count.textClass = ClassifySMSText(text);
    if (count.Unicode()) {
        count.length = static_cast<int>(text.size());
        count.parts = UnicodeParts(text);
    } else {
        // Length counts bytes and parts count septets: a brace and 159 letters have length 160 but
        // need 161 septets, hence two parts.
        count.length = static_cast<int>(WideToAnsi(text).size());
        count.parts = GsmParts(text);
    }
    return count;
}

std::u16string SMSCounterCaption(const SMSCount& count, std::u16string_view formatAnsi,
                                 std::u16string_view formatUnicode) {
    const std::u16string_view format = count.Unicode() ? formatUnicode : formatAnsi;
    try {
        return FormatW(format, count.length, count.parts);
    } catch (const FormatError&) {
        return std::u16string(format);
    }
}

}  // namespace plx
