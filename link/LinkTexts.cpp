/*
 * Turns link records into UTF-16 texts and reads such texts back. The builders append field after
 * field to one string, while the SMS reader first cuts the text into views and then decodes them
 * line by line. In the SMS and folder lists a line feed separates the fields, so free text is
 * escaped on its way in and unescaped on its way out. Writer and reader agree only through the
 * order of the lines, so a change to one needs the same change to the other.
 */
#include "LinkTexts.h"

#include "Guid.h"
#include "WideText.h"

namespace plx::link {

using plx::devlink::DeviceInfoRecord;
using plx::devlink::FolderRecord;
using plx::devlink::SmsRecord;

namespace {

constexpr char16_t kHexUpper[] = u"0123456789ABCDEF";

// Reads both cases, although only upper case is written; -1 marks a character that is no hex
// digit.
int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

void AppendHexByte(std::u16string& out, std::uint8_t b) {
    out.push_back(kHexUpper[b >> 4]);
    out.push_back(kHexUpper[b & 0x0F]);
}

// "%4d-%02d-%02d %02d:%02d:%02d.%03d": each part's width, and what comes
// before each part after the first.
constexpr int kDateTimeWidths[7] = {4, 2, 2, 2, 2, 2, 3};
// Entry i stands before part i + 1. The reader treats the blank more loosely than the others.
constexpr char16_t kDateTimeSeparators[6] = {u'-', u'-', u' ', u':', u':', u'.'};

// Writes the decimal of value at text (room for 48), at least minDigits
// digits (zero-padded) or, with blankPad, padded on the left with blanks to
// minDigits characters (at most 24 of padding); returns its length. Texts
// are made whole and appended once: a push per character was a good part of
// a listing's text.
int PutDecimal(char16_t* text, long long value, int minDigits = 1, bool blankPad = false) {
    // Filled from the lowest digit up and copied out in reverse at the end. A 64-bit magnitude
    // needs at most 19 places.
    char16_t digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Negated as unsigned, because the lowest long long has no positive counterpart; the
    // wrap-around gives its right magnitude.
    unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(value)
                                    : static_cast<unsigned long long>(value);
    // Runs at least once, so that 0 is written as one digit.
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v);
    const int width = n + (negative ? 1 : 0);
    int length = 0;
    // Blank padding counts the sign, zero padding does not: with minDigits 4, -5 becomes two
    // blanks and -5 here, but -0005 in the other branch.
    if (blankPad) {
        for (int i = width; i < minDigits && length < 24; ++i) text[length++] = u' ';
        if (negative) text[length++] = u'-';
    } else {
        if (negative) text[length++] = u'-';
        for (int i = n; i < minDigits && length < 24; ++i) text[length++] = u'0';
    }
    while (n) text[length++] = digits[--n];
    return length;
}

void AppendDecimal(std::u16string& out, long long value, int minDigits = 1, bool blankPad = false) {
    // Padding of 24, a sign and 19 digits make 44 characters at most.
    char16_t text[48];
    out.append(text, static_cast<std::size_t>(PutDecimal(text, value, minDigits, blankPad)));
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// One scanf %Nd: skips blanks, an optional sign, then 1..width digits
// (the sign counts toward the width, as scanf counts it).
bool ScanInt(std::u16string_view text, std::size_t& pos, int width, int& value) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    // The sign and digits are read with a copy of the position. If no digit follows, pos has moved
    // past the blanks only and value is untouched.
    std::size_t p = pos;
    int used = 0;
    bool negative = false;
    if (p < text.size() && (text[p] == u'-' || text[p] == u'+') && used < width) {
        negative = text[p] == u'-';
        ++p;
        ++used;
    }
    long long v = 0;
    int digits = 0;
    // Stops at the width even when more digits follow: width 2 takes 12 from 123 and leaves the 3
    // for the next part.
    while (p < text.size() && used < width && text[p] >= u'0' && text[p] <= u'9') {
        v = v * 10 + (text[p] - u'0');
        ++p;
        ++used;
        ++digits;
    }
    if (digits == 0) return false;
    value = static_cast<int>(negative ? -v : v);
    pos = p;
    return true;
}

// The leading decimal of a line as %d reads it; 0 when there is none.
std::int32_t ScanFlags(std::u16string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+'))
        negative = text[pos++] == u'-';
    long long v = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
        v = v * 10 + (text[pos++] - u'0');
        // Leaving the loop here also keeps v from overflowing, however long the line is.
        if (v > 0xFFFFFFFFll) break;  // scanf's overflow is undefined; keep the low bits
    }
    // Goes through the unsigned type to keep the low 32 bits, so 4294967295 and -1 both give -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(negative ? -v : v));
}

void AppendEscaped(std::u16string& out, std::u16string_view text) {
    // Copied whole, then mended in place: a character at a time, the copy
    // was most of a listing's text building.
    const std::size_t at = out.size();
    out.append(text);
    // Starts where the new text begins, since the line feeds before it are the separators of
    // earlier fields. The place is kept as an index because the append may move the buffer.
    for (auto c = out.begin() + static_cast<std::ptrdiff_t>(at); c != out.end(); ++c) {
        if (*c == u'\n')
            *c = u'\t';
        else if (*c == u'\r')
            *c = u'\b';
    }
}

}  // namespace

std::u16string EntryIdToText(ByteView entryId) {
    std::u16string out;
    AppendEntryIdText(out, entryId);
    return out;
}

void AppendEntryIdText(std::u16string& out, ByteView entryId) {
    // An empty id adds nothing at all, not even a length of 0.
    if (entryId.empty()) return;
    std::uint8_t length[4];
    // The length goes first, lowest byte first. The id 01 02 00 gives 030000000102: its last zero
    // is dropped, and the length 3 tells the reader to put it back.
    const std::uint32_t l = static_cast<std::uint32_t>(entryId.size());
    for (int i = 0; i < 4; ++i) length[i] = static_cast<std::uint8_t>(l >> (8 * i));
    // Trailing zero bytes are left out; the length bytes are never all zero.
    std::size_t last = entryId.size();
    while (last > 0 && entryId[last - 1] == 0) --last;
    out.reserve(out.size() + 2 * (4 + last));
    // If the id is all zeros, nothing follows the length, whose own trailing zeros can then go as
    // well: five zero bytes become just 05.
    std::size_t lengthBytes = 4;
    if (last == 0)
        while (lengthBytes > 0 && length[lengthBytes - 1] == 0) --lengthBytes;
    for (std::size_t i = 0; i < lengthBytes; ++i) AppendHexByte(out, length[i]);
    for (std::size_t i = 0; i < last; ++i) AppendHexByte(out, entryId[i]);
}

HRESULT EntryIdFromText(std::u16string_view text, ByteBuffer& out) {
    out.clear();
    if (text.empty()) return S_OK;
    if (text.size() % 2 != 0) return E_INVALIDARG;
    // The digits are decoded into a separate buffer, so out remains empty if a later one is
    // refused.
    ByteBuffer bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]);
        const int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return E_INVALIDARG;
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    std::uint32_t l = 0;
    // A text shorter than four bytes has lost only zeros of the length, so 05 alone reads as
    // length 5.
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) l |= std::uint32_t(bytes[i]) << (8 * i);
    // Tested before any memory is taken for the id, as eight digits can announce up to 4294967295
    // bytes.
    if (l > kMaxEntryIdTextBytes) return E_INVALIDARG;
    // Bytes past the id would be lost: such a text names no id.
    for (std::size_t i = 4 + std::size_t(l); i < bytes.size(); ++i)
        if (bytes[i] != 0) return E_INVALIDARG;
    out.assign(l, 0);
    // Bytes the text left out keep the zero that assign gave them.
    for (std::size_t i = 0; i < l && 4 + i < bytes.size(); ++i) out[i] = bytes[4 + i];
    return S_OK;
}

std::u16string DateTimeToText(const plx::SystemTime& t) {
    std::u16string out;
    AppendDateTimeText(out, t);
    return out;
}

void AppendDateTimeText(std::u16string& out, const plx::SystemTime& t) {
    const int parts[7] = {t.wYear,   t.wMonth,  t.wDay,         t.wHour,
                          t.wMinute, t.wSecond, t.wMilliseconds};
    // Each part has PutDecimal's full room of 48. It uses 44 at most, which leaves space for the
    // separator.
    char16_t text[7 * 48];
    // Only the year is padded with blanks: year 5 is written as three blanks and 5, month 5 as 05.
    int n = PutDecimal(text, parts[0], kDateTimeWidths[0], true);
    for (int i = 1; i < 7; ++i) {
        text[n++] = kDateTimeSeparators[i - 1];
        n += PutDecimal(text + n, parts[i], kDateTimeWidths[i]);
    }
    out.append(text, static_cast<std::size_t>(n));
}

plx::SystemTime DateTimeFromText(std::u16string_view text) {
    constexpr const int* kWidths = kDateTimeWidths;
    constexpr const char16_t* kSeparators = kDateTimeSeparators;
    int parts[7] = {};
    std::size_t pos = 0;
    // For 2009-3-7 this reads 2009, 3 and 7. The blank then matches nothing, no hour is found, and
    // the time parts stay 0.
    for (int i = 0; i < 7; ++i) {
        if (i > 0) {
            const char16_t sep = kSeparators[i - 1];
            if (sep == u' ') {
                // A blank in the pattern matches any run of blanks, also none.
                while (pos < text.size() && IsBlank(text[pos])) ++pos;
            } else {
                if (pos >= text.size() || text[pos] != sep) break;
                ++pos;
            }
        }
        if (!ScanInt(text, pos, kWidths[i], parts[i])) break;
    }
    plx::SystemTime t;
    t.wYear = static_cast<std::uint16_t>(parts[0]);
    t.wMonth = static_cast<std::uint16_t>(parts[1]);
    t.wDay = static_cast<std::uint16_t>(parts[2]);
    t.wHour = static_cast<std::uint16_t>(parts[3]);
    t.wMinute = static_cast<std::uint16_t>(parts[4]);
    t.wSecond = static_cast<std::uint16_t>(parts[5]);
    t.wMilliseconds = static_cast<std::uint16_t>(parts[6]);
    return t;
}

std::u16string EscapeText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    AppendEscaped(out, text);
    return out;
}

std::u16string UnescapeText(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = c == u'\t' ? u'\n' : c == u'\b' ? u'\r' : c;
    return out;
}

std::u16string ComposeMessageText(std::u16string_view subject, std::u16string_view body) {
    // With one part empty the other stands alone, without the separator; if both are empty, so is
    // the result.
    if (body.empty()) return std::u16string(subject);
    if (subject.empty()) return std::u16string(body);
    std::u16string out;
    // The 5 is the length of the separator, a blank and two line breaks of two characters each.
    out.reserve(subject.size() + 5 + body.size());
    out.append(subject).append(u" \r\n\r\n").append(body);
    return out;
}

// Writes the lines in the order in which SmsRecordFromBlock takes them by index: id, sender,
// recipients, delivery time, modification time, flags, text.
void AppendSmsBlock(std::u16string& out, const SmsRecord& r) {
    AppendEntryIdText(out, r.entryId);
    out.push_back(u'\n');
    AppendEscaped(out, r.sender);
    out.push_back(u'\n');
    AppendEscaped(out, r.recipients);
    out.push_back(u'\n');
    AppendDateTimeText(out, r.deliveryTime);
    out.push_back(u'\n');
    AppendDateTimeText(out, r.modificationTime);
    out.push_back(u'\n');
    AppendDecimal(out, r.flags);
    out.push_back(u'\n');
    if (r.body.empty()) {
        AppendEscaped(out, r.subject);
    } else if (r.subject.empty()) {
        AppendEscaped(out, r.body);
    } else {
        AppendEscaped(out, r.subject);
        // The separator of ComposeMessageText in its escaped form, CR as BS and LF as TAB, which
        // avoids building the joined text first. The two must be changed together.
        out += u" \b\t\b\t";
        AppendEscaped(out, r.body);
    }
    out += u"\n~\n";
}

std::u16string BuildSmsListText(const std::vector<SmsRecord>& records) {
    std::u16string out;
    std::size_t guess = 0;
    // A rough size for the whole list. A guess that is too low only costs a reallocation.
    for (const auto& r : records)
        guess += 120 + r.sender.size() + r.recipients.size() + r.subject.size() + r.body.size();
    out.reserve(guess);
    for (const auto& r : records) AppendSmsBlock(out, r);
    return out;
}

std::vector<SmsTextBlock> SplitSmsListText(std::u16string_view text) {
    std::vector<SmsTextBlock> blocks;
    std::size_t pos = 0;
    while (pos < text.size()) {
        SmsTextBlock block;
        std::size_t p = pos;
        int got = 0;
        // The first seven lines are taken by count and not compared with the terminator, so a
        // message whose text is just ~ does not end its block early.
        for (; got < 7; ++got) {
            const std::size_t nl = text.find(u'\n', p);
            if (nl == std::u16string_view::npos) break;
            block[got] = text.substr(p, nl - p);
            p = nl + 1;
        }
        if (got < 7) break;  // fewer than seven line breaks left: the rest is no block
        // The terminator: the first following line that is exactly "~".
        bool ended = false;
        while (p < text.size()) {
            const std::size_t nl = text.find(u'\n', p);
            const std::u16string_view line = text.substr(
                p, nl == std::u16string_view::npos ? std::u16string_view::npos : nl - p);
            // A last line without a line feed moves p to the end of the text, which ends the loop
            // after that line has been compared.
            p = nl == std::u16string_view::npos ? text.size() : nl + 1;
            if (line == u"~") {
                ended = true;
                break;
            }
        }
        if (!ended) break;
        blocks.push_back(block);
        // Moves on only after a complete block, so each round begins at the first line of the next
        // one.
        pos = p;
    }
    return blocks;
}

HRESULT SmsRecordFromBlock(const SmsTextBlock& block, SmsRecord& out) {
    out = SmsRecord{};
    // The id is the only line that can make the block fail; times and flags that cannot be read
    // come out as 0.
    const HRESULT hr = EntryIdFromText(block[0], out.entryId);
    if (FAILED(hr)) return hr;
    out.sender = UnescapeText(block[1]);
    out.recipients = UnescapeText(block[2]);
    out.deliveryTime = DateTimeFromText(block[3]);
    out.modificationTime = DateTimeFromText(block[4]);
    out.flags = ScanFlags(block[5]);
    // Takes the whole text line, also where AppendSmsBlock joined a subject and a body in it; the
    // body field stays empty.
    out.subject = UnescapeText(block[6]);
    return S_OK;
}

std::u16string BuildFolderListText(const std::vector<FolderRecord>& folders) {
    std::u16string out;
    for (const auto& f : folders) {
        // An empty id still leaves its empty line. There is no end mark between folders, so a
        // reader depends on the count of four.
        out += EntryIdToText(f.entryId);
        out.push_back(u'\n');
        AppendDecimal(out, f.folderIndex);
        out.push_back(u'\n');
        // Escaped like the other texts, so that every folder keeps its four lines.
        AppendEscaped(out, f.displayName);
        out.push_back(u'\n');
        AppendDecimal(out, f.parentIndex);
        out.push_back(u'\n');
    }
    return out;
}

std::u16string DeviceTypeLine(std::u16string_view deviceType) {
    std::u16string out = u"DeviceType=";
    out.append(deviceType).append(u"\r\n");
    return out;
}

std::u16string DeviceInfoLines(const DeviceInfoRecord& info) {
    std::u16string out;
    out += u"OwnerName=";
    out += info.owner;
    // The version's parts are written without padding, so 5, 2 and 1235 give 5.2.1235.
    out += u"\r\nVersionNumber=";
    AppendDecimal(out, info.version.majorVersion);
    out.push_back(u'.');
    AppendDecimal(out, info.version.minorVersion);
    out.push_back(u'.');
    AppendDecimal(out, info.version.buildNumber);
    out += u"\r\nCPU=";
    AppendDecimal(out, info.system.processorType);
    out += u"\r\nDeviceGUID=";
    out += DeviceIdText(info.deviceId);
    out += u"\r\nOSLanguage=";
    AppendDecimal(out, info.systemLanguage);
    out += u"\r\nUILanguage=";
    AppendDecimal(out, info.userLanguage);
    out += u"\r\n";
    return out;
}

std::u16string DeviceIdText(const std::array<std::uint8_t, 16>& id) {
    // GuidFromBytes gets a bare pointer; the parameter's array type is what guarantees the 16
    // bytes.
    return plx::Utf8ToWide(plx::GuidToPlainString(plx::GuidFromBytes(id.data())));
}

}  // namespace plx::link
