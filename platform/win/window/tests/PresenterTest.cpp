/*
 * Checks how message boxes, folder dialogs and program launches go through the current presenter.
 * ShowMessageBox, ShellOpenDocument and ShellOpenInBrowser act on what CurrentPresenter holds, so
 * the tests put in a RecordingPresenter through ScopedPresenter, feed it answers and then compare
 * what it recorded. QtPresenter is also called directly, with no display. The current presenter
 * and the shell programs belong to the whole process, so a test that changes them has to leave
 * them usable for the next one.
 */
#include "Presenter.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TempFolder.h"

namespace plx {
namespace {

class PresenterTest : public ::testing::Test {
protected:
    // The platform must be set before QApplication is built, which reads it then. argc and argv
    // are static because QApplication keeps using them for as long as it lives.
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "PresenterTest";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QApplication(argc, argv);
    }
    // Undoes SetShellPrograms, so "my-browser" from one test does not reach the next.
    void TearDown() override { SetShellPrograms(ShellPrograms{}); }
};

TEST_F(PresenterTest, FlagsGiveIconButtonsAndDefaultAnswer) {
    struct Case {
        const char* name;
        unsigned flags;
        MsgIcon icon;
        MsgButtons buttons;
        // The ID expected when nobody chooses: MB_DEFBUTTON2 on a yes/no box means the second
        // button, so IDNO.
        int defaultAnswer;
    } cases[] = {
        {"error box", MB_ICONERROR, MsgIcon::Error, MsgButtons::Ok, IDOK},
        {"plain box", MB_OK, MsgIcon::None, MsgButtons::Ok, IDOK},
        {"information", MB_ICONINFORMATION, MsgIcon::Information, MsgButtons::Ok, IDOK},
        {"warning ok/cancel", MB_OKCANCEL | MB_ICONWARNING, MsgIcon::Warning, MsgButtons::OkCancel,
         IDOK},
        {"question yes/no", MB_YESNO | MB_ICONQUESTION, MsgIcon::Question, MsgButtons::YesNo,
         IDYES},
        {"no by default", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, MsgIcon::Question,
         MsgButtons::YesNo, IDNO},
        {"cancel by default", MB_YESNOCANCEL | MB_DEFBUTTON3, MsgIcon::None,
         MsgButtons::YesNoCancel, IDCANCEL},
        {"default beyond the buttons", MB_OK | MB_DEFBUTTON2, MsgIcon::None, MsgButtons::Ok, IDOK},
    };
    for (const auto& c : cases) {
        auto request = MessageBoxRequest::FromFlags(u"text", u"caption", c.flags);
        EXPECT_EQ(request.icon, c.icon) << c.name;
        EXPECT_EQ(request.buttons, c.buttons) << c.name;
        EXPECT_EQ(request.DefaultAnswer(), c.defaultAnswer) << c.name;
    }
    // The order matters, since the MB_DEFBUTTON flags count along it: the third entry is IDCANCEL,
    // as in the "cancel by default" row.
    EXPECT_EQ(MessageBoxRequest::FromFlags(u"", u"", MB_YESNOCANCEL).Answers(),
              (std::vector<int>{IDYES, IDNO, IDCANCEL}));
}

TEST_F(PresenterTest, RecordingPresenterRecordsAndAnswersFromItsScript) {
    auto recorder = std::make_shared<RecordingPresenter>();
    auto before = CurrentPresenter();
    {
        ScopedPresenter scope(recorder);
        EXPECT_EQ(CurrentPresenter(), recorder);
        recorder->QueueAnswer(IDNO);
        recorder->QueueAnswer(IDCANCEL);
        EXPECT_EQ(ShowMessageBox(u"Delete?", u"PLX", MB_YESNOCANCEL | MB_ICONQUESTION), IDNO);
        EXPECT_EQ(ShowMessageBox(u"Again?", u"PLX", MB_YESNOCANCEL), IDCANCEL);
        // Script used up: the box's own default, then a set default.
        EXPECT_EQ(ShowMessageBox(u"Sure?", u"", MB_YESNO | MB_DEFBUTTON2), IDNO);
        // A set default wins over the box's own: the same box gave IDNO just before and now gives
        // IDYES.
        recorder->SetDefaultAnswer(IDYES);
        EXPECT_EQ(ShowMessageBox(u"Sure?", u"", MB_YESNO | MB_DEFBUTTON2), IDYES);
        // From another thread too.
        std::thread([] { ShowMessageBox(u"WSAStartup failed.", u"", MB_ICONERROR); }).join();

        auto boxes = recorder->Boxes();
        // Five calls were made, the last on another thread that was joined before the copy was
        // taken. ASSERT stops here, because the indexes below would otherwise run past the end.
        ASSERT_EQ(boxes.size(), 5u);
        EXPECT_EQ(boxes[0].text, u"Delete?");
        EXPECT_EQ(boxes[0].caption, u"PLX");
        EXPECT_EQ(boxes[0].icon, MsgIcon::Question);
        EXPECT_EQ(boxes[0].buttons, MsgButtons::YesNoCancel);
        EXPECT_EQ(boxes[4].text, u"WSAStartup failed.");
        EXPECT_EQ(boxes[4].icon, MsgIcon::Error);
        EXPECT_TRUE(boxes[4].caption.empty());

        recorder->QueueFolder(u"/home/u/My SMS");
        EXPECT_EQ(CurrentPresenter()->BrowseFolder(u"Pick", u"/home/u"), u"/home/u/My SMS");
        // The one queued folder is used up, so this call gets the empty text that means cancelled;
        // the request is still recorded, which makes two.
        EXPECT_EQ(CurrentPresenter()->BrowseFolder(u"Pick", u""), u"");  // cancelled
        ASSERT_EQ(recorder->FolderRequests().size(), 2u);
        EXPECT_EQ(recorder->FolderRequests()[0].initialFolder, u"/home/u");
        recorder->Clear();
        EXPECT_TRUE(recorder->Boxes().empty());
    }
    EXPECT_EQ(CurrentPresenter(), before);
    // A null presenter selects a QtPresenter instead of leaving none.
    SetPresenter(nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<QtPresenter>(CurrentPresenter()), nullptr);
}

TEST_F(PresenterTest, ShellCallsPassOneArgumentToTheConfiguredProgram) {
    auto recorder = std::make_shared<RecordingPresenter>();
    ScopedPresenter scope(recorder);
    const std::string tricky = "/tmp/a b;$(rm -rf x)'.txt";
    EXPECT_TRUE(ShellOpenDocument(tricky));
    // An empty document is refused and not recorded, so the five calls in this test leave four
    // launches.
    EXPECT_FALSE(ShellOpenDocument(""));
    EXPECT_TRUE(ShellOpenInBrowser("http://127.0.0.1/help?a=1&b=2"));
    // An empty address starts the third program, the home one, with no arguments.
    EXPECT_TRUE(ShellOpenInBrowser(""));
    SetShellPrograms({"my-opener", "my-browser", "my-home"});
    // A failed launch is still recorded, and its false comes back to the caller.
    recorder->SetLaunchResult(false);
    EXPECT_FALSE(ShellOpenInBrowser("u"));

    auto launches = recorder->Launches();
    ASSERT_EQ(launches.size(), 4u);
    EXPECT_EQ(launches[0].program, "xdg-open");
    EXPECT_EQ(launches[0].args, std::vector<std::string>{tricky});
    EXPECT_EQ(launches[1].program, "xdg-open");
    EXPECT_EQ(launches[1].args, std::vector<std::string>{"http://127.0.0.1/help?a=1&b=2"});
    EXPECT_EQ(launches[2].program, "x-www-browser");
    EXPECT_TRUE(launches[2].args.empty());
    EXPECT_EQ(launches[3].program, "my-browser");
}

TEST_F(PresenterTest, QtPresenterWithoutAUserAnswersTheDefaultOnStandardError) {
    // The calls below expect no user to answer, so the test stops if windows could be shown.
    ASSERT_FALSE(QtPresenter::CanShowWindows());  // offscreen
    QtPresenter qt;
    testing::internal::CaptureStderr();
    int answer = qt.ShowMessage(
        MessageBoxRequest::FromFlags(u"Delete all?", u"PLX", MB_YESNO | MB_DEFBUTTON2));
    std::u16string folder = qt.BrowseFolder(u"Pick", u"/");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, IDNO);
    EXPECT_TRUE(folder.empty());
    EXPECT_NE(err.find("PLX: Delete all? -> No"), std::string::npos) << err;
}

TEST_F(PresenterTest, QtPresenterStartsProgramsWithoutAShell) {
    test::TempFolder tmp;
    const std::filesystem::path dir(tmp.path());
    // One argument with blanks and shell syntax names one file: nothing
    // split it or expanded it.
    std::string name = "a b;c $(id) 'd' *";
    QtPresenter qt;
    ASSERT_TRUE(qt.Launch("touch", {(dir / name).string()}));
    // A true result from Launch does not mean that touch has finished, so the file is awaited for
    // up to five seconds.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(dir / name) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::exists(dir / name));
    // The exact name was checked above; the count shows that nothing else appeared beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(qt.Launch("/nonexistent/program", {}));
    EXPECT_FALSE(qt.Launch("", {}));
}

}  // namespace
}  // namespace plx
