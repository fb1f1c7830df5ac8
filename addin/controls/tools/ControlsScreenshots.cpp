// Renders the real controls offscreen and writes PNGs of them: the desktop
// alert in both styles, its settings dialog and a navigation panel sampler.
// Usage: controls_screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cstdio>

#include "VzDesktopAlert.h"

using namespace plx;

namespace {

// At size 32 the body is 28 wide and starts at y 7.04, the tip of the flap lies at about y 16.9,
// and the dot is centred on (25, 8) with radius 5, so it stays inside the pixmap.
QPixmap Envelope(int size) {
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QRectF body(2, size * 0.22, size - 4, size * 0.56);
    g.setPen(QPen(QColor("#2a5298"), 1.5));
    g.setBrush(QColor("#fdfdfd"));
    g.drawRoundedRect(body, 2, 2);
    QPainterPath flap;
    flap.moveTo(body.topLeft());
    flap.lineTo(body.center().x(), body.top() + body.height() * 0.55);
    flap.lineTo(body.topRight());
    g.drawPath(flap);
    g.setBrush(QColor("#e8542f"));
    g.setPen(Qt::NoPen);
    g.drawEllipse(QPointF(size - 7, size * 0.25), 5, 5);
    return p;
}

// Small glyphs for Reply, Forward and Delete.
QPixmap Arrow(bool forward, QColor color) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (forward) {
        // Points are scaled first and then moved, so x becomes 16 - x: the arrow tip at x 4 lands
        // at x 12. Swapping the two calls would mirror the arrow out of the pixmap.
        g.translate(16, 0);
        g.scale(-1, 1);
    }
    QPainterPath path;
    path.moveTo(13, 12);
    path.cubicTo(13, 7, 9, 6, 4, 6);
    g.drawPath(path);
    // Both strokes of the head start at (4, 6), where the curve ends.
    g.drawLine(QPointF(4, 6), QPointF(7.5, 2.5));
    g.drawLine(QPointF(4, 6), QPointF(7.5, 9.5));
    return p;
}

// Renders the widget itself with grab(), so other windows cannot cover it. A failed write is
// printed and returned, and the caller goes on to the next picture.
bool Save(QWidget& w, const QString& path) {
    const bool ok = w.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

bool Alert(TVzNavStyle style, const QString& path) {
    // Declared before the alert, so that both lists are destroyed after the object that holds
    // pointers to them.
    TVzImageList icons, images;
    icons.Add(Envelope(32));
    images.Add(Arrow(false, QColor("#2a5298")));
    images.Add(Arrow(true, QColor("#2a7d3b")));
    TVzDesktopAlert alert;
    alert.SetIcons(&icons);
    alert.SetImages(&images);
    alert.SetStyle(style);
    TVzAlert& kind = alert.Alerts().Add();
    kind.Buttons = 3;
    kind.ShowOptionsBtn = true;
    TVzAlertButton& reply = alert.Buttons().Add();
    reply.SetCaption("Reply");
    reply.SetImageIndex(0);
    TVzAlertButton& forward = alert.Buttons().Add();
    forward.SetCaption("Forward");
    forward.SetImageIndex(1);
    alert.ShowAlert(0, "Anna Berg   2026-12-22 10:41", "Are we still on for lunch tomorrow?");
    alert.AlertWindow().SetAlphaBlendValue(255);
    // The pointer resting on Reply: its hot look.
    TVzNavPanel& hot = reply.Panel();
    // No real pointer moves here, so the enter event is built by hand and sent straight to the
    // panel. Its positions are local, window and global; (5, 5) lies inside the button.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), hot.mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(&hot, &enter);
    QCoreApplication::processEvents();
    // The result is kept because the alert must stay up for the grab and be hidden before the
    // return.
    const bool ok = Save(alert.AlertWindow(), path);
    alert.HideAlert();
    return ok;
}

// The dialog is reached through the local alert, so that alert has to live until Save has
// returned.
bool Settings(const QString& path) {
    TVzDesktopAlert alert;
    TVzAlertSettings& settings = alert.Settings();
    settings.adjustSize();
    settings.show();
    QCoreApplication::processEvents();
    return Save(settings, path);
}

// The parent widget owns the new panel and deletes it, so callers keep only a borrowed pointer.
// The rectangle is in the parent's coordinates.
TVzNavPanel* Panel(QWidget* parent, TVzNavPanelType type, const QString& caption, QRect at) {
    auto* p = new TVzNavPanel(parent);
    p->SetPanelType(type);
    p->SetCaption(caption);
    p->setGeometry(at);
    return p;
}

bool NavSampler(const QString& path) {
    QWidget sheet;
    // Two columns of 230 and three gaps of 10 give a width of 490; the height is one column of 230
    // plus 10 above and below.
    sheet.resize(2 * 230 + 30, 250);
    sheet.setStyleSheet("background: white");
    int x = 10;
    // Collected while the columns are built, because the events are sent only after the sheet is
    // shown.
    std::vector<std::pair<TVzNavPanel*, TVzNavPanel*>> states;  // hot, pressed
    for (TVzNavStyle style : {stStandard, stXPTheme}) {
        auto* root = new TVzNavPanel(&sheet);
        root->SetPanelType(ptVGradient);
        root->SetBorderSize(1);
        root->SetShowBorder(true);
        root->SetStyle(style);
        root->setGeometry(x, 10, 230, 230);
        // The root is 230 wide with a border of 1, so a full-width child starts at x 1 and is 228
        // wide.
        Panel(root, ptTitle, style == stStandard ? "Standard" : "XP theme", {1, 1, 228, 28})
            ->SetBorderSize(1);
        auto* divider = Panel(root, ptDivider, "Divider", {1, 36, 228, 20});
        divider->SetBorderSize(1);
        Panel(root, ptButton, "Button", {10, 66, 100, 24})->SetBorderSize(1);
        auto* hot = Panel(root, ptButton, "Hot", {120, 66, 100, 24});
        hot->SetBorderSize(1);
        auto* gradient = Panel(root, ptButtonGradient, "Gradient button", {10, 100, 130, 24});
        gradient->SetBorderSize(1);
        auto* pressed = Panel(root, ptButtonGradient, "Pressed", {150, 100, 70, 24});
        pressed->SetBorderSize(1);
        Panel(root, ptHGradient, QString(), {10, 134, 210, 30});
        auto* splitter = Panel(root, ptSplitter, QString(), {1, 174, 228, 8});
        (void)splitter;
        QPixmap glyph = Arrow(false, QColor("#2a5298"));
        auto* withGlyph = Panel(root, ptButton, "Reply", {10, 192, 100, 26});
        withGlyph->SetBorderSize(1);
        withGlyph->SetGlyph(glyph);
        auto* right = Panel(root, ptButton, "Forward", {120, 192, 100, 26});
        right->SetBorderSize(1);
        right->SetGlyph(Arrow(true, QColor("#2a7d3b")));
        right->SetGlyphAlignment(gaRight);
        // Shows the disabled look, together with a glyph on the right.
        right->setEnabled(false);
        // One column and its gap: the columns start at x 10 and x 250.
        x += 240;
        states.push_back({hot, pressed});
    }
    sheet.show();
    QCoreApplication::processEvents();
    for (auto [hot, pressed] : states) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), hot->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(hot, &enter);
        QCoreApplication::sendEvent(pressed, &enter);
        // No release follows the press, so the button is still held down when the sheet is
        // grabbed.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5),
                          pressed->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(pressed, &press);
    }
    QCoreApplication::processEvents();
    return Save(sheet, path);
}

}  // namespace

// Returns 0 when all pictures were written, 1 when the folder or a picture failed, and 2 for wrong
// usage.
int main(int argc, char** argv) {
    // Built before argc is checked, because QApplication removes the options it knows, such as
    // -platform offscreen, from argc and argv.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: controls_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates missing parent folders too, and succeeds when the folder already exists.
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "controls_screenshots: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = Alert(stStandard, out.filePath("alert-standard.png"));
    // The call stands before && ok, so a failure in an earlier picture does not keep this one from
    // being rendered. With the operands swapped, it would be skipped.
    ok = Alert(stXPTheme, out.filePath("alert-xp.png")) && ok;
    ok = Settings(out.filePath("alert-settings.png")) && ok;
    ok = NavSampler(out.filePath("navigation-panel.png")) && ok;
    return ok ? 0 : 1;
}
