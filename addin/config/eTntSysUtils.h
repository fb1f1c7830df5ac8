// Recipient texts and small list helpers. One SMS address is held as text
// everywhere in the add-in:
//   display form    "Ann Lee" <138>
//   apostrophe form 'Ann' <138>
//   plain form      Ann <138>
//   bare number     138
//   group token     [Friends]   (stands wherever a number may stand)
// A recipient list is such texts joined by ";". All functions are pure,
// work on UTF-16 text and are thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plx {

// A list of lines; name=value lists split each line at its first "=".
using WStringList = std::vector<std::u16string>;

// Apostrophe, "<", double quote, ">", "(" and ")".
inline constexpr std::u16string_view kRecipientStripSet = u"'<\">()";
inline constexpr std::u16string_view kBracketSet = u"()[]{}<>";

// text trimmed of blanks, then at most one character of set removed at the
// front and at most one at the back.
std::u16string StripChars(std::u16string_view text, std::u16string_view set);
std::u16string StripRecipient(std::u16string_view text);

struct Recipient {
    std::u16string name;
    std::u16string number;
    bool operator==(const Recipient&) const = default;
};

// (name, number) of one recipient text; see the forms above. A group token
// gives the bare group name and the token itself as number.
Recipient SplitRecipient(std::u16string_view text);
// The display form, or the number alone when there is no name, the number is
// a group token or equals the name; empty when the number is blank.
std::u16string JoinRecipient(std::u16string_view name, std::u16string_view number);
std::u16string GroupToken(std::u16string_view name);  // "[" + name + "]"

// Lines of text after every character of separators became a line break;
// CR LF, CR and LF in text split too. A final break adds no empty line, two
// breaks in a row give one; an empty text gives no lines.
WStringList SplitList(std::u16string_view text, std::u16string_view separators);

// Every entry followed by ";" (the last one too), entries without a number
// dropped, and each number (compared without regard to case) kept once, at
// its first place.
std::u16string NormalizeRecipients(std::u16string_view text);

std::u16string AppendWithSep(std::u16string_view text, std::u16string_view part,
                             std::u16string_view separator);
std::u16string RightChars(std::u16string_view text, std::size_t n);

// name=value lists, names matched without regard to case (first match wins).
bool FindListValue(const WStringList& list, std::u16string_view name, std::u16string& value);
std::u16string ListValue(const WStringList& list, std::u16string_view name);
// Replaces the value in place, appends a new line, or removes the line when
// value is empty.
void SetListValue(WStringList& list, std::u16string_view name, std::u16string_view value);

// Asked for a placeholder's value when no value list is given.
using TemplateCallback = std::function<std::u16string(void* data, std::u16string_view name)>;

// Copies templ, replacing each "%" + name (letters, digits, "_", ".") by the
// name's value: from values when given (missing names give nothing), else
// from callback when given, else nothing. A "%" followed by no name
// character is dropped.
std::u16string ExpandTemplate(std::u16string_view templ, const WStringList* values,
                              const TemplateCallback& callback = {}, void* data = nullptr);

}  // namespace plx
