// The add-in module and the command bars: registration through regsvr,
// loading by the host's manager, clicks routed to the add-in's command hook,
// bars kept between runs.
#include "AddIn.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "HrOf.h"
#include "OutlookMapi.h"
#include "Registry.h"
#include "TempFolder.h"

using namespace plx;
using namespace plx::outlook;

namespace {

// A line counts only once its newline is read: "a\nb" gives just "a".
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> r;
    std::string text = test::ReadAll(path), line;
    for (char c : text) {
        if (c == '\n') {
            r.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return r;
}

// Each test gets a fresh fixture, and so its own folder, registry file, log and profile, with the
// add-in registered before the test body runs.
class AddInTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Regsvr(""), 0); }
    // An empty flag registers the add-in and "-u" removes it. The tool runs as a child process,
    // with the registry file named on its command line; 0 means it succeeded.
    int Regsvr(const std::string& flag) {
        std::string cmd = "PLX_REGISTRY=" + m_dir.file("registry.db") + " " + PLX_REGSVR + " " +
                          flag + " " + PLX_TEST_ADDIN + " >/dev/null";
        return std::system(cmd.c_str());
    }
    // Control positions count from 1. Captions are joined in order, so one string checks both
    // order and content.
    std::u16string ControlCaptions(CommandBarControls* controls) {
        std::u16string r;
        for (int i = 1; i <= controls->Count(); ++i) {
            if (i > 1) r += u"|";
            r += controls->Item(i)->Caption();
        }
        return r;
    }

    // Declared first because the members below take their paths from it; it is also destroyed
    // last.
    test::TempFolder m_dir;
    test::ScopedEnv m_registry{"PLX_REGISTRY", m_dir.file("registry.db").c_str()};
    test::ScopedEnv m_log{"PLX_TESTADDIN_LOG", m_dir.file("addin.log").c_str()};
    // Opening an application on this path twice in one test reaches the same saved profile.
    std::string m_profile = m_dir.file("profile");
};

TEST_F(AddInTest, RegistersForTheHostBesideItsClass) {
    Registry& reg = Registry::Desktop();
    const std::u16string key = u"Software\\Microsoft\\Office\\Outlook\\Addins\\PlxTest.AddIn";
    EXPECT_EQ(reg.GetString(Hive::HKCU, key, u"FriendlyName"), u"Test add-in");
    EXPECT_EQ(reg.GetString(Hive::HKCU, key, u"Description"),
              u"An add-in for the mail host's tests");
    EXPECT_EQ(reg.GetDword(Hive::HKCU, key, u"LoadBehavior"), 3u);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(u"PlxTest.AddIn", clsid), S_OK);
    auto list = RegisteredAddIns();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].progId, u"PlxTest.AddIn");

    // Unregistering must take away both the host's add-in key and the class's ProgID.
    ASSERT_EQ(Regsvr("-u"), 0);
    EXPECT_FALSE(reg.KeyExists(Hive::HKCU, key));
    EXPECT_NE(CLSIDFromProgID(u"PlxTest.AddIn", clsid), S_OK);
}

TEST_F(AddInTest, HostStartsRoutesClicksAndFinishesOnce) {
    {
        // The inner scope ends before the log is read, so anything written while the host and
        // application are torn down would show up there too.
        ComPtr<Application> app = OpenApplication(m_profile);
        AddInManager host(app);
        std::vector<std::u16string> problems;
        host.LoadAll(
            [&](const std::u16string& id, const std::u16string& m) { problems.push_back(m); });
        EXPECT_TRUE(problems.empty());
        ASSERT_EQ(host.Loaded(), std::vector<std::u16string>{u"PlxTest.AddIn"});

        // The test never adds this bar itself; it is there once LoadAll has started the add-in.
        ComPtr<CommandBar> bar = app->CommandBars()->Item(u"Test");
        EXPECT_EQ(bar->Position(), msoBarTop);
        EXPECT_EQ(ControlCaptions(bar->Controls().Get()), u"Test|Other");
        ComPtr<CommandBarControl> button = bar->FindControl(u"TestButton");
        ASSERT_TRUE(button);
        EXPECT_EQ(button->Style(), msoButtonIconAndCaption);
        EXPECT_TRUE(button->BeginGroup());
        EXPECT_EQ(button->Picture(), u"testbutton");
        // Only the end of the path is compared, since the folder before it depends on where the
        // module lies.
        EXPECT_TRUE(button->PictureFile().ends_with(u"pictures/TestButton.bmp"));
        // Position 7 of the menu bar: after File .. Actions, before Help.
        EXPECT_EQ(ControlCaptions(app->CommandBars()->ActiveMenuBar()->Controls().Get()),
                  u"&File|&Edit|&View|&Go|&Tools|&Actions|Te&st|&Help");

        button->Execute();
        // The second button is found by tag across all bars, and its own tag appears in the log,
        // which shows that clicks are told apart.
        app->CommandBars()->FindControl(u"TestButton_1")->Execute();
        button->SetEnabled(false);
        button->Execute();  // a disabled button does nothing
        // The command must still be running when the call returns, or AllIdle would be true on the
        // next line.
        host.ExecuteCommand(u"Slow", u"p", nullptr);
        EXPECT_FALSE(host.AllIdle());
        std::vector<std::u16string> errors;
        host.ExecuteCommand(u"Fail", u"", [&](const std::u16string&, const std::u16string& m) {
            errors.push_back(m);
        });
        // Checked without waiting, so the failure has to be reported before ExecuteCommand
        // returns.
        EXPECT_EQ(errors, std::vector<std::u16string>{u"The test command failed."});
        host.FinishAll();
        // The second call must do nothing: the log below holds a single "finish".
        host.FinishAll();
    }
    // The whole log is compared, so a surplus line fails as well. "command TestButton" appears
    // once although the button was executed twice, because the second time it was disabled. The
    // failing command is still logged, as it reached the add-in.
    EXPECT_EQ(Lines(m_dir.file("addin.log")),
              (std::vector<std::string>{"start 12.0 no explorer", "command TestButton",
                                        "command TestButton_1", "command Slow p", "command Fail",
                                        "finish"}));
}

TEST_F(AddInTest, OnlyLoadBehaviorThreeIsLoaded) {
    // Overwrites the 3 that registration stored. The add-in is then skipped silently: it is
    // neither loaded nor reported as a problem.
    Registry::Desktop().SetDword(Hive::HKCU,
                                 u"Software\\Microsoft\\Office\\Outlook\\Addins\\PlxTest.AddIn",
                                 u"LoadBehavior", 2);
    // This entry asks to be loaded but has no registered class behind it, so it must be reported
    // by its id without stopping LoadAll.
    Registry::Desktop().SetDword(Hive::HKCU,
                                 u"Software\\Microsoft\\Office\\Outlook\\Addins\\Missing.AddIn",
                                 u"LoadBehavior", 3);
    ComPtr<Application> app = OpenApplication(m_profile);
    AddInManager host(app);
    std::vector<std::u16string> problems;
    host.LoadAll([&](const std::u16string& id, const std::u16string&) { problems.push_back(id); });
    EXPECT_EQ(host.Count(), 0u);
    EXPECT_EQ(problems, std::vector<std::u16string>{u"Missing.AddIn"});
    // A host with no add-ins counts as idle.
    EXPECT_TRUE(host.AllIdle());
}

TEST_F(AddInTest, ToolbarsAreKeptBetweenRunsAndControlsFoundByTag) {
    {
        ComPtr<Application> app = OpenApplication(m_profile);
        ComPtr<CommandBar> bar = app->CommandBars()->Add(u"Mine");
        // Bar names are unique regardless of case, and the lookup of "MINE" further down ignores
        // case too.
        EXPECT_THROW(app->CommandBars()->Add(u"mine"), ComError);
        auto controls = bar->Controls();
        controls->Add(msoControlButton)->SetCaption(u"B");
        // The position is where the new control ends up: A at 1 pushes B to 2, then the pop-up at
        // 2 pushes B to 3, giving A, P, B.
        controls->Add(msoControlButton, 1)->SetCaption(u"A");
        auto popup = controls->Add(msoControlPopup, 2);
        popup->SetCaption(u"P");
        popup->SetTag(u"pop");
        auto inner = popup->Controls()->Add(msoControlButton);
        inner->SetTag(u"deep");
        inner->SetVisible(false);
        EXPECT_EQ(ControlCaptions(controls.Get()), u"A|P|B");
        EXPECT_EQ(popup->Index(), 2);
        // Item 1 is the plain button A; only a pop-up has controls of its own.
        EXPECT_THROW(controls->Item(1)->Controls(), ComError);
        EXPECT_THROW(app->CommandBars()->ActiveMenuBar()->Delete(), ComError);
    }
    // The first application is released by now, so what this one shows was read back from the
    // profile.
    ComPtr<Application> app = OpenApplication(m_profile);
    ComPtr<CommandBar> bar = app->CommandBars()->Item(u"MINE");
    EXPECT_EQ(ControlCaptions(bar->Controls().Get()), u"A|P|B");
    // The search goes down into pop-ups and also returns hidden controls.
    ComPtr<CommandBarControl> deep = app->CommandBars()->FindControl(u"deep");
    ASSERT_TRUE(deep);
    EXPECT_FALSE(deep->Visible());
    app->CommandBars()->FindControl(u"pop")->Delete();
    EXPECT_EQ(app->CommandBars()->FindControl(u"deep"), nullptr);  // went with its pop-up
    // The reference held here outlives the control: the object can still be called but answers
    // that it was deleted.
    EXPECT_EQ(HrOf([&] { deep->Caption(); }), MAPI_E_OBJECT_DELETED);
    EXPECT_EQ(ControlCaptions(bar->Controls().Get()), u"A|B");
    bar->Delete();
    EXPECT_THROW(app->CommandBars()->Item(u"Mine"), ComError);
    // No add-in host ran in this test, so no "Test" bar was added either.
    EXPECT_EQ(app->CommandBars()->Count(), 1);  // the menu bar
}

}  // namespace
