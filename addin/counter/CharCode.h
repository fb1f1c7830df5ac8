// Which alphabet a text of the send form is counted in: the GSM 7-bit
// default alphabet or Unicode. The decision works on the text's bytes in the
// desktop's system code page (CodePage.h), so it follows that setting.
// Pure functions of their arguments and the code page; thread-safe.
#pragma once

#include <string_view>

namespace plx {

// Results of ClassifySMSText.
constexpr int kSMSClassGsm = 0;      // every byte counts as GSM
constexpr int kSMSClassLatin1 = 1;   // a Latin-1 sign outside GSM (0xA2, 0xA6, 0xA8 to 0xBE ...)
constexpr int kSMSClassUnicode = 2;  // outside the code page, or a byte of 0xC0 and up

// 256 code-page bytes: entries 0 to 127 are the GSM default alphabet by GSM
// position, written as Windows-1252 bytes (the Greek capitals as the Latin
// letters they look like, the escape position as 0); entries 128 and up are
// the Latin-1 characters outside that alphabet, then zeros.
extern const unsigned char GsmCode[256];

// First position of byte in GsmCode, or -1 when it is nowhere. A position of
// 128 or more means the byte needs Unicode; a byte found nowhere (the GSM
// extension characters, most of 0x80 to 0xA1) counts as GSM.
int GsmCodeIndex(unsigned char byte);

// 0 (GSM), 1 or 2 (Unicode). 2 when the text does not survive the round trip
// through the code page or has a byte of 0xC0 and up; 1 when a byte's
// GsmCode position is 128 or more; else 0. The empty text is 0.
int ClassifySMSText(std::u16string_view text);

}  // namespace plx
