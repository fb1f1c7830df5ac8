// smsctl: the phone driver from the command line, for users, scripts and
// tests.
//
//   smsctl [--wait S] [--timeout S] [--param NAME=VALUE]... [--json] COMMAND ...
//
// The command line is the tools' one parser (ToolCommandLine.h); --json
// output is written with Qt's JSON classes.
//
// count needs no phone and no driver: it prints what the send form's counter
// says of TEXT (CountCommand.h).
//
// The driver is created by ProgID through the class registry and started as
// the add-in starts it (Close, SetParam for each --param, "PortType",
// "PortValue", Open), then Connect; smsctl waits for the driver's Connected
// event, runs one command and closes the driver.
//
// smsctl makes the desktop link object itself and registers it as the
// running SMSAgent, so the driver takes that one: smsctl then sets the link's
// Timeout and hears the link's send results, which the driver does not pass
// on.
//
// Exit codes: 0 done, 1 a driver call failed (its message is printed) or the
// phone reported a failed send, 2 bad command line (also an unknown folder,
// an unusable recipient or a text to count that is not UTF-8), 3 the driver
// is not registered, 4 no phone connected within the wait.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ClassRegistry.h"
#include "ConnectionPoint.h"
#include "CountCommand.h"
#include "DateTime.h"
#include "RunningObjects.h"
#include "SMSListText.h"
#include "SafeFormat.h"
#include "ToolCommandLine.h"
#include "VESKMOBILELIB_TLB.h"
#include "VMobileInterface.h"
#include "WideText.h"
#include "eMobileContent.h"

using namespace plx;

namespace {

constexpr char16_t kDriverProgId[] = u"VWindowsMobile.WindowsMobile";
// How long the link's watcher may see an empty cradle before smsctl gives up
// (its first look comes at once; this leaves room for a dock just made).
constexpr std::chrono::milliseconds kUndockedGrace{2000};

const char kEpilog[] =
    "FOLDER is a number (0 Inbox, 1 Outbox, 2 Sent Items, 3 Deleted Items, 4 Drafts,\n"
    "5 and up others) or a folder's name as \"folders\" prints it, in any case\n"
    "(\"sent\", \"deleted\" also do). ENTRYID is as \"list\" or \"phonesim dump\" prints it.\n"
    "RECIPIENTS: numbers or \"Name <number>\", separated by \";\".\n"
    "\n"
    "Exit codes: 0 done, 1 a call failed, 2 bad command line (also an unknown\n"
    "folder or an unusable recipient), 3 driver not registered, 4 no phone\n"
    "connected within the wait.\n";

struct Exit {
    int code;
    std::string message;
};

std::string Utf8(std::u16string_view text) {
    return WideToUtf8(text);
}

// ---------------------------------------------------------------------------
// Command line

struct CommandLine {
    plxtool::ToolCommandLine parser{
        "smsctl", "[OPTIONS] COMMAND [ARGUMENTS]",
        "Drives the phone through the phone driver VWindowsMobile.WindowsMobile."};
    int waitSeconds = 15;
    std::optional<int> timeoutSeconds;
    std::vector<std::pair<std::u16string, std::u16string>> params;
    bool json = false;
    std::string command;
    std::vector<std::string> args;  // after the command

    bool Flag(const char* name) const { return parser.IsSet(name); }
    std::optional<std::string> Value(const char* name) const { return parser.Value(name); }
};

[[noreturn]] void Usage(const std::string& message) {
    throw plxtool::UsageError{message};
}

int Seconds(const std::string& option, const std::string& value, int min) {
    long long v = 0;
    if (!ParseInt(std::string_view(value), v) || v < min || v > 32767)
        Usage(option + " needs a whole number of seconds, not \"" + value + "\"");
    return static_cast<int>(v);
}

void DefineCommandLine(plxtool::ToolCommandLine& p) {
    p.AddGlobal({"wait", "How long to wait for the phone and each send result (default 15).", "S"});
    p.AddGlobal({"timeout", "The link's wait for each answer of the phone (default: none).", "S"});
    p.AddGlobal({"param", "A driver parameter (repeatable).", "NAME=VALUE"});
    p.AddGlobal({"json", "Prints one JSON document."});
    p.AddCommandOption({"unread", "list: only unread SMS."});
    p.AddCommandOption({"since", "list: SMS since that device-local time.", "T"});
    p.AddCommandOption({"report", "send: ask for a status report."});
    p.AddCommandOption({"save", "send: keep a copy in Sent Items."});
    p.AddCommandOption({"to", "write: the number.", "NUMBER"});
    p.AddCommandOption({"text", "write: the text.", "TEXT"});
    p.AddCommandOption({"time", "write: the device-local time (default now).", "T"});
    p.AddCommand({"folders", "", "the phone's folder list", {}, 0, 0});
    p.AddCommand({"list",
                  "FOLDER [--unread | --since \"YYYY-MM-DD hh:mm:ss\"]",
                  "the SMS of a folder",
                  {"unread", "since"},
                  1,
                  1});
    p.AddCommand({"send",
                  "RECIPIENTS TEXT [--report] [--save]",
                  "sends an SMS and reports each recipient's result",
                  {"report", "save"},
                  2,
                  2});
    p.AddCommand({"write",
                  "FOLDER --to NUMBER --text TEXT [--time \"YYYY-MM-DD hh:mm:ss\"]",
                  "stores an SMS in a folder",
                  {"to", "text", "time"},
                  1,
                  1});
    p.AddCommand({"delete", "FOLDER ENTRYID", "deletes one SMS", {}, 2, 2});
    p.AddCommand({"clear", "FOLDER", "deletes every SMS of the folder", {}, 1, 1});
    p.AddCommand({"info", "", "device information", {}, 0, 0});
    p.AddCommand({"id", "", "device identifier", {}, 0, 0});
    p.AddCommand({"count",
                  "[--json] [--] TEXT",
                  "SMS class, length and parts of TEXT as the send form counts them (\"-\": "
                  "standard input); needs no phone",
                  {},
                  1,
                  1});
    p.SetEpilog(kEpilog);
}

// false: help or version printed.
bool Parse(int argc, char** argv, CommandLine& c) {
    DefineCommandLine(c.parser);
    if (!c.parser.Parse(argc, argv)) return false;
    c.command = c.parser.Command().toStdString();
    c.args = c.parser.RawArguments();
    if (auto v = c.Value("wait")) c.waitSeconds = Seconds("--wait", *v, 0);
    if (auto v = c.Value("timeout")) c.timeoutSeconds = Seconds("--timeout", *v, -1);
    for (const std::string& p : c.parser.Values("param")) {
        const std::size_t eq = p.find('=');
        if (eq == 0 || eq == std::string::npos) Usage("--param needs NAME=VALUE");
        c.params.emplace_back(Utf8ToWide(p.substr(0, eq)), Utf8ToWide(p.substr(eq + 1)));
    }
    c.json = c.Flag("json");
    return true;
}

// A folder as given: a number, a standard folder's name, or (resolved once
// the phone is there) the name of one of its other folders.
struct FolderArgument {
    std::optional<std::int32_t> number;
    std::string name;
};

FolderArgument ParseFolder(const std::string& text) {
    static const std::pair<const char*, int> names[] = {
        {"inbox", 0},         {"outbox", 1},  {"sent items", 2}, {"sent", 2},
        {"deleted items", 3}, {"deleted", 3}, {"drafts", 4}};
    for (auto [name, number] : names)
        if (EqualsNoCase(std::string_view(text), std::string_view(name))) return {number, {}};
    long long v = 0;
    if (ParseInt(std::string_view(text), v)) {
        if (v < 0 || v > 32767) Usage("no folder number " + text);
        return {static_cast<std::int32_t>(v), {}};
    }
    if (text.empty()) Usage("FOLDER is a folder number or name");
    return {std::nullopt, text};
}

double OleTime(const std::string& option, const std::string& text) {
    SystemTime t;
    double d = 0;
    if (!ParseSystemTime(text, t) || !SystemTimeToOleDate(t, d))
        Usage(option + " needs \"YYYY-MM-DD hh:mm:ss\", not \"" + text + "\"");
    return d;
}

// ---------------------------------------------------------------------------
// Output

QString Q(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

void PrintJson(const QJsonDocument& document) {
    std::fputs(document.toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
}

// Date-time fields travel as OLE dates; people and scripts read them as text.
std::optional<std::string> DateText(const Variant& v, const std::u16string& name) {
    const bool dated = v.Type() == VT_DATE ||
                       (v.Type() == VT_R8 && (FindNoCase(name, u"date") != std::u16string::npos ||
                                              FindNoCase(name, u"time") != std::u16string::npos));
    SystemTime t;
    if (dated && OleDateToSystemTime(v.ToDouble(), t)) return FormatSystemTime(t, true);
    return std::nullopt;
}

QJsonValue JsonValue(const Variant& v, const std::u16string& name) {
    if (auto date = DateText(v, name)) return QString::fromStdString(*date);
    switch (v.Type()) {
        case VT_EMPTY:
        case VT_NULL:
            return QJsonValue::Null;
        case VT_BOOL:
            return v.ToBool();
        case VT_I2:
        case VT_I4:
            return static_cast<qint64>(v.ToInt32());
        case VT_R8:
            return v.ToDouble();
        default:
            return Q(v.ToText());
    }
}

std::string TextValue(const Variant& v, const std::u16string& name) {
    if (auto date = DateText(v, name)) return date->substr(0, 19);
    // Later lines of a text are indented, so that every line still starts a
    // field or belongs to the one above.
    std::string text = Utf8(v.ToText());
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 3))
        text.replace(at, 1, "\n  ");
    return text;
}

// A transport array: --json a list of objects keyed by the row-0 names, else
// one block of "Name: value" lines per record.
void PrintTransport(const Variant& data, bool json) {
    QJsonArray list;
    std::string out;
    if (data.IsArray()) {
        const VariantArray& a = data.Array();
        const std::int32_t c0 = a.LBound(2), c1 = a.UBound(2);
        for (std::int32_t r = a.LBound(1) + 1; r <= a.UBound(1); ++r) {
            QJsonObject record;
            if (r > a.LBound(1) + 1) out += "\n";
            for (std::int32_t col = c0; col <= c1; ++col) {
                const std::u16string name = a(a.LBound(1), col).ToText();
                if (json)
                    record.insert(Q(name), JsonValue(a(r, col), name));
                else
                    out += Utf8(name) + ": " + TextValue(a(r, col), name) + "\n";
            }
            list.append(record);
        }
    }
    if (json)
        PrintJson(QJsonDocument(list));
    else
        std::fputs(out.c_str(), stdout);
}

struct Folder {
    std::string entryId;
    std::int32_t index = 0;
    std::string name;
    std::int32_t parent = -1;
};

// The lines of a driver text, without their "\r\n" or "\n".
std::vector<std::string> Lines(const std::u16string& text) {
    std::vector<std::string> lines;
    const std::string all = Utf8(text);
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// The folder list text: four lines a folder (entry id, index, name, parent).
std::vector<Folder> ParseFolders(const std::u16string& text) {
    const std::vector<std::string> lines = Lines(text);
    std::vector<Folder> folders;
    for (std::size_t i = 0; i + 3 < lines.size(); i += 4) {
        long long index = 0, parent = -1;
        ParseInt(std::string_view(lines[i + 1]), index);
        ParseInt(std::string_view(lines[i + 3]), parent);
        folders.push_back({lines[i], static_cast<std::int32_t>(index), lines[i + 2],
                           static_cast<std::int32_t>(parent)});
    }
    return folders;
}

// "DeviceType" -> "device_type", "OSLanguage" -> "os_language": the JSON
// keys of the tools are lower case with underscores.
std::string SnakeCase(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool upper = c >= 'A' && c <= 'Z';
        if (upper && i > 0) {
            const bool lowerBefore = name[i - 1] >= 'a' && name[i - 1] <= 'z';
            const bool lowerAfter = i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z';
            const bool upperBefore = name[i - 1] >= 'A' && name[i - 1] <= 'Z';
            if (lowerBefore || (upperBefore && lowerAfter)) out += '_';
        }
        out += upper ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

QJsonObject DeviceInfoObject(const std::u16string& text) {
    QJsonObject info;
    for (const std::string& line : Lines(text)) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            info.insert(QString::fromStdString(SnakeCase(line.substr(0, eq))),
                        QString::fromStdString(line.substr(eq + 1)));
    }
    return info;
}

// ENTRYID as the link prints it (its length as 4 bytes little-endian, then
// the id, trailing zero bytes left out) or as phonesim prints it (the id's
// bytes): the link's form either way.
std::u16string EntryIdArgument(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.empty() || text.size() % 2 != 0)
        Usage("ENTRYID is a hex text as list or phonesim dump prints it, not \"" + text + "\"");
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            Usage("ENTRYID is a hex text as list or phonesim dump prints it, not \"" + text + "\"");
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    bool linkForm = bytes.size() >= 4;
    if (linkForm) {
        const std::uint32_t length =
            bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        linkForm = length > 0 && length <= 65536 && bytes.size() - 4 <= length;
    }
    if (linkForm) return Utf8ToWide(text);
    const auto length = static_cast<std::uint32_t>(bytes.size());
    std::vector<std::uint8_t> out = {
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    while (out.size() > 4 && out.back() == 0) out.pop_back();
    std::string hex;
    for (std::uint8_t b : out) hex += Format("%02X", static_cast<int>(b));
    return Utf8ToWide(hex);
}

// A recipient the phone can send to: a number (digits, "+", and the usual
// separators), bare or in "Name <number>".
bool UsableRecipient(std::u16string_view recipient) {
    std::u16string number = Trim(recipient);
    const std::size_t open = number.rfind(u'<');
    if (open != std::u16string::npos && !number.empty() && number.back() == u'>')
        number = Trim(std::u16string_view(number).substr(open + 1, number.size() - open - 2));
    bool digit = false;
    for (char16_t c : number) {
        if (c >= u'0' && c <= u'9')
            digit = true;
        else if (std::u16string_view(u"+ -()./#*").find(c) == std::u16string_view::npos)
            return false;
    }
    return digit;
}

// ---------------------------------------------------------------------------
// Events

class Waiter {
public:
    void Connected() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_connected = true;
        m_changed.notify_all();
    }
    void Sent(std::int32_t result) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_sent.push_back(result);
        m_changed.notify_all();
    }
    // poll: true once connected; giveUp: true when waiting longer is useless.
    bool WaitConnected(std::chrono::milliseconds limit, const std::function<bool()>& poll,
                       const std::function<bool()>& giveUp) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_connected) {
            if (std::chrono::steady_clock::now() >= end) return false;
            m_changed.wait_for(hold, std::chrono::milliseconds(200));
            hold.unlock();
            const bool up = poll();
            const bool hopeless = !up && giveUp();
            hold.lock();
            if (up) m_connected = true;
            if (hopeless && !m_connected) return false;
        }
        return true;
    }
    // The send results that arrived, waiting until there are count of them.
    std::vector<std::int32_t> WaitSent(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, limit, [&] { return m_sent.size() >= count; });
        return m_sent;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_connected = false;          // guarded by m_lock
    std::vector<std::int32_t> m_sent;  // guarded by m_lock
};

class DriverEvents final : public ComObject<IMobileEvents> {
public:
    explicit DriverEvents(Waiter& w) : m_waiter(w) {}
    void Connected() override { m_waiter.Connected(); }
    void Disconnected() override {}
    void Progress(const std::u16string&, std::int32_t) override {}
    void NewSMS() override {}

private:
    Waiter& m_waiter;
};

class LinkEvents final : public ComObject<_ISMSAgentEvents> {
public:
    explicit LinkEvents(Waiter& w) : m_waiter(w) {}
    HRESULT OnDeviceConnect() override { return S_OK; }
    HRESULT OnDeviceDisconnect() override { return S_OK; }
    HRESULT OnSMSSent(std::int32_t result) override {
        m_waiter.Sent(result);
        return S_OK;
    }
    HRESULT OnSocketConnect() override { return S_OK; }
    HRESULT OnSocketDisconnect() override { return S_OK; }
    HRESULT OnSMS() override { return S_OK; }

private:
    Waiter& m_waiter;
};

// The link object shared with the driver: registered as running for as long
// as this lives, with smsctl's own sink advised.
class SharedLink {
public:
    SharedLink(Waiter& waiter) {
        ComPtr<IUnknown> object;
        if (FAILED(CoCreateInstance(CLSID_SMSAgent, nullptr, IID_IUnknown, object.PutVoid()))) {
            ClearErrorInfo();
            return;  // the driver reports the missing link itself
        }
        object.As(m_agent);
        if (!m_agent || FAILED(RegisterActiveObject(object.Get(), CLSID_SMSAgent, m_cookie))) {
            m_agent = nullptr;
            return;
        }
        if (auto container = object.As<IConnectionPointContainer>()) {
            m_sink = MakeComObject<LinkEvents>(waiter);
            if (FAILED(container->FindConnectionPoint(DIID__ISMSAgentEvents,
                                                      m_point.ReleaseAndGetAddressOf())) ||
                FAILED(m_point->Advise(static_cast<_ISMSAgentEvents*>(m_sink.Get()), &m_advise)))
                m_point = nullptr;
        }
    }
    ~SharedLink() {
        if (m_point) m_point->Unadvise(m_advise);
        if (m_cookie) RevokeActiveObject(m_cookie);
    }
    ISMSAgent* Agent() const { return m_agent.Get(); }
    bool HearsSendResults() const { return static_cast<bool>(m_point); }

private:
    ComPtr<ISMSAgent> m_agent;
    ComPtr<IConnectionPoint> m_point;
    ComPtr<LinkEvents> m_sink;
    std::uint32_t m_cookie = 0;
    std::uint32_t m_advise = 0;
};

void Check(HRESULT hr) {
    if (FAILED(hr)) CheckHr(hr);
}

// ---------------------------------------------------------------------------
// Commands

// The folder's number: a name not among the standard ones is looked up in
// the phone's folder list, without regard to case.
std::int32_t ResolveFolder(IMobile& driver, const FolderArgument& folder) {
    if (folder.number) return *folder.number;
    std::u16string text;
    Check(driver.GetFolderList(&text));
    const std::vector<Folder> folders = ParseFolders(text);
    std::string known;
    for (const Folder& f : folders) {
        if (EqualsNoCase(Utf8ToWide(f.name), Utf8ToWide(folder.name))) return f.index;
        known += (known.empty() ? "" : ", ") + Format("%d ", f.index) + "\"" + f.name + "\"";
    }
    throw Exit{2, "the phone has no folder \"" + folder.name +
                      "\"; its folders: " + (known.empty() ? "(none)" : known)};
}

// The command, checked and parsed before the phone is reached, as a call
// to run once it is connected.
using Command = std::function<int(IMobile& driver, SharedLink& link, Waiter& waiter)>;

Command FolderCommand(const CommandLine& c) {
    return [&c](IMobile& driver, SharedLink&, Waiter&) {
        std::u16string text;
        Check(driver.GetFolderList(&text));
        if (!c.json) {
            std::fputs(Utf8(text).c_str(), stdout);
            return 0;
        }
        QJsonArray list;
        for (const Folder& f : ParseFolders(text)) {
            list.append(QJsonObject{{"index", f.index},
                                    {"name", QString::fromStdString(f.name)},
                                    {"parent", f.parent},
                                    {"entry_id", QString::fromStdString(f.entryId)}});
        }
        PrintJson(QJsonDocument(list));
        return 0;
    };
}

Command SendCommand(const CommandLine& c) {
    const std::u16string to = Utf8ToWide(c.args[0]);
    const std::u16string text = Utf8ToWide(c.args[1]);
    std::vector<std::u16string> recipients;
    for (const std::u16string& r : Split(to, u";")) {
        if (Trim(r).empty()) continue;
        if (!UsableRecipient(r)) Usage("cannot send to \"" + Utf8(Trim(r)) + "\": no phone number");
        recipients.push_back(Trim(r));
    }
    if (recipients.empty()) Usage("send needs at least one recipient");
    return [&c, recipients, text](IMobile& driver, SharedLink& link, Waiter& waiter) {
        if (!link.HearsSendResults())
            throw Exit{1, "the send cannot be followed: the link's results are not heard"};
        // The driver waits for each answer as long as the link does.
        if (!c.timeoutSeconds)
            Check(link.Agent()->put_Timeout(static_cast<std::int16_t>(c.waitSeconds)));
        // One send per recipient, so that each one's result is known.
        QJsonArray results;
        std::int32_t worst = 0;
        for (std::size_t i = 0; i < recipients.size(); ++i) {
            const HRESULT hr =
                driver.SendSMS(recipients[i], text, c.Flag("report") ? VARIANT_TRUE : VARIANT_FALSE,
                               c.Flag("save") ? VARIANT_TRUE : VARIANT_FALSE);
            // The driver returns once the phone answered, and fails a send
            // the radio refused: that result is reported below like any
            // other. Our sink is advised before the driver's, so the answer
            // is here by now when there was one.
            const std::vector<std::int32_t> sent = waiter.WaitSent(
                i + 1, FAILED(hr) ? std::chrono::seconds(0) : std::chrono::seconds(c.waitSeconds));
            if (sent.size() < i + 1 && FAILED(hr)) Check(hr);
            if (sent.size() < i + 1)
                throw Exit{1,
                           Format("no send result from the phone within %d s for ", c.waitSeconds) +
                               Utf8(recipients[i])};
            const std::int32_t result = sent[i];
            if (result < 0 && worst >= 0) worst = result;
            const std::string status =
                result >= 0 ? "sent"
                            : Format("failed (0x%08X): ", static_cast<unsigned>(result)) +
                                  Utf8(HResultText(result));
            if (c.json)
                results.append(QJsonObject{{"recipient", Q(recipients[i])},
                                           {"result", static_cast<qint64>(result)},
                                           {"status", QString::fromStdString(status)}});
            else
                std::printf("%s: %s\n", Utf8(recipients[i]).c_str(), status.c_str());
        }
        if (c.json)
            PrintJson(QJsonDocument(
                QJsonObject{{"result", static_cast<qint64>(worst)}, {"recipients", results}}));
        if (worst < 0) throw Exit{1, "the phone could not send to every recipient"};
        return 0;
    };
}

Command Prepare(const CommandLine& c) {
    const std::string& command = c.command;
    if (command == "folders") return FolderCommand(c);
    if (command == "info" || command == "id") {
        return [&c, command](IMobile& driver, SharedLink&, Waiter&) {
            std::u16string text;
            if (command == "info") {
                Check(driver.GetDeviceInfo(&text));
                if (c.json)
                    PrintJson(QJsonDocument(DeviceInfoObject(text)));
                else
                    std::fputs(Utf8(text).c_str(), stdout);
            } else {
                Check(driver.GetDeviceID(&text));
                if (c.json)
                    PrintJson(QJsonDocument(QJsonObject{{"id", Q(text)}}));
                else
                    std::printf("%s\n", Utf8(text).c_str());
            }
            return 0;
        };
    }
    if (command == "list") {
        const bool unread = c.Flag("unread");
        const auto sinceText = c.Value("since");
        if (unread && sinceText) Usage("list takes --unread or --since, not both");
        const FolderArgument folder = ParseFolder(c.args[0]);
        const std::optional<double> since =
            sinceText ? std::optional<double>(OleTime("--since", *sinceText)) : std::nullopt;
        return [&c, folder, unread, since](IMobile& driver, SharedLink&, Waiter&) {
            const std::int32_t number = ResolveFolder(driver, folder);
            Variant data;
            if (unread)
                Check(driver.ReadUnreadSMS(number, &data));
            else if (since)
                Check(driver.ReadSMSByTime(number, *since, &data));
            else
                Check(driver.ReadFolderSMS(number, &data));
            PrintTransport(data, c.json);
            return 0;
        };
    }
    if (command == "send") return SendCommand(c);
    if (command == "write" || command == "delete") {
        auto sms = std::make_shared<TSMSCollection>();
        TSMSItem* item = sms->AppendSMS();
        if (command == "write") {
            const auto to = c.Value("to"), text = c.Value("text"), time = c.Value("time");
            if (!to || !text) Usage("write needs --to NUMBER and --text TEXT");
            item->Flag = 3;
            item->Mobile = Utf8ToWide(*to);
            item->Content = Utf8ToWide(*text);
            if (time)
                item->DateTime = OleTime("--time", *time);
            else
                SystemTimeToOleDate(LocalNow(), item->DateTime);
        } else {
            item->Flag = 2;
            item->ID = EntryIdArgument(c.args[1]);
        }
        const FolderArgument folder = ParseFolder(c.args[0]);
        return [&c, sms, item, folder](IMobile& driver, SharedLink&, Waiter&) {
            item->FolderId = ResolveFolder(driver, folder);
            Check(driver.UpdateSMS(CollectionToTransport(*sms)));
            if (c.json) PrintJson(QJsonDocument(QJsonObject{{"result", 0}}));
            return 0;
        };
    }
    if (command == "clear") {
        const FolderArgument folder = ParseFolder(c.args[0]);
        return [&c, folder](IMobile& driver, SharedLink&, Waiter&) {
            Check(driver.DeleteFolderSMS(ResolveFolder(driver, folder)));
            if (c.json) PrintJson(QJsonDocument(QJsonObject{{"result", 0}}));
            return 0;
        };
    }
    Usage("unknown command " + command);
}

int Count(const CommandLine& c) {
    try {
        std::fputs(CountCommand(c.args[0], c.json).c_str(), stdout);
    } catch (const CountFailure& f) {
        throw Exit{f.code, f.message};
    }
    return 0;
}

int Run(const CommandLine& c) {
    if (c.command == "count") return Count(c);
    const Command command = Prepare(c);
    Waiter waiter;
    SharedLink link(waiter);

    ComPtr<IMobile> driver;
    try {
        driver = CreateMobileDriver(kDriverProgId);
    } catch (const ComError& e) {
        if (e.Hr() == CO_E_CLASSSTRING || e.Hr() == REGDB_E_CLASSNOTREG)
            throw Exit{3, "the phone driver " + Utf8(kDriverProgId) +
                              " is not registered (register it with: regsvr "
                              "build/bin/libVWindowsMobile.so)"};
        throw;
    }
    auto events = MakeComObject<DriverEvents>(waiter);
    Check(driver->SetEvents(events.Get()));

    // The add-in's start sequence.
    std::u16string portType = u"irDA", portValue = u"COM1";
    driver->Close();
    for (const auto& [name, value] : c.params) {
        if (EqualsNoCase(name, u"PortType"))
            portType = value;
        else if (EqualsNoCase(name, u"PortValue"))
            portValue = value;
        else
            Check(driver->SetParam(name, value));
    }
    Check(driver->SetParam(u"PortType", portType));
    Check(driver->SetParam(u"PortValue", portValue));
    try {
        driver->Open();
    } catch (const ComError& e) {
        // The link's error text stays its own; the reason comes beside it.
        std::u16string reason;
        ComPtr<ISMSAgentDiagnostics> diagnostics;
        if (link.Agent() && SUCCEEDED(ComPtr<ISMSAgent>(link.Agent()).As(diagnostics)))
            diagnostics->GetStartFailure(&reason);
        throw Exit{1, Utf8(e.Description()) + (reason.empty() ? "" : ": " + Utf8(reason))};
    }
    if (c.timeoutSeconds && link.Agent())
        Check(link.Agent()->put_Timeout(static_cast<std::int16_t>(*c.timeoutSeconds)));

    // The agent may be started later by the device watcher; a failing first
    // Connect only means the phone was not seen yet.
    std::string connectFailure;
    if (HRESULT hr = driver->Connect(); FAILED(hr)) {
        ErrorInfo info;
        connectFailure = GetErrorInfo(info) ? Utf8(info.description) : Utf8(HResultText(hr));
    }
    auto socketUp = [&] {
        std::int32_t up = 0;
        return link.Agent() && SUCCEEDED(link.Agent()->get_SocketConnected(&up)) && up != 0;
    };
    // While the link watches the cradle and has seen no phone in it for a
    // while, no connection can come: the link takes none while undocked.
    const auto started = std::chrono::steady_clock::now();
    bool undocked = false;
    auto noPhoneDocked = [&] {
        ComPtr<ISMSAgentDiagnostics> diagnostics;
        std::int32_t watched = 0, docked = 0;
        if (!link.Agent() || FAILED(ComPtr<ISMSAgent>(link.Agent()).As(diagnostics)) ||
            FAILED(diagnostics->GetDeviceWatched(&watched)) || watched == 0 ||
            FAILED(link.Agent()->get_SyncConnected(&docked)))
            return false;
        undocked = docked == 0 && std::chrono::steady_clock::now() - started > kUndockedGrace;
        return undocked;
    };
    if (!waiter.WaitConnected(std::chrono::seconds(c.waitSeconds), socketUp, noPhoneDocked)) {
        if (undocked) throw Exit{4, "no phone connected: no phone is docked (phonesim dock)"};
        std::string message = Format("no phone connected within %d s", c.waitSeconds);
        if (!connectFailure.empty()) message += " (" + connectFailure + ")";
        throw Exit{4, message + "; is the phone docked (phonesim dock)?"};
    }

    int code = 0;
    std::optional<Exit> failure;
    try {
        code = command(*driver, link, waiter);
    } catch (const Exit& e) {
        failure = e;
    } catch (const ComError& e) {
        failure = Exit{1, Utf8(e.Description())};
    }
    driver->SetEvents(nullptr);
    driver->Close();
    if (failure) throw *failure;
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationVersion(PLX_VERSION);
    CommandLine c;
    try {
        if (!Parse(argc, argv, c)) return 0;
        return Run(c);
    } catch (const plxtool::UsageError& e) {
        std::fprintf(stderr, "smsctl: %s\n%s", e.message.c_str(), c.parser.Hint().c_str());
        return 2;
    } catch (const Exit& e) {
        std::fprintf(stderr, "smsctl: %s\n", e.message.c_str());
        return e.code;
    } catch (const ComError& e) {
        std::fprintf(stderr, "smsctl: %s\n", Utf8(e.Description()).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "smsctl: %s\n", e.what());
        return 1;
    }
}
