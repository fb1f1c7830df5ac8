// The desktop alert: a component without a window of its own that pops up a
// small borderless, translucent, always-on-top window near a screen corner,
// with an icon, a bold title, an underlined message, a close button, an
// optional options button and a row of small image buttons. The window fades
// in, stays for DisplayTimeout seconds, fades out and closes by itself, unless
// the pointer rests on it (then it stays opaque until the pointer leaves).
//
// Threads. The component, its window and its settings dialog belong to the UI
// thread (the thread that creates the component; it runs a Qt event loop).
// Two worker threads serve the window: the fade thread (TVzDimmer, one per
// component) and the topmost thread (TVzTopMostUpdate, one per window). They
// read only plain flags (abort, shown) and reach the window only by posting to
// its MessageWindow: kFadeMessage with the new opacity, a close at the end of
// a fade-out, and a request to stay on top. Every post carries the number of
// the fade it belongs to, so a post of a fade that was aborted or replaced is
// dropped on arrival rather than undoing what the UI thread set since.
//
// Time. The fade steps, the topmost re-assertion and the display timer all run
// on a TVzAlertClock, the system clock unless one is given (tests pass a fake
// clock that advances only when told).
#pragma once

#include <QMenu>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "MessageWindow.h"
#include "VzDASettings.h"
#include "VzNavBar.h"

namespace plx {

enum TVzAlertPosition { apTopLeft, apTopRight, apBottomLeft, apBottomRight, apCenter, apCustom };

// Where a window of the given size goes on a screen of the given size; apCustom
// keeps current. apCenter puts the window's bottom-right corner at the centre.
QPoint AlertPlace(TVzAlertPosition position, QSize screen, QSize window, QPoint current);
// Clamps a transparency percent to 0..100.
int ClampTransparency(int percent);
// The resting opacity 0..255 of a transparency percent (clamped first).
int TargetAlphaOf(int transparency);

// One shown button of an alert: its index in the component's buttons and its left.
struct TVzAlertButtonPlace {
    int index;
    int left;
    bool operator==(const TVzAlertButtonPlace&) const = default;
};
// Buttons shown for a mask (bit i shows button i of count), left to right.
std::vector<TVzAlertButtonPlace> AlertButtonLayout(std::uint32_t mask, int count);
// The opacities a fade posts, one by one from `from` to `to`, both included.
std::vector<int> FadeSteps(int from, int to);

// A one-shot timer of a clock. Created, started and stopped on the UI thread;
// its tick runs there.
class TVzAlertTimer {
public:
    virtual ~TVzAlertTimer() = default;
    // Starts or restarts the timer.
    virtual void Start(std::chrono::milliseconds interval) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
};

class TVzAlertClock {
public:
    virtual ~TVzAlertClock() = default;
    // Worker threads: waits for d, or less when stop is requested.
    virtual void Sleep(std::chrono::milliseconds d, std::stop_token stop) = 0;
    // Bookkeeping for clocks that advance only while every worker rests: a
    // worker goes to wait for work, or is handed work (told by the thread
    // that wakes it, before it wakes). A new worker counts as working.
    virtual void WorkerWaiting() {}
    virtual void WorkerWoken() {}
    // UI thread: a one-shot timer whose tick calls onTick on the UI thread.
    virtual std::unique_ptr<TVzAlertTimer> CreateTimer(std::function<void()> onTick) = 0;
};

// Real time: thread sleeps and Qt timers.
std::shared_ptr<TVzAlertClock> SystemAlertClock();

class EVzAlertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TVzAlertDlg;
class TVzAlertNotifier;
class TVzAlertSettings;
class TVzDesktopAlert;
class TVzDimmer;
class TVzTopMostUpdate;
struct TVzAlertFlags;

// One alert kind.
class TVzAlert {
public:
    explicit TVzAlert(QString name);
    ~TVzAlert();

    QString Name;
    // Bit i set: button i of the component's Buttons is shown.
    std::uint32_t Buttons = 0;
    // Title and message react to clicks and show the hand cursor.
    bool ClickableMessage = true;
    bool ShowOptionsBtn = true;
    int IconIndex = 0;
    // Click on title or message.
    std::function<void()> OnMessageClick;
    // Click on the options button; when set it replaces the pop-up menu.
    std::function<void()> OnOptionsClick;

    // The menu the options button opens; the reference clears itself when the
    // menu is destroyed.
    QMenu* OptionsPopup() const { return m_optionsPopup; }
    void SetOptionsPopup(QMenu* menu);

private:
    friend class TVzAlertNotifier;
    QMenu* m_optionsPopup = nullptr;
    std::unique_ptr<TVzAlertNotifier> m_notifier;
};

class TVzAlerts {
public:
    // A new kind named "VzAlert" + the smallest number not used by another.
    TVzAlert& Add();
    void Delete(int index);
    int Count() const { return static_cast<int>(m_items.size()); }
    TVzAlert& operator[](int index) { return *m_items.at(index); }
    const TVzAlert& operator[](int index) const { return *m_items.at(index); }

private:
    std::vector<std::unique_ptr<TVzAlert>> m_items;
};

// One image button; its panel is a child of the alert window's background,
// hidden until an alert shows it. The caption is the panel's tool tip.
class TVzAlertButton {
public:
    TVzAlertButton(QString caption, TVzAlertDlg& window);
    ~TVzAlertButton();
    const QString& Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index);
    TVzNavPanel& Panel() { return *m_panel; }
    // Raised on the UI thread with the button's panel as sender.
    std::function<void(TVzNavPanel* sender)> OnClick;

private:
    QString m_caption;
    int m_imageIndex = -1;
    TVzAlertDlg& m_window;
    QPointer<TVzNavPanel> m_panel;
};

class TVzAlertButtons {
public:
    explicit TVzAlertButtons(TVzAlertDlg& window) : m_window(window) {}
    // A new button captioned "VzAlertButton" + the smallest unused number.
    TVzAlertButton& Add();
    void Delete(int index);
    int Count() const { return static_cast<int>(m_items.size()); }
    TVzAlertButton& operator[](int index) { return *m_items.at(index); }

private:
    TVzAlertDlg& m_window;
    std::vector<std::unique_ptr<TVzAlertButton>> m_items;
};

// The alert window (329 x 76). UI thread only, except where a member says so.
class TVzAlertDlg : public QWidget {
public:
    // Posted by the fade thread: opacity in the low byte of wParam, the fade's
    // number in lParam.
    static constexpr std::uint32_t kFadeMessage = 0x06CF;
    // Posted at the end of an unaborted fade-out (lParam: the fade's number).
    static constexpr std::uint32_t kFadeEndMessage = WM_CLOSE;
    // Posted by the topmost thread: put the window on top again.
    static constexpr std::uint32_t kTopMostMessage = 0x06D0;

    TVzAlertDlg(TVzDesktopAlert& component, std::shared_ptr<TVzAlertClock> clock);
    ~TVzAlertDlg() override;

    TVzNavPanel* VzPanel() const { return m_panel; }
    TVzNavPanel* VzSplitter() const { return m_splitter; }
    QLabel* VzAlertIcon() const { return m_icon; }
    TVzLabel* VzAlertTitle() const { return m_title; }
    TVzLabel* VzAlertMessage() const { return m_message; }
    TVzNavPanel* VzOptionsBtn() const { return m_optionsBtn; }
    TVzNavPanel* VzCloseBtn() const { return m_closeBtn; }

    // Opacity 0..255 as last applied.
    int AlphaBlendValue() const { return m_alpha; }
    void SetAlphaBlendValue(int alpha);
    int Transparency() const { return m_transparency; }
    void SetTransparency(int percent);
    int TargetAlpha() const { return TargetAlphaOf(m_transparency); }
    int TimerInterval() const { return m_intervalMs; }
    void SetTimerInterval(int ms);
    bool TimerActive() const;

    bool MouseInside() const { return m_mouseInside; }
    bool Dragging() const { return m_dragging; }
    bool AbortFade() const;
    bool PreviewMode() const { return m_previewMode; }

    // Shows the window for an alert kind (null: a plain alert without
    // buttons, options or clicks) and starts the fade-in.
    void Present(TVzAlert* kind, const QString& title, const QString& message);
    void SetPreview(int seconds, int transparency);
    // Ask the fade thread for a fade from the current opacity.
    void FadeIn();
    void FadeOut();
    // A fade runs or waits to run.
    bool FadeRunning() const;
    bool TopMostRunning() const;

    // Widget work that arrived on a thread other than the UI thread; every
    // posted handler checks. Stays 0 unless something is broken.
    int OffThreadCalls() const { return m_offThreadCalls.load(); }
    // Times the topmost thread's request put the window on top.
    int TopMostRaises() const { return m_topMostRaises; }
    WindowRef MessageRef() const { return m_messages.Ref(); }

    // Any thread: applies a posted opacity as the kFadeMessage handler does.
    // Kept public so that a test can call it from a foreign thread and see
    // the thread check count it.
    void HandleFadeMessage(WPARAM wParam, LPARAM lParam);

    void AdoptButtonPanel(TVzNavPanel* panel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TVzDesktopAlert;
    bool CheckUiThread();
    void RequestFade(bool in);
    void OnDisplayTimer();
    void PointerEntered();
    void PointerLeft();
    void OptionsAction();
    void ApplyPreview();
    void SuspendTopMost();
    void ResumeTopMost();
    void SetLabelsClickable(bool clickable);
    std::uint64_t AbortRunningFade();

    // Set at construction.
    TVzDesktopAlert& m_component;
    std::shared_ptr<TVzAlertClock> m_clock;
    std::shared_ptr<TVzAlertFlags> m_flags;
    MessageWindow m_messages;
    TVzNavPanel* m_panel;
    TVzNavPanel* m_splitter;
    QLabel* m_icon;
    TVzLabel* m_title;
    TVzLabel* m_message;
    TVzNavPanel* m_optionsBtn;
    TVzNavPanel* m_closeBtn;
    std::unique_ptr<TVzAlertTimer> m_timer;

    // UI thread.
    TVzAlert* m_kind = nullptr;  // the kind shown, null for a plain alert
    int m_alpha = 255;
    int m_transparency = 20;
    int m_intervalMs = 7000;
    bool m_timerFired = false;
    bool m_mouseInside = false;
    bool m_dragging = false;
    QPoint m_dragFrom;  // pointer's screen position at the last drag step
    bool m_labelsClickable = false;
    bool m_previewMode = false;
    bool m_previewApplied = false;
    int m_previewSeconds = 0;
    int m_previewTransparency = 0;
    int m_savedInterval = 0;
    int m_savedTransparency = 0;
    int m_topMostRaises = 0;
    std::atomic<int> m_offThreadCalls{0};

    // Last: the topmost thread goes first, while everything it posts to lives.
    std::unique_ptr<TVzTopMostUpdate> m_topMost;
};

// The component. UI thread.
class TVzDesktopAlert : public QObject {
public:
    // owner (may be null): the form the settings dialog centres on.
    explicit TVzDesktopAlert(QWidget* owner = nullptr,
                             std::shared_ptr<TVzAlertClock> clock = SystemAlertClock());
    ~TVzDesktopAlert() override;

    TVzAlerts& Alerts() { return m_alerts; }
    TVzAlertButtons& Buttons() { return *m_buttons; }

    // Seconds from showing until the fade-out starts (kept as milliseconds).
    int DisplayTimeout() const;
    void SetDisplayTimeout(int seconds);
    // Image lists held by guarded pointer: destroying a list clears it here.
    TVzImageList* Icons() const { return m_icons; }
    void SetIcons(TVzImageList* icons) { m_icons = icons; }
    TVzImageList* Images() const { return m_images; }
    void SetImages(TVzImageList* images);
    // The window's position; setting has effect only with Position apCustom.
    int LeftCoordinate() const;
    void SetLeftCoordinate(int left);
    int TopCoordinate() const;
    void SetTopCoordinate(int top);
    TVzAlertPosition Position() const { return m_position; }
    // Places the window at once on the primary screen (same value: nothing).
    void SetPosition(TVzAlertPosition position);
    TVzNavStyle Style() const;
    void SetStyle(TVzNavStyle style);
    // Percent, 0 solid to 100 invisible; clamped.
    int Transparency() const;
    void SetTransparency(int percent);

    // After the settings were loaded: a computed position wins over stored
    // coordinates.
    void Loaded();

    // Shows alert kind index with a title and message; a negative index shows
    // a plain alert. Throws EVzAlertError for an index beyond the kinds.
    void ShowAlert(int index, const QString& title, const QString& message);
    void PreviewAlert(int seconds, int transparency);
    // Closes the window when shown.
    void HideAlert();
    bool AlertVisible() const;

    TVzAlertDlg& AlertWindow() { return *m_window; }
    TVzAlertSettings& Settings() { return *m_settings; }
    // Opens the settings dialog with the current duration and transparency and
    // applies them when it closes with OK. True on OK.
    bool ExecuteSettings();

private:
    friend class TVzAlertDlg;
    // Set at construction. Order matters: the fade thread goes before the
    // window it posts to.
    std::shared_ptr<TVzAlertClock> m_clock;
    std::unique_ptr<TVzAlertDlg> m_window;
    QPointer<TVzAlertSettings> m_settings;
    std::unique_ptr<TVzAlertButtons> m_buttons;
    TVzAlerts m_alerts;
    QPointer<TVzImageList> m_icons;
    QPointer<TVzImageList> m_images;
    TVzAlertPosition m_position = apCustom;
    std::unique_ptr<TVzDimmer> m_dimmer;
};

}  // namespace plx
