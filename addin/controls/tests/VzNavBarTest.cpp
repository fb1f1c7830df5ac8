/*
 * Checks colour arithmetic, palettes, gradient bands and the painted look and pointer behaviour of
 * navigation panels. The plain functions are tested from tables of rows with literal expected
 * colours; the widget tests then reuse those functions to work out what a grabbed pixel should be.
 * Colours are mostly compared as upper-case hex text, and palettes by entry number, so the order
 * of palette entries matters throughout. The widget tests share one installed theme with fixed
 * system colours, set before each test and withdrawn after it. They send events straight to a
 * widget and read its state or pixels afterwards.
 */
#include "VzNavBar.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>

#include "ControlsTestSupport.h"

namespace plx {

// Lets a failed band comparison print readable values. It stands outside the unnamed namespace
// because argument-dependent lookup does not see into one. Alpha is not printed, so two bands that
// differ only in alpha look the same in the output.
std::ostream& operator<<(std::ostream& out, const TVzGradientBand& b) {
    return out << "{" << b.offset << ", " << b.length << ", "
               << b.color.name().toUpper().toStdString() << "}";
}

namespace {

// Comparing text instead of QColor leaves out alpha and the colour spec, which QColor's own
// equality also compares, and makes a failure show the hex value.
std::string Name(const QColor& c) {
    return c.name(QColor::HexRgb).toUpper().toStdString();
}

using Strings = std::vector<std::string>;
// Keeps the palette order, so position i in the result is entry P[i].
Strings Names(const NavPalette& p) {
    Strings names;
    for (const QColor& c : p.P) names.push_back(Name(c));
    return names;
}

// The colour a band fill gives the pixel at offset.
QColor BandAt(const std::vector<TVzGradientBand>& bands, int offset) {
    // Bands are half-open: a band at 4 of length 4 covers 4 to 7, and 8 belongs to the next one.
    for (const TVzGradientBand& b : bands)
        if (offset >= b.offset && offset < b.offset + b.length) return b.color;
    // An offset that no band covers gives an invalid QColor, whose name reads as black.
    return {};
}

// Fixed system colours, so that the standard palette does not depend on the
// style Qt picked.
class FixedTheme : public TVzTheme {
public:
    // An empty optional stands for a desktop with theming off; a string is the name of the active
    // colour scheme.
    explicit FixedTheme(std::optional<QString> scheme) : m_scheme(std::move(scheme)) {}
    std::optional<QString> ColorScheme() const override { return m_scheme; }
    // The seven values all differ, with text colours just off pure white and black, so that a
    // palette entry taken from the wrong system colour shows up as a mismatch.
    TVzSystemColors SystemColors() const override {
        return {QColor("#D4D0C8"), QColor("#0A246A"), QColor("#808080"), QColor("#ABABAB"),
                QColor("#FFFFF0"), QColor("#000001"), QColor("#F0FFFF")};
    }

private:
    std::optional<QString> m_scheme;
};

// One call of LightenColor. The percent may lie outside 0 to 100, and the expected text must be
// upper case because Name returns it that way.
struct LightenRow {
    const char* name;
    const char* color;
    int percent;
    const char* expected;
};

TEST(LightenColorTest, MovesEachChannelTowardWhiteByThePercent) {
    const LightenRow rows[] = {
        {"hot start: #FFCC8A by 60", "#FFCC8A", 60, "#FFEBD0"},
        {"pressed start: #FFCC8A by 30", "#FFCC8A", 30, "#FFDBAD"},
        {"#FFA54E by 30", "#FFA54E", 30, "#FFC083"},
        {"halves go to the even neighbour", "#000204", 50, "#808082"},
        {"zero leaves the colour", "#123456", 0, "#123456"},
        {"above 100 is capped: white", "#0A141E", 150, "#FFFFFF"},
        {"negative darkens by the same rule", "#F0F0F0", -60, "#E7E7E7"},
        {"only the low 8 bits survive", "#000000", -100, "#010101"},
    };
    for (const LightenRow& r : rows)
        EXPECT_EQ(Name(LightenColor(QColor(r.color), r.percent)), r.expected) << r.name;
}

TEST(NavPaletteTest, XPSchemesHaveTheirOwnColoursAndShareTheHotOnes) {
    struct Row {
        const char* name;
        TVzXPScheme scheme;
        Strings expected;
    };
    // These six are entries 4 to 9, the hot and pressed colours, which the three schemes have in
    // common.
    const Strings common = {"#FFEBD0", "#FFCC8A", "#FFC083", "#FFA54E", "#FFDBAD", "#FE803E"};
    // Joins 4 scheme colours, the 6 common ones, 5 more scheme colours and 3 fixed text colours
    // into the 18 entries. The order must match P, since the comparison goes position by position.
    auto palette = [&](Strings head, Strings tail) {
        head.insert(head.end(), common.begin(), common.end());
        head.insert(head.end(), tail.begin(), tail.end());
        for (const char* c : {"#FFFFFF", "#000000", "#000000"}) head.push_back(c);
        return head;
    };
    const Row rows[] = {
        {"NormalColor", xsNormalColor,
         palette({"#CBE1FC", "#C4DAFA", "#9EBEF5", "#7DA5E0"},
                 {"#5987D6", "#0E429C", "#003399", "#5987D6", "#033893"})},
        {"HomeStead", xsHomeStead,
         palette({"#EAF0CF", "#F2F1E4", "#D9D9A7", "#B1C08C"},
                 {"#788E6F", "#495B43", "#608058", "#AFC082", "#637A44"})},
        {"Metallic", xsMetallic,
         palette({"#E1E2EC", "#F3F3F7", "#D7D7E5", "#9593B1"},
                 {"#A8A7BF", "#777697", "#7C7C94", "#A8A7BF", "#706F91"})},
    };
    for (const Row& r : rows) EXPECT_EQ(Names(XPNavPalette(r.scheme)), r.expected) << r.name;
}

// Follows the LightenColor rule on the theme's colours. The red channel of the button face, D4 or
// 212, gains 38.7 by 90 and becomes 251, FB; by -60 it loses 25.8 and becomes 186, BA.
TEST(NavPaletteTest, StandardPaletteIsBuiltFromTheSystemColours) {
    const Strings expected = {"#FBFAFA", "#E5E3DE", "#BAB4A7",
                              "#C5C0B5",                         // button face by 90, 40, -60, -35
                              "#A9B2CB", "#A9B2CB",              // highlight by 65
                              "#C2C8DA", "#C2C8DA",              // highlight by 75
                              "#8492B4", "#8492B4",              // highlight by 50
                              "#A6A6A6",                         // button shadow by 30
                              "#ABABAB", "#ABABAB",              // application workspace
                              "#808080", "#808080",              // button shadow
                              "#FFFFF0", "#000001", "#F0FFFF"};  // caption, window, highlight text
    EXPECT_EQ(Names(StandardNavPalette(FixedTheme(std::nullopt).SystemColors())), expected);
}

// Three conditions must hold together for the XP palette: the XP style, an active theme and a
// recognised scheme name. Failing one of them gives the standard palette. The long name has 11 +
// 49 = 60 characters and begins with a known scheme, so matching a prefix would be caught.
TEST(NavPaletteTest, XPStyleUsesTheXPPaletteOnlyForAKnownSchemeWhileThemed) {
    struct Row {
        const char* name;
        std::optional<QString> scheme;
        TVzNavStyle style;
        bool xp;
    };
    const Row rows[] = {
        {"NormalColor, XP style", QString("NormalColor"), stXPTheme, true},
        {"HomeStead, XP style", QString("HomeStead"), stXPTheme, true},
        {"Metallic, XP style", QString("Metallic"), stXPTheme, true},
        {"custom scheme", QString("Royale"), stXPTheme, false},
        {"name longer than 59 characters", QString("NormalColor") + QString(49, 'x'), stXPTheme,
         false},
        {"theming off", std::nullopt, stXPTheme, false},
        {"standard style on a themed desktop", QString("NormalColor"), stStandard, false},
    };
    const Strings standard = Names(StandardNavPalette(FixedTheme(std::nullopt).SystemColors()));
    for (const Row& r : rows) {
        const Strings got = Names(ChooseNavPalette(r.style, FixedTheme(r.scheme)));
        if (r.xp) {
            // Both dereferences rely on the rows: those marked xp have a scheme set, and its name
            // is one that XPSchemeOf knows.
            EXPECT_EQ(got, Names(XPNavPalette(*XPSchemeOf(*r.scheme)))) << r.name;
        } else {
            EXPECT_EQ(got, standard) << r.name;
        }
    }
}

// Expected band count with the two end bands. The bands between them are covered by the check that
// offsets join up.
struct BandRow {
    const char* name;
    const char* from;
    const char* to;
    int length;
    size_t count;
    TVzGradientBand first, last;
};

// Band length is the pixel length over the largest channel step, rounded up, and at least 1. For
// 25 px and 10 steps that is 3, so 25 / 3 gives 8 bands and the last one takes 4 px. Band i of n
// has moved i/n of the way, cut to a whole number: the last one here is 10 x 7 / 8 = 8. The end
// colour itself is therefore not reached, except when both colours are equal.
TEST(GradientBandsTest, NoMoreBandsThanTheLargestChannelStepNorThanPixels) {
    const BandRow rows[] = {
        {"255 steps over 100 px: 100 one-pixel bands",
         "#000000",
         "#0000FF",
         100,
         100,
         {0, 1, QColor("#000000")},
         {99, 1, QColor("#0000FC")}},
        {"255 steps over 1000 px: bands of 4",
         "#000000",
         "#0000FF",
         1000,
         250,
         {0, 4, QColor("#000000")},
         {996, 4, QColor("#0000FD")}},
        {"the last band takes the remainder",
         "#000000",
         "#0000FF",
         1001,
         250,
         {0, 4, QColor("#000000")},
         {996, 5, QColor("#0000FD")}},
        {"10 steps over 25 px: bands of 3",
         "#000000",
         "#0A0000",
         25,
         8,
         {0, 3, QColor("#000000")},
         {21, 4, QColor("#080000")}},
        {"falling channel",
         "#FF0000",
         "#000000",
         3,
         3,
         {0, 1, QColor("#FF0000")},
         {2, 1, QColor("#550000")}},
        {"equal colours: one flat band",
         "#336699",
         "#336699",
         40,
         1,
         {0, 40, QColor("#336699")},
         {0, 40, QColor("#336699")}},
    };
    for (const BandRow& r : rows) {
        const auto bands = GradientBands(QColor(r.from), QColor(r.to), r.length);
        // Must stop the test on a wrong count, because front and back are undefined on an empty
        // vector.
        ASSERT_EQ(bands.size(), r.count) << r.name;
        EXPECT_EQ(bands.front(), r.first) << r.name;
        EXPECT_EQ(bands.back(), r.last) << r.name;
        // Running end of the bands so far. Each band has to start exactly there, which rules out
        // gaps and overlaps, and the final value must equal the full length.
        int covered = 0;
        for (const auto& b : bands) {
            EXPECT_EQ(b.offset, covered) << r.name;
            covered += b.length;
        }
        EXPECT_EQ(covered, r.length) << r.name;
    }
    EXPECT_TRUE(GradientBands(QColor("#000000"), QColor("#FFFFFF"), 0).empty());
}

// Percent gives the share of the length that runs from Color1 to Color2; the rest runs from Color2
// to Color3. Values are held within 1 to 100.
TEST(NavGradientTest, PercentSplitsTheLengthAndIsClamped) {
    TVzNavGradient g;
    int told = 0;
    // The adapter is the change notification. Four setters follow, and each must report once.
    g.GradientAdapter = [&](TVzNavGradient&) { ++told; };
    g.SetColor1(QColor("#000000"));
    g.SetColor2(QColor("#0000FF"));
    g.SetColor3(QColor("#0000FF"));
    g.SetPercent(30);
    EXPECT_EQ(told, 4);
    const auto bands = g.Bands(100);
    // 30 one-pixel bands from black to blue, then a flat blue rest.
    ASSERT_EQ(bands.size(), 31u);
    // Band 29 of 30 has blue at 255 x 29 / 30 = 246.5, cut to 246 or F6. The remaining 70 px form
    // a single band because Color2 and Color3 are equal.
    EXPECT_EQ(bands[29], (TVzGradientBand{29, 1, QColor("#0000F6")}));
    EXPECT_EQ(bands[30], (TVzGradientBand{30, 70, QColor("#0000FF")}));

    g.SetPercent(0);
    EXPECT_EQ(g.Percent(), 1);
    // With the percent raised from 0 to 1, the first part of a 100 px gradient is one pixel long.
    EXPECT_EQ(g.Bands(100)[0].length, 1);
    g.SetPercent(150);
    EXPECT_EQ(g.Percent(), 100);
}

// Installs a NormalColor theme around each test, so that the XP style finds a known scheme
// whatever the desktop runs. The application object has to exist before the first widget is built,
// hence the suite-level setup.
class NavPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { controlstest::EnsureApp(); }
    void SetUp() override { SetNavTheme(std::make_shared<FixedTheme>(QString("NormalColor"))); }
    void TearDown() override { SetNavTheme(nullptr); }

    // Each call renders the widget anew, so the pixel reflects the state left by the events sent
    // before it. The coordinates agree with widget coordinates at a device pixel ratio of 1.
    static QColor PixelAt(QWidget& w, int x, int y) { return w.grab().toImage().pixelColor(x, y); }
    // Delivers the event synchronously, so its effects can be checked on return. The point is in
    // the widget's own coordinates and may lie outside it. A leave event carries no position.
    static void Send(QWidget& w, QEvent::Type type, QPoint at) {
        const QPoint global = w.mapToGlobal(at);
        if (type == QEvent::Enter) {
            QEnterEvent e(at, at, global);
            QCoreApplication::sendEvent(&w, &e);
        } else if (type == QEvent::Leave) {
            QEvent e(QEvent::Leave);
            QCoreApplication::sendEvent(&w, &e);
        } else {
            // Qt reports the buttons still down after the event: the left one for a press, none
            // for its release. The button that caused the event is passed separately.
            const Qt::MouseButtons held =
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QMouseEvent e(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
            QCoreApplication::sendEvent(&w, &e);
        }
    }
    // Expected colours for the two styles under this fixture's theme, indexed by the same entry
    // numbers as in the tests above.
    NavPalette xp = XPNavPalette(xsNormalColor);
    NavPalette standard = StandardNavPalette(FixedTheme(std::nullopt).SystemColors());
};

// Choosing a type overwrites several properties at once. For the two button types the panel shows
// a border while its normal gradient does not, so the border is left to the other states. The
// splitter has no border edges and is the one row with a grip, of ten units.
TEST_F(NavPanelTest, SettingThePanelTypeSetsBordersAndGrip) {
    struct Row {
        const char* name;
        TVzNavPanelType type;
        TVzBorderEdges edges;
        bool showBorder, grip, normalBorder;
    };
    const Row rows[] = {
        {"default", ptDefault, kAllBorderEdges, false, false, true},
        {"vertical gradient", ptVGradient, kAllBorderEdges, false, false, true},
        {"horizontal gradient", ptHGradient, kAllBorderEdges, false, false, true},
        {"title", ptTitle, beBottom, true, false, true},
        {"divider", ptDivider, beBottom, true, false, true},
        {"button", ptButton, kAllBorderEdges, true, false, false},
        {"gradient button", ptButtonGradient, kAllBorderEdges, true, false, false},
        {"splitter", ptSplitter, 0, false, true, true},
    };
    for (const Row& r : rows) {
        TVzNavPanel panel;
        panel.SetPanelType(r.type);
        EXPECT_EQ(panel.BorderEdges(), r.edges) << r.name;
        EXPECT_EQ(panel.ShowBorder(), r.showBorder) << r.name;
        EXPECT_EQ(panel.GripEnabled(), r.grip) << r.name;
        EXPECT_EQ(panel.NormalGradient().ShowBorder(), r.normalBorder) << r.name;
        if (r.grip) {
            EXPECT_EQ(panel.GripUnits(), 10) << r.name;
        }
    }
}

// The columns from, to and textEntry are entry numbers in P. A null family marks a row whose font
// and text colour are not compared, which is why the splitter can carry -1 as its text entry.
TEST_F(NavPanelTest, ThePaletteSetsGradientsAndFontsByPanelType) {
    struct Row {
        const char* name;
        TVzNavPanelType type;
        bool active;
        int from, to;
        bool horizontal;
        bool hotActive;
        const char* family;
        bool bold;
        int textEntry;
    };
    const Row rows[] = {
        {"vertical gradient", ptVGradient, true, 1, 2, false, false, "MS Sans Serif", false, 16},
        {"horizontal gradient", ptHGradient, true, 2, 1, true, false, "MS Sans Serif", false, 16},
        {"title", ptTitle, true, 13, 14, false, false, "Arial", true, 15},
        {"divider", ptDivider, true, 1, 2, false, false, "MS Sans Serif", false, 16},
        {"button", ptButton, true, 1, 1, false, true, "MS Sans Serif", false, 16},
        {"gradient button", ptButtonGradient, true, 0, 3, false, true, "MS Sans Serif", false, 16},
        {"splitter", ptSplitter, true, 10, 11, false, false, nullptr, false, -1},
    };
    for (const Row& r : rows) {
        TVzNavPanel panel;
        panel.SetStyle(stXPTheme);
        panel.SetPanelType(r.type);
        // Brings the gradients, colours and fonts up to date with style and type, so they can be
        // read without painting the panel.
        panel.PrepareToPaint();
        const TVzNavGradient& g = panel.NormalGradient();
        EXPECT_EQ(g.Active(), r.active) << r.name;
        EXPECT_EQ(Name(g.Color1()), Name(xp.P[r.from])) << r.name;
        EXPECT_EQ(Name(g.Color2()), Name(xp.P[r.to])) << r.name;
        EXPECT_EQ(g.Horizontal(), r.horizontal) << r.name;
        EXPECT_EQ(g.Percent(), 100) << r.name;
        EXPECT_EQ(panel.HotGradient().Active(), r.hotActive) << r.name;
        EXPECT_EQ(panel.PressedGradient().Active(), r.hotActive) << r.name;
        EXPECT_EQ(Name(panel.BorderColor()), Name(xp.P[12])) << r.name;
        if (r.family) {
            EXPECT_EQ(panel.font().family(), r.family) << r.name;
            EXPECT_EQ(panel.font().bold(), r.bold) << r.name;
            EXPECT_EQ(g.Font(), panel.font()) << r.name;
            EXPECT_EQ(Name(panel.FontColor()), Name(xp.P[r.textEntry])) << r.name;
        }
    }
    // A panel left at its default type has no active gradient: the background is the plain colour
    // of entry 1, and there is no gradient in use to point to.
    TVzNavPanel flat;
    flat.SetStyle(stXPTheme);
    flat.PrepareToPaint();
    EXPECT_FALSE(flat.NormalGradient().Active());
    EXPECT_EQ(Name(flat.Color()), Name(xp.P[1]));
    EXPECT_EQ(flat.GradientInUse(), nullptr);

    // A vertical grip turns the splitter's gradient horizontal, the opposite of the splitter row
    // above.
    TVzNavPanel vertical;
    vertical.SetPanelType(ptSplitter);
    vertical.SetGripIsVertical(true);
    vertical.PrepareToPaint();
    EXPECT_TRUE(vertical.NormalGradient().Horizontal());
}

TEST_F(NavPanelTest, VerticalGradientIsPaintedBandByBandWithItsBorder) {
    TVzNavPanel panel;
    panel.SetStyle(stXPTheme);
    panel.SetPanelType(ptVGradient);
    panel.SetBorderSize(1);
    panel.SetShowBorder(true);
    panel.resize(50, 40);
    const QImage image = panel.grab().toImage();
    EXPECT_EQ(Name(image.pixelColor(0, 20)), Name(xp.P[12]));   // border
    EXPECT_EQ(Name(image.pixelColor(49, 39)), Name(xp.P[12]));  // border
    // Bands are computed over the full height of 40, border included, so a row's y is its offset.
    // The largest step between entries 1 and 2 is C4 to 9E, 38, which makes bands of 2 px: rows 1
    // and 2 fall into different bands. Rows 1 and 38 are the outermost ones inside the border.
    const auto bands = GradientBands(xp.P[1], xp.P[2], 40);
    for (int y : {1, 2, 17, 30, 38})
        EXPECT_EQ(Name(image.pixelColor(20, y)), Name(BandAt(bands, y))) << y;
    EXPECT_NE(Name(image.pixelColor(20, 1)), Name(image.pixelColor(20, 38)));
}

// Walks one button through its states in order. Each step starts from the state the previous one
// left, so steps cannot be moved or dropped on their own.
TEST_F(NavPanelTest, ButtonIsFlatAtRestHotUnderThePointerAndPressedWhileHeld) {
    TVzNavPanel parent;
    parent.SetStyle(stXPTheme);  // the button takes its parent's style
    parent.resize(100, 100);
    // The parent owns the button and deletes it, so the raw pointer is valid as long as parent is
    // in scope.
    auto* button = new TVzNavPanel(&parent);
    button->SetPanelType(ptButton);
    button->SetBorderSize(1);
    button->setGeometry(10, 10, 40, 20);
    parent.show();
    int clicks = 0, entered = 0, left = 0;
    button->OnClick = [&] { ++clicks; };
    button->OnMouseEnter = [&] { ++entered; };
    button->OnMouseLeave = [&] { ++left; };

    // At rest a button's gradient has entry 1 at both ends, which looks flat.
    EXPECT_EQ(Name(PixelAt(*button, 20, 10)), Name(xp.P[1]));

    Send(*button, QEvent::Enter, {5, 5});
    EXPECT_TRUE(button->Hot());
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(button->GradientInUse(), &button->HotGradient());
    // Hot runs from entry 4 to 5 and pressed from 8 to 9, each over the button's height of 20, so
    // row 10 is compared with the band at offset 10.
    const auto hot = GradientBands(xp.P[4], xp.P[5], 20);
    EXPECT_EQ(Name(PixelAt(*button, 20, 10)), Name(BandAt(hot, 10)));
    EXPECT_EQ(Name(PixelAt(*button, 0, 10)), Name(xp.P[12]));  // bordered while hot

    Send(*button, QEvent::MouseButtonPress, {5, 5});
    EXPECT_TRUE(button->Pressed());
    const auto pressed = GradientBands(xp.P[8], xp.P[9], 20);
    EXPECT_EQ(Name(PixelAt(*button, 20, 10)), Name(BandAt(pressed, 10)));

    Send(*button, QEvent::MouseButtonRelease, {5, 5});
    EXPECT_FALSE(button->Pressed());
    EXPECT_TRUE(button->Hot());
    EXPECT_EQ(clicks, 1);

    // Held, then released outside: no click, and no longer hot.
    Send(*button, QEvent::MouseButtonPress, {5, 5});
    // The button is 40 wide, so x = 60 lies outside. No leave event is sent here; the release
    // itself has to end the hot state.
    Send(*button, QEvent::MouseButtonRelease, {60, 5});
    EXPECT_FALSE(button->Hot());
    EXPECT_FALSE(button->Pressed());
    EXPECT_EQ(clicks, 1);

    Send(*button, QEvent::Enter, {5, 5});
    Send(*button, QEvent::Leave, {});
    EXPECT_FALSE(button->Hot());
    // A count of one also shows that the earlier release outside did not call OnMouseLeave.
    EXPECT_EQ(left, 1);

    Send(*button, QEvent::Enter, {5, 5});
    // Disabling must end the hot state by itself, with the pointer still inside and no leave
    // event.
    button->setEnabled(false);
    EXPECT_FALSE(button->Hot());
    EXPECT_EQ(button->GradientInUse(), &button->NormalGradient());
}

// The type's hot gradient is inactive, so neither state is entered, yet the enter callback still
// runs: reporting the pointer does not depend on the panel turning hot.
TEST_F(NavPanelTest, APanelWithoutHotGradientNeverTurnsHot) {
    TVzNavPanel panel;
    panel.SetPanelType(ptVGradient);
    panel.resize(30, 30);
    panel.show();
    int entered = 0;
    panel.OnMouseEnter = [&] { ++entered; };
    Send(panel, QEvent::Enter, {5, 5});
    Send(panel, QEvent::MouseButtonPress, {5, 5});
    EXPECT_FALSE(panel.Hot());
    EXPECT_FALSE(panel.Pressed());
    EXPECT_EQ(entered, 1);
}

// The style has to pass through middle, which draws no gradient of its own, to reach inner. The
// panel named own has switched this off and keeps the standard style.
TEST_F(NavPanelTest, NestedPanelsTakeTheOuterStyleUnlessTheyOptOut) {
    TVzNavPanel outer;
    outer.SetPanelType(ptVGradient);
    outer.resize(100, 60);
    auto* middle = new TVzNavPanel(&outer);
    middle->setGeometry(0, 0, 80, 40);
    auto* inner = new TVzNavPanel(middle);
    inner->SetPanelType(ptVGradient);
    inner->setGeometry(0, 0, 40, 20);
    auto* own = new TVzNavPanel(&outer);
    own->SetParentStyle(false);
    own->SetPanelType(ptVGradient);
    own->setGeometry(80, 40, 20, 20);

    outer.SetStyle(stXPTheme);
    const QImage image = outer.grab().toImage();
    EXPECT_EQ(middle->Style(), stXPTheme);
    EXPECT_EQ(inner->Style(), stXPTheme);
    EXPECT_EQ(own->Style(), stStandard);
    // Both samples lie on the top row of their panel, where the first band has the plain start
    // colour, entry 1. The outer y of 40 is row 0 of own.
    EXPECT_EQ(Name(image.pixelColor(20, 0)), Name(xp.P[1]));         // inner, XP
    EXPECT_EQ(Name(image.pixelColor(90, 40)), Name(standard.P[1]));  // own, standard

    outer.SetStyle(stStandard);
    // The image is dropped; the call is there to paint the panels before inner's style is read.
    outer.grab();
    EXPECT_EQ(inner->Style(), stStandard);
}

// Inner has no active gradient itself and is told to use its parent's. The result must be the
// address of outer's gradient object, not an equal copy.
TEST_F(NavPanelTest, ParentGradientFollowsTheChainUpward) {
    TVzNavPanel outer;
    outer.SetPanelType(ptTitle);
    outer.PrepareToPaint();
    auto* inner = new TVzNavPanel(&outer);
    inner->SetPanelType(ptDefault);
    inner->NormalGradient().SetParentGradient(true);
    EXPECT_EQ(inner->GradientInUse(), &outer.NormalGradient());
}

// A left glyph starts at border plus offset, 2 + 3 = 5, and a right one at 100 - 2 - 3 - 16 = 79.
// Its top is (30 - 12) / 2 + 1 = 10. The caption keeps the offset from the glyph: it starts at 5 +
// 16 + 3 = 24 or ends at 79 - 3 = 76. Without a glyph the rectangle is empty and the caption runs
// from 3 to 95.
TEST_F(NavPanelTest, GlyphAndCaptionBoxesFollowAlignmentBorderAndOffset) {
    QPixmap glyph(16, 12);
    glyph.fill(Qt::red);
    struct Row {
        const char* name;
        TVzGlyphAlignment alignment;
        bool withGlyph;
        QRect glyphRect;
        int captionLeft, captionRight;
    };
    // A 100 x 30 panel, border 2, offset 3.
    const Row rows[] = {
        {"left glyph", gaLeft, true, {5, 10, 16, 12}, 24, 95},
        {"right glyph", gaRight, true, {79, 10, 16, 12}, 3, 76},
        {"no glyph, left", gaLeft, false, {0, 16, 0, 0}, 3, 95},
        {"no glyph, right", gaRight, false, {98, 16, 0, 0}, 3, 95},
    };
    for (const Row& r : rows) {
        TVzNavPanel panel;
        panel.SetPanelType(ptTitle);
        panel.resize(100, 30);
        panel.SetBorderSize(2);
        panel.SetGlyphAlignment(r.alignment);
        if (r.withGlyph) panel.SetGlyph(glyph);
        EXPECT_EQ(panel.GlyphRect(), r.glyphRect) << r.name;
        const QRect caption = panel.CaptionRect();
        EXPECT_EQ(caption.left(), r.captionLeft) << r.name;
        // The expected edge is one past the last pixel. QRect::right() would give one less, so the
        // sum is used.
        EXPECT_EQ(caption.left() + caption.width(), r.captionRight) << r.name;
        EXPECT_NEAR(caption.center().y(), 15, 1) << r.name;
    }
}

TEST_F(NavPanelTest, ImageListReplacesTheGlyphAndDisabledDrawsItGrey) {
    // Passed to the panel by address, so it is declared first and destroyed after the panel.
    TVzImageList images;
    QPixmap green(8, 8);
    green.fill(QColor("#00C000"));
    images.Add(green);
    TVzNavPanel panel;
    panel.SetPanelType(ptButton);
    panel.resize(30, 20);
    QPixmap red(8, 8);
    red.fill(Qt::red);
    panel.SetGlyph(red);
    panel.SetGlyphImages(&images);
    panel.SetGlyphImageIndex(0);
    // Taken once and reused below, which works because the list image and the glyph are both 8 x
    // 8. The samples 2 px in fall inside either picture.
    const QRect at = panel.GlyphRect();
    EXPECT_EQ(Name(PixelAt(panel, at.x() + 2, at.y() + 2)), "#00C000");
    panel.SetGlyphImageIndex(3);  // out of the list: the glyph
    EXPECT_EQ(Name(PixelAt(panel, at.x() + 2, at.y() + 2)), "#FF0000");
    // The index is still out of the list, so it is the red glyph that turns grey: 76 + 89.5 =
    // 165.5, rounded to the even 166, gives #A6A6A6.
    panel.setEnabled(false);
    // Luminance of red, 0.3 x 255 = 76, lightened by 50.
    EXPECT_EQ(Name(PixelAt(panel, at.x() + 2, at.y() + 2)),
              Name(LightenColor(QColor(76, 76, 76), 50)));
}

TEST_F(NavPanelTest, SplitterGripIsARowOfRaisedDotsAroundTheCentre) {
    TVzNavPanel splitter;
    splitter.SetStyle(stXPTheme);
    splitter.SetPanelType(ptSplitter);
    splitter.resize(100, 7);
    const QImage image = splitter.grab().toImage();
    // Ten dots from x = 50 - 20 + 1 = 31, four pixels apart, on row 7/2 - 1 = 2.
    for (int i = 0; i < 10; ++i) {
        const int x = 31 + 4 * i;
        // Each dot is a white pixel with a darker one, entry 11, diagonally below it to the right,
        // which makes it look raised.
        EXPECT_EQ(Name(image.pixelColor(x, 2)), "#FFFFFF") << i;
        EXPECT_EQ(Name(image.pixelColor(x + 1, 3)), Name(xp.P[11])) << i;
    }
    // The last dot is at 31 + 36 = 67, so an eleventh would start at 71. Together with the sample
    // left of the first dot this bounds the row on both sides.
    EXPECT_NE(Name(image.pixelColor(29, 2)), "#FFFFFF");
    EXPECT_NE(Name(image.pixelColor(71, 2)), "#FFFFFF");
}

// The label reports enter and leave through callbacks as the panel does. The track bar is checked
// only for its initial look: horizontal and without ticks.
TEST_F(NavPanelTest, LabelReportsPointerEnterAndLeave) {
    TVzLabel label;
    int entered = 0, left = 0;
    label.OnMouseEnter = [&] { ++entered; };
    label.OnMouseLeave = [&] { ++left; };
    Send(label, QEvent::Enter, {1, 1});
    Send(label, QEvent::Leave, {});
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(left, 1);
    TVzTrackBar bar;
    EXPECT_EQ(bar.orientation(), Qt::Horizontal);
    EXPECT_EQ(bar.tickPosition(), QSlider::NoTicks);
}

}  // namespace
}  // namespace plx
