// phonesim: the emulated phone and its cradle, from the command line.
//
//   phonesim [--root DIR] COMMAND [OPTIONS]
//
// The command line is the tools' one parser (ToolCommandLine.h); --json
// output is written with Qt's JSON classes.
//
// Exit codes: 0 done, 1 the command failed, 2 bad command line.

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DateTime.h"
#include "DeviceFolder.h"
#include "DeviceProfile.h"
#include "PhoneRegistry.h"
#include "Registry.h"
#include "SingleInstance.h"
#include "SmsRadio.h"
#include "ToolCommandLine.h"
#include "WideText.h"

#include "StoreAdmin.h"

namespace fs = std::filesystem;
using plx::phone::DeviceFolder;

namespace {

using UsageError = plxtool::UsageError;
// A command that was well formed but could not be carried out. main prints the message without the
// usage hint that follows a UsageError.
struct Failure {
    std::string message;
};

// Declares all that Parse accepts. The list in each command holds the first names of the command
// options it takes, and the two numbers at its end are the least and most positional arguments. A
// new command also needs its branch in Run; without one it passes Parse and ends in Run's last
// throw.
void DefineCommandLine(plxtool::ToolCommandLine& p) {
    p.AddGlobal({"root",
                 "The phone's folder (default $PLX_DEVICE_ROOT, else "
                 "$XDG_DATA_HOME/vesk-palmlink/phone).",
                 "DIR"});
    // A flag without a value, even for import: in "import --json FILE" the FILE is a positional
    // argument, which is why import declares exactly one.
    p.AddGlobal({"json", "Prints one JSON document (import: FILE is JSON)."});
    p.AddCommandOption({"platform", "init: PocketPC or Smartphone.", "NAME"});
    p.AddCommandOption({"os-major", "init: the OS major version (1 to 99, default 4).", "N"});
    p.AddCommandOption({"owner", "init: the owner's name.", "NAME"});
    p.AddCommandOption({"own-number", "init: the phone's own number.", "NUMBER"});
    p.AddCommandOption({"card", "init: a storage card (repeatable).", "NAME"});
    p.AddCommandOption({"store-name", "init: the message store's name (default SMS).", "NAME"});
    p.AddCommandOption({"force", "init: replaces an existing phone."});
    p.AddCommandOption({"from", "receive: the sender's address text.", "ADDRESS_TEXT"});
    p.AddCommandOption({"text", "receive: the text.", "TEXT"});
    p.AddCommandOption({"time", "receive: the device-local time (default now).", "T"});
    p.AddCommandOption({"folder", "dump: only this folder.", "NAME"});
    const QStringList init = {"platform", "os-major",   "owner", "own-number",
                              "card",     "store-name", "force"};
    p.AddCommand({"init",
                  "[--platform PocketPC|Smartphone] [--os-major N] [--owner NAME] [--own-number "
                  "NUMBER] [--card NAME]... [--store-name NAME] [--force]",
                  "creates a phone", init, 0, 0});
    p.AddCommand({"dock", "", "puts the phone into the cradle", {}, 0, 0});
    p.AddCommand({"undock", "", "takes the phone out of the cradle", {}, 0, 0});
    p.AddCommand({"status", "[--json]", "the phone and its cradle", {"json"}, 0, 0});
    // "get" has four words and "set" has five. Parse can only check the range, so RegistryCommand
    // checks the exact count for each verb.
    p.AddCommand({"registry",
                  "get HKCU|HKLM KEY NAME | set HKCU|HKLM KEY NAME VALUE",
                  "the phone's registry (string values); put -- before a value that starts "
                  "with \"-\"",
                  {},
                  4,
                  5});
    p.AddCommand({"receive",
                  "--from ADDRESS_TEXT --text TEXT [--time \"YYYY-MM-DD hh:mm:ss\"]",
                  "a received SMS arrives in the Inbox",
                  {"from", "text", "time"},
                  0,
                  0});
    p.AddCommand({"sent", "[--json]", "what the phone's radio sent, oldest first", {"json"}, 0, 0});
    p.AddCommand({"dump",
                  "[--folder NAME] [--json]",
                  "the phone's message store",
                  {"folder", "json"},
                  0,
                  0});
    p.AddCommand({"import",
                  "--json FILE",
                  "many SMS into the phone's folders: FILE is an array of {\"folder\", \"from\", "
                  "\"to\", \"text\", \"time\", \"read\"}",
                  {"json"},
                  1,
                  1});
    p.AddCommand({"log", "", "prints the phone's \\PLX.log", {}, 0, 0});
    p.SetEpilog("Exit codes: 0 done, 1 the command failed, 2 bad command line.\n");
}

// The options of the command being run, by their names with "--".
class Options {
public:
    // Keeps a reference, so the ToolCommandLine must outlive this object; the positional arguments
    // are copied as UTF-8.
    explicit Options(const plxtool::ToolCommandLine& line) : m_line(line) {
        for (const QString& a : line.Arguments()) m_positional.push_back(a.toStdString());
    }
    bool Flag(const std::string& name) const { return m_line.IsSet(Name(name)); }
    std::optional<std::string> Value(const std::string& name) const {
        return m_line.Value(Name(name));
    }
    std::vector<std::string> All(const std::string& name) const {
        return m_line.Values(Name(name));
    }
    const std::vector<std::string>& Positional() const { return m_positional; }
    // Each caller passes 0 and is declared with 0 arguments, so Parse has normally refused extras
    // already. This throws when a handler and its CommandSpec no longer agree.
    void ExpectPositional(std::size_t n, const char* what) const {
        if (m_positional.size() != n) throw UsageError{std::string("expected ") + what};
    }

private:
    // Lets handlers write the name as the user types it: "--json" becomes "json", the name the
    // parser knows, and a name without the dashes passes unchanged.
    static QString Name(const std::string& name) {
        return QString::fromStdString(name.rfind("--", 0) == 0 ? name.substr(2) : name);
    }
    const plxtool::ToolCommandLine& m_line;
    std::vector<std::string> m_positional;
};

// The length is passed along, so a zero character inside the text does not end it early.
QString Q(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Meant for arrays and objects only: any other value would be turned into an empty object and
// print as {}. The compact form is a single line, so each document ends with its own newline.
void PrintJson(const QJsonValue& value) {
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    std::cout << document.toJson(QJsonDocument::Compact).constData() << "\n";
}

// W and U are the border between the two text forms here: command line and output are UTF-8, while
// registry, store and profile texts are UTF-16.
std::u16string W(const std::string& s) {
    return plx::Utf8ToWide(s);
}
std::string U(const std::u16string& s) {
    return plx::WideToUtf8(s);
}

// An HRESULT is signed and failures are negative; the cast to 32 unsigned bits gives the usual
// form, so -2147467259 prints as 0x80004005. That is ten characters and the ending zero, which fit
// the buffer.
std::string Hex32(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
    return buf;
}

// Handlers call this after their own option checks, so a wrong command line exits with 2 even
// where there is no phone. Status does not call it, because a missing phone is one of its answers.
void RequirePhone(const DeviceFolder& device) {
    if (!device.Exists())
        throw Failure{"no phone in " + device.Root() + " (create one with: phonesim init)"};
}

// Takes the short and the long root names in upper or lower case. Any other root is a UsageError,
// so it exits with 2 and brings the hint.
plx::Hive ParseHive(const std::string& text) {
    if (plx::EqualsNoCase(text, "HKCU") || plx::EqualsNoCase(text, "HKEY_CURRENT_USER"))
        return plx::Hive::HKCU;
    if (plx::EqualsNoCase(text, "HKLM") || plx::EqualsNoCase(text, "HKEY_LOCAL_MACHINE"))
        return plx::Hive::HKLM;
    throw UsageError{"the registry root is HKCU or HKLM, not " + text};
}

// A card name becomes one folder directly under the phone's file system root. An empty name or "."
// would mean the root itself, ".." its parent, and a slash of either kind more than one level. "SD
// Card" passes, "a/b" does not.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\/") == std::string::npos && name.find('\0') == std::string::npos;
}

void RemovePhoneFiles(const DeviceFolder& device) {
    std::error_code ec;
    for (const std::string& db : {device.RegistryPath(), device.StorePath(), device.RadioPath()}) {
        // The empty suffix is the database itself, the others are the side files that SQLite keeps
        // next to it. They must go too, since a leftover journal could be applied to the new
        // database of the same name. Removing a file that is not there is no error.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db + suffix, ec);
    }
    fs::remove(device.ProfilePath(), ec);
    fs::remove(device.DockedMarkerPath(), ec);
    fs::remove_all(device.FileSystemRoot(), ec);
    if (ec) throw Failure{"cannot remove the old phone's files: " + ec.message()};
}

// Works in a fixed order: all options are checked first, then an old phone is removed, then
// folders, registry, message store and profile are made. A wrong option therefore costs nothing,
// not even with --force.
int Init(const DeviceFolder& device, const Options& o) {
    o.ExpectPositional(0, "no arguments after init");
    std::u16string platform = u"PocketPC";
    if (auto p = o.Value("--platform")) {
        // The comparison ignores case, but the stored name has one spelling: "pocketpc" is kept as
        // PocketPC.
        if (plx::EqualsNoCase(*p, "PocketPC"))
            platform = u"PocketPC";
        else if (plx::EqualsNoCase(*p, "Smartphone"))
            platform = u"Smartphone";
        else
            throw UsageError{"--platform is PocketPC or Smartphone, not " + *p};
    }
    long long major = 4;
    if (auto m = o.Value("--os-major")) {
        // "0", "100" and "four" are all refused. The range also makes the later cast to 32 bits
        // lossless.
        if (!plx::ParseInt(std::string_view(*m), major) || major < 1 || major > 99)
            throw UsageError{"--os-major needs a number from 1 to 99, not " + *m};
    }
    std::vector<std::string> cards = o.All("--card");
    for (const std::string& c : cards)
        if (!IsPlainName(c)) throw UsageError{"a card name is one folder name, not \"" + c + "\""};
    // The default applies only when the option is missing; an option given with an empty value
    // reaches the check below and is refused.
    const std::string storeName = o.Value("--store-name").value_or("SMS");
    if (storeName.empty()) throw UsageError{"--store-name needs a name"};

    if (device.Exists()) {
        if (!o.Flag("--force"))
            throw Failure{"a phone already exists in " + device.Root() +
                          " (add --force to replace it)"};
        // Must come before RemovePhoneFiles, even with --force: the agent would otherwise lose its
        // files while working on them.
        if (plx::phone::IsInstanceRunning(device))
            throw Failure{"the agent is running on the phone in " + device.Root() +
                          "; stop it before replacing the phone"};
        RemovePhoneFiles(device);
    }

    plx::phone::DeviceProfile profile =
        plx::phone::MakeDefaultProfile(platform, static_cast<std::uint32_t>(major));
    profile.ownNumber = W(o.Value("--own-number").value_or(""));
    for (const std::string& c : cards) profile.cards.push_back({W(c)});

    std::error_code ec;
    // Creates the missing parents as well, so the file system root comes into being here, before
    // the card folders are put into it.
    fs::create_directories(device.FileSystemRoot() + "/Windows/StartUp", ec);
    for (const std::string& c : cards)
        fs::create_directories(device.FileSystemRoot() + "/" + c, ec);
    if (ec) throw Failure{"cannot create " + device.FileSystemRoot() + ": " + ec.message()};

    {
        plx::Registry registry(device.RegistryPath());
        if (!registry.IsOpen()) throw Failure{"cannot create " + device.RegistryPath()};
        using namespace plx::phone;
        // The && chain stops at the first failed write and leaves one result to check. The owner
        // key is created even without --owner; only the name value inside it depends on that
        // option.
        bool ok = registry.SetString(plx::Hive::HKLM, kPartnerHostKey, kPartnerHostValue,
                                     kDefaultPartnerHost) &&
                  registry.CreateKey(plx::Hive::HKCU, kOwnerKey);
        if (auto owner = o.Value("--owner"))
            ok = ok && registry.SetString(plx::Hive::HKCU, kOwnerKey, kOwnerNameValue, W(*owner));
        if (!ok) throw Failure{"cannot write " + device.RegistryPath()};
    }

    // Comes after the block above, so the Registry object is already destroyed when the store is
    // made.
    HRESULT hr = plx::mapi::CreateStandardStore(device.Root(), W(storeName));
    if (FAILED(hr)) throw Failure{"cannot create the message store: " + Hex32(hr)};

    // The profile is written last: a phone exists once it is there.
    if (!plx::phone::SaveDeviceProfile(device.ProfilePath(), profile))
        throw Failure{"cannot write " + device.ProfilePath()};
    if (o.Flag("--json"))
        PrintJson(QJsonObject{{"root", Q(device.Root())}, {"platform", Q(platform)}});
    else
        std::cout << "created a " << U(platform) << " phone in " << device.Root() << "\n";
    return 0;
}

// The cradle software's record of the docked device on the desktop.
constexpr char16_t kCeServicesKey[] = u"Software\\Microsoft\\Windows CE Services";

// Serves both dock and undock; docked says which. Undocking only changes the marker and leaves the
// desktop's device record as it was.
int Dock(const DeviceFolder& device, const Options& o, bool docked) {
    o.ExpectPositional(0, "no arguments");
    RequirePhone(device);
    if (docked) {
        plx::phone::DeviceProfile profile;
        std::string error;
        // The desktop record is built from the profile, so a phone whose profile cannot be loaded
        // cannot be docked, though it can be undocked.
        if (!plx::phone::LoadDeviceProfile(device, profile, &error)) throw Failure{error};
        const std::string oem = "Vesk emulated phone, OS " +
                                std::to_string(profile.version.majorVersion) + "." +
                                std::to_string(profile.version.minorVersion) + "." +
                                std::to_string(profile.version.buildNumber);
        // This is the desktop's registry, not the phone's own, which is opened from
        // device.RegistryPath().
        auto& desktop = plx::Registry::Desktop();
        if (!desktop.SetString(plx::Hive::HKCU, kCeServicesKey, u"DeviceType",
                               profile.platformType) ||
            !desktop.SetString(plx::Hive::HKCU, kCeServicesKey, u"DeviceOemInfo", W(oem)))
            throw Failure{"cannot write the desktop's device record (HKCU\\" + U(kCeServicesKey) +
                          ")"};
    }
    // Comes after the desktop record, so whoever sees the phone docked finds the record already
    // written. If writing the record fails, the phone does not become docked.
    if (!device.SetDocked(docked)) throw Failure{"cannot change " + device.DockedMarkerPath()};
    if (o.Flag("--json"))
        PrintJson(QJsonObject{{"docked", docked}});
    else
        std::cout << (docked ? "docked\n" : "undocked\n");
    return 0;
}

// Reports a missing phone as a normal result with exit code 0, in both output forms. A phone that
// exists but has an unreadable profile is a Failure.
int Status(const DeviceFolder& device, const Options& o) {
    o.ExpectPositional(0, "no arguments");
    const bool exists = device.Exists();
    plx::phone::DeviceProfile profile;
    std::string error;
    if (exists && !plx::phone::LoadDeviceProfile(device, profile, &error)) throw Failure{error};
    // Both questions are asked only of a phone that exists; otherwise they are false and the
    // profile keeps its default values, which are not printed.
    const bool docked = exists && device.IsDocked();
    const bool running = exists && plx::phone::IsInstanceRunning(device);
    std::ostringstream version;
    version << profile.version.majorVersion << "." << profile.version.minorVersion << "."
            << profile.version.buildNumber;
    if (o.Flag("--json")) {
        // Without a phone the object has just "root" and "exists", so a reader must look at
        // "exists" before the other keys.
        QJsonObject j{{"root", Q(device.Root())}, {"exists", exists}};
        if (exists) {
            QJsonArray cards;
            for (const auto& c : profile.cards) cards.append(Q(c.name));
            j.insert("docked", docked);
            j.insert("agent_running", running);
            j.insert("platform", Q(profile.platformType));
            j.insert("os_version", Q(version.str()));
            j.insert("own_number", Q(profile.ownNumber));
            j.insert("cards", cards);
            j.insert("radio_available", profile.radio.available);
        }
        PrintJson(j);
        return 0;
    }
    std::cout << "phone: " << device.Root() << "\n";
    if (!exists) {
        std::cout << "no phone here (create one with: phonesim init)\n";
        return 0;
    }
    std::string cards;
    for (const auto& c : profile.cards) cards += (cards.empty() ? "" : ", ") + U(c.name);
    std::cout << "platform: " << U(profile.platformType) << " " << version.str() << "\n"
              << "own number: " << (profile.ownNumber.empty() ? "(none)" : U(profile.ownNumber))
              << "\n"
              << "cards: " << (cards.empty() ? "(none)" : cards) << "\n"
              << "radio: " << (profile.radio.available ? "available" : "unavailable") << "\n"
              << "docked: " << (docked ? "yes" : "no") << "\n"
              << "agent: " << (running ? "running" : "not running") << "\n";
    return 0;
}

// Every argument is positional: a value may look like an option.
int RegistryCommand(const DeviceFolder& device, const std::vector<std::string>& p, bool json) {
    // Tests for an empty list first, since p[0] is read right after.
    if (p.empty() || (p[0] != "get" && p[0] != "set"))
        throw UsageError{"registry get|set HKCU|HKLM KEY NAME [VALUE]"};
    const bool set = p[0] == "set";
    // Parse lets four or five words through for both verbs. Here "get" with a fifth word and "set"
    // without its value are refused; the exact count is what makes reading p[4] below valid.
    if (p.size() != (set ? 5u : 4u))
        throw UsageError{set ? "registry set HKCU|HKLM KEY NAME VALUE"
                             : "registry get HKCU|HKLM KEY NAME"};
    // Read before the phone is looked for, so a wrong root is reported as a usage error whether or
    // not a phone exists.
    const plx::Hive hive = ParseHive(p[1]);
    RequirePhone(device);
    plx::Registry registry(device.RegistryPath());
    if (!registry.IsOpen()) throw Failure{"cannot open " + device.RegistryPath()};
    const std::u16string key = W(p[2]), name = W(p[3]);
    if (set) {
        // The value is always stored as a string: "set HKCU KEY NAME 5" writes the text 5, not a
        // number.
        if (!registry.SetString(hive, key, name, W(p[4])))
            throw Failure{"cannot write " + device.RegistryPath()};
        // Without --json a successful set prints nothing.
        if (json) PrintJson(QJsonObject{{"value", Q(p[4])}});
        return 0;
    }
    // Tries the types in turn: a string first, then a DWORD. In JSON the first prints as a text
    // and the second as a number, so the type stays visible.
    if (auto text = registry.GetString(hive, key, name)) {
        if (json)
            PrintJson(QJsonObject{{"value", Q(*text)}});
        else
            std::cout << U(*text) << "\n";
        return 0;
    }
    if (auto dword = registry.GetDword(hive, key, name)) {
        if (json)
            PrintJson(QJsonObject{{"value", static_cast<qint64>(*dword)}});
        else
            std::cout << *dword << "\n";
        return 0;
    }
    // Reached when the value is neither a string nor a DWORD. Asking for it in any type only
    // decides which message fits: wrong type, or no such value.
    if (registry.GetValue(hive, key, name))
        throw Failure{p[1] + "\\" + p[2] + " \"" + p[3] + "\" is not a string value"};
    throw Failure{"no value \"" + p[3] + "\" in " + p[1] + "\\" + p[2]};
}

// Goes from file time to UTC to local time to text. A missing time or a failed conversion gives an
// empty text instead of an error, so one odd message does not stop a whole dump.
std::string LocalTimeText(const std::optional<std::int64_t>& fileTime) {
    plx::SystemTime utc, local;
    if (!fileTime || !plx::mapi::FileTimeToSystemTime(*fileTime, utc) ||
        !plx::UtcToLocal(utc, local))
        return {};
    return plx::FormatSystemTime(local, true);
}

int Receive(const DeviceFolder& device, const Options& o) {
    o.ExpectPositional(0, "no arguments besides the options");
    auto from = o.Value("--from");
    auto text = o.Value("--text");
    // Both must be given, but either may be empty: Value returns nullopt only when the option is
    // absent, so --text "" passes.
    if (!from || !text) throw UsageError{"receive needs --from ADDRESS_TEXT and --text TEXT"};
    // The current time stands unless --time is given. A failed parse throws, so a half-filled time
    // is never used.
    plx::SystemTime when = plx::LocalNow();
    if (auto t = o.Value("--time")) {
        if (!plx::ParseSystemTime(*t, when))
            throw UsageError{"--time is \"YYYY-MM-DD hh:mm:ss\", not \"" + *t + "\""};
    }
    RequirePhone(device);
    plx::mapi::EntryId id;
    HRESULT hr = plx::mapi::ReceiveSms(device.Root(), W(*from), W(*text), when, &id);
    if (FAILED(hr)) throw Failure{"the SMS could not be put into the Inbox: " + Hex32(hr)};
    // id is read only here, after the FAILED check, when the message has been stored. Its hex form
    // is what a script can look up among the entry_id values of dump.
    if (o.Flag("--json"))
        PrintJson(QJsonObject{{"entry_id", Q(plx::mapi::EntryIdToHex(id))}});
    else
        std::cout << plx::mapi::EntryIdToHex(id) << "\n";
    return 0;
}

// Keeps the order in which ReadSentMessages returns the messages, in both output forms.
int Sent(const DeviceFolder& device, const Options& o) {
    o.ExpectPositional(0, "no arguments");
    RequirePhone(device);
    std::vector<plx::phone::SentMessage> sent;
    std::string error;
    if (!plx::phone::ReadSentMessages(device, sent, &error)) throw Failure{error};
    if (o.Flag("--json")) {
        QJsonArray j;
        for (const auto& m : sent) {
            // Differs from the text lines: the message's local time is left out, the status is a
            // plain number instead of hex, and status_report is one bit of messageOptions turned
            // into true or false.
            j.append(QJsonObject{
                {"type", static_cast<qint64>(m.destination.addressType)},
                {"address", Q(m.destination.address)},
                {"text", Q(m.text)},
                {"status_report",
                 (m.providerData.messageOptions & plx::phone::PS_MESSAGE_OPTION_STATUSREPORT) != 0},
                {"status", static_cast<qint64>(m.status)}});
        }
        PrintJson(j);
        return 0;
    }
    for (const auto& m : sent) {
        std::cout << m.localTime << "  type " << m.destination.addressType << "  "
                  << U(m.destination.address) << "  " << Hex32(m.status) << "  " << U(m.text)
                  << "\n";
    }
    return 0;
}

// Reads the whole store once and filters afterwards, so --folder changes what is printed and not
// what is read.
int Dump(const DeviceFolder& device, const Options& o) {
    o.ExpectPositional(0, "no arguments besides the options");
    RequirePhone(device);
    plx::mapi::StoreDump dump;
    HRESULT hr = plx::mapi::DumpStore(device.Root(), dump);
    if (FAILED(hr)) throw Failure{"cannot read the message store: " + Hex32(hr)};
    auto folderName = o.Value("--folder");
    // Without --folder every name is wanted; with it the comparison ignores case, so "inbox" finds
    // "Inbox".
    auto wanted = [&](const std::u16string& name) {
        return !folderName || plx::EqualsNoCase(name, W(*folderName));
    };
    // Starts true when no folder was asked for, so an empty store is no error. It also means that
    // folderName holds a value wherever the message below uses it.
    bool found = !folderName;
    for (const auto& f : dump.folders) found = found || wanted(f.name);
    if (!found) throw Failure{"the message store has no folder \"" + *folderName + "\""};

    using plx::mapi::EntryIdToHex;
    if (o.Flag("--json")) {
        // Two flat lists: each message names its folder instead of being nested in it, and both
        // lists go through the same filter.
        QJsonArray folders, messages;
        for (const auto& f : dump.folders) {
            if (!wanted(f.name)) continue;
            folders.append(QJsonObject{{"name", Q(f.name)},
                                       {"entry_id", Q(EntryIdToHex(f.entryId))},
                                       {"parent_entry_id", Q(EntryIdToHex(f.parentEntryId))}});
        }
        for (const auto& m : dump.messages) {
            if (!wanted(m.folderName)) continue;
            QJsonArray recipients;
            for (const auto& r : m.recipients)
                recipients.append(QJsonObject{
                    {"name", Q(r.name)}, {"address", Q(r.address)}, {"addrtype", Q(r.addrType)}});
            messages.append(QJsonObject{{"folder", Q(m.folderName)},
                                        {"entry_id", Q(EntryIdToHex(m.entryId))},
                                        {"class", Q(m.messageClass)},
                                        {"subject", Q(m.subject)},
                                        {"body", Q(m.body)},
                                        {"sender", Q(m.sender)},
                                        {"recipients", recipients},
                                        {"delivery_time", Q(LocalTimeText(m.deliveryTime))},
                                        {"modification_time", Q(LocalTimeText(m.modificationTime))},
                                        {"flags", static_cast<qint64>(m.flags)}});
        }
        PrintJson(QJsonObject{{"folders", folders}, {"messages", messages}});
        return 0;
    }
    for (const auto& f : dump.folders) {
        if (!wanted(f.name)) continue;
        std::cout << "folder " << U(f.name) << " [" << EntryIdToHex(f.entryId) << "]\n";
        for (const auto& m : dump.messages) {
            // Matches by entry ID and not by name, so two folders with the same name each list
            // only their own messages. The messages are scanned again for each folder, which keeps
            // their order within it.
            if (m.folderEntryId != f.entryId) continue;
            std::cout << "  " << LocalTimeText(m.deliveryTime) << "  " << U(m.sender) << "  "
                      << U(m.subject) << "\n";
        }
    }
    return 0;
}

// One record of an import file, checked.
struct ImportRecord {
    // Index of a standard folder, cast to StandardFolder by Import. It stays 0 when the record has
    // no "folder" key.
    int folder = 0;
    plx::mapi::NewMessage message;
};

// Turns one array element into a message or throws a Failure that names the record. The index
// counts from 0 but the message from 1, so a fault in the first element reads "record 1".
ImportRecord ReadImportRecord(const QJsonValue& value, int at) {
    const std::string where = "record " + std::to_string(at + 1);
    if (!value.isObject()) throw Failure{where + " is not an object"};
    const QJsonObject o = value.toObject();
    // Unknown keys are refused, because a misspelt one such as "form" for "from" would otherwise
    // be dropped without a word.
    for (const QString& key : o.keys())
        if (!QStringList{"folder", "from", "to", "text", "time", "read"}.contains(key))
            throw Failure{where + ": unknown key \"" + key.toStdString() + "\""};
    ImportRecord r;
    const QJsonValue folder = o.value("folder");
    if (!folder.isUndefined()) {
        // JSON numbers are doubles, and toInt returns 0 for one that is not whole: 2.5 differs
        // from 0 and is refused. The bounds then refuse -1 and anything from kStandardFolderCount
        // up, which keeps Import's cast to the enum valid.
        if (!folder.isDouble() || folder.toDouble() != folder.toInt() || folder.toInt() < 0 ||
            folder.toInt() >= plx::mapi::kStandardFolderCount)
            throw Failure{where + ": \"folder\" is a standard folder's index, 0 to 4"};
        r.folder = folder.toInt();
    }
    // A missing key gives an empty text, while a key with another type is refused, null included.
    // A number must therefore be quoted: "from": 123 fails and "from": "123" passes.
    auto text = [&](const char* key) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined()) return std::u16string();
        if (!v.isString()) throw Failure{where + ": \"" + key + "\" is a text"};
        return v.toString().toStdU16String();
    };
    r.message.sender = text("from");
    // The text of the SMS is kept as the message's subject.
    r.message.subject = text("text");
    const std::u16string to = text("to");
    // Semicolons part the recipients, and empty pieces are skipped: "123; ;456" gives two, 123 and
    // 456. A record without "to" has none.
    for (const std::u16string& part : plx::Split(to, u";"))
        if (!plx::Trim(part).empty()) r.message.recipients.push_back({{}, plx::Trim(part)});
    plx::SystemTime when = plx::LocalNow();
    // A missing or empty time means now.
    if (const std::u16string t = text("time"); !t.empty()) {
        if (!plx::ParseSystemTime(U(t), when))
            throw Failure{where + ": \"time\" is \"YYYY-MM-DD hh:mm:ss\", not \"" + U(t) + "\""};
    }
    plx::SystemTime utc;
    std::int64_t ft = 0;
    // The record gives local time while the message holds a UTC file time, so both conversions
    // must succeed. The result serves as delivery and modification time alike.
    if (!plx::LocalToUtc(when, utc) || !plx::mapi::SystemTimeToFileTime(utc, ft))
        throw Failure{where + ": the time cannot be stored"};
    r.message.deliveryTime = ft;
    r.message.modificationTime = ft;
    const QJsonValue read = o.value("read");
    // A missing key means unread. A text such as "true" is refused here, since toBool below would
    // quietly take it for false.
    if (!read.isUndefined() && !read.isBool()) throw Failure{where + ": \"read\" is true or false"};
    r.message.flags = read.toBool(false) ? plx::mapi::MSGFLAG_READ : 0;
    return r;
}

int Import(const DeviceFolder& device, const Options& o) {
    if (!o.Flag("--json")) throw UsageError{"import takes --json FILE"};
    RequirePhone(device);
    // Parse has already insisted on exactly one positional argument for import, so at(0) finds it.
    const std::string path = o.Positional().at(0);
    QFile file(Q(path));
    if (!file.open(QIODevice::ReadOnly)) throw Failure{"cannot read " + path};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // The offset tells where in the file parsing stopped, which helps with a long import file.
    if (error.error != QJsonParseError::NoError)
        throw Failure{path + " is no JSON: " + error.errorString().toStdString() + " at offset " +
                      std::to_string(error.offset)};
    if (!document.isArray()) throw Failure{path + " holds no array of SMS"};
    // Every record is checked before anything is stored, and all go in one
    // transaction: a failure leaves the phone as it was.
    std::vector<std::pair<plx::mapi::StandardFolder, plx::mapi::NewMessage>> messages;
    const QJsonArray records = document.array();
    for (int i = 0; i < records.size(); ++i) {
        // A Failure thrown here leaves before DeliverMessages is called, so one bad record at the
        // end keeps all the earlier ones out too.
        ImportRecord r = ReadImportRecord(records[i], i);
        messages.emplace_back(static_cast<plx::mapi::StandardFolder>(r.folder),
                              std::move(r.message));
    }
    const HRESULT hr = plx::mapi::DeliverMessages(device.Root(), messages);
    if (FAILED(hr)) throw Failure{"the SMS could not be stored (" + Hex32(hr) + "); none were"};
    const std::size_t stored = messages.size();
    if (o.Flag("--json"))
        PrintJson(QJsonObject{{"imported", static_cast<qint64>(stored)}});
    else
        std::cout << "imported " << stored << " SMS\n";
    return 0;
}

int Log(const DeviceFolder& device, const Options& o) {
    o.ExpectPositional(0, "no arguments");
    RequirePhone(device);
    std::string path;
    // Turns the path as the phone knows it into one on this machine; path is filled only on
    // success.
    if (!device.MapPath(u"\\PLX.log", path)) throw Failure{"the phone has no file system"};
    // Opened as binary, so the bytes reach standard output without any newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"the phone has no \\PLX.log yet"};
    if (o.Flag("--json")) {
        std::ostringstream text;
        // JSON needs the log as one string, so it is read whole into memory here, while the plain
        // output below is copied straight from the file.
        text << in.rdbuf();
        PrintJson(QJsonObject{{"log", QString::fromUtf8(text.str())}});
        return 0;
    }
    std::cout << in.rdbuf();
    return 0;
}

// Picks the handler for the parsed command and returns its exit code; errors leave as exceptions
// and are turned into codes in main.
int Run(const plxtool::ToolCommandLine& line) {
    const auto root = line.Value("root");
    // An empty --root is refused rather than taken as the default, so a script with an unset
    // variable does not end up working on the user's own phone folder.
    if (root && root->empty()) throw UsageError{"--root needs a folder"};
    const DeviceFolder device(root ? *root : DeviceFolder::DefaultRoot());
    const std::string command = line.Command().toStdString();
    const Options o(line);
    if (command == "init") return Init(device, o);
    if (command == "dock") return Dock(device, o, true);
    if (command == "undock") return Dock(device, o, false);
    if (command == "status") return Status(device, o);
    if (command == "registry") return RegistryCommand(device, o.Positional(), o.Flag("--json"));
    if (command == "receive") return Receive(device, o);
    if (command == "sent") return Sent(device, o);
    if (command == "dump") return Dump(device, o);
    if (command == "import") return Import(device, o);
    if (command == "log") return Log(device, o);
    // Parse has already refused undeclared commands, so this is reached only by one that
    // DefineCommandLine declares and the list above lacks.
    throw UsageError{"unknown command " + command};
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before Parse, which prints this version for --version.
    QCoreApplication::setApplicationVersion(PLX_VERSION);
    plxtool::ToolCommandLine line("phonesim", "[--root DIR] COMMAND [OPTIONS]",
                                  "The emulated phone and its cradle.");
    DefineCommandLine(line);
    try {
        QStringList arguments;
        for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
        // Every word after "registry" is its argument: a value may look like an option.
        for (int i = 1; i < arguments.size(); ++i) {
            // The loop looks for the first word that is not an option, which is the command.
            // --root is skipped together with its value; "--root=DIR" is one word and is skipped
            // by the dash test below.
            if (arguments[i] == "--root") {
                ++i;
                continue;
            }
            if (arguments[i].startsWith("-")) continue;
            // "registry --help" must stay an option; with "--" in front it would be taken as an
            // argument.
            const bool help = i + 1 < arguments.size() &&
                              (arguments[i + 1] == "--help" || arguments[i + 1] == "-h");
            // "registry set HKCU KEY NAME -5" becomes "registry -- set HKCU KEY NAME -5", and -5
            // arrives as the value. It follows that --json and --root have to stand before
            // "registry". value() gives an empty text past the end, so a lone "registry" is
            // handled as well.
            if (arguments[i] == "registry" && !help && arguments.value(i + 1) != "--")
                arguments.insert(i + 1, "--");
            // Only the command word counts: in "dump --folder registry" the search ends at "dump"
            // and nothing is inserted.
            break;
        }
        // False means that the help or version text was printed, which counts as success.
        if (!line.Parse(arguments)) return 0;
        return Run(line);
    } catch (const UsageError& e) {
        // The hint shows the usage of the command if Parse recognised one, else the general usage.
        std::cerr << "phonesim: " << e.message << "\n" << line.Hint();
        return 2;
    } catch (const Failure& e) {
        std::cerr << "phonesim: " << e.message << "\n";
        return 1;
    } catch (const std::exception& e) {
        // UsageError and Failure do not derive from std::exception, so each needs its own handler
        // above; this one takes what the libraries throw.
        std::cerr << "phonesim: " << e.what() << "\n";
        return 1;
    }
}
