// The add-in's own drawn controls: gradient panels, title bars, dividers,
// hot-tracking buttons and splitter grips (TVzNavPanel), a label with pointer
// enter and leave events (TVzLabel) and a plain track bar (TVzTrackBar).
//
// Colours come from one 18-entry palette (NavPalette), chosen before every
// paint: the XP palette of the desktop's colour scheme when a control's style
// is stXPTheme and the theme offers one of the three known schemes, the
// standard palette built from the system colours otherwise. The desktop's
// theme is reached through TVzTheme; the process has one current theme
// (SetNavTheme), a styled one with the "NormalColor" scheme until set.
//
// Every class here belongs to the UI thread: create, change, paint and
// destroy them there. The free functions are pure and may run anywhere.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plx {

enum TVzNavStyle { stStandard, stXPTheme };
enum TVzNavPanelType {
    ptDefault,
    ptVGradient,
    ptHGradient,
    ptTitle,
    ptDivider,
    ptButton,
    ptButtonGradient,
    ptSplitter
};
enum TVzGlyphAlignment { gaLeft, gaRight };

// Border edges, a set of bits.
enum TVzBorderEdge : unsigned { beLeft = 1, beTop = 2, beRight = 4, beBottom = 8 };
using TVzBorderEdges = unsigned;
constexpr TVzBorderEdges kAllBorderEdges = beLeft | beTop | beRight | beBottom;

// Moves each channel x to x + (255 - x) * p / 100, rounded to the nearest
// integer (halves to even); p is capped at 100, a negative p darkens, and
// only the low 8 bits of each channel are kept.
QColor LightenColor(const QColor& c, int p);

// Entries P0 to P17 (see the roles in NavPalette.cpp's tables).
struct NavPalette {
    std::array<QColor, 18> P;
};

// The three XP colour schemes that have a palette of their own.
enum TVzXPScheme { xsNormalColor, xsHomeStead, xsMetallic };
// The scheme of a colour-scheme name: one of "NormalColor", "HomeStead" and
// "Metallic", at most 59 characters; nullopt for any other (custom) scheme.
std::optional<TVzXPScheme> XPSchemeOf(const QString& name);
NavPalette XPNavPalette(TVzXPScheme scheme);

// The system colours the standard palette is built from.
struct TVzSystemColors {
    QColor buttonFace, highlight, buttonShadow, appWorkspace, captionText, windowText,
        highlightText;
};
NavPalette StandardNavPalette(const TVzSystemColors& colors);

// The desktop's theme as the controls need it.
class TVzTheme {
public:
    virtual ~TVzTheme() = default;
    // The colour-scheme name while the desktop draws themed windows for this
    // application; nullopt when theming is off.
    virtual std::optional<QString> ColorScheme() const = 0;
    virtual TVzSystemColors SystemColors() const = 0;
};

// No theming: the standard palette always, from the application's palette.
class TVzPlainTheme : public TVzTheme {
public:
    std::optional<QString> ColorScheme() const override { return std::nullopt; }
    TVzSystemColors SystemColors() const override;
};

// Theming on with a named colour scheme (a name other than the three known
// ones is a custom scheme: the standard palette is used).
class TVzStyledTheme : public TVzPlainTheme {
public:
    explicit TVzStyledTheme(QString scheme = QStringLiteral("NormalColor"))
        : m_scheme(std::move(scheme)) {}
    std::optional<QString> ColorScheme() const override { return m_scheme; }

private:
    QString m_scheme;
};

// The process's current theme; never null.
std::shared_ptr<const TVzTheme> NavTheme();
// Null restores the default (styled, "NormalColor"). Repaints nothing: the
// next paint of each control picks it up.
void SetNavTheme(std::shared_ptr<const TVzTheme> theme);

// The XP palette when the theme offers one of the known schemes.
std::optional<NavPalette> XPNavPaletteOf(const TVzTheme& theme);
// The palette a control of the given style paints with.
NavPalette ChooseNavPalette(TVzNavStyle style, const TVzTheme& theme);

// One band of a gradient fill: offset and thickness along the gradient's
// length, and its colour.
struct TVzGradientBand {
    int offset = 0;
    int length = 0;
    QColor color;
    bool operator==(const TVzGradientBand&) const = default;
};

// The bands of a fill from one colour to another over length pixels: no more
// bands than the largest channel difference, never more than one a pixel; the
// last band takes the remainder. Equal colours give one flat band.
std::vector<TVzGradientBand> GradientBands(const QColor& from, const QColor& to, int length);

class TVzNavCustomControl;

// Gradient settings of a control (each control owns three: normal, hot and
// pressed). Every change repaints the owner and then calls GradientAdapter.
class TVzNavGradient {
public:
    struct Values {
        bool active = false;
        QColor color1, color2, color3;
        int percent = 100;
        bool horizontal = false;
        bool parentGradient = false;
        bool showBorder = true;
        QFont font;
        QColor fontColor = Qt::black;
    };

    explicit TVzNavGradient(TVzNavCustomControl* owner = nullptr) : m_owner(owner) {}

    bool Active() const { return m_v.active; }
    void SetActive(bool value);
    QColor Color1() const { return m_v.color1; }
    void SetColor1(const QColor& value);
    QColor Color2() const { return m_v.color2; }
    void SetColor2(const QColor& value);
    QColor Color3() const { return m_v.color3; }
    void SetColor3(const QColor& value);
    // Clamped to 1..100.
    int Percent() const { return m_v.percent; }
    void SetPercent(int value);
    bool Horizontal() const { return m_v.horizontal; }
    void SetHorizontal(bool value);
    bool ParentGradient() const { return m_v.parentGradient; }
    void SetParentGradient(bool value);
    bool ShowBorder() const { return m_v.showBorder; }
    void SetShowBorder(bool value);
    const QFont& Font() const { return m_v.font; }
    void SetFont(const QFont& value);

    const Values& Get() const { return m_v; }
    // Sets every value at once without repainting or telling the adapter
    // (used by the palette, which runs inside a paint).
    void SetQuietly(const Values& values);

    // The bands of this gradient over a length: Color1 -> Color2, or with a
    // Percent below 100 Color1 -> Color2 over that share (at least one pixel)
    // and Color2 -> Color3 over the rest.
    std::vector<TVzGradientBand> Bands(int length) const;

    std::function<void(TVzNavGradient&)> GradientAdapter;

private:
    void Changed();
    TVzNavCustomControl* m_owner;
    Values m_v;
};

// A list of images shared by controls; controls hold it by a guarded pointer,
// so destroying the list clears their reference.
class TVzImageList : public QObject {
public:
    using QObject::QObject;
    int Count() const { return static_cast<int>(m_images.size()); }
    QPixmap Image(int index) const;
    void Add(const QPixmap& image) { m_images.push_back(image); }

private:
    std::vector<QPixmap> m_images;
};

// The drawn control. Pointer state: Hot while the pointer is over it (only
// when its hot gradient is active), Pressed while the left button is held on
// it (only when the pressed gradient is active).
class TVzNavCustomControl : public QWidget {
public:
    explicit TVzNavCustomControl(QWidget* parent = nullptr);

    TVzNavStyle Style() const { return m_style; }
    // A change repaints this control and every navigation control inside it.
    void SetStyle(TVzNavStyle style);
    bool ParentStyle() const { return m_parentStyle; }
    void SetParentStyle(bool value);
    // The style the next paint uses: this control's, or (following
    // ParentStyle up through navigation parents) the nearest parent's.
    TVzNavStyle EffectiveStyle() const;

    TVzBorderEdges BorderEdges() const { return m_borderEdges; }
    void SetBorderEdges(TVzBorderEdges edges);
    int BorderSize() const { return m_borderSize; }
    void SetBorderSize(int size);
    bool ShowBorder() const { return m_showBorder; }
    void SetShowBorder(bool value);
    QColor BorderColor() const { return m_borderColor; }

    const QPixmap& Glyph() const { return m_glyph; }
    void SetGlyph(const QPixmap& glyph);
    TVzGlyphAlignment GlyphAlignment() const { return m_glyphAlignment; }
    void SetGlyphAlignment(TVzGlyphAlignment value);
    int GlyphOffset() const { return m_glyphOffset; }
    void SetGlyphOffset(int value);
    // When GlyphImageIndex is within GlyphImages, that image replaces Glyph.
    void SetGlyphImages(TVzImageList* images);
    TVzImageList* GlyphImages() const { return m_glyphImages; }
    int GlyphImageIndex() const { return m_glyphImageIndex; }
    void SetGlyphImageIndex(int index);

    bool GripEnabled() const { return m_gripEnabled; }
    void SetGripEnabled(bool value);
    int GripUnits() const { return m_gripUnits; }
    void SetGripUnits(int value);
    bool GripIsVertical() const { return m_gripIsVertical; }
    void SetGripIsVertical(bool value);

    // Shows the parent's pixels behind the control (no background fill) while
    // no hot or pressed gradient is in use.
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool value);

    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    // The flat fill while no gradient is active.
    QColor Color() const { return m_color; }
    void SetColor(const QColor& color);
    // The caption colour set by the palette.
    QColor FontColor() const { return m_fontColor; }

    TVzNavGradient& NormalGradient() { return m_normal; }
    TVzNavGradient& HotGradient() { return m_hotGradient; }
    TVzNavGradient& PressedGradient() { return m_pressedGradient; }
    bool Hot() const { return m_hot; }
    bool Pressed() const { return m_pressed; }

    // The gradient the control paints with now (after the state, fallback and
    // ParentGradient rules); null for a flat fill in Color.
    const TVzNavGradient* GradientInUse() const;
    // Applies the effective style and its palette as a paint does.
    void PrepareToPaint();

    // Where the glyph (or image) and the caption go in the current size.
    QRect GlyphRect() const;
    QRect CaptionRect() const;

    std::function<void()> OnMouseEnter;
    std::function<void()> OnMouseLeave;
    // A left click released over the enabled control.
    std::function<void()> OnClick;

protected:
    virtual bool DrawsCaption() const { return false; }
    // Sets colours, fonts and gradients from the palette; no repaint.
    virtual void ApplyPalette(const NavPalette& palette);
    // The image shown as glyph (enabled or grey), possibly null.
    QPixmap CurrentGlyph() const;
    void SetColorQuietly(const QColor& color) { m_color = color; }
    QColor m_borderColor;
    QColor m_fontColor = Qt::black;

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class TVzNavGradient;
    enum class Kind { Normal, Hot, Pressed };
    const TVzNavGradient& GradientOf(Kind kind) const;
    // Follows ParentGradient up through navigation parents.
    const TVzNavGradient& Resolve(Kind kind) const;
    void PaintGradient(QPainter& painter, const TVzNavGradient& gradient) const;
    void PaintBorder(QPainter& painter) const;
    void PaintGlyphAndCaption(QPainter& painter, const QRect& clip);
    void PaintGrip(QPainter& painter, const TVzNavGradient* gradient) const;
    void RepaintTree();

    TVzNavStyle m_style = stStandard;
    bool m_parentStyle = true;
    TVzBorderEdges m_borderEdges = kAllBorderEdges;
    int m_borderSize = 0;
    bool m_showBorder = true;
    QPixmap m_glyph;
    mutable QPixmap m_greyGlyph;  // made on first disabled paint
    mutable qint64 m_greyGlyphKey = 0;
    TVzGlyphAlignment m_glyphAlignment = gaLeft;
    int m_glyphOffset = 3;
    QPointer<TVzImageList> m_glyphImages;
    int m_glyphImageIndex = -1;
    bool m_gripEnabled = false;
    int m_gripUnits = 10;
    bool m_gripIsVertical = false;
    bool m_transparent = false;
    QString m_caption;
    QColor m_color;
    bool m_hot = false;
    bool m_pressed = false;
    TVzNavGradient m_normal{this};
    TVzNavGradient m_hotGradient{this};
    TVzNavGradient m_pressedGradient{this};
};

// The panel: adds the panel type, whose palette rules set fonts, gradients
// and (when the type is set) borders and grip.
class TVzNavPanel : public TVzNavCustomControl {
public:
    explicit TVzNavPanel(QWidget* parent = nullptr);
    TVzNavPanelType PanelType() const { return m_panelType; }
    void SetPanelType(TVzNavPanelType type);

protected:
    bool DrawsCaption() const override;
    void ApplyPalette(const NavPalette& palette) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TVzNavPanelType m_panelType = ptDefault;
    QColor m_dividerLine;
};

// A label that reports the pointer entering and leaving it.
class TVzLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> OnMouseEnter;
    std::function<void()> OnMouseLeave;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// A horizontal track bar without tick marks or selection range.
class TVzTrackBar : public QSlider {
public:
    explicit TVzTrackBar(QWidget* parent = nullptr);
};

}  // namespace plx
