// The desktop's system code page: what the platform called "ANSI" text. It is
// a setting of the desktop, read once per process from $PLX_CODEPAGE (an iconv
// name), default "WINDOWS-1252". Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace plx {

const std::string& SystemCodePage();
// For tests and tools: changes the code page of this process.
void SetSystemCodePage(const std::string& iconvName);

// Characters the code page cannot hold become '?'; lossy (when given) tells
// whether that happened, i.e. whether the round trip loses characters.
std::string WideToAnsi(std::u16string_view text, bool* lossy = nullptr);
// Bytes that are not valid in the code page become U+FFFD.
std::u16string AnsiToWide(std::string_view text);

}  // namespace plx
