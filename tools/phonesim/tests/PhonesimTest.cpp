// phonesim as a user runs it: a separate process on a temporary phone.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ChildProcess.h"
#include "DeviceProfile.h"
#include "Registry.h"
#include "SingleInstance.h"
#include "SmsRadio.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using plx::phone::DeviceFolder;

// Runs the built phonesim program as a child process on a phone folder in temporary storage, and
// checks its exit code, output, error text and the files it leaves behind. Each test starts the
// program through Run, which assembles the command line and a redirected environment; Json then
// parses the captured standard output. The phone's state lives on disk under root, so later runs
// in a test see what earlier ones did, and commands that need a phone must follow an init. Some
// tests also open the same folder through the phone and registry classes, to confirm what a
// command wrote or to prepare what the next one reads.
struct Result {
    int exitCode = -1;
    std::string out, err;
};

// GoogleTest builds a new fixture object for each test, so every test has its own temporary folder
// and starts without a phone.
class PhonesimTest : public ::testing::Test {
protected:
    // Only the path is set here. The folder itself is left for init to create, and the tests that
    // run a command before init depend on that.
    void SetUp() override { root = base + "/phone"; }

    // Runs phonesim with args; --root is added unless withRoot is false.
    Result Run(std::vector<std::string> args, bool withRoot = true,
               const std::string& deviceRootEnv = "") {
        // Both inserts go to the front, so the value is put in first and the option before it:
        // {"dock"} becomes --root, root, dock. The program path is inserted last and ends up ahead
        // of them all.
        if (withRoot) {
            args.insert(args.begin(), root);
            args.insert(args.begin(), "--root");
        }
        plx::test::Environment env = plx::test::CurrentEnvironment();
        // The home, data, configuration and registry locations all point into the temporary
        // folder, so a run neither reads nor changes the user's own files.
        env["HOME"] = base;
        env["XDG_DATA_HOME"] = base + "/data";
        env["XDG_CONFIG_HOME"] = base + "/config";
        env["PLX_REGISTRY"] = base + "/desktop.db";
        // A POSIX time zone rule: one hour ahead of UTC, with summer time from the last Sunday in
        // March to the last Sunday in October. Fixing it makes local times independent of the
        // machine running the tests.
        env["TZ"] = "CET-1CEST,M3.5.0,M10.5.0/3";
        // The environment starts as a copy of the test process's own, so a PLX_DEVICE_ROOT set
        // there has to be removed, not just left alone. An empty argument therefore means unset,
        // not set to an empty string.
        if (deviceRootEnv.empty())
            env.erase("PLX_DEVICE_ROOT");
        else
            env["PLX_DEVICE_ROOT"] = deviceRootEnv;
        args.insert(args.begin(), std::string(PLX_BIN_DIR) + "/phonesim");
        const plx::test::ProgramResult run = plx::test::RunProgram(std::move(args), env);
        return Result{run.code, run.out, run.err};
    }
    QJsonDocument Json(const Result& r) {
        QJsonParseError error;
        // Qt also reports an error for text after the document, so this proves that the output is
        // exactly one JSON document. The check is not fatal: on a failure the caller gets a null
        // document, whose lookups yield defaults such as false or an empty string.
        QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out;
        return doc;
    }
    void Init(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), "init");
        Result r = Run(extra);
        // A fatal assertion leaves only the function it is in. If init fails, the failure is
        // recorded but the calling test still carries on after Init.
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    plx::test::TempFolder m_tmp;
    // Members are initialised in the order they are declared, so m_tmp must stay above base, which
    // reads its path.
    std::string base = m_tmp.path(), root;
};

TEST_F(PhonesimTest, InitCreatesThePhoneAndRefusesToReplaceItWithoutForce) {
    Result r = Run({"init", "--platform", "Smartphone", "--os-major", "5", "--owner", "Ann Lee",
                    "--own-number", "+15550100", "--card", "Storage Card", "--card", "SD2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    DeviceFolder device(root);
    EXPECT_TRUE(fs::is_directory(root + "/fs/Windows"));
    EXPECT_TRUE(fs::is_directory(root + "/fs/Storage Card"));
    plx::phone::DeviceProfile p;
    ASSERT_TRUE(plx::phone::LoadDeviceProfile(device, p));
    EXPECT_EQ(p.platformType, u"Smartphone");
    EXPECT_EQ(p.version.majorVersion, 5u);
    EXPECT_EQ(p.ownNumber, u"+15550100");
    ASSERT_EQ(p.cards.size(), 2u);
    EXPECT_EQ(p.cards[0].name, u"Storage Card");
    EXPECT_EQ(p.cards[1].name, u"SD2");
    {
        // The enclosing block closes the registry before phonesim is run on the same phone again.
        plx::Registry reg(device.RegistryPath());
        EXPECT_EQ(reg.GetString(plx::Hive::HKLM, u"Software\\Vesk\\Tidewire", u"PartnerHost"),
                  u"localhost");
        EXPECT_EQ(reg.GetString(plx::Hive::HKCU, u"ControlPanel\\Owner", u"Name"), u"Ann Lee");
    }
    EXPECT_TRUE(fs::exists(root + "/store.db"));

    r = Run({"init", "--platform", "PocketPC"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    // Reloading from disk shows that the refused init left the old profile in place, not merely
    // that it returned an error.
    ASSERT_TRUE(plx::phone::LoadDeviceProfile(device, p));
    EXPECT_EQ(p.platformType, u"Smartphone");

    // A file that init does not create itself. Its disappearance below shows that --force replaces
    // the folder tree instead of writing over it.
    std::ofstream(root + "/fs/Windows/old.txt") << "old";
    r = Run({"init", "--platform", "PocketPC", "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(plx::phone::LoadDeviceProfile(device, p));
    EXPECT_EQ(p.platformType, u"PocketPC");
    // p still held two cards from the earlier load, so this also needs LoadDeviceProfile to
    // replace the list and not append to it.
    EXPECT_TRUE(p.cards.empty());
    EXPECT_FALSE(fs::exists(root + "/fs/Windows/old.txt"));
    plx::Registry reg(device.RegistryPath());
    // The second init was given no owner, so a name found here would have survived from the
    // replaced phone.
    EXPECT_FALSE(reg.GetString(plx::Hive::HKCU, u"ControlPanel\\Owner", u"Name"));
}

TEST_F(PhonesimTest, BadCommandLinesExitWithTwo) {
    // Exit code 2 is for command lines that are wrong in themselves; a valid command that cannot
    // be carried out gives 1, as the other tests check.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"init", "--platform", "Palm"},
        {"init", "--os-major", "four"},
        {"init", "--card", "a\\b"},
        {"init", "--card", ".."},
        {"init", "--colour", "red"},
        {"init", "--owner"},
        {"registry", "get", "HKCR", "Key", "Name"},
        {"registry", "set", "HKCU", "Key", "Name"},
        {"receive", "--text", "no sender"},
        {"receive", "--from", "1", "--text", "t", "--time", "yesterday"},
        {"dock", "--force"},  // an option of another command
    };
    for (const auto& args : cases) {
        Result r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args) << r.err;
        // A short hint, not the whole page.
        EXPECT_NE(r.err.find("usage: phonesim"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Commands:"), std::string::npos) << r.err;
    }
    // Several of the cases are init commands, so this shows that a rejected command line creates
    // no phone.
    EXPECT_FALSE(fs::exists(root + "/device.ini"));
}

TEST_F(PhonesimTest, HelpVersionAndOptionForms) {
    // Run without --root and with PLX_DEVICE_ROOT removed: help and version must work when no
    // phone is named.
    Result r = Run({"--help"}, false);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Commands:"), std::string::npos) << r.out;
    r = Run({"receive", "--help"}, false);
    EXPECT_EQ(r.exitCode, 0);
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(r.out.rfind("Usage: phonesim [OPTIONS] receive --from ADDRESS_TEXT", 0), 0u) << r.out;
    r = Run({"--version"}, false);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("phonesim ", 0), 0u) << r.out;
    // --opt=value is --opt value; an option's value may start with "-".
    ASSERT_EQ(Run({"init", "--platform=Smartphone", "--owner=Ann"}).exitCode, 0);
    EXPECT_EQ(Json(Run({"status", "--json"})).object()["platform"].toString(), "Smartphone");
    ASSERT_EQ(Run({"receive", "--from", "+111", "--text", "-dash first"}).exitCode, 0);
    ASSERT_EQ(Run({"receive", "--from=+111", "--text=-dash first"}).exitCode, 0);
    QJsonArray messages = Json(Run({"dump", "--json"})).object()["messages"].toArray();
    ASSERT_EQ(messages.size(), 2);
    for (const auto& m : messages) EXPECT_EQ(m.toObject()["subject"].toString(), "-dash first");

    // --json on every command: one JSON document.
    EXPECT_TRUE(Json(Run({"dock", "--json"})).object()["docked"].toBool());
    // The default of true makes a missing "docked" key fail the check; with the usual default of
    // false it would pass unnoticed.
    EXPECT_FALSE(Json(Run({"--json", "undock"})).object()["docked"].toBool(true));
    r = Run({"--json", "receive", "--from", "+1", "--text", "x"});
    EXPECT_FALSE(Json(r).object()["entry_id"].toString().isEmpty()) << r.out;
    r = Run({"--json", "registry", "get", "HKLM", "Software\\Vesk\\Tidewire", "PartnerHost"});
    EXPECT_EQ(Json(r).object()["value"].toString(), "localhost") << r.out;
}

TEST_F(PhonesimTest, DockUndockAndStatus) {
    // Asking for the status of a phone that does not exist is a success that reports exists as
    // false, while dock on it fails with 1.
    Result r = Run({"status", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Json(r).object()["exists"].toBool());
    EXPECT_EQ(Run({"dock"}).exitCode, 1);

    Init({"--own-number", "+4912345", "--card", "Storage Card"});
    r = Run({"status", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QJsonObject s = Json(r).object();
    EXPECT_TRUE(s["exists"].toBool());
    EXPECT_FALSE(s["docked"].toBool());
    EXPECT_FALSE(s["agent_running"].toBool());
    EXPECT_EQ(s["platform"].toString(), "PocketPC");
    EXPECT_EQ(s["own_number"].toString(), "+4912345");
    EXPECT_EQ(s["cards"].toArray().at(0).toString(), "Storage Card");

    ASSERT_EQ(Run({"dock"}).exitCode, 0);
    // The docked state is a file in the phone's folder, and status has to agree with it after both
    // dock and undock.
    EXPECT_TRUE(fs::exists(root + "/docked"));
    EXPECT_TRUE(Json(Run({"status", "--json"})).object()["docked"].toBool());
    ASSERT_EQ(Run({"undock"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(root + "/docked"));
    EXPECT_FALSE(Json(Run({"status", "--json"})).object()["docked"].toBool());

    // A running agent holds the single-instance lock; the phone is then not replaced.
    std::unique_ptr<plx::phone::SingleInstanceLock> agent;
    // The test process plays the agent. The lock is held through the agent pointer until the test
    // ends, so the phonesim runs below find it taken.
    ASSERT_EQ(plx::phone::TryAcquireSingleInstance(DeviceFolder(root), agent),
              plx::phone::AcquireResult::Acquired);
    EXPECT_TRUE(Json(Run({"status", "--json"})).object()["agent_running"].toBool());
    // Even --force does not get past a running agent.
    r = Run({"init", "--force"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("agent is running"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(root + "/device.ini"));
}

TEST_F(PhonesimTest, RootDefaultsToTheEnvironment) {
    Result r = Run({"init"}, false, root);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(root + "/device.ini"));
    // With the variable unset as well, the phone goes below XDG_DATA_HOME, which Run points at the
    // data folder under base.
    r = Run({"init"}, false, "");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(base + "/data/vesk-palmlink/phone/device.ini"));
}

TEST_F(PhonesimTest, RegistryGetAndSet) {
    EXPECT_EQ(Run({"registry", "get", "HKLM", "Software\\Vesk\\Tidewire", "PartnerHost"}).exitCode,
              1);  // no phone yet
    Init();
    Result r = Run({"registry", "get", "HKLM", "Software\\Vesk\\Tidewire", "PartnerHost"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "localhost\n");

    // The value begins with dashes but must be stored as the value, not read as an option.
    ASSERT_EQ(Run({"registry", "set", "HKCU", "ControlPanel\\Owner", "Owner", "--Bob--"}).exitCode,
              0);
    // Hive, key and name are all in lower case here, unlike in the set command: the lookup must
    // ignore case.
    r = Run({"registry", "get", "hkcu", "controlpanel\\owner", "owner"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "--Bob--\n");
    plx::Registry reg(DeviceFolder(root).RegistryPath());
    EXPECT_EQ(reg.GetString(plx::Hive::HKCU, u"ControlPanel\\Owner", u"Owner"), u"--Bob--");

    r = Run({"registry", "get", "HKCU", "ControlPanel\\Owner", "Name"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Name"), std::string::npos);
}

TEST_F(PhonesimTest, SentListsWhatTheRadioSentOldestFirst) {
    Init();
    Result r = Run({"sent", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Json(r).array().isEmpty());

    plx::phone::DeviceProfile p;
    DeviceFolder device(root);
    ASSERT_TRUE(plx::phone::LoadDeviceProfile(device, p));
    p.radio.failPatterns = {u"999"};
    p.radio.failStatus = E_ACCESSDENIED;
    // The radio is given only the device folder, not p, so the failure rule must be saved to disk
    // before the radio is used.
    ASSERT_TRUE(plx::phone::SaveDeviceProfile(device.ProfilePath(), p));
    plx::phone::SmsRadio radio(device);
    ASSERT_EQ(radio.Open(plx::phone::kTextSmsProvider, plx::phone::SMS_MODE_SEND), S_OK);
    // UTF-16 text, low byte first: the last pair, 0x1C 0x20, is U+201C, so six bytes make three
    // characters.
    const std::uint8_t text[] = {'H', 0, 'i', 0, 0x1C, 0x20};  // "Hi“"
    auto report =
        plx::phone::TextProviderData{plx::phone::PS_MESSAGE_OPTION_STATUSREPORT, 1, 0}.Encode();
    auto plain = plx::phone::TextProviderData{}.Encode();
    ASSERT_EQ(radio.Send(nullptr, {1, u"+4930"}, text, sizeof text, report.data(), 12, 0, 0), S_OK);
    // Only two bytes are passed, so the text is just "H". The address matches the fail pattern and
    // Send returns the configured status, yet the message must still be listed by sent.
    ASSERT_EQ(radio.Send(nullptr, {0, u"999"}, text, 2, plain.data(), 12, 0, 0), E_ACCESSDENIED);

    r = Run({"sent", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QJsonArray a = Json(r).array();
    ASSERT_EQ(a.size(), 2);
    QJsonObject first = a[0].toObject(), second = a[1].toObject();
    EXPECT_EQ(first["type"].toInt(), 1);
    EXPECT_EQ(first["address"].toString(), "+4930");
    EXPECT_EQ(first["text"].toString(), QString::fromUtf8("Hi\u201C"));
    EXPECT_TRUE(first["status_report"].toBool());
    EXPECT_EQ(first["status"].toInteger(), 0);
    EXPECT_EQ(second["type"].toInt(), 0);
    EXPECT_EQ(second["text"].toString(), "H");
    EXPECT_FALSE(second["status_report"].toBool());
    // The JSON number must equal the status widened to 64 bits, with whatever sign that conversion
    // gives it.
    EXPECT_EQ(second["status"].toInteger(), static_cast<qint64>(E_ACCESSDENIED));
}

TEST_F(PhonesimTest, LogPrintsThePhonesLogFile) {
    Init();
    Result r = Run({"log"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("PLX.log"), std::string::npos);
    const std::string lines =
        "[2024- 3-01 10:20:30 2.5.0.121] one\r\n[2024- 3-01 10:20:31 2.5.0.121] two\r\n";
    std::ofstream(root + "/fs/PLX.log", std::ios::binary) << lines;
    r = Run({"log"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The whole output is compared, so the CR LF line ends must come through unchanged and nothing
    // may be added.
    EXPECT_EQ(r.out, lines);
}

TEST_F(PhonesimTest, ReceivedSmsShowsInTheDump) {
    Init({"--store-name", "Texts"});
    Result r = Run({"receive", "--from", "\"Ann\" <+4930123>", "--text", "Hallo\nWelt", "--time",
                    "2024-03-01 10:20:30"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The first line of the output is the new message's entry id; the dump below must show the
    // same id.
    const std::string entryId = r.out.substr(0, r.out.find('\n'));
    ASSERT_FALSE(entryId.empty());
    ASSERT_EQ(Run({"receive", "--from", "+111", "--text", "now"}).exitCode, 0);

    r = Run({"dump", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QJsonObject d = Json(r).object();
    QStringList names;
    for (const auto& f : d["folders"].toArray()) names << f.toObject()["name"].toString();
    for (const char* standard : {"Inbox", "Outbox", "Sent Items", "Deleted Items", "Drafts"})
        EXPECT_TRUE(names.contains(standard)) << standard;
    QJsonArray messages = d["messages"].toArray();
    ASSERT_EQ(messages.size(), 2);
    QJsonObject m = messages[0].toObject();
    EXPECT_EQ(m["folder"].toString(), "Inbox");
    EXPECT_EQ(m["entry_id"].toString().toStdString(), entryId);
    EXPECT_EQ(m["class"].toString(), "IPM.SMSText");
    EXPECT_EQ(m["subject"].toString(), "Hallo\nWelt");
    EXPECT_EQ(m["sender"].toString(), "\"Ann\" <+4930123>");
    // The time comes back as the same wall clock time that was given, with milliseconds added.
    EXPECT_EQ(m["delivery_time"].toString(), "2024-03-01 10:20:30.000");
    EXPECT_EQ(m["modification_time"].toString(), "2024-03-01 10:20:30.000");
    EXPECT_EQ(m["flags"].toInt() & 1, 0);  // unread

    // The filter narrows both lists: one folder remains, and no messages, since the received ones
    // went to the Inbox.
    r = Run({"dump", "--folder", "Drafts", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    d = Json(r).object();
    ASSERT_EQ(d["folders"].toArray().size(), 1);
    EXPECT_TRUE(d["messages"].toArray().isEmpty());
    EXPECT_EQ(Run({"dump", "--folder", "Nowhere", "--json"}).exitCode, 1);
}

}  // namespace

namespace {

TEST_F(PhonesimTest, ImportPutsManySmsIntoTheirFoldersOrNothingOnABadRecord) {
    Init({});
    const std::string file = base + "/backup.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before import reads it.
    std::ofstream(file) << R"([
        {"from": "+111", "text": "first", "time": "2024-03-01 10:00:00"},
        {"folder": 2, "to": "+222;+333", "text": "sent one", "time": "2024-03-01 11:00:00",
         "read": true},
        {"folder": 0, "from": "Ann <+444>", "text": "second", "read": false}
    ])";
    Result r = Run({"import", "--json", file});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json(r).object()["imported"].toInt(), 3) << r.out;
    QJsonArray messages = Json(Run({"dump", "--json"})).object()["messages"].toArray();
    ASSERT_EQ(messages.size(), 3);
    // Keyed by subject so that the checks do not depend on the order of the dump. The texts must
    // stay distinct, or one message would overwrite another here.
    std::map<std::string, QJsonObject> bySubject;
    for (const auto& m : messages)
        bySubject[m.toObject()["subject"].toString().toStdString()] = m.toObject();
    // The first record names no folder and must default to the Inbox; it has no "read" either, so
    // its flags stay 0.
    EXPECT_EQ(bySubject["first"]["folder"].toString(), "Inbox");
    EXPECT_EQ(bySubject["first"]["delivery_time"].toString(), "2024-03-01 10:00:00.000");
    EXPECT_EQ(bySubject["first"]["flags"].toInt(), 0);
    EXPECT_EQ(bySubject["sent one"]["folder"].toString(), "Sent Items");
    EXPECT_EQ(bySubject["sent one"]["flags"].toInt(), 1);
    // The "to" text "+222;+333" is split at the semicolon into two recipients.
    EXPECT_EQ(bySubject["sent one"]["recipients"].toArray().size(), 2);
    EXPECT_EQ(bySubject["second"]["sender"].toString(), "Ann <+444>");

    // A bad record anywhere: nothing of the file is stored.
    std::ofstream(file) << R"([{"text": "fine"}, {"folder": 9, "text": "no such folder"}])";
    r = Run({"import", "--json", file});
    EXPECT_EQ(r.exitCode, 1);
    // Records are counted from 1, so the bad second entry is record 2. The valid one before it
    // must not be stored either, which is why the dump still has three messages.
    EXPECT_NE(r.err.find("record 2"), std::string::npos) << r.err;
    EXPECT_EQ(Json(Run({"dump", "--json"})).object()["messages"].toArray().size(), 3);
    EXPECT_EQ(Run({"import", file}).exitCode, 2);  // --json is the file's form
}

TEST_F(PhonesimTest, DockWritesTheDesktopsDeviceTypeRecord) {
    Init({"--platform", "Smartphone"});
    ASSERT_EQ(Run({"dock"}).exitCode, 0);
    ASSERT_EQ(Run({"undock"}).exitCode, 0);  // removes nothing else
    // The same path that Run passes in PLX_REGISTRY, so this reads what the child processes wrote.
    plx::Registry desktop(base + "/desktop.db");
    // Read after undock, so the record has to outlast the docking.
    EXPECT_EQ(desktop.GetString(plx::Hive::HKCU, u"Software\\Microsoft\\Windows CE Services",
                                u"DeviceType"),
              u"Smartphone");
    const auto oem = desktop.GetString(plx::Hive::HKCU, u"Software\\Microsoft\\Windows CE Services",
                                       u"DeviceOemInfo");
    ASSERT_TRUE(oem);
    EXPECT_EQ(oem->rfind(u"Vesk emulated phone, OS ", 0), 0u);
}

}  // namespace
