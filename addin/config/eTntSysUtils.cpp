/*
 * Takes recipient texts apart and writes them back in one form, looks up and edits name=value
 * lines, and fills %name templates. NormalizeRecipients runs the recipient path: SplitList cuts
 * the text into entries, SplitRecipient turns an entry into name and number, and JoinRecipient
 * writes back those whose number is new. The list functions share FindListLine for the lookup, and
 * ExpandTemplate gets its values through ListValue. Nothing is kept between calls.
 */
#include "eTntSysUtils.h"

#include <set>

#include "WideText.h"

namespace plx {

std::u16string StripChars(std::u16string_view text, std::u16string_view set) {
    std::u16string t = Trim(text);
    // The back test works on what the front test left, so it needs its own empty check: a lone "("
    // is already used up at the front. One character per side goes: "((5))" becomes "(5)".
    if (!t.empty() && set.find(t.front()) != std::u16string_view::npos) t.erase(0, 1);
    if (!t.empty() && set.find(t.back()) != std::u16string_view::npos) t.pop_back();
    return t;
}

std::u16string StripRecipient(std::u16string_view text) {
    return StripChars(text, kRecipientStripSet);
}

Recipient SplitRecipient(std::u16string_view text) {
    const std::u16string t = Trim(text);
    std::size_t cut = std::u16string::npos;
    // The quoted forms are tried before the plain " <", so a " <" inside quotes does not split the
    // name: "A <B" <138> is cut after its second quote.
    if (auto p = t.find(u"\" <"); p != std::u16string::npos) {
        // Keeps the closing quote on the name side, where StripRecipient removes it. In "Ann Lee"
        // <138> the quote is at 8 and the cut at 9, leaving Ann Lee and 138.
        cut = p + 1;
    } else if (p = t.find(u"' <"); p != std::u16string::npos) {
        cut = p + 1;
    } else if (p = t.find(u" <"); p != std::u16string::npos) {
        cut = p;
    }
    Recipient r;
    if (cut != std::u16string::npos) {
        r.name = StripRecipient(std::u16string_view(t).substr(0, cut));
        r.number = StripRecipient(std::u16string_view(t).substr(cut));
    } else if (!t.empty() && t.front() == u'[') {
        r.name = StripChars(t, kBracketSet);
        // kRecipientStripSet has no square brackets, so [Friends] stays whole as the number while
        // the name becomes Friends.
        r.number = StripRecipient(t);
    } else {
        r.number = StripRecipient(t);
    }
    return r;
}

std::u16string JoinRecipient(std::u16string_view name, std::u16string_view number) {
    const std::u16string trimmedNumber = Trim(number);
    if (trimmedNumber.empty()) return {};
    // front() is valid here because a number with anything left after trimming cannot be empty.
    if (name.empty() || number.front() == u'[' || name == number) return std::u16string(number);
    return u"\"" + Trim(name) + u"\" <" + trimmedNumber + u">";
}

std::u16string GroupToken(std::u16string_view name) {
    return u"[" + std::u16string(name) + u"]";
}

WStringList SplitList(std::u16string_view text, std::u16string_view separators) {
    // Separators become CR LF first, so a CR right before one still ends its own line.
    std::u16string s;
    s.reserve(text.size());
    for (char16_t c : text) {
        if (separators.find(c) != std::u16string_view::npos) {
            s += u"\r\n";
        } else {
            s.push_back(c);
        }
    }
    WStringList lines;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        while (i < s.size() && s[i] != u'\r' && s[i] != u'\n') ++i;
        lines.emplace_back(s, start, i - start);
        // Takes at most one CR and then one LF, so CR LF counts as a single break. "a;;b" becomes
        // a, an empty line and b.
        if (i < s.size() && s[i] == u'\r') ++i;
        if (i < s.size() && s[i] == u'\n') ++i;
    }
    return lines;
}

std::u16string NormalizeRecipients(std::u16string_view text) {
    std::set<std::u16string> taken;  // case-folded numbers
    std::u16string result;
    for (const auto& line : SplitList(text, u";")) {
        Recipient r = SplitRecipient(line);
        if (r.number.empty()) continue;
        // insert() reports false for a number already taken, so the first entry's name wins: Ann
        // <138>;Bob <138> gives "Ann" <138>; alone.
        if (!taken.insert(FoldCase(r.number)).second) continue;
        result += JoinRecipient(r.name, r.number);
        result += u';';
    }
    return result;
}

std::u16string AppendWithSep(std::u16string_view text, std::u16string_view part,
                             std::u16string_view separator) {
    if (text.empty()) return std::u16string(part);
    std::u16string r(text);
    r += separator;
    r += part;
    return r;
}

std::u16string RightChars(std::u16string_view text, std::size_t n) {
    // Without this test the unsigned subtraction below would wrap around for a large n. For
    // "12345" and 3 the offset is 2, giving "345".
    if (n >= text.size()) return std::u16string(text);
    return std::u16string(text.substr(text.size() - n));
}

namespace {

// Returns list.size() when nothing matches, so callers must compare before they index. Lines
// without "=" are passed over.
std::size_t FindListLine(const WStringList& list, std::u16string_view name) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::u16string_view line = list[i];
        std::size_t eq = line.find(u'=');
        if (eq != std::u16string_view::npos && EqualsNoCase(line.substr(0, eq), name)) return i;
    }
    return list.size();
}

bool IsNameChar(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'.';
}

}  // namespace

bool FindListValue(const WStringList& list, std::u16string_view name, std::u16string& value) {
    std::size_t i = FindListLine(list, name);
    if (i == list.size()) return false;
    // The matched line is sure to hold an "=", and later ones belong to the value: "Body=a=b"
    // gives "a=b". On a miss, value is left as the caller had it.
    value = list[i].substr(list[i].find(u'=') + 1);
    return true;
}

std::u16string ListValue(const WStringList& list, std::u16string_view name) {
    std::u16string value;
    // The result can be ignored because value is still empty on a miss. A caller that must tell a
    // missing name from an empty value needs FindListValue.
    FindListValue(list, name, value);
    return value;
}

void SetListValue(WStringList& list, std::u16string_view name, std::u16string_view value) {
    std::size_t i = FindListLine(list, name);
    if (value.empty()) {
        if (i < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
    std::u16string line = std::u16string(name) + u"=" + std::u16string(value);
    if (i < list.size()) {
        list[i] = std::move(line);
    } else {
        list.push_back(std::move(line));
    }
}

std::u16string ExpandTemplate(std::u16string_view templ, const WStringList* values,
                              const TemplateCallback& callback, void* data) {
    std::u16string out;
    out.reserve(templ.size());
    std::size_t i = 0;
    while (i < templ.size()) {
        char16_t c = templ[i++];
        if (c != u'%') {
            out.push_back(c);
            continue;
        }
        std::size_t start = i;
        while (i < templ.size() && IsNameChar(templ[i])) ++i;
        // The character after the "%" is not consumed, so "100% sure" gives "100 sure", and in
        // "%%a" the second "%" still starts the name a.
        if (i == start) continue;  // a lone "%" is dropped
        std::u16string_view name = templ.substr(start, i - start);
        // A given list shuts the callback out even for names it lacks. Inserted text is not
        // scanned again, so a "%" inside a value comes out as it is.
        if (values) {
            out += ListValue(*values, name);
        } else if (callback) {
            out += callback(data, name);
        }
    }
    return out;
}

}  // namespace plx
