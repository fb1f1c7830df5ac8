// The counter's cases, shared by the module's test and the test of
// `smsctl count`, so that the send form and the tool are held to the same
// answers. Texts are UTF-8; every case assumes the Windows-1252 code page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plx::test {

struct SMSCounterCase {
    const char* name;
    std::string text;  // UTF-8
    int textClass;
    int length;
    int parts;
};

inline std::string Repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

inline const std::vector<SMSCounterCase>& SMSCounterCases() {
    const std::string e = "\xC3\xA9";              // é, outside the code page's GSM bytes
    const std::string euro = "\xE2\x82\xAC";       // €, GSM extension
    const std::string emoji = "\xF0\x9F\x98\x80";  // a surrogate pair in UTF-16
    static const std::vector<SMSCounterCase> cases = {
        {"empty text: no parts", "", 0, 0, 0},
        {"160 GSM characters: one SMS", Repeat("a", 160), 0, 160, 1},
        {"161 GSM characters: two parts", Repeat("a", 161), 0, 161, 2},
        {"306 GSM characters: two parts of 153", Repeat("a", 306), 0, 306, 2},
        {"307 GSM characters: three parts", Repeat("a", 307), 0, 307, 3},
        {"brace counts one, takes two septets", std::string("{") + Repeat("a", 159), 0, 160, 2},
        {"euro counts one, takes two septets", euro + Repeat("a", 159), 0, 160, 2},
        {"80 euros fit one SMS", Repeat(euro, 80), 0, 80, 1},
        {"every extension character takes two septets", Repeat("[\\]^{|}~\f" + euro, 8) + "a", 0,
         81, 2},
        {"extension character at a part boundary moves to the next part",
         Repeat("a", 152) + "{" + Repeat("a", 152), 0, 305, 3},
        {"currency sign is one septet", Repeat("\xC2\xA4", 160), 0, 160, 1},
        {"cent sign makes the text Unicode (class 1)", "\xC2\xA2", 1, 1, 1},
        {"e acute makes the text Unicode (class 2)", e + Repeat("a", 159), 2, 160, 3},
        {"outside the code page: Unicode", "\xE4\xB8\xAD", 2, 1, 1},
        {"70 Unicode characters: one SMS", Repeat(e, 70), 2, 70, 1},
        {"71 Unicode characters: two parts", Repeat(e, 71), 2, 71, 2},
        {"134 Unicode characters: two parts of 67", Repeat(e, 134), 2, 134, 2},
        {"135 Unicode characters: three parts", Repeat(e, 135), 2, 135, 3},
        {"emoji counts two units", emoji + Repeat(e, 68), 2, 70, 1},
        {"emoji at a part boundary moves to the next part", Repeat(e, 66) + emoji + Repeat(e, 66),
         2, 134, 3},
        {"line break adds two", "a\nb", 0, 4, 1},
        {"CR LF adds two", "a\r\nb", 0, 4, 1},
        {"lone CR adds two", "a\rb", 0, 4, 1},
        {"line break counts two for the parts too", Repeat("a", 79) + "\n" + Repeat("a", 80), 0,
         161, 2},
        {"line break in a Unicode text adds two", e + "\n", 2, 3, 1},
        {"10,000 GSM characters", Repeat("a", 10000), 0, 10000, 66},
        {"10,000 Unicode characters", Repeat(e, 10000), 2, 10000, 150},
    };
    return cases;
}

}  // namespace plx::test
