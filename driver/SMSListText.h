// The driver's side of the link's result texts: the SMS list text read into
// SMS items, the one-block record text written back to the phone, and the
// cut of a long recipient list into parts for sending.
//
// SMS list text, as the link writes it: per SMS the lines entry id, sender,
// recipients, delivery time, modification time, flags (decimal, bit 0 =
// read), text (LF written as TAB, CR as BS) and "~", each ended by LF.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eMobileContent.h"

namespace plx {

// Lines of a result text, cut at LF only: the link writes no other line
// break, so a CR or U+2028 inside a message stays in its line. A final LF
// adds no empty line; an empty text has no lines. The lines are views into
// text, valid while it lives.
std::vector<std::u16string_view> SplitListLines(std::u16string_view text);

// A date-time text read at fixed positions (from 1: year 1-4, month 6-7, day
// 9-10, hour 12-13, minute 15-16, second 18-19, millisecond 21-23); a part
// that is no number counts as 0. False when the parts form no valid moment.
bool DecodeTimeStamp(std::u16string_view text, double& oleDate);
// "%4d-%02d-%02d %02d:%02d:%02d.%03d" of an OLE date; the text of day 0 when
// the date has no calendar form.
std::u16string EncodeTimeStamp(double oleDate);

// TAB to LF, then BS to CR; and back (LF to TAB, then CR to BS).
std::u16string UnescapeListText(std::u16string_view text);
std::u16string EscapeListText(std::u16string_view text);

// Appends the records of an SMS list text read for phone folder `folder`,
// last record first. Whole blocks of eight lines only; surplus lines are
// ignored. Sets ID, Mobile (by folder: Inbox the sender; Outbox, Sent and
// Drafts the recipients; other folders the sender, or the recipients when the
// sender is empty), Content, DateTime (the delivery time; the modification
// time when that does not decode; else 0), FolderId and Flag. A flag line
// that is no whole number raises VariantConversionError (records appended
// before it stay).
void ParseSMSList(std::u16string_view text, std::int32_t folder, TSMSCollection& into);
// The same in parts: the whole records of lines (SplitListLines), and
// records [first, end) of them appended as ParseSMSList appends them.
std::size_t SMSRecordCount(const std::vector<std::u16string_view>& lines);
void ParseSMSRecords(const std::vector<std::u16string_view>& lines, std::size_t first,
                     std::size_t end, std::int32_t folder, TSMSCollection& into);

// One SMS list block for writing an SMS to the phone: empty entry id, Mobile
// as sender and recipients, DateTime as delivery time, empty modification
// time and flags, the escaped Content, "~".
std::u16string SMSRecordText(const TSMSItem& sms);

// Recipient lists longer than this many characters are sent in parts.
constexpr std::size_t kMaxRecipientText = 240;
constexpr int kRecipientsPerPart = 20;

// The parts in which a ";"-separated recipient list is sent: the list itself
// when it is at most kMaxRecipientText characters long; otherwise a part
// ends at (and includes) every kRecipientsPerPart-th ";" of the part, and a
// non-empty rest is the last part.
std::vector<std::u16string> SplitRecipients(std::u16string_view recipients);

}  // namespace plx
