#include "SMSFormsHost.h"

#include <QFileInfo>
#include <QWidget>

#include "AppPublic.h"

namespace plx {
namespace {

class TNoHost final : public TSMSFormsHost {
public:
    bool Connected() override { return false; }
    void PostToAddin(std::uint32_t) override {}
    void HoldItem(outlook::OutlookItem*) override {}
};

TNoHost g_noHost;
TSMSFormsHost* g_host = nullptr;
bool g_look2003 = false;

}  // namespace

TSMSFormsHost& SMSFormsHost() {
    return g_host ? *g_host : g_noHost;
}

TSMSFormsHost* SetSMSFormsHost(TSMSFormsHost* host) {
    TSMSFormsHost* previous = g_host;
    g_host = host;
    return previous;
}

void SetSMSFormsLook2003(bool on) {
    g_look2003 = on;
}

bool SMSFormsLook2003() {
    return g_look2003;
}

QIcon AddinPicture(const QString& name, const QIcon& fallback) {
    const QString file = QString::fromStdString(AppPath()) + "pictures/" + name +
                         (g_look2003 ? "2003" : "") + ".png";
    return QFileInfo::exists(file) ? QIcon(file) : fallback;
}

void ApplyLook2003(QWidget& menuBar, const QWidget& toolBar) {
    if (!g_look2003) return;
    QPalette palette = menuBar.palette();
    palette.setColor(QPalette::Window, toolBar.palette().color(QPalette::Window));
    menuBar.setPalette(palette);
    menuBar.setAutoFillBackground(true);
}

}  // namespace plx
