#include "SMSListText.h"

#include "DateTime.h"
#include "SafeFormat.h"
#include "WideText.h"

namespace plx {

namespace {

constexpr std::size_t kLinesPerRecord = 8;

// The number at characters [from, from + count) counted from 1; 0 when it is
// missing or no number (a negative one is kept, so that it fails validation).
long long PartAt(std::u16string_view text, std::size_t from, std::size_t count) {
    if (from - 1 >= text.size()) return 0;
    long long value = 0;
    return ParseInt(text.substr(from - 1, count), value) ? value : 0;
}

bool FitsWord(long long v) {
    return v >= 0 && v <= 0xFFFF;
}

}  // namespace

std::vector<std::u16string_view> SplitListLines(std::u16string_view text) {
    std::vector<std::u16string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool DecodeTimeStamp(std::u16string_view text, double& oleDate) {
    const long long parts[] = {PartAt(text, 1, 4),  PartAt(text, 6, 2),  PartAt(text, 9, 2),
                               PartAt(text, 12, 2), PartAt(text, 15, 2), PartAt(text, 18, 2),
                               PartAt(text, 21, 3)};
    for (long long p : parts)
        if (!FitsWord(p)) return false;
    SystemTime t;
    t.wYear = static_cast<std::uint16_t>(parts[0]);
    t.wMonth = static_cast<std::uint16_t>(parts[1]);
    t.wDay = static_cast<std::uint16_t>(parts[2]);
    t.wHour = static_cast<std::uint16_t>(parts[3]);
    t.wMinute = static_cast<std::uint16_t>(parts[4]);
    t.wSecond = static_cast<std::uint16_t>(parts[5]);
    t.wMilliseconds = static_cast<std::uint16_t>(parts[6]);
    return SystemTimeToOleDate(t, oleDate);
}

std::u16string EncodeTimeStamp(double oleDate) {
    SystemTime t;
    if (!OleDateToSystemTime(oleDate, t)) OleDateToSystemTime(0, t);
    return FormatW(u"%4d-%02d-%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay, t.wHour,
                   t.wMinute, t.wSecond, t.wMilliseconds);
}

std::u16string UnescapeListText(std::u16string_view text) {
    std::u16string r(text);
    for (char16_t& c : r) {
        if (c == u'\t')
            c = u'\n';
        else if (c == u'\b')
            c = u'\r';
    }
    return r;
}

std::u16string EscapeListText(std::u16string_view text) {
    std::u16string r(text);
    for (char16_t& c : r) {
        if (c == u'\n')
            c = u'\t';
        else if (c == u'\r')
            c = u'\b';
    }
    return r;
}

void ParseSMSList(std::u16string_view text, std::int32_t folder, TSMSCollection& into) {
    const std::vector<std::u16string_view> lines = SplitListLines(text);
    ParseSMSRecords(lines, 0, SMSRecordCount(lines), folder, into);
}

std::size_t SMSRecordCount(const std::vector<std::u16string_view>& lines) {
    return lines.size() / kLinesPerRecord;
}

void ParseSMSRecords(const std::vector<std::u16string_view>& lines, std::size_t first,
                     std::size_t end, std::int32_t folder, TSMSCollection& into) {
    // Each field looked up once for all records (a receive brings hundreds);
    // one the item class lacks is left out, as setting it by name would.
    const TFieldTable& fields = into.ItemClass().Fields();
    const TFieldHandle idField{fields.Find(u"ID")}, mobileField{fields.Find(u"Mobile")},
        contentField{fields.Find(u"Content")}, timeField{fields.Find(u"DateTime")},
        folderField{fields.Find(u"FolderId")}, flagField{fields.Find(u"Flag")};
    const auto set = [&into](const TFieldHandle& field, const Variant& value) {
        if (field.Field) into.SetFieldValue(field, value);
    };
    for (std::size_t k = end; k-- > first;) {
        const std::u16string_view* block = &lines[k * kLinesPerRecord];
        const std::u16string_view sender = block[1];
        const std::u16string_view recipients = block[2];
        std::u16string_view mobile;
        switch (folder) {
            case 0:
                mobile = sender;
                break;
            case 1:
            case 2:
            case 4:
                mobile = recipients;
                break;
            default:
                mobile = sender.empty() ? recipients : sender;
        }
        // A delivery time that does not decode takes the modification time,
        // never a value left from another record.
        double when = 0;
        if (!DecodeTimeStamp(block[3], when) && !DecodeTimeStamp(block[4], when)) when = 0;
        long long flag = 0;
        if (!ParseInt(block[5], flag)) throw VariantConversionError(VT_BSTR, u"Integer");

        into.Append();
        set(idField, Variant(block[0]));
        // The link escapes the sender and recipient lines as it does the text.
        set(mobileField, Variant(UnescapeListText(mobile)));
        set(contentField, Variant(UnescapeListText(block[6])));
        set(timeField, Variant(when));
        set(folderField, Variant(folder));
        set(flagField, Variant(block[5]));  // range-checked as an integer field
    }
}

std::u16string SMSRecordText(const TSMSItem& sms) {
    // The link reads sender and recipient lines escaped as well; a line break
    // in them would otherwise cut the block.
    const std::u16string mobile = EscapeListText(sms.Mobile);
    std::u16string r;
    r += u"\n";
    r += mobile + u"\n";
    r += mobile + u"\n";
    r += EncodeTimeStamp(sms.DateTime) + u"\n";
    r += u"\n";
    r += u"\n";
    r += EscapeListText(sms.Content) + u"\n";
    r += u"~\n";
    return r;
}

std::vector<std::u16string> SplitRecipients(std::u16string_view recipients) {
    if (recipients.size() <= kMaxRecipientText) return {std::u16string(recipients)};
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    int separators = 0;
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        if (recipients[i] != u';' || ++separators < kRecipientsPerPart) continue;
        parts.emplace_back(recipients.substr(start, i + 1 - start));
        start = i + 1;
        separators = 0;
    }
    if (start < recipients.size()) parts.emplace_back(recipients.substr(start));
    return parts;
}

}  // namespace plx
