/*
 * Draws themed flat controls on Qt widgets: a gradient or plain background with border, glyph,
 * caption and grip. Each paint first settles the style, taken from the control or the ancestors it
 * follows, then turns style and theme into a palette of eighteen colours, from which a panel
 * rebuilds its gradients before drawing. Mouse events set the hot and pressed flags that choose
 * between the normal, hot and pressed gradients, and raise the callbacks. The current theme is
 * shared by all controls and kept behind a lock. Because colours are set during painting, that
 * path must store them without asking for another repaint.
 */
#include "VzNavBar.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace plx {

namespace {

// Rounds total / 100 to the nearest integer, halves to even, for any sign.
int RoundHundredths(long total) {
    long q = total / 100;
    long r = total % 100;
    // C++ division truncates towards zero, so a negative total leaves a negative remainder. Total
    // -250 gives q -2 and r -50, which becomes -3 and 50, and the tie then goes to the even -2.
    if (r < 0) {  // floor division
        r += 100;
        --q;
    }
    // On a tie an odd q moves up to its even neighbour: 350 gives q 3 and r 50, so 4, while 250
    // stays at 2.
    if (r > 50 || (r == 50 && (q & 1))) ++q;
    return static_cast<int>(q);
}

// Moves a channel by p percent of its distance to 255; a negative p moves it down by the same
// measure. Channel 200 with p 40 gives 20000 + 2200 = 22200, so 222; with p -60 it gives 20000 -
// 3300 = 16700, so 167.
int LightenChannel(int x, int p) {
    long total = static_cast<long>(x) * 100 + static_cast<long>(255 - x) * p;
    return RoundHundredths(total) & 0xFF;
}

QColor Hex(unsigned rgb) {
    return QColor::fromRgb(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
}

std::mutex g_themeLock;
std::shared_ptr<const TVzTheme> g_theme;  // guarded by g_themeLock; null = default

}  // namespace

// The cap at 100 keeps a channel from passing 255. Negative percents are let through because
// StandardNavPalette darkens with them. The alpha of c is not carried over; the result is opaque.
QColor LightenColor(const QColor& c, int p) {
    p = std::min(p, 100);
    return QColor::fromRgb(LightenChannel(c.red(), p), LightenChannel(c.green(), p),
                           LightenChannel(c.blue(), p));
}

// The match is exact and case-sensitive. Without a match ChooseNavPalette falls back to the system
// colours.
std::optional<TVzXPScheme> XPSchemeOf(const QString& name) {
    if (name.size() > 59) return std::nullopt;
    if (name == QLatin1String("NormalColor")) return xsNormalColor;
    if (name == QLatin1String("HomeStead")) return xsHomeStead;
    if (name == QLatin1String("Metallic")) return xsMetallic;
    return std::nullopt;
}

NavPalette XPNavPalette(TVzXPScheme scheme) {
    // Per scheme: P0 button-gradient top, P1 background / gradient start /
    // button face, P2 gradient end / divider line, P3 button-gradient bottom,
    // P10 splitter start, P11 splitter end, P12 border, P13 title start,
    // P14 title end.
    struct SchemeColors {
        unsigned p0, p1, p2, p3, p10, p11, p12, p13, p14;
    };
    // The scheme's value is the row index, so the rows must stand in the order of the enum. A new
    // scheme needs a row here and its name in XPSchemeOf.
    static constexpr SchemeColors kSchemes[] = {
        {0xCBE1FC, 0xC4DAFA, 0x9EBEF5, 0x7DA5E0, 0x5987D6, 0x0E429C, 0x003399, 0x5987D6, 0x033893},
        {0xEAF0CF, 0xF2F1E4, 0xD9D9A7, 0xB1C08C, 0x788E6F, 0x495B43, 0x608058, 0xAFC082, 0x637A44},
        {0xE1E2EC, 0xF3F3F7, 0xD7D7E5, 0x9593B1, 0xA8A7BF, 0x777697, 0x7C7C94, 0xA8A7BF, 0x706F91},
    };
    const SchemeColors& s = kSchemes[scheme];
    NavPalette n;
    n.P[0] = Hex(s.p0);
    n.P[1] = Hex(s.p1);
    n.P[2] = Hex(s.p2);
    n.P[3] = Hex(s.p3);
    // Hot, "P6/P7" and pressed colours are the same in every scheme.
    n.P[4] = LightenColor(Hex(0xFFCC8A), 60);
    n.P[5] = Hex(0xFFCC8A);
    n.P[6] = LightenColor(Hex(0xFFA54E), 30);
    n.P[7] = Hex(0xFFA54E);
    n.P[8] = LightenColor(Hex(0xFFCC8A), 30);
    // TVzNavPanel::ApplyPalette uses these slots in pairs as gradient ends: 4 and 5 for a hot
    // button, 8 and 9 for a pressed one.
    n.P[9] = Hex(0xFE803E);
    n.P[10] = Hex(s.p10);
    n.P[11] = Hex(s.p11);
    n.P[12] = Hex(s.p12);
    n.P[13] = Hex(s.p13);
    n.P[14] = Hex(s.p14);
    n.P[15] = Qt::white;  // title text
    n.P[16] = Qt::black;  // other text
    n.P[17] = Qt::black;
    return n;
}

// Fills the same slots as XPNavPalette, so the code that applies a palette need not know which
// style it came from.
NavPalette StandardNavPalette(const TVzSystemColors& c) {
    NavPalette n;
    n.P[0] = LightenColor(c.buttonFace, 90);
    n.P[1] = LightenColor(c.buttonFace, 40);
    n.P[2] = LightenColor(c.buttonFace, -60);
    n.P[3] = LightenColor(c.buttonFace, -35);
    // Both ends of a pair are equal here, so GradientBands returns one flat band for hot and
    // pressed buttons, where the XP schemes give a gradient.
    n.P[4] = n.P[5] = LightenColor(c.highlight, 65);
    n.P[6] = n.P[7] = LightenColor(c.highlight, 75);
    n.P[8] = n.P[9] = LightenColor(c.highlight, 50);
    n.P[10] = LightenColor(c.buttonShadow, 30);
    n.P[11] = n.P[12] = c.appWorkspace;
    n.P[13] = n.P[14] = c.buttonShadow;
    n.P[15] = c.captionText;
    n.P[16] = c.windowText;
    n.P[17] = c.highlightText;
    return n;
}

// Reads the application palette on each call and caches nothing, so a changed palette is seen the
// next time the colours are asked for.
TVzSystemColors TVzPlainTheme::SystemColors() const {
    QPalette p = QGuiApplication::palette();
    TVzSystemColors c;
    c.buttonFace = p.color(QPalette::Button);
    c.highlight = p.color(QPalette::Highlight);
    c.buttonShadow = p.color(QPalette::Dark);
    c.appWorkspace = p.color(QPalette::Mid);
    c.captionText = p.color(QPalette::HighlightedText);
    c.windowText = p.color(QPalette::WindowText);
    c.highlightText = p.color(QPalette::HighlightedText);
    return c;
}

// Creates the default theme on first use, and again after SetNavTheme was given null. The caller
// holds its own shared reference, so a theme replaced in the meantime lives until that caller is
// done with it.
std::shared_ptr<const TVzTheme> NavTheme() {
    std::lock_guard<std::mutex> guard(g_themeLock);
    if (!g_theme) g_theme = std::make_shared<TVzStyledTheme>();
    return g_theme;
}

// Swaps the pointer and asks no control to repaint; a control picks up the new theme when it next
// runs PrepareToPaint.
void SetNavTheme(std::shared_ptr<const TVzTheme> theme) {
    std::lock_guard<std::mutex> guard(g_themeLock);
    g_theme = std::move(theme);
}

std::optional<NavPalette> XPNavPaletteOf(const TVzTheme& theme) {
    std::optional<QString> name = theme.ColorScheme();
    if (!name) return std::nullopt;
    std::optional<TVzXPScheme> scheme = XPSchemeOf(*name);
    if (!scheme) return std::nullopt;
    return XPNavPalette(*scheme);
}

// Even stXPTheme ends at the system colours when the theme names no scheme or one that XPSchemeOf
// does not know, so callers get a filled palette in every case.
NavPalette ChooseNavPalette(TVzNavStyle style, const TVzTheme& theme) {
    if (style == stXPTheme) {
        if (std::optional<NavPalette> xp = XPNavPaletteOf(theme)) return *xp;
    }
    return StandardNavPalette(theme.SystemColors());
}

// Cuts the length into adjoining bands of one colour each, without gap or overlap. There are at
// most as many bands as the largest channel difference, so no more rectangles are filled than
// there are colour steps. A length of zero or less gives no bands.
std::vector<TVzGradientBand> GradientBands(const QColor& from, const QColor& to, int length) {
    std::vector<TVzGradientBand> bands;
    if (length <= 0) return bands;
    const int start[3] = {from.red(), from.green(), from.blue()};
    const int end[3] = {to.red(), to.green(), to.blue()};
    int d = 0;
    for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(end[i] - start[i]));
    // Equal colours need a single band, and returning here keeps d from being a zero divisor
    // below.
    if (d == 0) {
        bands.push_back({0, length, from});
        return bands;
    }
    // This is length / d rounded up. For length 10 and d 3 it is 12 / 3 = 4, so n is 2, with bands
    // at 0 and 4; the last takes the remainder and is 6 long. The thickness cannot exceed the
    // length, so n is at least 1.
    const int thickness = d < length ? (length + d - 1) / d : 1;
    const int n = length / thickness;
    bands.reserve(n);
    for (int k = 0; k < n; ++k) {
        int ch[3];
        // Steps are counted in hundredths: a channel going from 0 to 3 with n 2 has a step of 150,
        // and band 1 gets 150 / 100 = 1. Since k ends at n - 1, a changing channel stops short of
        // its end value.
        for (int i = 0; i < 3; ++i) ch[i] = start[i] + ((end[i] - start[i]) * 100 / n) * k / 100;
        const int offset = k * thickness;
        const int len = k == n - 1 ? length - offset : thickness;
        bands.push_back({offset, len, QColor::fromRgb(ch[0], ch[1], ch[2])});
    }
    return bands;
}

// --- TVzNavGradient ---

void TVzNavGradient::Changed() {
    // A gradient may have no owner; then only the adapter, if set, hears of the change.
    if (m_owner) m_owner->update();
    if (GradientAdapter) GradientAdapter(*this);
}

// The setters report a change even when the value is the same. Don't call them while painting,
// since each asks for a repaint; SetQuietly is for that.
#define PLX_GRADIENT_SETTER(Name, field, Type)   \
    void TVzNavGradient::Set##Name(Type value) { \
        m_v.field = value;                       \
        Changed();                               \
    }
PLX_GRADIENT_SETTER(Active, active, bool)
PLX_GRADIENT_SETTER(Color1, color1, const QColor&)
PLX_GRADIENT_SETTER(Color2, color2, const QColor&)
PLX_GRADIENT_SETTER(Color3, color3, const QColor&)
PLX_GRADIENT_SETTER(Horizontal, horizontal, bool)
PLX_GRADIENT_SETTER(ParentGradient, parentGradient, bool)
PLX_GRADIENT_SETTER(ShowBorder, showBorder, bool)
PLX_GRADIENT_SETTER(Font, font, const QFont&)
#undef PLX_GRADIENT_SETTER

void TVzNavGradient::SetPercent(int value) {
    m_v.percent = std::clamp(value, 1, 100);
    Changed();
}

// Used by TVzNavPanel::ApplyPalette, which runs in every paint: going through Changed would make
// each paint request the next. The percent is clamped again because these values bypass
// SetPercent.
void TVzNavGradient::SetQuietly(const Values& values) {
    m_v = values;
    m_v.percent = std::clamp(m_v.percent, 1, 100);
}

// The percent marks where color2 is reached. With length 20 and 25 percent, the first 5 pixels run
// from color1 to color2 and the other 15 on to color3; at 100 percent color3 is unused.
std::vector<TVzGradientBand> TVzNavGradient::Bands(int length) const {
    if (m_v.percent >= 100) return GradientBands(m_v.color1, m_v.color2, length);
    const int first = std::min(length, std::max(1, length * m_v.percent / 100));
    std::vector<TVzGradientBand> bands = GradientBands(m_v.color1, m_v.color2, first);
    for (TVzGradientBand b : GradientBands(m_v.color2, m_v.color3, length - first)) {
        // The second part's offsets count from its own start, so they are moved behind the first
        // part.
        b.offset += first;
        bands.push_back(b);
    }
    return bands;
}

QPixmap TVzImageList::Image(int index) const {
    // An index out of range yields a null pixmap, so callers test isNull.
    if (index < 0 || index >= Count()) return {};
    return m_images[index];
}

// --- TVzNavCustomControl ---

TVzNavCustomControl::TVzNavCustomControl(QWidget* parent) : QWidget(parent) {
    m_color = QGuiApplication::palette().color(QPalette::Button);
    m_borderColor = QGuiApplication::palette().color(QPalette::Dark);
}

// findChildren searches all levels, so controls deeper down that follow this one's style or
// gradients repaint too.
void TVzNavCustomControl::RepaintTree() {
    update();
    for (TVzNavCustomControl* child : findChildren<TVzNavCustomControl*>()) child->update();
}

void TVzNavCustomControl::SetStyle(TVzNavStyle style) {
    if (style == m_style) return;
    m_style = style;
    RepaintTree();
}

void TVzNavCustomControl::SetParentStyle(bool value) {
    m_parentStyle = value;
    update();
}

// Climbs while the control reached follows its parent, and returns the style of the last nav
// control on that path. A parent of another widget type ends the climb, and the style found so far
// counts.
TVzNavStyle TVzNavCustomControl::EffectiveStyle() const {
    TVzNavStyle style = m_style;
    const TVzNavCustomControl* c = this;
    while (c->m_parentStyle) {
        auto* parent = dynamic_cast<const TVzNavCustomControl*>(c->parentWidget());
        if (!parent) break;
        style = parent->m_style;
        c = parent;
    }
    return style;
}

#define PLX_CONTROL_SETTER(Name, field, Type)         \
    void TVzNavCustomControl::Set##Name(Type value) { \
        field = value;                                \
        update();                                     \
    }
PLX_CONTROL_SETTER(BorderEdges, m_borderEdges, TVzBorderEdges)
PLX_CONTROL_SETTER(BorderSize, m_borderSize, int)
PLX_CONTROL_SETTER(ShowBorder, m_showBorder, bool)
PLX_CONTROL_SETTER(Glyph, m_glyph, const QPixmap&)
PLX_CONTROL_SETTER(GlyphAlignment, m_glyphAlignment, TVzGlyphAlignment)
PLX_CONTROL_SETTER(GlyphOffset, m_glyphOffset, int)
PLX_CONTROL_SETTER(GlyphImages, m_glyphImages, TVzImageList*)
PLX_CONTROL_SETTER(GlyphImageIndex, m_glyphImageIndex, int)
PLX_CONTROL_SETTER(GripEnabled, m_gripEnabled, bool)
PLX_CONTROL_SETTER(GripUnits, m_gripUnits, int)
PLX_CONTROL_SETTER(GripIsVertical, m_gripIsVertical, bool)
PLX_CONTROL_SETTER(Caption, m_caption, const QString&)
PLX_CONTROL_SETTER(Color, m_color, const QColor&)
#undef PLX_CONTROL_SETTER

void TVzNavCustomControl::SetTransparent(bool value) {
    m_transparent = value;
    // An opaque control paints every pixel, so Qt need not paint the parent
    // under it first.
    setAttribute(Qt::WA_OpaquePaintEvent, !value);
    update();
}

const TVzNavGradient& TVzNavCustomControl::GradientOf(Kind kind) const {
    switch (kind) {
        case Kind::Hot:
            return m_hotGradient;
        case Kind::Pressed:
            return m_pressedGradient;
        case Kind::Normal:
            break;
    }
    return m_normal;
}

// Inheritance is decided per kind: a control may follow its parent when hot and still use its own
// normal gradient. The reference may point into an ancestor, and paintEvent relies on its address.
const TVzNavGradient& TVzNavCustomControl::Resolve(Kind kind) const {
    const TVzNavCustomControl* c = this;
    while (c->GradientOf(kind).ParentGradient()) {
        auto* parent = dynamic_cast<const TVzNavCustomControl*>(c->parentWidget());
        if (!parent) break;
        c = parent;
    }
    return c->GradientOf(kind);
}

const TVzNavGradient* TVzNavCustomControl::GradientInUse() const {
    Kind kind = Kind::Normal;
    if (isEnabled()) {
        // A press shows only while the pointer is also over the control; a disabled control stays
        // with the normal gradient.
        if (m_pressed && m_hot) {
            kind = Kind::Pressed;
        } else if (m_hot) {
            kind = Kind::Hot;
        }
    }
    const TVzNavGradient* g = &Resolve(kind);
    // An inactive hot or pressed gradient gives way to the normal one. If that is inactive too,
    // the null result tells callers to use the plain colour and the widget's own font.
    if (!g->Active()) g = &Resolve(Kind::Normal);
    return g->Active() ? g : nullptr;
}

// Must run before the gradients are read, because a panel's gradients are filled by ApplyPalette.
// The style found is stored and the tree repainted only when it differs, so a call from paintEvent
// does not repaint forever.
void TVzNavCustomControl::PrepareToPaint() {
    TVzNavStyle style = EffectiveStyle();
    if (style != m_style) {
        m_style = style;
        RepaintTree();
    }
    ApplyPalette(ChooseNavPalette(style, *NavTheme()));
}

void TVzNavCustomControl::ApplyPalette(const NavPalette& palette) {
    m_borderColor = palette.P[12];
}

QPixmap TVzNavCustomControl::CurrentGlyph() const {
    QPixmap glyph = m_glyph;
    // A valid index into the image list wins over the single glyph.
    if (m_glyphImages && m_glyphImageIndex >= 0 && m_glyphImageIndex < m_glyphImages->Count())
        glyph = m_glyphImages->Image(m_glyphImageIndex);
    if (glyph.isNull() || isEnabled()) return glyph;
    // The grey copy is kept until the glyph's cache key changes, which spares the pixel loop on
    // later paints.
    if (m_greyGlyph.isNull() || m_greyGlyphKey != glyph.cacheKey()) {
        // This format makes each pixel a QRgb without premultiplied alpha, as the cast of the scan
        // line expects.
        QImage image = glyph.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // Takes the weighted brightness and moves it halfway to white: pure red gives 76,
                // which LightenColor turns into 166. The pixel's alpha is put back, so the glyph
                // keeps its shape.
                const int l = static_cast<int>(0.3 * qRed(line[x]) + 0.59 * qGreen(line[x]) +
                                               0.11 * qBlue(line[x]));
                const QColor grey = LightenColor(QColor(l, l, l), 50);
                line[x] = qRgba(grey.red(), grey.green(), grey.blue(), qAlpha(line[x]));
            }
        }
        m_greyGlyph = QPixmap::fromImage(image);
        m_greyGlyphKey = glyph.cacheKey();
    }
    return m_greyGlyph;
}

QRect TVzNavCustomControl::GlyphRect() const {
    const QPixmap glyph = CurrentGlyph();
    const int w = glyph.isNull() ? 0 : glyph.width();
    const int h = glyph.isNull() ? 0 : glyph.height();
    int x;
    // Without a glyph the rectangle is empty but still placed, because CaptionRect measures from
    // it: aligned left, the caption then starts at 0 + 0 + 3 = 3.
    if (w == 0) {
        x = m_glyphAlignment == gaLeft ? 0 : width() - m_borderSize;
    } else if (m_glyphAlignment == gaLeft) {
        x = m_borderSize + m_glyphOffset;
    } else {
        x = width() - w - m_borderSize - m_glyphOffset;
    }
    // A glyph 16 high in a control 24 high gets y = 12 - 8 + 1 = 5.
    const int y = height() / 2 - h / 2 + 1;
    return QRect(x, y, w, h);
}

QRect TVzNavCustomControl::CaptionRect() const {
    const TVzNavGradient* g = GradientInUse();
    // Must be the font PaintGlyphAndCaption draws with, so both choose it through GradientInUse;
    // otherwise the box height would not fit the text.
    const QFontMetrics metrics(g ? g->Font() : font());
    const QRect glyph = GlyphRect();
    int left, right;
    if (m_glyphAlignment == gaLeft) {
        left = glyph.x() + glyph.width() + 3;
        right = width() - m_borderSize - 3;
    } else {
        left = 3;
        right = glyph.x() - 3;
    }
    const int textHeight = metrics.height();  // a line's height, as for "W"
    // In a control too narrow for glyph and caption the width becomes 0 rather than negative.
    return QRect(left, (height() - textHeight) / 2, std::max(0, right - left), textHeight);
}

void TVzNavCustomControl::PaintGradient(QPainter& painter, const TVzNavGradient& g) const {
    const bool horizontal = g.Horizontal();
    // The bands span the full width or height, so every pixel is painted, as WA_OpaquePaintEvent
    // requires of a control that is not transparent.
    for (const TVzGradientBand& band : g.Bands(horizontal ? width() : height())) {
        const QRect r = horizontal ? QRect(band.offset, 0, band.length, height())
                                   : QRect(0, band.offset, width(), band.length);
        painter.fillRect(r, band.color);
    }
}

void TVzNavCustomControl::PaintBorder(QPainter& painter) const {
    const int w = width(), h = height(), s = m_borderSize;
    // With all edges set the border is a series of nested frames, each one pixel thick and one
    // pixel further in than the last.
    if (m_borderEdges == kAllBorderEdges) {
        for (int i = 0; i < s; ++i) {
            const QRect r(i, i, w - 2 * i, h - 2 * i);
            painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), m_borderColor);
            // QRect's bottom and right are the last row and column inside it, so no - 1 is needed
            // here.
            painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), m_borderColor);
            painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), m_borderColor);
            painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), m_borderColor);
        }
        return;
    }
    if (m_borderEdges & beLeft) painter.fillRect(QRect(0, 0, s, h), m_borderColor);
    if (m_borderEdges & beRight) painter.fillRect(QRect(w - s, 0, s, h), m_borderColor);
    if (m_borderEdges & beTop) painter.fillRect(QRect(0, 0, w, s), m_borderColor);
    if (m_borderEdges & beBottom) painter.fillRect(QRect(0, h - s, w, s), m_borderColor);
}

void TVzNavCustomControl::PaintGlyphAndCaption(QPainter& painter, const QRect& clip) {
    const QPixmap glyph = CurrentGlyph();
    const QRect glyphRect = GlyphRect();
    if (!glyph.isNull() && glyphRect.intersects(clip))
        painter.drawPixmap(glyphRect.topLeft(), glyph);
    const QString caption = m_caption.trimmed();
    if (!DrawsCaption() || caption.isEmpty()) return;
    const TVzNavGradient* g = GradientInUse();
    QFont font = g ? g->Font() : this->font();
    QColor color = g ? g->Get().fontColor : m_fontColor;
    // Lightens the text by the same 50 percent that CurrentGlyph applies to a disabled glyph.
    if (!isEnabled()) color = LightenColor(color, 50);
    const QRect box = CaptionRect();
    painter.setFont(font);
    painter.setPen(color);
    const QString text = QFontMetrics(font).elidedText(caption, Qt::ElideRight, box.width());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void TVzNavCustomControl::PaintGrip(QPainter& painter, const TVzNavGradient* g) const {
    if (!g) return;
    const QColor dark = g->Color2();
    const QColor half((dark.red() + 255) / 2, (dark.green() + 255) / 2, (dark.blue() + 255) / 2);
    // Dots stand 4 pixels apart, so half the row is 2 * m_gripUnits. For 10 dots over a length of
    // 100 the first is at 50 - 20 + 1 = 31 and the last at 67, which centres the row.
    const int first = (m_gripIsVertical ? height() : width()) / 2 - 2 * m_gripUnits + 1;
    for (int i = 0; i < m_gripUnits; ++i) {
        const int along = first + 4 * i;
        const QPoint at =
            m_gripIsVertical ? QPoint(width() / 2 - 1, along) : QPoint(along, height() / 2 - 1);
        // Light above and left, dark below and right: a raised dot.
        painter.fillRect(QRect(at, QSize(2, 1)), Qt::white);
        painter.fillRect(QRect(at + QPoint(0, 1), QSize(1, 1)), half);
        painter.fillRect(QRect(at + QPoint(1, 1), QSize(1, 1)), dark);
    }
}

void TVzNavCustomControl::paintEvent(QPaintEvent* event) {
    PrepareToPaint();
    QPainter painter(this);
    const TVzNavGradient* g = GradientInUse();
    // Compared by address: when the hot or pressed gradient is inactive, GradientInUse has
    // returned the normal one and this is false. A transparent control thus gets a background,
    // border and grip only while a state gradient of its own shows.
    const bool stateGradient = g && g != &Resolve(Kind::Normal);
    if (!m_transparent || stateGradient) {
        if (g) {
            PaintGradient(painter, *g);
        } else {
            painter.fillRect(rect(), m_color);
        }
        // Control and gradient must both allow the border. A button panel has its border on but
        // its normal gradient forbids it, so the frame appears only when hot or pressed.
        if (m_showBorder && m_borderSize > 0 && (!g || g->ShowBorder())) PaintBorder(painter);
        PaintGlyphAndCaption(painter, event->rect());
        if (m_gripEnabled) PaintGrip(painter, g);
    } else {
        // Qt has painted the parent under a control without a background.
        PaintGlyphAndCaption(painter, event->rect());
    }
}

void TVzNavCustomControl::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (!isEnabled() || !isVisible() || (parentWidget() && !parentWidget()->isVisible())) return;
    // Whether a hot gradient is active depends on the panel type and is set by the palette step,
    // which may not have run since the type changed.
    PrepareToPaint();
    // The hot flag is set only when there is a gradient to show for it; OnMouseEnter is raised
    // either way.
    if (Resolve(Kind::Hot).Active()) {
        m_hot = true;
        update();
    }
    if (OnMouseEnter) OnMouseEnter();
}

void TVzNavCustomControl::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (m_hot) {
        m_hot = false;
        update();
    }
    // Raised without the checks enterEvent makes, so a handler can get a leave with no enter
    // before it, for example when the control was disabled as the pointer came in.
    if (OnMouseLeave) OnMouseLeave();
}

void TVzNavCustomControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) return QWidget::mousePressEvent(event);
    PrepareToPaint();
    if (Resolve(Kind::Pressed).Active()) {
        m_pressed = true;
        update();
    }
    // Accepting the event keeps Qt from passing the press on to the parent widget.
    event->accept();
}

void TVzNavCustomControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // Qt sends the release to the widget that was pressed even when the pointer has moved away; a
    // release outside is no click and also ends the hot state.
    const bool inside = rect().contains(event->position().toPoint());
    m_pressed = false;
    if (!inside) m_hot = false;
    update();
    event->accept();
    // Comes last, so the handler finds the pressed state already cleared.
    if (inside && isEnabled() && OnClick) OnClick();
}

void TVzNavCustomControl::changeEvent(QEvent* event) {
    // Clearing both flags keeps a control that is enabled again later from showing a stale hot or
    // pressed state.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        m_hot = false;
        m_pressed = false;
        update();
    }
    QWidget::changeEvent(event);
}

// --- TVzNavPanel ---

TVzNavPanel::TVzNavPanel(QWidget* parent) : TVzNavCustomControl(parent) {}

// Applies a preset for borders and grip that replaces earlier settings, so a caller's own edges or
// grip units must be set after the type.
void TVzNavPanel::SetPanelType(TVzNavPanelType type) {
    m_panelType = type;
    switch (type) {
        case ptDefault:
        case ptVGradient:
        case ptHGradient:
            SetBorderEdges(kAllBorderEdges);
            SetShowBorder(false);
            SetGripEnabled(false);
            break;
        case ptTitle:
        case ptDivider:
            SetBorderEdges(beBottom);
            SetShowBorder(true);
            SetGripEnabled(false);
            break;
        case ptButton:
        case ptButtonGradient:
            SetBorderEdges(kAllBorderEdges);
            SetShowBorder(true);
            SetGripEnabled(false);
            NormalGradient().SetShowBorder(false);
            break;
        case ptSplitter:
            SetBorderEdges(0);
            SetShowBorder(false);
            SetGripEnabled(true);
            SetGripUnits(10);
            break;
    }
    update();
}

bool TVzNavPanel::DrawsCaption() const {
    switch (m_panelType) {
        case ptTitle:
        case ptDivider:
        case ptButton:
        case ptButtonGradient:
            return true;
        default:
            return false;
    }
}

// Rebuilds all three gradients from the palette and panel type, so for types other than ptDefault
// colours set through the gradient setters last only until the next call. The ParentGradient flags
// are carried over, because they are settings of the control and not of the palette.
void TVzNavPanel::ApplyPalette(const NavPalette& n) {
    TVzNavCustomControl::ApplyPalette(n);
    m_dividerLine = n.P[2];
    const QFont sans(QStringLiteral("MS Sans Serif"), 8);
    // With percent 100 Bands takes its two-colour path, so color3 only needs some value.
    auto gradient = [&](QColor from, QColor to, bool horizontal, bool showBorder) {
        TVzNavGradient::Values v;
        v.active = true;
        v.color1 = from;
        v.color2 = to;
        v.color3 = to;
        v.percent = 100;
        v.horizontal = horizontal;
        v.parentGradient = NormalGradient().ParentGradient();
        v.showBorder = showBorder;
        return v;
    };
    TVzNavGradient::Values normal = NormalGradient().Get();
    TVzNavGradient::Values hot, pressed;  // inactive unless a button
    std::optional<QFont> font;
    QColor fontColor = m_fontColor;
    switch (m_panelType) {
        case ptDefault:
            // With no active gradient, paintEvent fills a default panel with the plain colour set
            // here.
            normal.active = false;
            SetColorQuietly(n.P[1]);
            break;
        case ptVGradient:
            font = sans, fontColor = n.P[16];
            normal = gradient(n.P[1], n.P[2], false, true);
            break;
        case ptHGradient:
            font = sans, fontColor = n.P[16];
            normal = gradient(n.P[2], n.P[1], true, true);
            break;
        case ptTitle: {
            QFont title(QStringLiteral("Arial"), 12);
            title.setBold(true);
            font = title, fontColor = n.P[15];
            normal = gradient(n.P[13], n.P[14], false, true);
            break;
        }
        case ptDivider:
            font = sans, fontColor = n.P[16];
            normal = gradient(n.P[1], n.P[2], false, true);
            break;
        case ptButton:
        case ptButtonGradient:
            font = sans, fontColor = n.P[16];
            normal = m_panelType == ptButton ? gradient(n.P[1], n.P[1], false, false)
                                             : gradient(n.P[0], n.P[3], false, false);
            hot = gradient(n.P[4], n.P[5], false, true);
            pressed = gradient(n.P[8], n.P[9], false, true);
            break;
        case ptSplitter:
            normal = gradient(n.P[10], n.P[11], GripIsVertical(), true);
            break;
    }
    // Setting a font triggers a change event and a repaint, so it is done only for a different
    // font; otherwise each paint would request the next.
    if (font && this->font() != *font) setFont(*font);
    m_fontColor = fontColor;
    // ptDefault and ptSplitter choose no font and keep the widget's own.
    normal.font = font ? *font : this->font();
    normal.fontColor = fontColor;
    hot.font = pressed.font = normal.font;
    hot.fontColor = pressed.fontColor = fontColor;
    // The lambda copied the normal gradient's flag into these two, so each gets its own back here.
    hot.parentGradient = HotGradient().ParentGradient();
    pressed.parentGradient = PressedGradient().ParentGradient();
    NormalGradient().SetQuietly(normal);
    HotGradient().SetQuietly(hot);
    PressedGradient().SetQuietly(pressed);
}

void TVzNavPanel::paintEvent(QPaintEvent* event) {
    // The base class must finish first: a widget takes only one active painter at a time, and the
    // line below has to cover the top row of the border.
    TVzNavCustomControl::paintEvent(event);
    // SetPanelType gives a divider only its bottom edge, so this line appears only when the top
    // edge was added afterwards.
    if (m_panelType == ptDivider && (BorderEdges() & beTop)) {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), 1), m_dividerLine);
    }
}

// --- TVzLabel, TVzTrackBar ---

void TVzLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    // Raised without the enabled and visible checks that TVzNavCustomControl makes.
    if (OnMouseEnter) OnMouseEnter();
}

void TVzLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    if (OnMouseLeave) OnMouseLeave();
}

TVzTrackBar::TVzTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::NoTicks);
}

}  // namespace plx
