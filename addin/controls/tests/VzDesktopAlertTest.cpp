/*
 * Checks the desktop alert, from the pure functions for place, opacity and button layout up to its
 * whole life on screen. The fixture tests build the alert on a FakeAlertClock, so its time passes
 * only inside Run, and every step there delivers posted messages and notes the window's opacity in
 * m_alphas. A typical test shows an alert, advances time, moves the pointer or clicks through the
 * helpers, and reads the window's state. With the defaults, the fade-in takes about 2040 ms, the
 * display time ends at 7000 ms and the fade-out is over near 9040 ms, all counted from ShowAlert.
 */
#include "VzDesktopAlert.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <thread>

#include "ControlsTestSupport.h"

namespace plx {

// Lets GoogleTest print a readable place when a layout comparison fails. It sits in the type's own
// namespace, outside the unnamed one, so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const TVzAlertButtonPlace& p) {
    return out << "{" << p.index << ", " << p.left << "}";
}

namespace {

using namespace std::chrono_literals;
using controlstest::FakeAlertClock;

// The margins are 25 pixels at the left, top and right but 50 at the bottom: on 1024 x 768 the
// bottom-right place is 1024 - 329 - 25 = 670 and 768 - 76 - 50 = 642. Only the custom position
// returns the {7, 9} passed in. Nothing is clamped to the screen, so centring on 640 x 480 gives
// 320 - 329 = -9.
TEST(AlertPlaceTest, EveryCornerOnEveryScreenSize) {
    struct Row {
        const char* name;
        TVzAlertPosition position;
        QSize screen;
        QPoint expected;
    };
    const QSize w(329, 76);
    const Row rows[] = {
        {"top left, 1024 x 768", apTopLeft, {1024, 768}, {25, 25}},
        {"top right, 1024 x 768", apTopRight, {1024, 768}, {670, 25}},
        {"bottom left, 1024 x 768", apBottomLeft, {1024, 768}, {25, 642}},
        {"bottom right, 1024 x 768", apBottomRight, {1024, 768}, {670, 642}},
        {"centre, 1024 x 768: bottom-right corner at the centre",
         apCenter,
         {1024, 768},
         {183, 308}},
        {"custom, 1024 x 768", apCustom, {1024, 768}, {7, 9}},
        {"top left, 1920 x 1080", apTopLeft, {1920, 1080}, {25, 25}},
        {"top right, 1920 x 1080", apTopRight, {1920, 1080}, {1566, 25}},
        {"bottom left, 1920 x 1080", apBottomLeft, {1920, 1080}, {25, 954}},
        {"bottom right, 1920 x 1080", apBottomRight, {1920, 1080}, {1566, 954}},
        {"centre, 1920 x 1080", apCenter, {1920, 1080}, {631, 464}},
        {"bottom right, 800 x 600", apBottomRight, {800, 600}, {446, 474}},
        {"centre, 640 x 480", apCenter, {640, 480}, {-9, 164}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AlertPlace(r.position, r.screen, w, {7, 9}), r.expected) << r.name;
}

// The resting opacity is 255 * (100 - transparency) / 100 with the fraction dropped: 20 gives 204,
// and 33 gives 170.85, so 170. Fades include both ends, hence target + 1 steps, and a fully clear
// alert still has the single step 0. The raw values 150 and -5 go to TargetAlphaOf as they are, so
// it has to clamp too.
TEST(AlertOpacityTest, TransparencyClampsAndGivesTheRestingOpacityAndFadeSteps) {
    struct Row {
        const char* name;
        int transparency, stored, target;
        size_t fadeInSteps;
    };
    const Row rows[] = {
        {"default 20: about two seconds of fade", 20, 20, 204, 205},
        {"solid", 0, 0, 255, 256},
        {"a third", 33, 33, 170, 171},
        {"clear", 100, 100, 0, 1},
        {"150 is stored as 100", 150, 100, 0, 1},
        {"-5 is stored as 0", -5, 0, 255, 256},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ClampTransparency(r.transparency), r.stored) << r.name;
        EXPECT_EQ(TargetAlphaOf(r.transparency), r.target) << r.name;
        const std::vector<int> in = FadeSteps(0, r.target);
        EXPECT_EQ(in.size(), r.fadeInSteps) << r.name;
        EXPECT_EQ(in.back(), r.target) << r.name;
        const std::vector<int> out = FadeSteps(r.target, 0);
        EXPECT_EQ(out.front(), r.target) << r.name;
        EXPECT_EQ(out.back(), 0) << r.name;
    }
}

// Places are packed: a button's left edge is 3 + 20 times the number of shown buttons before it,
// not its index. With mask 5, button 2 follows button 0 directly and lands at 23. Mask bits at or
// above the count are ignored, as 0xFFFFFFF8 with three buttons shows.
TEST(AlertButtonLayoutTest, ShownButtonsGoLeftToRightInCollectionOrder) {
    struct Row {
        const char* name;
        std::uint32_t mask;
        int count;
        std::vector<TVzAlertButtonPlace> expected;
    };
    const Row rows[] = {
        {"mask 5 shows buttons 0 and 2", 5, 3, {{0, 3}, {2, 23}}},
        {"mask 3 of three (Reply, Forward, not del)", 3, 3, {{0, 3}, {1, 23}}},
        {"nothing", 0, 3, {}},
        {"bits beyond the buttons", 0xFFFFFFF8u, 3, {}},
        {"every button", 0xFFFFFFFFu, 4, {{0, 3}, {1, 23}, {2, 43}, {3, 63}}},
    };
    for (const Row& r : rows) EXPECT_EQ(AlertButtonLayout(r.mask, r.count), r.expected) << r.name;
}

class DesktopAlertTest : public ::testing::Test {
protected:
    // The application has to exist before the first fixture is built, because widgets and pixmaps
    // cannot be made without one.
    static void SetUpTestSuite() { controlstest::EnsureApp(); }
    void SetUp() override {
        // Runs after each clock step on the UI thread. What the alert's threads posted is
        // delivered first, so the opacity read afterwards is the one that step produced. Repeats
        // are dropped, which makes m_alphas a record of changes, not of steps.
        m_clock->OnStep = [this] {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            const int a = Window().AlphaBlendValue();
            if (m_alphas.empty() || m_alphas.back() != a) m_alphas.push_back(a);
        };
        QCursor::setPos(0, 0);  // away from the alert's corner
        m_icons.Add(Square(Qt::blue, 32));
        m_images.Add(Square(Qt::green, 16));
        m_alert->SetIcons(&m_icons);
        m_alert->SetImages(&m_images);
        TVzAlert& kind = m_alert->Alerts().Add();
        // Bits 0 and 2: of the three buttons added below, kind 0 shows the first and the third and
        // leaves the middle one hidden.
        kind.Buttons = 5;
        kind.ShowOptionsBtn = false;
        kind.OnMessageClick = [this] { ++m_messageClicks; };
        for (int i = 0; i < 3; ++i) m_alert->Buttons().Add().SetImageIndex(0);
    }
    // Ends the alert while every other fixture member is still alive. Left to the destructor,
    // m_alphas, declared after m_alert, would be gone before it.
    void TearDown() override { m_alert.reset(); }

    static QPixmap Square(QColor color, int size) {
        QPixmap p(size, size);
        p.fill(color);
        return p;
    }
    TVzAlertDlg& Window() { return m_alert->AlertWindow(); }
    void Run(std::chrono::milliseconds d) { m_clock->Advance(d); }
    // Moves the pointer as a user would; the platform sends enter and leave.
    void PointerTo(QPoint screen) {
        QCursor::setPos(screen);
        QCoreApplication::processEvents();
    }
    void PointerOnto() { PointerTo(Window().geometry().center()); }
    void PointerAway() { PointerTo(Window().geometry().topLeft() - QPoint(40, 40)); }
    // Sends the event straight to the widget, so its handlers have run when this returns. A move
    // names no causing button but reports the left one as held; a release names the left button
    // with none held. The global point is worked out at the time of the call, so it follows a
    // window that an earlier event has moved.
    void Mouse(QWidget* w, QEvent::Type type, QPoint local) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, local, w->mapToGlobal(local),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }

    // Declared before m_alert, whose initialiser takes the clock; members are initialised in the
    // order they are declared.
    std::shared_ptr<FakeAlertClock> m_clock = std::make_shared<FakeAlertClock>();
    TVzImageList m_icons, m_images;
    std::unique_ptr<TVzDesktopAlert> m_alert = std::make_unique<TVzDesktopAlert>(nullptr, m_clock);
    std::vector<int> m_alphas;  // each new opacity seen after a step
    int m_messageClicks = 0;
};

TEST_F(DesktopAlertTest, DefaultsAndPropertiesKeepTheirRules) {
    TVzDesktopAlert alert(nullptr, m_clock);
    EXPECT_EQ(alert.DisplayTimeout(), 7);
    EXPECT_EQ(alert.Transparency(), 20);
    EXPECT_EQ(alert.Position(), apBottomRight);
    EXPECT_EQ(alert.Style(), stStandard);
    EXPECT_EQ(alert.AlertWindow().size(), QSize(329, 76));
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(alert.AlertWindow().pos(), AlertPlace(apBottomRight, screen, {329, 76}, {}));

    alert.SetDisplayTimeout(8);
    EXPECT_EQ(alert.AlertWindow().TimerInterval(), 8000);
    EXPECT_EQ(alert.DisplayTimeout(), 8);
    alert.SetTransparency(150);
    EXPECT_EQ(alert.Transparency(), 100);
    EXPECT_EQ(alert.AlertWindow().TargetAlpha(), 0);
    alert.SetTransparency(-5);
    EXPECT_EQ(alert.AlertWindow().TargetAlpha(), 255);

    // Coordinates count only for a custom position; the same position again
    // does nothing; Loaded puts a computed position back.
    const QPoint placed = alert.AlertWindow().pos();
    alert.SetLeftCoordinate(3);
    EXPECT_EQ(alert.LeftCoordinate(), placed.x());
    // Moving the window directly leaves the alert's own position setting alone. That is what shows
    // the next SetPosition, with an unchanged value, to be a no-op, and Loaded to recompute the
    // place.
    alert.AlertWindow().move(10, 10);
    alert.SetPosition(apBottomRight);
    EXPECT_EQ(alert.AlertWindow().pos(), QPoint(10, 10));
    alert.Loaded();
    EXPECT_EQ(alert.AlertWindow().pos(), placed);
    alert.SetPosition(apCustom);
    alert.SetLeftCoordinate(3);
    alert.SetTopCoordinate(4);
    EXPECT_EQ(alert.AlertWindow().pos(), QPoint(3, 4));
    alert.SetPosition(apTopLeft);
    EXPECT_EQ(alert.AlertWindow().pos(), QPoint(25, 25));
}

// Names count from 1 while indexes count from 0. Deleting index 0 leaves only VzAlert2, so the
// next kind added gets 1 again and not 3; deleting button index 1 likewise frees number 2.
TEST_F(DesktopAlertTest, KindsAndButtonsTakeTheSmallestFreeNumber) {
    TVzAlerts& alerts = m_alert->Alerts();  // VzAlert1 exists
    EXPECT_EQ(alerts.Add().Name, "VzAlert2");
    alerts.Delete(0);
    EXPECT_EQ(alerts.Add().Name, "VzAlert1");
    TVzAlertButtons& buttons = m_alert->Buttons();
    EXPECT_EQ(buttons[2].Caption(), "VzAlertButton3");
    buttons.Delete(1);
    EXPECT_EQ(buttons.Add().Caption(), "VzAlertButton2");
}

// The alert only refers to image lists and menus. The test deletes them itself, and the getters
// must then return null instead of a dangling pointer.
TEST_F(DesktopAlertTest, ImageListsAndPopupMenusClearTheirReferencesWhenDestroyed) {
    auto* images = new TVzImageList;
    m_alert->SetIcons(images);
    delete images;
    EXPECT_EQ(m_alert->Icons(), nullptr);
    auto* menu = new QMenu;
    TVzAlert& kind = m_alert->Alerts()[0];
    kind.SetOptionsPopup(menu);
    EXPECT_EQ(kind.OptionsPopup(), menu);
    delete menu;
    EXPECT_EQ(kind.OptionsPopup(), nullptr);
}

TEST_F(DesktopAlertTest, AnIndexBeyondTheKindsIsRefusedAndANegativeOneShowsAPlainAlert) {
    // Only kind 0 exists, so index 1 is the first one out of range. The exception is caught by
    // hand because its text is checked as well, and the window must still be hidden afterwards.
    try {
        m_alert->ShowAlert(1, "t", "m");
        FAIL() << "no error";
    } catch (const EVzAlertError& e) {
        EXPECT_STREQ(e.what(), "There is no alert with index (1). The index is out of bounds.");
    }
    EXPECT_FALSE(m_alert->AlertVisible());

    m_alert->ShowAlert(-1, "Plain", "no buttons");
    EXPECT_TRUE(m_alert->AlertVisible());
    EXPECT_EQ(Window().VzAlertTitle()->text(), "Plain");
    EXPECT_FALSE(Window().VzOptionsBtn()->isVisible());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(m_alert->Buttons()[i].Panel().isVisible());
    EXPECT_NE(Window().VzAlertTitle()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(Window().VzAlertIcon()->pixmap().isNull());  // image 0
    // Not clickable: a press on the message drags the window.
    const QPoint before = Window().pos();
    Mouse(Window().VzAlertMessage(), QEvent::MouseButtonPress, {5, 5});
    Mouse(Window().VzAlertMessage(), QEvent::MouseMove, {15, 12});
    Mouse(Window().VzAlertMessage(), QEvent::MouseButtonRelease, {15, 12});
    EXPECT_EQ(Window().pos(), before + QPoint(10, 7));
    EXPECT_EQ(m_messageClicks, 0);
}

TEST_F(DesktopAlertTest, AKindShowsItsButtonsInARowAndItsMessageIsClickable) {
    m_alert->Alerts()[0].ShowOptionsBtn = true;
    int clicked = -1;
    // Tells three outcomes apart: -1 means no click arrived, -2 a click reported with the wrong
    // panel, and 2 the right one.
    m_alert->Buttons()[2].OnClick = [&](TVzNavPanel* sender) {
        clicked = sender == &m_alert->Buttons()[2].Panel() ? 2 : -2;
    };
    m_alert->ShowAlert(0, "+4912345   2026-12-22 10:00", "See you at noon");
    EXPECT_TRUE(Window().VzOptionsBtn()->isVisible());
    TVzNavPanel& first = m_alert->Buttons()[0].Panel();
    TVzNavPanel& second = m_alert->Buttons()[1].Panel();
    TVzNavPanel& third = m_alert->Buttons()[2].Panel();
    EXPECT_TRUE(first.isVisible());
    EXPECT_FALSE(second.isVisible());
    EXPECT_TRUE(third.isVisible());
    EXPECT_EQ(first.geometry(), QRect(3, 53, 20, 20));
    // The third button takes the second slot, at 3 + 20 = 23, because the hidden one uses no room.
    EXPECT_EQ(third.geometry(), QRect(23, 53, 20, 20));
    EXPECT_EQ(Window().VzAlertMessage()->cursor().shape(), Qt::PointingHandCursor);

    const QPoint before = Window().pos();
    // The pointer travels 20 pixels and comes back before the release. That still counts as one
    // click and must not shift the window, unlike the same gesture on a plain alert.
    Mouse(Window().VzAlertMessage(), QEvent::MouseButtonPress, {5, 5});
    Mouse(Window().VzAlertMessage(), QEvent::MouseMove, {25, 5});
    Mouse(Window().VzAlertMessage(), QEvent::MouseButtonRelease, {5, 5});
    EXPECT_EQ(m_messageClicks, 1);
    EXPECT_EQ(Window().pos(), before);  // a clickable message does not drag

    Mouse(&third, QEvent::MouseButtonPress, {5, 5});
    Mouse(&third, QEvent::MouseButtonRelease, {5, 5});
    EXPECT_EQ(clicked, 2);
}

TEST_F(DesktopAlertTest, FadesInStaysForTheDisplayTimeFadesOutAndCloses) {
    m_alert->ShowAlert(0, "title", "message");
    EXPECT_EQ(Window().AlphaBlendValue(), 0);
    Run(1000ms);
    EXPECT_NEAR(Window().AlphaBlendValue(), 100, 1);  // one step each 10 ms
    Run(1100ms);
    EXPECT_EQ(Window().AlphaBlendValue(), 204);
    EXPECT_FALSE(Window().FadeRunning());
    EXPECT_TRUE(Window().TopMostRunning());
    // The display time runs from ShowAlert and not from the end of the fade-in, so at 6990 ms the
    // alert is still at rest.
    Run(4890ms);  // 6990 ms after showing
    EXPECT_EQ(Window().AlphaBlendValue(), 204);
    Run(20ms);  // the display timer fired at 7000 ms
    EXPECT_LT(Window().AlphaBlendValue(), 204);
    // Now 9010 ms: the fade-out that began at 7000 ms needs about 2040 ms, so the window is still
    // up here and gone 100 ms later.
    Run(2000ms);
    EXPECT_TRUE(m_alert->AlertVisible());
    Run(100ms);
    EXPECT_FALSE(m_alert->AlertVisible());
    EXPECT_EQ(Window().AlphaBlendValue(), 0);

    // Every opacity from 0 up to 204 and back down, one by one, each once.
    std::vector<int> expected = FadeSteps(0, 204);
    // Starts at 203 because the resting 204 is already the last entry of the fade-in and m_alphas
    // keeps no repeats. Together that makes 205 + 204 = 409 values.
    const std::vector<int> down = FadeSteps(203, 0);
    expected.insert(expected.end(), down.begin(), down.end());
    EXPECT_EQ(m_alphas, expected);

    Run(50ms);
    EXPECT_FALSE(Window().TopMostRunning());  // suspended while hidden
    EXPECT_GT(Window().TopMostRaises(), 0);
    EXPECT_EQ(Window().OffThreadCalls(), 0);
}

TEST_F(DesktopAlertTest, ThePointerKeepsTheAlertOpaqueUntilItLeaves) {
    m_alert->ShowAlert(0, "title", "message");
    Run(3000ms);
    PointerOnto();
    EXPECT_TRUE(Window().MouseInside());
    EXPECT_EQ(Window().AlphaBlendValue(), 255);
    Run(10000ms);  // well past the display time
    EXPECT_TRUE(m_alert->AlertVisible());
    EXPECT_EQ(Window().AlphaBlendValue(), 255);

    PointerAway();
    EXPECT_FALSE(Window().MouseInside());
    // The display time ran out while the pointer held the alert, so leaving starts the fade-out at
    // once, from the resting opacity and not from 255.
    Run(20ms);
    EXPECT_LT(Window().AlphaBlendValue(), 204);
    EXPECT_TRUE(Window().FadeRunning());
    Run(2100ms);
    EXPECT_FALSE(m_alert->AlertVisible());
    EXPECT_EQ(Window().OffThreadCalls(), 0);
}

// Entering at 500 ms stops the fade near opacity 50 and jumps to 255. Leaving at 800 ms sets 204
// directly, with no new fade. The display time is not restarted by either: at 7110 ms the fade-out
// is already running, which it would not be if seven seconds had been counted from the leave.
TEST_F(DesktopAlertTest, EnteringDuringAFadeAbortsItAndLeavingBeforeTheTimeRestsAtTarget) {
    m_alert->ShowAlert(0, "title", "message");
    Run(500ms);
    PointerOnto();
    EXPECT_TRUE(Window().AbortFade());
    Run(300ms);  // posts of the aborted fade never come back
    EXPECT_EQ(Window().AlphaBlendValue(), 255);
    EXPECT_FALSE(Window().FadeRunning());
    PointerAway();
    Run(10ms);
    EXPECT_EQ(Window().AlphaBlendValue(), 204);
    EXPECT_FALSE(Window().FadeRunning());  // the display time has not passed
    Run(6300ms);
    EXPECT_TRUE(Window().FadeRunning());
    Run(2100ms);
    EXPECT_FALSE(m_alert->AlertVisible());
}

// The second alert is shown at 7500 ms. The first one's fade-out would have hidden the window near
// 9040 ms, so being visible at 10000 ms proves it was dropped. The second then follows its own
// schedule: its time ends at 14500 ms and its fade-out near 16540 ms, before the last check at
// 17000 ms.
TEST_F(DesktopAlertTest, ANewAlertDuringAFadeOutIsNotClosedByIt) {
    m_alert->ShowAlert(0, "first", "message");
    Run(7500ms);  // fading out
    ASSERT_TRUE(Window().FadeRunning());
    m_alert->ShowAlert(0, "second", "message");
    EXPECT_EQ(Window().AlphaBlendValue(), 0);
    Run(2500ms);
    EXPECT_TRUE(m_alert->AlertVisible());
    EXPECT_EQ(Window().AlphaBlendValue(), 204);
    EXPECT_EQ(Window().VzAlertTitle()->text(), "second");
    Run(7000ms);  // its own display time and fade-out
    EXPECT_FALSE(m_alert->AlertVisible());
}

TEST_F(DesktopAlertTest, TheCloseButtonClosesAtOnceAndStopsBothThreads) {
    m_alert->ShowAlert(0, "title", "message");
    Run(300ms);
    Mouse(Window().VzCloseBtn(), QEvent::MouseButtonPress, {4, 4});
    Mouse(Window().VzCloseBtn(), QEvent::MouseButtonRelease, {4, 4});
    EXPECT_FALSE(m_alert->AlertVisible());
    EXPECT_TRUE(Window().AbortFade());
    const int alpha = Window().AlphaBlendValue();
    // Gives both threads time to notice the close. The opacity must stay where it was, so no fade
    // step may be applied to the hidden window.
    Run(100ms);
    EXPECT_FALSE(Window().FadeRunning());
    EXPECT_FALSE(Window().TopMostRunning());
    EXPECT_EQ(Window().AlphaBlendValue(), alpha);
    EXPECT_FALSE(Window().TimerActive());
}

// A transparency of 50 gives 127.5, cut to 127, so each fade lasts about 1.27 s. The stored 20 and
// 7 must be in force again once the preview has closed.
TEST_F(DesktopAlertTest, PreviewUsesItsOwnTimeAndTransparencyAndRestoresThem) {
    m_alert->PreviewAlert(3, 50);
    EXPECT_TRUE(Window().PreviewMode());
    EXPECT_EQ(Window().VzAlertTitle()->text(), "");
    EXPECT_EQ(Window().VzAlertMessage()->text(), "This is a preview of the Desktop Alert.");
    EXPECT_EQ(Window().TimerInterval(), 3000);
    EXPECT_EQ(Window().TargetAlpha(), 127);
    Run(2000ms);
    EXPECT_EQ(Window().AlphaBlendValue(), 127);
    Run(2400ms);  // 3 s, then 1.27 s of fade-out
    EXPECT_FALSE(m_alert->AlertVisible());
    EXPECT_FALSE(Window().PreviewMode());
    EXPECT_EQ(m_alert->Transparency(), 20);
    EXPECT_EQ(m_alert->DisplayTimeout(), 7);
}

TEST_F(DesktopAlertTest, OptionsButtonRunsTheKindsActionWithTheTopmostThreadPaused) {
    TVzAlert& kind = m_alert->Alerts()[0];
    kind.ShowOptionsBtn = true;
    bool pausedDuring = false;
    kind.OnOptionsClick = [&] {
        // The action runs inside the release event, while no other Run is active. Advancing the
        // clock a little lets the topmost thread reach its pause before its state is read.
        Run(5ms);
        pausedDuring = !Window().TopMostRunning();
    };
    m_alert->ShowAlert(0, "title", "message");
    Run(50ms);
    ASSERT_TRUE(Window().TopMostRunning());
    Mouse(Window().VzOptionsBtn(), QEvent::MouseButtonPress, {4, 4});
    Mouse(Window().VzOptionsBtn(), QEvent::MouseButtonRelease, {4, 4});
    EXPECT_TRUE(pausedDuring);
    Run(5ms);
    EXPECT_TRUE(Window().TopMostRunning());

    // Without an action the pop-up menu opens under the button (away from
    // the screen's edge, where the menu would be moved to fit).
    m_alert->SetPosition(apTopLeft);
    kind.OnOptionsClick = nullptr;
    QMenu menu;
    menu.addAction("Settings");
    kind.SetOptionsPopup(&menu);
    QPoint openedAt;
    // Queued before the click because the open menu runs its own event loop until it is closed.
    // The timer fires inside that loop, notes the place and closes the menu, which lets the click
    // return.
    QTimer::singleShot(0, &menu, [&] {
        openedAt = menu.pos();
        menu.close();
    });
    Mouse(Window().VzOptionsBtn(), QEvent::MouseButtonPress, {4, 4});
    Mouse(Window().VzOptionsBtn(), QEvent::MouseButtonRelease, {4, 4});
    EXPECT_EQ(openedAt, Window().VzOptionsBtn()->mapToGlobal(QPoint(0, 16)));
}

TEST_F(DesktopAlertTest, WindowWorkFromAnotherThreadIsRefusedAndCounted) {
    m_alert->ShowAlert(0, "title", "message");
    Run(100ms);
    const int alpha = Window().AlphaBlendValue();
    // The opacity is only about 10 at this point, so accepting 200 would show. Joining first makes
    // the call complete before the count and the opacity are read.
    std::thread([&] { Window().HandleFadeMessage(200, 0); }).join();
    EXPECT_EQ(Window().OffThreadCalls(), 1);
    EXPECT_EQ(Window().AlphaBlendValue(), alpha);
}

TEST_F(DesktopAlertTest, SettingsDialogPreviewsAndClosesTheAlertWithIt) {
    QWidget owner;
    owner.setGeometry(100, 100, 600, 400);
    TVzDesktopAlert alert(&owner, m_clock);
    TVzAlertSettings& settings = alert.Settings();
    EXPECT_EQ(settings.windowTitle(), "Desktop Alert Settings");
    EXPECT_EQ(settings.DurationBar()->minimum(), 3);
    EXPECT_EQ(settings.DurationBar()->maximum(), 30);
    EXPECT_EQ(settings.DurationBar()->value(), 7);
    EXPECT_EQ(settings.TransparencyBar()->maximum(), 100);
    EXPECT_EQ(settings.TransparencyLabel()->text(), "20% transparent");
    settings.DurationBar()->setValue(12);
    settings.TransparencyBar()->setValue(35);
    EXPECT_EQ(settings.DurationLabel()->text(), "12 seconds");
    EXPECT_EQ(settings.TransparencyLabel()->text(), "35% transparent");

    settings.show();
    EXPECT_EQ(settings.frameGeometry().center(), owner.frameGeometry().center());
    // The preview takes its values from the bars, 12 and 35, without storing them: after Cancel
    // the alert is closed and its display time is still 7.
    settings.PreviewButton()->click();
    EXPECT_TRUE(alert.AlertVisible());
    EXPECT_EQ(alert.AlertWindow().TimerInterval(), 12000);
    EXPECT_EQ(alert.AlertWindow().Transparency(), 35);
    settings.CancelButton()->click();
    EXPECT_FALSE(settings.isVisible());
    EXPECT_FALSE(alert.AlertVisible());
    EXPECT_EQ(alert.DisplayTimeout(), 7);

    // ExecuteSettings does not return until the dialog closes, so the user's part is queued
    // beforehand and runs while it waits.
    QTimer::singleShot(0, &settings, [&] {
        settings.DurationBar()->setValue(9);
        settings.OkButton()->click();
    });
    EXPECT_TRUE(alert.ExecuteSettings());
    EXPECT_EQ(alert.DisplayTimeout(), 9);
    // Only the duration was changed this time. Still 20, and not the 35 left from the cancelled
    // round, shows that the bars are loaded afresh from the alert's settings.
    EXPECT_EQ(alert.Transparency(), 20);
}

}  // namespace
}  // namespace plx
