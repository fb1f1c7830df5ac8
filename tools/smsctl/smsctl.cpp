// smsctl: the phone driver from the command line, for users, scripts and
// tests.
//
//   smsctl [--wait S] [--timeout S] [--param NAME=VALUE]... [--json] COMMAND
//   smsctl count [--json] [--] TEXT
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
// phone reported a failed send, 2 bad command line (or a text to count that
// is not UTF-8), 3 the driver is not registered, 4 no phone connected within
// the wait.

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
#include "VESKMOBILELIB_TLB.h"
#include "VMobileInterface.h"
#include "WideText.h"
#include "eMobileContent.h"

using namespace plx;

namespace {

constexpr char16_t kDriverProgId[] = u"VWindowsMobile.WindowsMobile";

const char kUsage[] =
    "usage: smsctl [--wait S] [--timeout S] [--param NAME=VALUE]... [--json] COMMAND\n"
    "  folders                                  the phone's folder list\n"
    "  list FOLDER [--unread | --since \"YYYY-MM-DD hh:mm:ss\"]\n"
    "  send RECIPIENTS TEXT [--report] [--save] recipients separated by \";\"\n"
    "  write FOLDER --to NUMBER --text TEXT [--time \"YYYY-MM-DD hh:mm:ss\"]\n"
    "  delete FOLDER ENTRYID\n"
    "  clear FOLDER                             deletes every SMS of the folder\n"
    "  info                                     device information\n"
    "  id                                       device identifier\n"
    "  count [--] TEXT                          SMS class, length and parts of TEXT as the\n"
    "                                           send form counts them (\"-\": standard input);\n"
    "                                           needs no phone\n"
    "FOLDER is a number (0 Inbox, 1 Outbox, 2 Sent, 3 Deleted, 4 Drafts, 5 and up\n"
    "others) or one of the names inbox, outbox, sent, deleted, drafts.\n"
    "--wait S: how long to wait for the phone and for a send result (default 15).\n"
    "--timeout S: the link's wait for each answer of the phone (default: no limit).\n"
    "--: every argument after it is not an option.\n"
    "Exit codes: 0 done, 1 a call failed, 2 bad command line or text, 3 driver\n"
    "not registered, 4 no phone connected within the wait.\n";

struct Exit {
    int code;
    std::string message;
};

[[noreturn]] void Usage(const std::string& message) {
    throw Exit{2, message + "\n" + kUsage};
}

std::string Utf8(std::u16string_view text) {
    return WideToUtf8(text);
}

// ---------------------------------------------------------------------------
// Command line

struct CommandLine {
    int waitSeconds = 15;
    std::optional<int> timeoutSeconds;
    std::vector<std::pair<std::u16string, std::u16string>> params;
    bool json = false;
    std::vector<std::string> positional;  // the command and its arguments
    bool unread = false;
    std::optional<std::string> since;
    bool report = false;
    bool save = false;
    std::optional<std::string> to;
    std::optional<std::string> text;
    std::optional<std::string> time;
};

int Seconds(const std::string& option, const std::string& value, int min) {
    long long v = 0;
    if (!ParseInt(std::string_view(value), v) || v < min || v > 32767)
        Usage(option + " needs a whole number of seconds, not \"" + value + "\"");
    return static_cast<int>(v);
}

CommandLine Parse(int argc, char** argv) {
    CommandLine c;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options) {
            c.positional.push_back(arg);
            continue;
        }
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--") {
            options = false;
        } else if (arg == "-h" || arg == "--help") {
            throw Exit{0, kUsage};
        } else if (arg == "--wait") {
            c.waitSeconds = Seconds(arg, value(), 0);
        } else if (arg == "--timeout") {
            c.timeoutSeconds = Seconds(arg, value(), -1);
        } else if (arg == "--param") {
            const std::string p = value();
            const std::size_t eq = p.find('=');
            if (eq == 0 || eq == std::string::npos) Usage("--param needs NAME=VALUE");
            c.params.emplace_back(Utf8ToWide(p.substr(0, eq)), Utf8ToWide(p.substr(eq + 1)));
        } else if (arg == "--json") {
            c.json = true;
        } else if (arg == "--unread") {
            c.unread = true;
        } else if (arg == "--since") {
            c.since = value();
        } else if (arg == "--report") {
            c.report = true;
        } else if (arg == "--save") {
            c.save = true;
        } else if (arg == "--to") {
            c.to = value();
        } else if (arg == "--text") {
            c.text = value();
        } else if (arg == "--time") {
            c.time = value();
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            Usage("unknown option " + arg);
        } else {
            c.positional.push_back(arg);
        }
    }
    if (c.positional.empty()) Usage("no command given");
    return c;
}

std::int32_t FolderNumber(const std::string& text) {
    static const std::pair<const char*, int> names[] = {
        {"inbox", 0}, {"outbox", 1}, {"sent", 2}, {"deleted", 3}, {"drafts", 4}};
    for (auto [name, number] : names)
        if (EqualsNoCase(std::string_view(text), std::string_view(name))) return number;
    long long v = 0;
    if (!ParseInt(std::string_view(text), v) || v < 0 || v > 32767)
        Usage("FOLDER is a folder number or name, not \"" + text + "\"");
    return static_cast<std::int32_t>(v);
}

double OleTime(const std::string& option, const std::string& text) {
    SystemTime t;
    double d = 0;
    if (!ParseSystemTime(text, t) || !SystemTimeToOleDate(t, d))
        Usage(option + " needs \"YYYY-MM-DD hh:mm:ss\", not \"" + text + "\"");
    return d;
}

void Expect(const CommandLine& c, std::size_t arguments, const char* form) {
    if (c.positional.size() != arguments + 1) Usage(std::string("usage: smsctl ") + form);
}

// ---------------------------------------------------------------------------
// Output

std::string JsonString(std::u16string_view text) {
    std::string out = "\"";
    for (unsigned char ch : Utf8(text)) {
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (ch < 0x20)
                    out += Format("\\u%04x", static_cast<int>(ch));
                else
                    out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

std::string JsonValue(const Variant& v) {
    switch (v.Type()) {
        case VT_EMPTY:
        case VT_NULL:
            return "null";
        case VT_BOOL:
            return v.ToBool() ? "true" : "false";
        case VT_I2:
        case VT_I4:
            return std::to_string(v.ToInt32());
        case VT_R8:
        case VT_DATE: {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.17g", v.ToDouble());
            return buffer;
        }
        default:
            return JsonString(v.ToText());
    }
}

// Date-time fields travel as plain doubles; people read them as dates.
std::string TextValue(const Variant& v) {
    if (v.Type() == VT_R8 || v.Type() == VT_DATE) {
        SystemTime t;
        if (OleDateToSystemTime(v.ToDouble(), t)) return FormatSystemTime(t);
    }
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
    if (!data.IsArray()) {
        if (json) std::fputs("[]\n", stdout);
        return;
    }
    const VariantArray& a = data.Array();
    const std::int32_t c0 = a.LBound(2), c1 = a.UBound(2);
    std::string out = json ? "[" : "";
    for (std::int32_t r = a.LBound(1) + 1; r <= a.UBound(1); ++r) {
        if (json) {
            out += r > a.LBound(1) + 1 ? ",{" : "{";
        } else if (r > a.LBound(1) + 1) {
            out += "\n";
        }
        for (std::int32_t col = c0; col <= c1; ++col) {
            const std::u16string name = a(a.LBound(1), col).ToText();
            if (json) {
                out += (col > c0 ? "," : "") + JsonString(name) + ":" + JsonValue(a(r, col));
            } else {
                out += Utf8(name) + ": " + TextValue(a(r, col)) + "\n";
            }
        }
        if (json) out += "}";
    }
    if (json) out += "]\n";
    std::fputs(out.c_str(), stdout);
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
    bool WaitConnected(std::chrono::milliseconds limit, const std::function<bool()>& poll) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_connected) {
            if (std::chrono::steady_clock::now() >= end) return false;
            m_changed.wait_for(hold, std::chrono::milliseconds(200));
            hold.unlock();
            const bool up = poll();
            hold.lock();
            if (up) m_connected = true;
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

// The command, checked and parsed before the phone is reached, as a call
// to run once it is connected.
using Command = std::function<int(IMobile& driver, SharedLink& link, Waiter& waiter)>;

Command Prepare(const CommandLine& c) {
    const std::string& command = c.positional[0];
    if (command == "folders" || command == "info" || command == "id") {
        Expect(c, 0, command.c_str());
        return [command](IMobile& driver, SharedLink&, Waiter&) {
            std::u16string text;
            if (command == "folders")
                Check(driver.GetFolderList(&text));
            else if (command == "info")
                Check(driver.GetDeviceInfo(&text));
            else
                Check(driver.GetDeviceID(&text));
            std::fputs(Utf8(text).c_str(), stdout);
            if (command == "id") std::fputs("\n", stdout);
            return 0;
        };
    }
    if (command == "list") {
        Expect(c, 1, "list FOLDER [--unread | --since \"YYYY-MM-DD hh:mm:ss\"]");
        if (c.unread && c.since) Usage("list takes --unread or --since, not both");
        const std::int32_t folder = FolderNumber(c.positional[1]);
        const std::optional<double> since =
            c.since ? std::optional<double>(OleTime("--since", *c.since)) : std::nullopt;
        return [=](IMobile& driver, SharedLink&, Waiter&) {
            Variant data;
            if (c.unread)
                Check(driver.ReadUnreadSMS(folder, &data));
            else if (since)
                Check(driver.ReadSMSByTime(folder, *since, &data));
            else
                Check(driver.ReadFolderSMS(folder, &data));
            PrintTransport(data, c.json);
            return 0;
        };
    }
    if (command == "send") {
        Expect(c, 2, "send RECIPIENTS TEXT [--report] [--save]");
        return [&c](IMobile& driver, SharedLink& link, Waiter& waiter) {
            const std::u16string to = Utf8ToWide(c.positional[1]);
            Check(driver.SendSMS(to, Utf8ToWide(c.positional[2]),
                                 c.report ? VARIANT_TRUE : VARIANT_FALSE,
                                 c.save ? VARIANT_TRUE : VARIANT_FALSE));
            if (!link.HearsSendResults())
                throw Exit{1, "the send was handed to the phone, but its result cannot be heard"};
            // The driver sends a long recipient list in parts; each has a result.
            const std::size_t parts = SplitRecipients(to).size();
            const std::vector<std::int32_t> results =
                waiter.WaitSent(parts, std::chrono::seconds(c.waitSeconds));
            if (results.size() < parts)
                throw Exit{1, Format("no send result from the phone within %d s", c.waitSeconds)};
            std::int32_t result = results.back();
            for (std::int32_t r : results)
                if (r < 0) {
                    result = r;
                    break;
                }
            if (c.json)
                std::printf("{\"result\": %d}\n", result);
            else
                std::printf("send result: %d\n", result);
            if (result < 0)
                throw Exit{1, Format("the phone reported that the send failed (0x%08X)",
                                     static_cast<unsigned>(result))};
            return 0;
        };
    }
    if (command == "write" || command == "delete") {
        auto sms = std::make_shared<TSMSCollection>();
        TSMSItem* item = sms->AppendSMS();
        if (command == "write") {
            Expect(c, 1, "write FOLDER --to NUMBER --text TEXT [--time \"YYYY-MM-DD hh:mm:ss\"]");
            if (!c.to || !c.text) Usage("write needs --to NUMBER and --text TEXT");
            item->Flag = 3;
            item->Mobile = Utf8ToWide(*c.to);
            item->Content = Utf8ToWide(*c.text);
            if (c.time)
                item->DateTime = OleTime("--time", *c.time);
            else
                SystemTimeToOleDate(LocalNow(), item->DateTime);
        } else {
            Expect(c, 2, "delete FOLDER ENTRYID");
            item->Flag = 2;
            item->ID = Utf8ToWide(c.positional[2]);
        }
        item->FolderId = FolderNumber(c.positional[1]);
        return [sms](IMobile& driver, SharedLink&, Waiter&) {
            Check(driver.UpdateSMS(CollectionToTransport(*sms)));
            return 0;
        };
    }
    if (command == "clear") {
        Expect(c, 1, "clear FOLDER");
        const std::int32_t folder = FolderNumber(c.positional[1]);
        return [folder](IMobile& driver, SharedLink&, Waiter&) {
            Check(driver.DeleteFolderSMS(folder));
            return 0;
        };
    }
    Usage("unknown command " + command);
}

int Count(const CommandLine& c) {
    Expect(c, 1, "count [--json] [--] TEXT");
    try {
        std::fputs(CountCommand(c.positional[1], c.json).c_str(), stdout);
    } catch (const CountFailure& f) {
        throw Exit{f.code, f.message};
    }
    return 0;
}

int Run(const CommandLine& c) {
    if (c.positional[0] == "count") return Count(c);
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
    driver->Open();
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
    if (!waiter.WaitConnected(std::chrono::seconds(c.waitSeconds), socketUp)) {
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
    try {
        return Run(Parse(argc, argv));
    } catch (const Exit& e) {
        if (e.code == 0) {
            std::fputs(e.message.c_str(), stdout);
        } else {
            std::fprintf(stderr, "smsctl: %s\n", e.message.c_str());
        }
        return e.code;
    } catch (const ComError& e) {
        std::fprintf(stderr, "smsctl: %s\n", Utf8(e.Description()).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "smsctl: %s\n", e.what());
        return 1;
    }
}
