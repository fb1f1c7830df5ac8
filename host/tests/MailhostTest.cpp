// mailhost as scripts and outside tests use it: the sub-commands, the
// headless script with the test add-in, and the exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ToolProcess.h"

namespace {

using plxtest::ToolResult;

// Drops the line ending printed after an entry id, so that the id can serve as a later argument or
// inside an expected text. An empty string stays empty.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Each test has its own ToolWorld, and both the profile and the add-in's log lie in its directory.
// SetUp puts the log's path into the environment before the test body runs, so a host started
// there already finds it.
class MailhostTest : public ::testing::Test {
protected:
    // Puts --profile in front of the arguments, so a sub-command comes after it. The add-item call
    // in the first test places the option behind the sub-command instead, and both orders have to
    // work.
    ToolResult Host(std::vector<std::string> args) {
        args.insert(args.begin(), {"--profile", m_profile});
        return m_world.Run(PLX_MAILHOST, args);
    }
    // Reads the file anew at each call, which lets the waiting loops further down see the running
    // host's log grow.
    std::string Log() { return plx::test::ReadAll(m_world.Dir() + "/addin.log"); }
    // A failed ASSERT leaves only this helper: the test is marked as failed, but its body still
    // goes on.
    void RegisterAddIn() {
        ToolResult r = m_world.Run(PLX_REGSVR, {PLX_TEST_ADDIN});
        ASSERT_EQ(r.code, 0) << r.err;
    }

    plxtest::ToolWorld m_world;
    // Must stay declared after m_world, because members are initialised in declaration order and
    // this one calls m_world.Dir().
    std::string m_profile = m_world.Dir() + "/profile";
    void SetUp() override { m_world.SetEnv("PLX_TESTADDIN_LOG", m_world.Dir() + "/addin.log"); }
};

TEST_F(MailhostTest, AddedContactsListsAndItemsShowInTheDump) {
    ToolResult contact = Host({"add-contact", "--name", "Bob Stone", "--mobile", "+15550111"});
    ASSERT_EQ(contact.code, 0) << contact.err;
    // The command's output is the new contact's entry id. The same text is passed to --member and
    // expected as entry_id in the dump.
    const std::string bob = Trimmed(contact.out);
    EXPECT_EQ(bob.size(), 50u);
    ToolResult ann = Host({"add-contact", "--name", "Ann", "--mobile", "+15550113"});
    ASSERT_EQ(ann.code, 0) << ann.err;
    // One --member takes two ids in a row here, while the next list repeats the option and names
    // the same contact twice. Both forms have to be accepted.
    ToolResult list = Host({"add-list", "--name", "Team", "--member", bob, Trimmed(ann.out)});
    ASSERT_EQ(list.code, 0) << list.err;
    ToolResult pair = Host({"add-list", "--name", "Pair", "--member", bob, "--member", bob});
    ASSERT_EQ(pair.code, 0) << pair.err;
    // The subject holds quotation marks, so that the dump has to escape them in its JSON.
    ToolResult folder = m_world.Run(
        PLX_MAILHOST, {"add-item", "--profile", m_profile, "--folder", "Mailbox/Inbox",
                       "--message-class", "IPM.Note.SMS", "--to", "+15550112", "--subject",
                       "Hi \"you\"", "--body", "Hi", "--bcc", "NEW", "--unread"});
    ASSERT_EQ(folder.code, 0) << folder.err;

    ToolResult dump = Host({"dump", "--json"});
    ASSERT_EQ(dump.code, 0) << dump.err;
    // Looks for each piece anywhere in the dump, so the order of fields and objects is free, but a
    // blank after a colon would fail. The std::string wrappers give the braced list a single
    // element type, without which the loop does not compile.
    for (const std::string& expect :
         {std::string("\"name\":\"Mailbox\""), std::string("\"path\":\"Mailbox/Inbox\""),
          "\"entry_id\":\"" + bob + "\"", std::string("\"full_name\":\"Bob Stone\""),
          std::string("\"mobile\":\"+15550111\""), std::string("\"dl_name\":\"Team\""),
          std::string("\"message_class\":\"IPM.Note.SMS\""),
          std::string("\"subject\":\"Hi \\\"you\\\"\""), std::string("\"to\":\"+15550112\""),
          std::string("\"bcc\":\"NEW\""), std::string("\"unread\":true"),
          std::string("\"0x3A1C001F\":\"+15550111\""), std::string("\"0x0E070003\":0"),
          "\"id\":\"0000000001" + bob + "\"", std::string("\"address\":\"+15550113\""),
          std::string("\"name\":\"Ann\""), std::string("\"dl_name\":\"Pair\"")})
        EXPECT_NE(dump.out.find(expect), std::string::npos) << expect << "\n" << dump.out;

    // The folder is asked for in lower case although its path is Mailbox/Inbox, so the lookup must
    // ignore case. Bob Stone must be absent, because a dump of one folder leaves out the contacts.
    ToolResult inbox = Host({"dump", "--folder", "mailbox/inbox", "--json"});
    ASSERT_EQ(inbox.code, 0) << inbox.err;
    EXPECT_NE(inbox.out.find("\"subject\":\"Hi"), std::string::npos);
    EXPECT_EQ(inbox.out.find("Bob Stone"), std::string::npos);
}

TEST_F(MailhostTest, BadCommandLinesAndMissingThingsExitWithTheirCodes) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
    };
    // Code 1 goes with a well-formed command that names something the profile does not have, code
    // 2 with a command line that is wrong in itself.
    const std::vector<Case> cases = {
        {"no such folder", {"add-item", "--folder", "Mailbox/Nowhere"}, 1},
        {"no such store", {"dump", "--folder", "SMS/Inbox", "--json"}, 1},
        {"member that is no item", {"add-list", "--name", "L", "--member", "00FF"}, 1},
        {"missing --name", {"add-contact", "--mobile", "1"}, 2},
        {"unknown option", {"add-item", "--folder", "Mailbox/Inbox", "--colour", "red"}, 2},
        {"dump without --json", {"dump"}, 2},
        {"bad answer", {"--headless", "--answer", "Maybe"}, 2},
        {"bad timeout", {"--headless", "--timeout", "soon"}, 2},
        {"unknown argument", {"--frobnicate"}, 2},
    };
    for (const Case& c : cases) {
        ToolResult r = Host(c.args);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
        EXPECT_FALSE(r.err.empty()) << c.name;
    }
    // Nothing half-made was left by the failed list.
    ToolResult dump = Host({"dump", "--json"});
    // A list shows up in the dump through its dl_name, and the only add-list with a name was the
    // one refused for its member, so the key may not occur at all.
    EXPECT_EQ(dump.out.find("\"dl_name\""), std::string::npos);
}

TEST_F(MailhostTest, AMailboxThatIsNoStoreFailsAndStaysAsItWas) {
    std::filesystem::create_directories(m_profile);
    const std::string mailbox = m_profile + "/mailbox.pst";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the host opens it.
    std::ofstream(mailbox) << "not a store";
    ToolResult r = Host({"dump", "--json"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is not a mail store"), std::string::npos) << r.err;
    // A full headless run has to refuse the file just as the dump does, and the last check shows
    // that neither run wrote to it.
    ToolResult run = Host({"--headless", "--exit-when-idle"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(plx::test::ReadAll(mailbox), "not a store");
}

TEST_F(MailhostTest, HeadlessScriptRunsCommandsAnswersBoxesAndFinishesOnce) {
    RegisterAddIn();
    // There is one --answer for two Ask commands: the first box takes the Yes, the second finds no
    // answer left and gets No.
    ToolResult r = Host({"--headless", "--command", "Slow", "--command", "TestButton", "--command",
                         "Ask", "--answer", "Yes", "--command", "Ask", "--exit-when-idle"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Log(),
              "start 12.0 no explorer\ncommand Slow\ncommand TestButton\ncommand Ask\n"
              "answer Yes\ncommand Ask\nanswer No\nfinish\n");
    EXPECT_NE(r.err.find("Go on? [Yes/No] -> Yes"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Go on? [Yes/No] -> No"), std::string::npos) << r.err;
}

TEST_F(MailhostTest, CommandsFromStandardInputRunInTurnAndEachReportsDone) {
    RegisterAddIn();
    const std::string latency = m_world.Dir() + "/latency.txt";
    // Names the file into which the host writes its figures for each command; they are read back
    // below.
    m_world.SetEnv("PLX_MAILHOST_LATENCY", latency);
    // The command line's command first, then the input's lines in order, each
    // once the one before is idle; a last line without its newline counts.
    ToolResult r =
        m_world.RunWithInput(PLX_MAILHOST,
                             {"--profile", m_profile, "--headless", "--commands-from-stdin",
                              "--exit-when-idle", "--command", "First", "--answer", "Yes"},
                             "Slow\r\n\nAsk\nTestButton");
    ASSERT_EQ(r.code, 0) << r.err;
    // The CR after Slow is not part of the command's name, and the empty line neither runs nor
    // reports anything.
    EXPECT_EQ(r.out, "done First\ndone Slow\ndone Ask\ndone TestButton\n");
    EXPECT_EQ(Log(),
              "start 12.0 no explorer\ncommand First\ncommand Slow\ncommand Ask\nanswer Yes\n"
              "command TestButton\nfinish\n");
    // The loop's figures for each command: Slow kept its add-in busy 300 ms.
    const std::string figures = plx::test::ReadAll(latency);
    std::vector<std::string> tags;
    unsigned long long slowTicks = 0;
    std::istringstream lines(figures);
    for (std::string line; std::getline(lines, line);) {
        char tag[32];
        unsigned long long ticks = 0;
        // The width of 31 leaves room for the terminating zero in tag. Lines of another form are
        // passed over.
        if (std::sscanf(line.c_str(), "command %31s ticks %llu", tag, &ticks) != 2) continue;
        tags.push_back(tag);
        if (tags.back() == "Slow") slowTicks = ticks;
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"First", "Slow", "Ask", "TestButton"})) << figures;
    // Only a lower bound is tested, as a busy machine can stretch the time. If no line for Slow
    // was found, slowTicks is still 0 and the test fails here too.
    EXPECT_GE(slowTicks, 5u) << figures;
}

TEST_F(MailhostTest, AHostWaitingForInputStillRunsIntoTheTimeout) {
    RegisterAddIn();
    // Standard input: a FIFO opened for reading and writing, so it never ends.
    const char* script =
        "mkfifo \"$3\" && \"$1\" --profile \"$2\" --headless "
        "--commands-from-stdin --exit-when-idle --timeout 1 <>\"$3\"";
    // The word sh fills $0, so the host, the profile and the FIFO become $1, $2 and $3.
    ToolResult r = m_world.Run(
        "/bin/sh", {"-c", script, "sh", PLX_MAILHOST, m_profile, m_world.Dir() + "/input"});
    // With the input still open the host does not count as idle, so --exit-when-idle cannot end
    // the run and the timeout does, with code 5.
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_EQ(Log(), "start 12.0 no explorer\nfinish\n");
}

TEST_F(MailhostTest, ABusyAddInRunsIntoTheTimeout) {
    RegisterAddIn();
    ToolResult r = Host({"--headless", "--command", "Stuck", "--command", "Never",
                         "--exit-when-idle", "--timeout", "1"});
    EXPECT_EQ(r.code, 5) << r.err;
    // Never waits its turn behind Stuck and so must not reach the log, yet the add-in is still
    // told to finish.
    EXPECT_EQ(Log(), "start 12.0 no explorer\ncommand Stuck\nfinish\n");
}

TEST_F(MailhostTest, TermEndsAHeadlessRunAndFinishesTheAddIns) {
    RegisterAddIn();
    // A run with no end of its own, sent SIGTERM once its add-in has started;
    // the script gives mailhost's own exit code.
    const char* script =
        "\"$1\" --profile \"$2\" --headless & pid=$!\n"
        "for i in $(seq 400); do grep -q start \"$3\" 2>/dev/null && break; sleep 0.05; done\n"
        "kill -TERM $pid; wait $pid";
    // The script waits up to 400 times 0.05 s, that is 20 seconds, for the start line. A signal
    // sent sooner could arrive before there is an add-in to finish.
    ToolResult r = m_world.Run(
        "/bin/sh", {"-c", script, "sh", PLX_MAILHOST, m_profile, m_world.Dir() + "/addin.log"});
    // A process that died of the signal would give 128 + 15 = 143 in the shell, so 0 shows that
    // the host ended its run itself.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Log(), "start 12.0 no explorer\nfinish\n");
}

TEST_F(MailhostTest, WithWindowsTheAddInSeesAnExplorerAndADumpRunsBeside) {
    RegisterAddIn();
    ASSERT_TRUE(m_world.Start(PLX_MAILHOST, {"--profile", m_profile}));
    // Waits at most 800 times 25 ms, 20 seconds, and goes on as soon as the start line is there.
    for (int i = 0; i < 800 && Log().find("start") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The host is still running, so there is no finish line yet.
    EXPECT_EQ(Log(), "start 12.0 explorer\n");
    // The profile is shared: a dump runs beside the running host.
    ToolResult dump = Host({"dump", "--json"});
    EXPECT_EQ(dump.code, 0) << dump.err;
}

TEST_F(MailhostTest, ASecondHostOnOneProfileExitsAndAKilledOneLeavesNoLock) {
    RegisterAddIn();
    ASSERT_TRUE(m_world.Start(PLX_MAILHOST, {"--profile", m_profile, "--headless"}));
    for (int i = 0; i < 800 && Log().find("start") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(Log(), "start 12.0 no explorer\n");
    // The first host still holds the profile, so this one has to give up and name the profile in
    // its message.
    ToolResult second = Host({"--headless", "--exit-when-idle"});
    EXPECT_EQ(second.code, 1);
    EXPECT_NE(second.err.find("another mailhost (process "), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("is running on the profile " + m_profile), std::string::npos)
        << second.err;
    EXPECT_EQ(Log(), "start 12.0 no explorer\n");  // its add-ins never started
    // Sub-commands share the profile with the running host.
    EXPECT_EQ(Host({"dump", "--json"}).code, 0);
    // Killed outright, the first leaves the profile free.
    m_world.StopAll();
    // Had the lock outlived the killed process, this run would fail as the second did.
    ToolResult third = Host({"--headless", "--exit-when-idle"});
    EXPECT_EQ(third.code, 0) << third.err;
}

}  // namespace
