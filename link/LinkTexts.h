// The text forms in which the desktop link hands results to its caller and
// reads what the caller gives it: entry-id text, date-time text, text
// escaping, SMS list text, folder list text, device information and device
// id text (the forms are described in VESKMOBILELIB_TLB.h). Private to the
// link; the functions are pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"
#include "HResult.h"
#include "LinkRecords.h"

namespace plx::link {

using plx::devlink::ByteBuffer;
using plx::devlink::ByteView;

// The largest entry id a text is read into; a text announcing more is refused.
constexpr std::size_t kMaxEntryIdTextBytes = 65536;

// "%02X" of (L as 4 bytes little-endian, then the L bytes), trailing zero
// bytes left out; empty for an empty id. Ids of any length are written whole.
std::u16string EntryIdToText(ByteView entryId);
void AppendEntryIdText(std::u16string& out, ByteView entryId);
// The id a text stands for: the first four bytes give L, the next L bytes are
// the id (missing bytes are zero). S_OK, or E_INVALIDARG (out emptied) for a
// text that is not such a form: an odd number of digits, a character that is
// not a hex digit, a non-zero byte past the id, or L above the limit. An
// empty text is the empty id.
HRESULT EntryIdFromText(std::u16string_view text, ByteBuffer& out);

// "%4d-%02d-%02d %02d:%02d:%02d.%03d"; the day of week is not written.
std::u16string DateTimeToText(const plx::SystemTime& t);
void AppendDateTimeText(std::u16string& out, const plx::SystemTime& t);
// Reads the same pattern as scanf would: each number skips leading blanks
// and takes at most its width of digits; reading stops at the first part
// that does not match, leaving it and the parts after it 0. Day of week 0.
plx::SystemTime DateTimeFromText(std::u16string_view text);

// LF -> TAB and CR -> BS, so that a text holds no line break; and back.
std::u16string EscapeText(std::u16string_view text);
std::u16string UnescapeText(std::u16string_view text);
// The message text of an SMS: the subject, the body, or both joined by
// " \r\n\r\n" (not yet escaped).
std::u16string ComposeMessageText(std::u16string_view subject, std::u16string_view body);

// Appends one SMS block (seven lines and "~\n") to out.
void AppendSmsBlock(std::u16string& out, const plx::devlink::SmsRecord& record);
std::u16string BuildSmsListText(const std::vector<plx::devlink::SmsRecord>& records);

// The seven lines of one block of an SMS list text, as written.
using SmsTextBlock = std::array<std::u16string_view, 7>;
// Cuts an SMS list text into blocks: from the start of a block, its first
// seven lines, then the first line after them that is exactly "~" (with or
// without a final "\n") ends the block. Text without such a line is ignored.
// The views point into text.
std::vector<SmsTextBlock> SplitSmsListText(std::u16string_view text);
// A record from one block: entry id, sender, recipients (unescaped), the two
// times, flags and subject (unescaped); everything else empty or 0. S_OK or,
// for a malformed entry-id line, E_INVALIDARG.
HRESULT SmsRecordFromBlock(const SmsTextBlock& block, plx::devlink::SmsRecord& out);

// Four lines per folder: entry-id text, index, name, parent index.
std::u16string BuildFolderListText(const std::vector<plx::devlink::FolderRecord>& folders);

// "DeviceType=" + deviceType + "\r\n".
std::u16string DeviceTypeLine(std::u16string_view deviceType);
// The six lines after the DeviceType line, each ending with "\r\n".
std::u16string DeviceInfoLines(const plx::devlink::DeviceInfoRecord& info);
// The 16 bytes as a lower-case 8-4-4-4-12 GUID text.
std::u16string DeviceIdText(const std::array<std::uint8_t, 16>& id);

}  // namespace plx::link
