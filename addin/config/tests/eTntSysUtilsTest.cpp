/*
 * Checks the text helpers for recipients, lists and templates, mostly with tables of input and
 * expected output. Recipients are split into name and number, joined again in one display form,
 * and normalized as a whole list without duplicates. The list tests cover separators and
 * name=value entries, and the template tests cover placeholders filled from such a list or from a
 * callback.
 */
#include "eTntSysUtils.h"

#include <gtest/gtest.h>

namespace plx {
namespace {

struct SplitCase {
    // Printed when a check fails, to tell which row it was.
    const char* label;
    std::u16string text;
    std::u16string name;
    std::u16string number;
};

TEST(SplitRecipient, Forms) {
    const SplitCase cases[] = {
        {"display form", u"\"Ann Lee\" <138>", u"Ann Lee", u"138"},
        {"apostrophe form", u"'Ann' <138>", u"Ann", u"138"},
        {"plain form", u"Ann <138>", u"Ann", u"138"},
        {"bare number", u"138", u"", u"138"},
        {"number in parentheses", u"(138)", u"", u"138"},
        {"blanks around", u"  Ann <138>  ", u"Ann", u"138"},
        {"group token", u"[Friends]", u"Friends", u"[Friends]"},
        {"no blank before <", u"Ann<138>", u"", u"Ann<138"},
        {"quote before the blank wins over plain", u"Ann \"B\" <1> x <2>", u"Ann \"B", u"1> x <2"},
        {"empty", u"", u"", u""},
        {"only a bracket", u"<", u"", u""},
    };
    for (const auto& c : cases) {
        // Two rows need care. Without a blank before the bracket there is no name, and Ann<138>
        // just loses its closing bracket. With a quote, a blank and a bracket in the text, the
        // split is at that spot, and the rest up to the last closing bracket is the number, here
        // 1> x <2.
        Recipient r = SplitRecipient(c.text);
        EXPECT_EQ(r.name, c.name) << c.label;
        EXPECT_EQ(r.number, c.number) << c.label;
    }
}

// The same group token is split twice with other forms in between, so a result that depended on an
// earlier call would show.
TEST(SplitRecipient, GroupTokenAfterAnotherFormIsUnaffected) {
    EXPECT_EQ(SplitRecipient(u"\"Ann Lee\" <138>").name, u"Ann Lee");
    EXPECT_EQ(SplitRecipient(u"[Friends]"), (Recipient{u"Friends", u"[Friends]"}));
    EXPECT_EQ(SplitRecipient(u"Ann <139>").name, u"Ann");
    EXPECT_EQ(SplitRecipient(u"[Friends]"), (Recipient{u"Friends", u"[Friends]"}));
}

TEST(JoinRecipient, Cases) {
    struct Case {
        std::u16string name, number, expected;
    } cases[] = {
        {u"Ann", u"138", u"\"Ann\" <138>"},
        {u" Ann ", u" 138 ", u"\"Ann\" <138>"},
        {u"138", u"138", u"138"},
        {u"Ann", u"  ", u""},
        {u"Friends", u"[Friends]", u"[Friends]"},
        {u"", u" 138", u" 138"},  // no name: the number comes back unchanged
    };
    for (const auto& c : cases) {
        // The name is dropped when it equals the number or the number is a group token, and a
        // blank number gives an empty result even with a name. The failure message narrows the
        // name character by character, which suits the ASCII names used here.
        EXPECT_EQ(JoinRecipient(c.name, c.number), c.expected)
            << std::string(c.name.begin(), c.name.end());
    }
    EXPECT_EQ(GroupToken(u"Friends"), u"[Friends]");
}

TEST(SplitList, BreaksAndSeparators) {
    EXPECT_EQ(SplitList(u"a;b;c", u";"), (WStringList{u"a", u"b", u"c"}));
    // A separator at the end adds no empty entry, but an empty entry between two separators is
    // kept.
    EXPECT_EQ(SplitList(u"a;b;", u";"), (WStringList{u"a", u"b"}));
    EXPECT_EQ(SplitList(u"a;;b", u";"), (WStringList{u"a", u"", u"b"}));
    // CR LF counts as one break, and a lone CR or LF as one too, besides the separators passed in.
    EXPECT_EQ(SplitList(u"a\r\nb\nc\rd", u";"), (WStringList{u"a", u"b", u"c", u"d"}));
    // Each character of the second argument is a separator by itself.
    EXPECT_EQ(SplitList(u"a,b;c", u",;"), (WStringList{u"a", u"b", u"c"}));
    EXPECT_TRUE(SplitList(u"", u";").empty());
    // The empty text before the separator counts as an entry; nothing follows it.
    EXPECT_EQ(SplitList(u";", u";"), (WStringList{u""}));
}

TEST(NormalizeRecipients, Cases) {
    struct Case {
        std::u16string text, expected;
    } cases[] = {
        {u"138;\"Bob\" <138>;;Ann <139>", u"138;\"Ann\" <139>;"},
        {u"", u""},
        {u"Ann <139>", u"\"Ann\" <139>;"},
        {u"[Friends];[friends];138", u"[Friends];138;"},  // numbers compared without case
        {u"  ;\"Ann\" <>;139", u"139;"},                  // entries without a number go
        {u"a1\r\nA1", u"a1;"},
    };
    for (const auto& c : cases) {
        // In the first row 138 is kept, the second entry has the same number and goes, the empty
        // one goes, and the last is rewritten in display form. Of equal numbers the first wins,
        // and each kept entry ends with a semicolon.
        EXPECT_EQ(NormalizeRecipients(c.text), c.expected);
    }
}

TEST(ListHelpers, AppendRightAndValues) {
    // No separator is put after an empty left side.
    EXPECT_EQ(AppendWithSep(u"", u"b", u";"), u"b");
    EXPECT_EQ(AppendWithSep(u"a", u"b", u";"), u"a;b");
    EXPECT_EQ(RightChars(u"12345", 2), u"45");
    // Asking for more characters than there are returns the whole text.
    EXPECT_EQ(RightChars(u"12345", 9), u"12345");
    EXPECT_EQ(RightChars(u"12345", 0), u"");

    WStringList list;
    SetListValue(list, u"Body", u"Hi");
    SetListValue(list, u"Mobile", u"138");
    // The entry keeps its position but takes the new spelling of the name.
    SetListValue(list, u"body", u"Hello");  // replaces in place
    EXPECT_EQ(list, (WStringList{u"body=Hello", u"Mobile=138"}));
    SetListValue(list, u"MOBILE", u"");  // empty removes
    EXPECT_EQ(list, (WStringList{u"body=Hello"}));
    EXPECT_EQ(ListValue({u"a=x=y"}, u"A"), u"x=y");
    // An entry without an equals sign has no value, even when it equals the name asked for.
    EXPECT_EQ(ListValue({u"junk"}, u"junk"), u"");
}

TEST(ExpandTemplate, Placeholders) {
    const WStringList values{u"Sender=Ann", u"body=Hi", u"Due.Date=Mon", u"x_1=X"};
    struct Case {
        std::u16string templ, expected;
    } cases[] = {
        {u"From %Sender: %Body", u"From Ann: Hi"},  // names without case
        {u"100% sure", u"100 sure"},
        {u"%Missing!", u"!"},
        {u"%Due.Date/%x_1%", u"Mon/X"},
        {u"%%Sender", u"Ann"},
        {u"plain", u"plain"},
    };
    for (const auto& c : cases) {
        // A name may contain letters, digits, dots and underscores, and the first other character
        // ends it. A percent sign with no name after it is dropped, so 100% sure loses the sign
        // and %x_1% leaves just X. An unknown name becomes empty text.
        EXPECT_EQ(ExpandTemplate(c.templ, &values), c.expected);
    }
}

TEST(ExpandTemplate, CallbackAndNoSource) {
    int calls = 0;
    auto callback = [&](void* data, std::u16string_view name) {
        ++calls;
        // The data pointer must arrive unchanged.
        EXPECT_EQ(data, &calls);
        return u"<" + std::u16string(name) + u">";
    };
    EXPECT_EQ(ExpandTemplate(u"a %one b %two", nullptr, callback, &calls), u"a <one> b <two>");
    EXPECT_EQ(calls, 2);
    // A value list, when given, is the only source.
    const WStringList values{u"one=1"};
    // The list has no entry for two, so it becomes empty text and the callback is not asked; the
    // count stays at 2.
    EXPECT_EQ(ExpandTemplate(u"%one %two", &values, callback, &calls), u"1 ");
    EXPECT_EQ(calls, 2);
    // With neither list nor callback the placeholder simply disappears.
    EXPECT_EQ(ExpandTemplate(u"x%one y", nullptr), u"x y");
}

}  // namespace
}  // namespace plx
