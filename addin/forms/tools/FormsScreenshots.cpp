// Renders the real forms offscreen, with the shipped English texts and phrase
// list beside the program (build/bin), and writes PNGs of them.
// Usage: forms_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <cstdio>

#include "AppPublic.h"
#include "OptionFrm.h"
#include "OutlookU.h"
#include "RemoteManagerFrm.h"
#include "eMobileContent.h"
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

// The saved folder map's tree and a few Inbox messages, as a phone shows them.
bool RemoteManager(const QString& path) {
    TRemoteManagerForm form(nullptr);
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    TSMSFolder* inbox = form.FolderCollection(0);
    const struct {
        const char16_t* number;
        const char16_t* text;
        double time;
    } messages[] = {{u"+44 7700 900123", u"Running ten minutes late, start without me", 46023.35},
                    {u"+44 7700 900456", u"Lunch on Friday? The usual place at one.", 46023.52},
                    {u"+44 7700 900789", u"Your parcel will arrive tomorrow between 9 and 12",
                     46024.40}};
    for (const auto& m : messages) {
        TSMSItem* sms = inbox->AppendSMS();
        sms->Mobile = m.number;
        sms->Content = m.text;
        sms->DateTime = m.time;
    }
    inbox->SMS(0)->Flag = 2;
    form.show();
    QTreeWidgetItem* root = form.TreeView1->topLevelItem(0);
    form.TreeView1->setCurrentItem(root->child(0));
    form.ListView1->topLevelItem(0)->setSelected(true);
    Settle(100);
    return Save(form, path);
}

bool Options(const QString& path) {
    TOptionForm form;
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
    LoadFolderCaptions();
    ok = RemoteManager(out + "/remote-manager.png") && ok;
    ok = Options(out + "/options.png") && ok;
    UnloadLanguage();
    return ok ? 0 : 1;
}
