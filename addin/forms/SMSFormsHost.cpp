/*
 * Keeps the host and the 2003-look flag that the message forms share, and makes pictures and menu
 * bars that follow the flag. Both are plain globals without a lock. Callers get g_noHost until a
 * host is set, so they need no null test.
 */
#include "SMSFormsHost.h"

#include <QBitmap>
#include <QImage>
#include <QPixmap>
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
    // In the 2003 look the name "send" gives pictures/send2003.png under AppPath, otherwise
    // pictures/send.png.
    const QString file = QString::fromStdString(AppPath()) + "pictures/" + name +
                         (g_look2003 ? "2003" : "") + ".png";
    const QImage image(file);
    if (image.isNull()) return fallback;
    // The bottom-left pixel holds the picture's transparent colour, as the
    // command bars read it.
    QPixmap picture = QPixmap::fromImage(image);
    picture.setMask(picture.createMaskFromColor(image.pixelColor(0, image.height() - 1)));
    return QIcon(picture);
}

void ApplyLook2003(QWidget& menuBar, const QWidget& toolBar) {
    if (!g_look2003) return;
    QPalette palette = menuBar.palette();
    palette.setColor(QPalette::Window, toolBar.palette().color(QPalette::Window));
    menuBar.setPalette(palette);
    // Needed for the window colour to show, as a child widget does not fill its background by
    // default.
    menuBar.setAutoFillBackground(true);
}

}  // namespace plx
