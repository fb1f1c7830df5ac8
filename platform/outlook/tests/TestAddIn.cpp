// A small add-in module for the host's tests and the screenshot: a toolbar
// "Test" with a picture button, a pop-up in the main menu at position 7, and
// a log of its hooks in $PLX_TESTADDIN_LOG (one line per hook call).
//
// Commands: "Slow..." keeps the add-in busy for 300 ms, "Stuck..." for an
// hour; "Ask..." asks a Yes/No question and logs the answer; "Fail..."
// raises; anything else is only logged.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "AddIn.h"
#include "Presenter.h"
#include "WideText.h"

namespace {

const int kMarker = 0;

void Log(const std::string& line) {
    const char* path = std::getenv("PLX_TESTADDIN_LOG");
    if (!path || !*path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

using plx::outlook::CommandBar;
using plx::outlook::CommandBarControl;

class TestAddIn final : public plx::outlook::TaxpAddIn {
protected:
    void AddInInitialize() override {
        Log("start " + plx::WideToUtf8(OutlookApp()->Version()) +
            (OutlookApp()->ActiveExplorer() ? " explorer" : " no explorer"));
        // Made anew at each start; the toolbar itself is kept between runs.
        DeleteControls(u"TestButton");
        DeleteControls(u"TestOther");
        DeleteControls(u"TAG_TEST");
        plx::ComPtr<CommandBar> bar;
        try {
            bar = OutlookApp()->CommandBars()->Item(u"Test");
        } catch (const plx::ComError&) {
            bar = AddCommandBar(u"Test");
        }
        auto button = AddButton(bar->Controls().Get(), u"TestButton", u"Test");
        SetPicture(button.Get(), u"testbutton");
        button->SetStyle(plx::outlook::msoButtonIconAndCaption);
        button->SetBeginGroup(true);
        auto other = AddButton(bar->Controls().Get(), u"TestOther", u"Other");
        other->SetStyle(plx::outlook::msoButtonCaption);
        other->SetBeginGroup(true);
        auto popup = AddPopup(OutlookApp()->CommandBars()->ActiveMenuBar()->Controls().Get(),
                              u"TAG_TEST", u"Te&st", 7);
        AddButton(popup->Controls().Get(), u"TestButton_1", u"Test from the menu");
    }
    void AddInFinalize() override { Log("finish"); }
    void ExecuteCommand(const std::u16string& tag, const std::u16string& parameter) override {
        std::string line = "command ";
        line += plx::WideToUtf8(tag);
        if (!parameter.empty()) {
            line += ' ';
            line += plx::WideToUtf8(parameter);
        }
        Log(line);
        if (tag.starts_with(u"Slow"))
            m_busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        if (tag.starts_with(u"Stuck"))
            m_busyUntil = std::chrono::steady_clock::now() + std::chrono::hours(1);
        if (tag.starts_with(u"Ask")) {
            int answer = plx::ShowMessageBox(u"Go on?", u"Test add-in",
                                             plx::MB_YESNO | plx::MB_ICONQUESTION);
            Log(answer == plx::IDYES  ? "answer Yes"
                : answer == plx::IDNO ? "answer No"
                                      : "answer ?");
        }
        if (tag.starts_with(u"Fail")) throw plx::ComError(E_FAIL, u"The test command failed.");
    }
    bool Busy() override { return std::chrono::steady_clock::now() < m_busyUntil; }

private:
    std::chrono::steady_clock::time_point m_busyUntil{};
};

plx::outlook::AddInRegistration Registration() {
    plx::outlook::AddInRegistration r;
    plx::GuidFromString("{5C0A3E55-6D1B-4E2F-9A57-0B1C2D3E4F50}", r.server.clsid);
    r.server.progId = u"PlxTest.AddIn.1";
    r.server.versionIndependentProgId = u"PlxTest.AddIn";
    r.server.description = u"Test add-in";
    r.friendlyName = u"Test add-in";
    r.description = u"An add-in for the mail host's tests";
    return r;
}

plx::outlook::TaxpFactory& Factory() {
    static plx::outlook::TaxpFactory f(&kMarker, Registration(),
                                       [] { return plx::MakeComObject<TestAddIn>(); });
    return f;
}

}  // namespace

PLX_ADDIN_ENTRY_POINTS(Factory())
