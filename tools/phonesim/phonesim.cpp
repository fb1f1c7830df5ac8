// phonesim: the emulated phone and its cradle, from the command line.
//
//   phonesim [--root DIR] COMMAND [OPTIONS]
//
// Exit codes: 0 done, 1 the command failed, 2 bad command line.

#include <unistd.h>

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
#include "Json.h"
#include "PhoneRegistry.h"
#include "Registry.h"
#include "SingleInstance.h"
#include "SmsRadio.h"
#include "WideText.h"

#include "StoreAdmin.h"

namespace fs = std::filesystem;
using plx::phone::DeviceFolder;

namespace {

const char kUsage[] =
    "usage: phonesim [--root DIR] COMMAND [OPTIONS]\n"
    "  init [--platform PocketPC|Smartphone] [--os-major N] [--owner NAME]\n"
    "       [--own-number NUMBER] [--card NAME]... [--store-name NAME] [--force]\n"
    "  dock | undock | status [--json]\n"
    "  registry get HKCU|HKLM KEY NAME\n"
    "  registry set HKCU|HKLM KEY NAME VALUE\n"
    "  receive --from ADDRESS_TEXT --text TEXT [--time \"YYYY-MM-DD hh:mm:ss\"]\n"
    "  sent [--json]\n"
    "  dump [--folder NAME] [--json]\n"
    "  log\n"
    "The phone is DIR, else $PLX_DEVICE_ROOT, else $XDG_DATA_HOME/vesk-palmlink/phone.\n";

struct UsageError {
    std::string message;
};
struct Failure {
    std::string message;
};

// Options of one command: flags, single values and repeated values.
class Options {
public:
    Options(std::vector<std::string> args, std::vector<std::string> flags,
            std::vector<std::string> values)
        : m_flags(std::move(flags)), m_valueNames(std::move(values)) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
                if (Contains(m_flags, a)) {
                    m_set.push_back(a);
                } else if (Contains(m_valueNames, a)) {
                    if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
                    m_values.emplace_back(a, args[++i]);
                } else {
                    throw UsageError{"unknown option " + a};
                }
            } else {
                m_positional.push_back(a);
            }
        }
    }
    bool Flag(const std::string& name) const { return Contains(m_set, name); }
    std::optional<std::string> Value(const std::string& name) const {
        std::optional<std::string> v;
        for (const auto& [n, value] : m_values)
            if (n == name) v = value;
        return v;
    }
    std::vector<std::string> All(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& [n, value] : m_values)
            if (n == name) out.push_back(value);
        return out;
    }
    const std::vector<std::string>& Positional() const { return m_positional; }
    void ExpectPositional(std::size_t n, const char* what) const {
        if (m_positional.size() != n) throw UsageError{std::string("expected ") + what};
    }

private:
    static bool Contains(const std::vector<std::string>& v, const std::string& s) {
        for (const std::string& x : v)
            if (x == s) return true;
        return false;
    }
    std::vector<std::string> m_flags, m_valueNames, m_set, m_positional;
    std::vector<std::pair<std::string, std::string>> m_values;
};

std::u16string W(const std::string& s) {
    return plx::Utf8ToWide(s);
}
std::string U(const std::u16string& s) {
    return plx::WideToUtf8(s);
}

std::string Hex32(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
    return buf;
}

void RequirePhone(const DeviceFolder& device) {
    if (!device.Exists())
        throw Failure{"no phone in " + device.Root() + " (create one with: phonesim init)"};
}

plx::Hive ParseHive(const std::string& text) {
    if (plx::EqualsNoCase(text, "HKCU") || plx::EqualsNoCase(text, "HKEY_CURRENT_USER"))
        return plx::Hive::HKCU;
    if (plx::EqualsNoCase(text, "HKLM") || plx::EqualsNoCase(text, "HKEY_LOCAL_MACHINE"))
        return plx::Hive::HKLM;
    throw UsageError{"the registry root is HKCU or HKLM, not " + text};
}

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\/") == std::string::npos && name.find('\0') == std::string::npos;
}

void RemovePhoneFiles(const DeviceFolder& device) {
    std::error_code ec;
    for (const std::string& db : {device.RegistryPath(), device.StorePath(), device.RadioPath()}) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db + suffix, ec);
    }
    fs::remove(device.ProfilePath(), ec);
    fs::remove(device.DockedMarkerPath(), ec);
    fs::remove_all(device.FileSystemRoot(), ec);
    if (ec) throw Failure{"cannot remove the old phone's files: " + ec.message()};
}

int Init(const DeviceFolder& device, const Options& o) {
    o.ExpectPositional(0, "no arguments after init");
    std::u16string platform = u"PocketPC";
    if (auto p = o.Value("--platform")) {
        if (plx::EqualsNoCase(*p, "PocketPC"))
            platform = u"PocketPC";
        else if (plx::EqualsNoCase(*p, "Smartphone"))
            platform = u"Smartphone";
        else
            throw UsageError{"--platform is PocketPC or Smartphone, not " + *p};
    }
    long long major = 4;
    if (auto m = o.Value("--os-major")) {
        if (!plx::ParseInt(std::string_view(*m), major) || major < 1 || major > 99)
            throw UsageError{"--os-major needs a number from 1 to 99, not " + *m};
    }
    std::vector<std::string> cards = o.All("--card");
    for (const std::string& c : cards)
        if (!IsPlainName(c)) throw UsageError{"a card name is one folder name, not \"" + c + "\""};
    const std::string storeName = o.Value("--store-name").value_or("SMS");
    if (storeName.empty()) throw UsageError{"--store-name needs a name"};

    if (device.Exists()) {
        if (!o.Flag("--force"))
            throw Failure{"a phone already exists in " + device.Root() +
                          " (add --force to replace it)"};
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
    fs::create_directories(device.FileSystemRoot() + "/Windows/StartUp", ec);
    for (const std::string& c : cards)
        fs::create_directories(device.FileSystemRoot() + "/" + c, ec);
    if (ec) throw Failure{"cannot create " + device.FileSystemRoot() + ": " + ec.message()};

    {
        plx::Registry registry(device.RegistryPath());
        if (!registry.IsOpen()) throw Failure{"cannot create " + device.RegistryPath()};
        using namespace plx::phone;
        bool ok = registry.SetString(plx::Hive::HKLM, kPartnerHostKey, kPartnerHostValue,
                                     kDefaultPartnerHost) &&
                  registry.CreateKey(plx::Hive::HKCU, kOwnerKey);
        if (auto owner = o.Value("--owner"))
            ok = ok && registry.SetString(plx::Hive::HKCU, kOwnerKey, kOwnerNameValue, W(*owner));
        if (!ok) throw Failure{"cannot write " + device.RegistryPath()};
    }

    HRESULT hr = plx::mapi::CreateStandardStore(device.Root(), W(storeName));
    if (FAILED(hr)) throw Failure{"cannot create the message store: " + Hex32(hr)};

    // The profile is written last: a phone exists once it is there.
    if (!plx::phone::SaveDeviceProfile(device.ProfilePath(), profile))
        throw Failure{"cannot write " + device.ProfilePath()};
    std::cout << "created a " << U(platform) << " phone in " << device.Root() << "\n";
    return 0;
}

int Dock(const DeviceFolder& device, const Options& o, bool docked) {
    o.ExpectPositional(0, "no arguments");
    RequirePhone(device);
    if (!device.SetDocked(docked)) throw Failure{"cannot change " + device.DockedMarkerPath()};
    std::cout << (docked ? "docked\n" : "undocked\n");
    return 0;
}

int Status(const DeviceFolder& device, const Options& o) {
    o.ExpectPositional(0, "no arguments");
    const bool exists = device.Exists();
    plx::phone::DeviceProfile profile;
    std::string error;
    if (exists && !plx::phone::LoadDeviceProfile(device, profile, &error)) throw Failure{error};
    const bool docked = exists && device.IsDocked();
    const bool running = exists && plx::phone::IsInstanceRunning(device);
    std::ostringstream version;
    version << profile.version.majorVersion << "." << profile.version.minorVersion << "."
            << profile.version.buildNumber;
    if (o.Flag("--json")) {
        phonesim::Json j;
        j.BeginObject().Key("root").String(device.Root()).Key("exists").Bool(exists);
        if (exists) {
            j.Key("docked").Bool(docked).Key("agent_running").Bool(running);
            j.Key("platform")
                .String(U(profile.platformType))
                .Key("os_version")
                .String(version.str());
            j.Key("own_number").String(U(profile.ownNumber));
            j.Key("cards").BeginArray();
            for (const auto& c : profile.cards) j.String(U(c.name));
            j.EndArray().Key("radio_available").Bool(profile.radio.available);
        }
        j.EndObject();
        std::cout << j.str() << "\n";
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
int RegistryCommand(const DeviceFolder& device, const std::vector<std::string>& p) {
    if (p.empty() || (p[0] != "get" && p[0] != "set"))
        throw UsageError{"registry get|set HKCU|HKLM KEY NAME [VALUE]"};
    const bool set = p[0] == "set";
    if (p.size() != (set ? 5u : 4u))
        throw UsageError{set ? "registry set HKCU|HKLM KEY NAME VALUE"
                             : "registry get HKCU|HKLM KEY NAME"};
    const plx::Hive hive = ParseHive(p[1]);
    RequirePhone(device);
    plx::Registry registry(device.RegistryPath());
    if (!registry.IsOpen()) throw Failure{"cannot open " + device.RegistryPath()};
    const std::u16string key = W(p[2]), name = W(p[3]);
    if (set) {
        if (!registry.SetString(hive, key, name, W(p[4])))
            throw Failure{"cannot write " + device.RegistryPath()};
        return 0;
    }
    if (auto text = registry.GetString(hive, key, name)) {
        std::cout << U(*text) << "\n";
        return 0;
    }
    if (auto dword = registry.GetDword(hive, key, name)) {
        std::cout << *dword << "\n";
        return 0;
    }
    if (registry.GetValue(hive, key, name))
        throw Failure{p[1] + "\\" + p[2] + " \"" + p[3] + "\" is not a string value"};
    throw Failure{"no value \"" + p[3] + "\" in " + p[1] + "\\" + p[2]};
}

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
    if (!from || !text) throw UsageError{"receive needs --from ADDRESS_TEXT and --text TEXT"};
    plx::SystemTime when = plx::LocalNow();
    if (auto t = o.Value("--time")) {
        if (!plx::ParseSystemTime(*t, when))
            throw UsageError{"--time is \"YYYY-MM-DD hh:mm:ss\", not \"" + *t + "\""};
    }
    RequirePhone(device);
    plx::mapi::EntryId id;
    HRESULT hr = plx::mapi::ReceiveSms(device.Root(), W(*from), W(*text), when, &id);
    if (FAILED(hr)) throw Failure{"the SMS could not be put into the Inbox: " + Hex32(hr)};
    std::cout << plx::mapi::EntryIdToHex(id) << "\n";
    return 0;
}

int Sent(const DeviceFolder& device, const Options& o) {
    o.ExpectPositional(0, "no arguments");
    RequirePhone(device);
    std::vector<plx::phone::SentMessage> sent;
    std::string error;
    if (!plx::phone::ReadSentMessages(device, sent, &error)) throw Failure{error};
    if (o.Flag("--json")) {
        phonesim::Json j;
        j.BeginArray();
        for (const auto& m : sent) {
            j.BeginObject()
                .Key("type")
                .Number(m.destination.addressType)
                .Key("address")
                .String(U(m.destination.address))
                .Key("text")
                .String(U(m.text))
                .Key("status_report")
                .Bool((m.providerData.messageOptions &
                       plx::phone::PS_MESSAGE_OPTION_STATUSREPORT) != 0)
                .Key("status")
                .Number(m.status)
                .EndObject();
        }
        j.EndArray();
        std::cout << j.str() << "\n";
        return 0;
    }
    for (const auto& m : sent) {
        std::cout << m.localTime << "  type " << m.destination.addressType << "  "
                  << U(m.destination.address) << "  " << Hex32(m.status) << "  " << U(m.text)
                  << "\n";
    }
    return 0;
}

int Dump(const DeviceFolder& device, const Options& o) {
    o.ExpectPositional(0, "no arguments besides the options");
    RequirePhone(device);
    plx::mapi::StoreDump dump;
    HRESULT hr = plx::mapi::DumpStore(device.Root(), dump);
    if (FAILED(hr)) throw Failure{"cannot read the message store: " + Hex32(hr)};
    auto folderName = o.Value("--folder");
    auto wanted = [&](const std::u16string& name) {
        return !folderName || plx::EqualsNoCase(name, W(*folderName));
    };
    bool found = !folderName;
    for (const auto& f : dump.folders) found = found || wanted(f.name);
    if (!found) throw Failure{"the message store has no folder \"" + *folderName + "\""};

    using plx::mapi::EntryIdToHex;
    if (o.Flag("--json")) {
        phonesim::Json j;
        j.BeginObject().Key("folders").BeginArray();
        for (const auto& f : dump.folders) {
            if (!wanted(f.name)) continue;
            j.BeginObject()
                .Key("name")
                .String(U(f.name))
                .Key("entry_id")
                .String(EntryIdToHex(f.entryId))
                .Key("parent_entry_id")
                .String(EntryIdToHex(f.parentEntryId))
                .EndObject();
        }
        j.EndArray().Key("messages").BeginArray();
        for (const auto& m : dump.messages) {
            if (!wanted(m.folderName)) continue;
            j.BeginObject()
                .Key("folder")
                .String(U(m.folderName))
                .Key("entry_id")
                .String(EntryIdToHex(m.entryId))
                .Key("class")
                .String(U(m.messageClass))
                .Key("subject")
                .String(U(m.subject))
                .Key("body")
                .String(U(m.body))
                .Key("sender")
                .String(U(m.sender))
                .Key("recipients")
                .BeginArray();
            for (const auto& r : m.recipients) {
                j.BeginObject()
                    .Key("name")
                    .String(U(r.name))
                    .Key("address")
                    .String(U(r.address))
                    .Key("addrtype")
                    .String(U(r.addrType))
                    .EndObject();
            }
            j.EndArray()
                .Key("delivery_time")
                .String(LocalTimeText(m.deliveryTime))
                .Key("modification_time")
                .String(LocalTimeText(m.modificationTime))
                .Key("flags")
                .Number(m.flags)
                .EndObject();
        }
        j.EndArray().EndObject();
        std::cout << j.str() << "\n";
        return 0;
    }
    for (const auto& f : dump.folders) {
        if (!wanted(f.name)) continue;
        std::cout << "folder " << U(f.name) << " [" << EntryIdToHex(f.entryId) << "]\n";
        for (const auto& m : dump.messages) {
            if (m.folderEntryId != f.entryId) continue;
            std::cout << "  " << LocalTimeText(m.deliveryTime) << "  " << U(m.sender) << "  "
                      << U(m.subject) << "\n";
        }
    }
    return 0;
}

int Log(const DeviceFolder& device, const Options& o) {
    o.ExpectPositional(0, "no arguments");
    RequirePhone(device);
    std::string path;
    if (!device.MapPath(u"\\PLX.log", path)) throw Failure{"the phone has no file system"};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"the phone has no \\PLX.log yet"};
    std::cout << in.rdbuf();
    return 0;
}

int Run(std::vector<std::string> args) {
    std::optional<std::string> root;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--root") {
            if (i + 1 >= args.size()) throw UsageError{"--root needs a folder"};
            root = args[++i];
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            rest.push_back(args[i]);
        }
    }
    if (rest.empty()) throw UsageError{"no command given"};
    if (root && root->empty()) throw UsageError{"--root needs a folder"};
    const DeviceFolder device(root ? *root : DeviceFolder::DefaultRoot());
    const std::string command = rest[0];
    std::vector<std::string> tail(rest.begin() + 1, rest.end());

    if (command == "init")
        return Init(device, Options(tail, {"--force"},
                                    {"--platform", "--os-major", "--owner", "--own-number",
                                     "--card", "--store-name"}));
    if (command == "dock") return Dock(device, Options(tail, {}, {}), true);
    if (command == "undock") return Dock(device, Options(tail, {}, {}), false);
    if (command == "status") return Status(device, Options(tail, {"--json"}, {}));
    if (command == "registry") return RegistryCommand(device, tail);
    if (command == "receive")
        return Receive(device, Options(tail, {}, {"--from", "--text", "--time"}));
    if (command == "sent") return Sent(device, Options(tail, {"--json"}, {}));
    if (command == "dump") return Dump(device, Options(tail, {"--json"}, {"--folder"}));
    if (command == "log") return Log(device, Options(tail, {}, {}));
    throw UsageError{"unknown command " + command};
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "phonesim: " << e.message << "\n" << kUsage;
        return 2;
    } catch (const Failure& e) {
        std::cerr << "phonesim: " << e.message << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "phonesim: " << e.what() << "\n";
        return 1;
    }
}
