// Renders the real forms offscreen, with the shipped English texts and phrase
// list beside the program (build/bin), and writes PNGs of them.
// Usage: forms_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QTreeWidget>

#include <cstdio>

#include "AppPublic.h"
#include "MainForm.h"
#include "SelectSMSLibFrm.h"
#include "mLanguage.h"
#include "processFrmView.h"

using namespace plx;

namespace {

bool Save(QWidget& w, const QString& path) {
    const bool ok = w.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Lets timers (the animation) and layouts run for a while.
void Settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool PhrasePicker(const QString& path) {
    TSelectSMSLibForm form;
    form.List().setCurrentItem(form.List().topLevelItem(1));
    form.show();
    Settle(100);
    return Save(form, path);
}

bool ProgressWindow(const QString& path) {
    TProcessForm state;
    TProcessFormView view(state);
    state.Show();
    state.UpdateView(Translate(u"M_SMS_Send"), FormatMsg(u"M_SMS_sending", u"+44 7700 900123"), 100,
                     45);
    Settle(400);
    return Save(view, path);
}

// A connected phone of the agent family, with its device information.
class ScreenshotHost final : public TMainFormHost {
public:
    bool Connected() override { return true; }
    void Run(TCommand) override {}
    TAlertTexts AlertTexts() override { return {}; }
    std::u16string DeviceInfo() override {
        return u"DeviceType=PocketPC\r\nOwnerName=Ann Example\r\nVersionNumber=5.1.1700\r\n"
               u"CPU=ARM\r\nOSLanguage=English\r\n";
    }
};

bool TrayMenu(const QString& path) {
    ScreenshotHost host;
    TMainForm form(host, true, false, 1);
    QMenu& menu = form.PopupMenu();
    menu.popup(QPoint(40, 40));
    Settle(150);
    return Save(menu, path);
}

bool DeviceInformation(const QString& path) {
    ScreenshotHost host;
    TMobileInfoForm form;
    form.Fill(host);
    form.show();
    Settle(100);
    return Save(form, path);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: forms_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    InitializeAppPublic(QCoreApplication::applicationDirPath().toStdString());
    LoadLanguage(LanguageFilePath());
    bool ok = PhrasePicker(out + "/phrase-picker.png");
    ok = ProgressWindow(out + "/progress-window.png") && ok;
    ok = TrayMenu(out + "/tray-menu.png") && ok;
    ok = DeviceInformation(out + "/device-information.png") && ok;
    UnloadLanguage();
    return ok ? 0 : 1;
}
