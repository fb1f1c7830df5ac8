/*
 * Shows a small frameless window that fades in, rests at a set transparency, stays while the
 * pointer is on it and fades out after a timeout. TVzDesktopAlert passes a request to
 * TVzAlertDlg::Present, which fills the window and asks TVzDimmer for a fade. Two worker threads
 * do the waiting but touch no widget: they post messages, and the window acts on them in the UI
 * thread. Threads and window share TVzAlertFlags, whose fade number tells current posts from stale
 * ones. The window must exist before the dimmer, and each thread is joined before the things it
 * uses are destroyed.
 */
#include "VzDesktopAlert.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "VzDASettings.h"

namespace plx {

using namespace std::chrono_literals;

// Bottom positions keep 50 pixels below the window, the other edges 25. On a 1920 x 1080 screen a
// 329 x 76 window at bottom right lands at (1566, 954). apCustom gives back current, so the window
// stays where it is.
QPoint AlertPlace(TVzAlertPosition position, QSize screen, QSize window, QPoint current) {
    const int W = screen.width(), H = screen.height(), w = window.width(), h = window.height();
    switch (position) {
        case apTopLeft:
            return {25, 25};
        case apTopRight:
            return {W - w - 25, 25};
        case apBottomLeft:
            return {25, H - h - 50};
        case apBottomRight:
            return {W - w - 25, H - h - 50};
        case apCenter:
            return {W / 2 - w, H / 2 - h};
        case apCustom:
            break;
    }
    return current;
}

int ClampTransparency(int percent) {
    return std::clamp(percent, 0, 100);
}

int TargetAlphaOf(int transparency) {
    // Multiplies before dividing, as 80 / 100 would be 0 in integers. A transparency of 20 gives
    // 80 * 255 / 100 = 204; 0 gives 255 and 100 gives 0.
    return (100 - ClampTransparency(transparency)) * 255 / 100;
}

// Bit i of mask selects button i, and the chosen ones are packed to the left without gaps. Mask 5
// with three buttons gives button 0 at 3 and button 2 at 23.
std::vector<TVzAlertButtonPlace> AlertButtonLayout(std::uint32_t mask, int count) {
    std::vector<TVzAlertButtonPlace> places;
    // The mask has 32 bits, and shifting by 32 or more would be undefined, so buttons past the
    // 32nd cannot be selected.
    for (int i = 0; i < std::min(count, 32); ++i) {
        if (mask & (std::uint32_t{1} << i))
            places.push_back({i, 3 + 20 * static_cast<int>(places.size())});
    }
    return places;
}

// Both ends are included, so the result has at least one value even when from equals to. From 0 to
// 204 it has 205 values, and from 3 to 1 it is 3, 2, 1.
std::vector<int> FadeSteps(int from, int to) {
    std::vector<int> steps;
    const int step = from <= to ? 1 : -1;
    for (int v = from;; v += step) {
        steps.push_back(v);
        if (v == to) break;
    }
    return steps;
}

// --- the system clock ---

namespace {

class SystemTimer : public TVzAlertTimer {
public:
    explicit SystemTimer(std::function<void()> onTick) {
        // One tick for each Start. Starting a running QTimer stops it and begins the full interval
        // again.
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(onTick));
    }
    void Start(std::chrono::milliseconds interval) override { m_timer.start(interval); }
    void Stop() override { m_timer.stop(); }
    bool Active() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class SystemClock : public TVzAlertClock {
public:
    void Sleep(std::chrono::milliseconds d, std::stop_token stop) override {
        std::mutex lock;
        // The mutex and the condition belong to this call alone, so nobody can notify them. With a
        // predicate that stays false, the wait ends at the timeout or as soon as stop is
        // requested, which keeps joining a sleeping thread quick.
        std::condition_variable_any wake;
        std::unique_lock<std::mutex> guard(lock);
        wake.wait_for(guard, stop, d, [] { return false; });
    }
    std::unique_ptr<TVzAlertTimer> CreateTimer(std::function<void()> onTick) override {
        return std::make_unique<SystemTimer>(std::move(onTick));
    }
};

// A thread that waits until resumed, runs once, and waits again; a resume
// while it runs makes it run once more. Stopped and joined on destruction.
class TVzWorker {
public:
    // The thread starts in the body, after the members it reads have been initialised. run is
    // called on that thread and must return soon after its stop token is set, because the
    // destructor waits for it.
    TVzWorker(std::shared_ptr<TVzAlertClock> clock, std::function<void(std::stop_token)> run)
        : m_clock(std::move(clock)), m_run(std::move(run)) {
        m_clock->WorkerWoken();  // counts as working until it first waits
        m_thread = std::jthread([this](std::stop_token stop) { Loop(stop); });
    }
    ~TVzWorker() {
        m_thread.request_stop();
        if (m_thread.joinable()) m_thread.join();
    }

    // Any thread.
    void Resume() {
        std::lock_guard<std::mutex> guard(m_lock);
        // A run that is still pending will see the newest state when it starts, so several calls
        // before then collapse into one run.
        if (m_pending) return;
        m_pending = true;
        // The clock is told of the wake here and not by the thread itself. Otherwise it could
        // count the worker as waiting between this call and the moment the thread gets going.
        if (m_waiting) {
            m_waiting = false;
            m_clock->WorkerWoken();
        }
        m_wake.notify_one();
    }
    // Running, or about to run.
    bool Busy() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_pending || !m_waiting;
    }
    TVzAlertClock& Clock() { return *m_clock; }

private:
    void Loop(std::stop_token stop) {
        while (true) {
            {
                std::unique_lock<std::mutex> guard(m_lock);
                // Reports waiting once per idle spell. With a resume already pending the worker
                // goes straight on and stays counted as working, so WorkerWoken and WorkerWaiting
                // remain paired.
                if (!m_pending && !m_waiting) {
                    m_waiting = true;
                    m_clock->WorkerWaiting();
                }
                // Returns false when stop is requested with nothing pending. The worker has
                // reported waiting by then, so no further report is due.
                if (!m_wake.wait(guard, stop, [this] { return m_pending; })) return;
                // Cleared before the run, so that a Resume during the run sets it again and leads
                // to another pass.
                m_pending = false;
            }
            m_run(stop);
            // The run counted as working, so the thread reports waiting once more before it ends;
            // without that the clock would count a dead worker as busy.
            if (stop.stop_requested()) {
                std::lock_guard<std::mutex> guard(m_lock);
                if (!m_waiting) m_clock->WorkerWaiting();
                m_waiting = true;
                return;
            }
        }
    }

    // Set at construction.
    std::shared_ptr<TVzAlertClock> m_clock;
    std::function<void(std::stop_token)> m_run;
    // Guarded by m_lock.
    mutable std::mutex m_lock;
    std::condition_variable_any m_wake;
    bool m_pending = false;
    bool m_waiting = false;
    // Last, so that it stops first.
    std::jthread m_thread;
};

}  // namespace

std::shared_ptr<TVzAlertClock> SystemAlertClock() {
    // Created on first use and then shared by all who ask for it.
    static std::shared_ptr<TVzAlertClock> clock = std::make_shared<SystemClock>();
    return clock;
}

// What the worker threads read, and the hand-over flag of the topmost posts.
struct TVzAlertFlags {
    std::atomic<bool> abortFade{false};
    std::atomic<bool> shown{false};
    // The current fade's number: raised by every fade request, abort and close.
    std::atomic<std::uint64_t> fade{0};
    std::atomic<bool> topMostSuspended{true};
    // A topmost request is on its way; the thread posts no other meanwhile.
    std::atomic<bool> raisePending{false};
};

// Plays a fade as a series of posted alpha values from its own thread. It holds one request, not a
// queue, and each post carries the fade number so that the window can drop late ones.
class TVzDimmer {
public:
    struct Request {
        bool fadeIn = true;
        int from = 0;
        int to = 0;
        std::uint64_t fade = 0;
    };

    TVzDimmer(std::shared_ptr<TVzAlertClock> clock, WindowRef window,
              std::shared_ptr<TVzAlertFlags> flags)
        : m_window(std::move(window)),
          m_flags(std::move(flags)),
          m_worker(std::move(clock), [this](std::stop_token stop) { Run(stop); }) {}

    // UI thread: the latest request wins; a fade under way stops at its next
    // step because its number is no longer current.
    void Start(const Request& request) {
        {
            // The request is stored before the worker is woken, so the run that follows finds it.
            // The lock covers the copy alone and is not held while fading.
            std::lock_guard<std::mutex> guard(m_lock);
            m_request = request;
        }
        m_worker.Resume();
    }
    bool Busy() const { return m_worker.Busy(); }

private:
    void Run(std::stop_token stop) {
        Request r;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            r = m_request;
        }
        // Clears the mark of an earlier abort. An abort that arrives just before this line is not
        // lost, since it also raised the fade number and r.fade no longer matches.
        m_flags->abortFade = false;
        auto stopped = [&] {
            return stop.stop_requested() || m_flags->abortFade || !m_flags->shown ||
                   m_flags->fade != r.fade;
        };
        // One step every 10 ms, so a fade from 0 to 204 takes a little over two seconds. The check
        // before each post lets an abort, a hide or a newer request end the fade within about one
        // step.
        for (int v : FadeSteps(r.from, r.to)) {
            if (stopped()) return;
            m_window.Post(TVzAlertDlg::kFadeMessage, static_cast<WPARAM>(v & 0xFF),
                          static_cast<LPARAM>(r.fade));
            m_worker.Clock().Sleep(10ms, stop);
        }
        // A completed fade-out asks the window to close. A fade that was cut short posts nothing
        // here, and so leaves the window open for whatever replaced it.
        if (!r.fadeIn && !stopped())
            m_window.Post(TVzAlertDlg::kFadeEndMessage, 0, static_cast<LPARAM>(r.fade));
    }

    // Set at construction.
    WindowRef m_window;
    std::shared_ptr<TVzAlertFlags> m_flags;
    // Guarded by m_lock.
    std::mutex m_lock;
    Request m_request;
    // Last, so that it stops first.
    TVzWorker m_worker;
};

// Keeps asking for the window to be raised while the alert is shown and not suspended. The thread
// goes back to waiting when either condition ends, so it must be resumed for every showing.
class TVzTopMostUpdate {
public:
    TVzTopMostUpdate(std::shared_ptr<TVzAlertClock> clock, WindowRef window,
                     std::shared_ptr<TVzAlertFlags> flags)
        : m_window(std::move(window)),
          m_flags(std::move(flags)),
          m_worker(std::move(clock), [this](std::stop_token stop) { Run(stop); }) {}

    void Resume() {
        // The flag is cleared before waking the worker, because Run tests it first and would
        // otherwise return at once.
        m_flags->topMostSuspended = false;
        m_worker.Resume();
    }
    // Takes effect at the thread's next step.
    void Suspend() { m_flags->topMostSuspended = true; }
    bool Busy() const { return m_worker.Busy(); }

private:
    void Run(std::stop_token stop) {
        while (!stop.stop_requested() && m_flags->shown && !m_flags->topMostSuspended) {
            // exchange() gives the old value, so a post goes out when none is outstanding. A busy
            // UI thread thus finds one raise request waiting rather than one for each millisecond.
            if (!m_flags->raisePending.exchange(true)) m_window.Post(TVzAlertDlg::kTopMostMessage);
            m_worker.Clock().Sleep(1ms, stop);
        }
    }

    WindowRef m_window;
    std::shared_ptr<TVzAlertFlags> m_flags;
    TVzWorker m_worker;  // last, so that it stops first
};

// --- collections ---

namespace {

// prefix + the smallest number from 1 up that no item is named.
template <class Items, class NameOf>
QString FreeName(const QString& prefix, const Items& items, NameOf nameOf) {
    // Fills gaps: with VzAlert1 and VzAlert3 present the next name is VzAlert2. The loop ends
    // because the list is finite.
    for (int n = 1;; ++n) {
        const QString name = prefix + QString::number(n);
        if (std::none_of(items.begin(), items.end(),
                         [&](const auto& item) { return nameOf(*item) == name; }))
            return name;
    }
}

QPixmap DrawnGlyph(bool cross) {
    QPixmap glyph(10, 10);
    glyph.fill(Qt::transparent);
    QPainter p(&glyph);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.6));
    if (cross) {
        p.drawLine(QPointF(2, 2), QPointF(8, 8));
        p.drawLine(QPointF(8, 2), QPointF(2, 8));
    } else {
        p.setBrush(QColor(0x40, 0x40, 0x40));
        const QPointF arrow[] = {{2, 3.5}, {8, 3.5}, {5, 7}};
        p.drawPolygon(arrow, 3);
    }
    return glyph;
}

}  // namespace

// Clears an alert's menu pointer when the menu is destroyed elsewhere. It is the context object of
// the connection, so destroying the notifier disconnects it and the captured alert reference is
// not used afterwards.
class TVzAlertNotifier : public QObject {
public:
    TVzAlertNotifier(TVzAlert& alert, QMenu* menu) {
        QObject::connect(menu, &QObject::destroyed, this,
                         [&alert] { alert.m_optionsPopup = nullptr; });
    }
};

TVzAlert::TVzAlert(QString name) : Name(std::move(name)) {}
// Defined here, where TVzAlertNotifier is a complete type and can be destroyed through its smart
// pointer.
TVzAlert::~TVzAlert() = default;

void TVzAlert::SetOptionsPopup(QMenu* menu) {
    // Drops the link to the previous menu first. If it stayed, the later destruction of that menu
    // would clear the pointer to the new one.
    m_notifier.reset();
    m_optionsPopup = menu;
    if (menu) m_notifier = std::make_unique<TVzAlertNotifier>(*this, menu);
}

TVzAlert& TVzAlerts::Add() {
    QString name =
        FreeName(QStringLiteral("VzAlert"), m_items, [](const TVzAlert& a) { return a.Name; });
    // Each item has its own allocation, so the returned reference stays valid while the list
    // grows.
    m_items.push_back(std::make_unique<TVzAlert>(std::move(name)));
    return *m_items.back();
}

void TVzAlerts::Delete(int index) {
    // index must lie within the list, as it is not checked. Later items move down by one, which
    // changes the index ShowAlert needs for them.
    m_items.erase(m_items.begin() + index);
}

TVzAlertButton::TVzAlertButton(QString caption, TVzAlertDlg& window)
    : m_caption(std::move(caption)), m_window(window), m_panel(new TVzNavPanel(window.VzPanel())) {
    m_window.AdoptButtonPanel(m_panel);
    m_panel->setToolTip(m_caption);
    m_panel->OnClick = [this] {
        // OnClick is looked up at the time of the click, so it can be set or replaced after the
        // button is made.
        if (OnClick) OnClick(m_panel);
    };
}

TVzAlertButton::~TVzAlertButton() {
    // The panel is also a child of the window's background. If that went first, data() is null
    // here and the delete does nothing.
    delete m_panel.data();
}

void TVzAlertButton::SetCaption(const QString& caption) {
    m_caption = caption;
    if (m_panel) m_panel->setToolTip(caption);
}

void TVzAlertButton::SetImageIndex(int index) {
    m_imageIndex = index;
    if (m_panel) m_panel->SetGlyphImageIndex(index);
}

TVzAlertButton& TVzAlertButtons::Add() {
    QString caption = FreeName(QStringLiteral("VzAlertButton"), m_items,
                               [](const TVzAlertButton& b) { return b.Caption(); });
    m_items.push_back(std::make_unique<TVzAlertButton>(std::move(caption), m_window));
    return *m_items.back();
}

void TVzAlertButtons::Delete(int index) {
    m_items.erase(m_items.begin() + index);
}

// --- TVzAlertDlg ---

TVzAlertDlg::TVzAlertDlg(TVzDesktopAlert& component, std::shared_ptr<TVzAlertClock> clock)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      m_component(component),
      m_clock(std::move(clock)),
      m_flags(std::make_shared<TVzAlertFlags>()) {
    setObjectName(QStringLiteral("VzAlertDlg"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(329, 76);

    m_panel = new TVzNavPanel(this);
    m_panel->setObjectName(QStringLiteral("VzPanel"));
    m_panel->SetPanelType(ptVGradient);
    // A window without a frame of its own: the background draws one.
    m_panel->SetShowBorder(true);
    m_panel->SetBorderSize(1);
    m_panel->setGeometry(rect());

    m_splitter = new TVzNavPanel(m_panel);
    m_splitter->setObjectName(QStringLiteral("VzSplitter"));
    m_splitter->SetPanelType(ptSplitter);
    m_splitter->SetBorderEdges(beTop);
    m_splitter->setGeometry(1, 1, width() - 2, 7);

    m_icon = new QLabel(m_panel);
    m_icon->setObjectName(QStringLiteral("VzAlertIcon"));
    m_icon->setGeometry(8, 15, 32, 32);
    m_icon->setAlignment(Qt::AlignCenter);

    QFont titleFont = font();
    titleFont.setPointSize(9);
    titleFont.setBold(true);
    m_title = new TVzLabel(m_panel);
    m_title->setObjectName(QStringLiteral("VzAlertTitle"));
    m_title->setGeometry(48, 16, 241, 22);
    m_title->setFont(titleFont);

    QFont messageFont = font();
    messageFont.setPointSize(9);
    messageFont.setUnderline(true);
    m_message = new TVzLabel(m_panel);
    m_message->setObjectName(QStringLiteral("VzAlertMessage"));
    m_message->setGeometry(48, 34, 241, 25);
    m_message->setFont(messageFont);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto smallButton = [this](const char* name, int left, bool cross) {
        auto* b = new TVzNavPanel(m_panel);
        b->setObjectName(QLatin1String(name));
        b->SetPanelType(ptButton);
        b->SetTransparent(true);
        b->SetBorderSize(1);
        b->SetGlyphOffset(2);
        b->SetGlyph(DrawnGlyph(cross));
        b->setGeometry(left, 8, 16, 16);
        return b;
    };
    m_optionsBtn = smallButton("VzOptionsBtn", 296, false);
    m_closeBtn = smallButton("VzCloseBtn", 312, true);
    m_closeBtn->OnClick = [this] { close(); };
    m_optionsBtn->OnClick = [this] { OptionsAction(); };

    // The window filters its children and itself, because pointer and drag handling has to see
    // events that go to whichever child lies under the pointer.
    for (QWidget* w : std::initializer_list<QWidget*>{m_panel, m_splitter, m_icon, m_title,
                                                      m_message, m_optionsBtn, m_closeBtn})
        w->installEventFilter(this);
    installEventFilter(this);

    m_timer = m_clock->CreateTimer([this] { OnDisplayTimer(); });
    m_messages.SetHandler(kFadeMessage, [this](WPARAM w, LPARAM l) {
        HandleFadeMessage(w, l);
        return LRESULT{0};
    });
    m_messages.SetHandler(kFadeEndMessage, [this](WPARAM, LPARAM l) {
        // Closes for the fade that is still current. If the pointer entered or a new alert was
        // presented after the post, the number has moved on and the window stays open.
        if (CheckUiThread() && static_cast<std::uint64_t>(l) == m_flags->fade &&
            !m_flags->abortFade)
            close();
        return LRESULT{0};
    });
    m_messages.SetHandler(kTopMostMessage, [this](WPARAM, LPARAM) {
        // Released first and even when the window is hidden; if it stayed set, the topmost thread
        // would post no further request.
        m_flags->raisePending = false;
        if (CheckUiThread() && isVisible()) {
            raise();
            ++m_topMostRaises;
        }
        return LRESULT{0};
    });
    SetAlphaBlendValue(255);
    // Comes last because the thread needs the message target and the flags, both ready by now.
    m_topMost = std::make_unique<TVzTopMostUpdate>(m_clock, m_messages.Ref(), m_flags);
}

TVzAlertDlg::~TVzAlertDlg() {
    // Lets the topmost loop end by itself, and the reset below then joins its thread while the
    // rest of the window still exists.
    m_flags->shown = false;
    m_topMost.reset();
}

// Guards the methods that touch the window. A call from another thread is counted, logged and
// refused, and the caller has to return without doing its work.
bool TVzAlertDlg::CheckUiThread() {
    if (QThread::currentThread() == thread()) return true;
    ++m_offThreadCalls;
    qWarning("desktop alert: window work asked for off the UI thread was refused");
    return false;
}

void TVzAlertDlg::HandleFadeMessage(WPARAM wParam, LPARAM lParam) {
    if (!CheckUiThread()) return;
    // A post of a fade that was aborted or replaced since.
    if (static_cast<std::uint64_t>(lParam) != m_flags->fade) return;
    SetAlphaBlendValue(static_cast<int>(wParam & 0xFF));
}

void TVzAlertDlg::SetAlphaBlendValue(int alpha) {
    if (!CheckUiThread()) return;
    m_alpha = std::clamp(alpha, 0, 255);
    setWindowOpacity(m_alpha / 255.0);
}

void TVzAlertDlg::SetTransparency(int percent) {
    m_transparency = ClampTransparency(percent);
}

void TVzAlertDlg::SetTimerInterval(int ms) {
    m_intervalMs = std::max(0, ms);
    // A running timer starts over with the whole new interval, and time already spent is not
    // deducted. Negative values become 0. A stopped timer is left stopped and uses the new value
    // at the next Present.
    if (m_timer->Active()) m_timer->Start(std::chrono::milliseconds(m_intervalMs));
}

bool TVzAlertDlg::TimerActive() const {
    return m_timer->Active();
}
bool TVzAlertDlg::AbortFade() const {
    return m_flags->abortFade;
}
bool TVzAlertDlg::FadeRunning() const {
    // The dimmer belongs to the component and is created after this window, so this must not be
    // called before then.
    return m_component.m_dimmer->Busy();
}
bool TVzAlertDlg::TopMostRunning() const {
    return m_topMost->Busy();
}

void TVzAlertDlg::AdoptButtonPanel(TVzNavPanel* panel) {
    panel->SetPanelType(ptButton);
    panel->SetTransparent(true);
    panel->SetBorderSize(1);
    panel->SetGlyphOffset(1);
    panel->setGeometry(0, 53, 20, 20);
    // Takes the image list the component has now; SetImages passes a later one on to the existing
    // buttons.
    panel->SetGlyphImages(m_component.Images());
    panel->hide();
    panel->installEventFilter(this);
}

void TVzAlertDlg::SetLabelsClickable(bool clickable) {
    m_labelsClickable = clickable;
    for (QLabel* label : {static_cast<QLabel*>(m_title), static_cast<QLabel*>(m_message)}) {
        if (clickable) {
            label->setCursor(Qt::PointingHandCursor);
        } else {
            label->unsetCursor();
        }
    }
}

// Fills the window for one alert and starts its timer and fade. It may be called while an alert is
// still up, which then changes its content in place. A null kind means a plain alert: icon 0, no
// options button, no clickable text and no custom buttons.
void TVzAlertDlg::Present(TVzAlert* kind, const QString& title, const QString& message) {
    if (!CheckUiThread()) return;
    m_kind = kind;
    m_timerFired = false;
    m_timer->Start(std::chrono::milliseconds(m_intervalMs));
    m_title->setText(title);
    m_message->setText(message);
    // Starts from invisible, so the window does not flash at its old opacity when shown, and the
    // fade below begins at 0.
    SetAlphaBlendValue(0);

    TVzImageList* icons = m_component.Icons();
    const QPixmap icon = icons ? icons->Image(kind ? kind->IconIndex : 0) : QPixmap();
    m_icon->setPixmap(
        icon.isNull() ? icon : icon.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_optionsBtn->setVisible(kind && kind->ShowOptionsBtn);
    SetLabelsClickable(kind && kind->ClickableMessage);

    TVzAlertButtons& buttons = m_component.Buttons();
    // The previous alert may have used other buttons, so all are hidden before this one's are
    // placed.
    for (int i = 0; i < buttons.Count(); ++i) buttons[i].Panel().hide();
    if (kind) {
        for (const TVzAlertButtonPlace& place : AlertButtonLayout(kind->Buttons, buttons.Count())) {
            TVzNavPanel& panel = buttons[place.index].Panel();
            panel.move(place.left, 53);
            panel.show();
        }
    }
    if (!isVisible()) {
        show();  // showEvent applies a preview and resumes the topmost thread
    } else if (m_previewMode) {
        ApplyPreview();
    }
    // Must follow show(): the dimmer gives up at once while the shown flag is false, and showEvent
    // sets that flag. A preview's transparency is in force by now as well, so the fade heads for
    // the right target.
    FadeIn();
}

void TVzAlertDlg::SetPreview(int seconds, int transparency) {
    m_previewMode = true;
    m_previewSeconds = seconds;
    m_previewTransparency = transparency;
    if (isVisible()) ApplyPreview();
}

void TVzAlertDlg::ApplyPreview() {
    // The real settings are saved once per preview. With 7 s and 20% in force, a preview of 10 s
    // followed by one of 12 s still saves 7000 ms and 20, and closing brings those back.
    if (!m_previewApplied) {
        m_savedTransparency = m_transparency;
        m_savedInterval = m_intervalMs;
        m_previewApplied = true;
    }
    SetTransparency(m_previewTransparency);
    // Present has already started the timer with the normal interval; this restarts it with the
    // preview's.
    SetTimerInterval(m_previewSeconds * 1000);
}

std::uint64_t TVzAlertDlg::AbortRunningFade() {
    // Does two jobs: the flag ends the loop in the dimmer, and the raised number voids steps that
    // were posted but not handled yet.
    m_flags->abortFade = true;
    return ++m_flags->fade;
}

void TVzAlertDlg::RequestFade(bool in) {
    TVzDimmer::Request request;
    request.fadeIn = in;
    // Starts at the present opacity, so a fade-out requested at alpha 120 in the middle of a
    // fade-in goes down from 120 without a jump.
    request.from = m_alpha;
    request.to = in ? TargetAlpha() : 0;
    // Whatever runs now stops at its next step: its number is stale.
    request.fade = ++m_flags->fade;
    m_component.m_dimmer->Start(request);
}

void TVzAlertDlg::FadeIn() {
    RequestFade(true);
}
void TVzAlertDlg::FadeOut() {
    RequestFade(false);
}

void TVzAlertDlg::OnDisplayTimer() {
    m_timer->Stop();
    m_timerFired = true;
    // With the pointer on the alert just the expiry is remembered, and PointerLeft starts the
    // fade-out later.
    if (!m_mouseInside) FadeOut();
}

void TVzAlertDlg::PointerEntered() {
    m_mouseInside = true;
    // The abort comes before the alpha is set. Otherwise a step still in the queue would dim the
    // window again after it was made opaque.
    if (FadeRunning()) AbortRunningFade();
    SetAlphaBlendValue(255);
    update();
}

void TVzAlertDlg::PointerLeft() {
    // Qt reports leaving a child for its parent too; only leaving the window
    // lets the alert go.
    if (!m_mouseInside || geometry().contains(QCursor::pos())) return;
    m_mouseInside = false;
    // Back to the resting value first, as the fade-out takes its start from the current alpha. At
    // 20% transparency it begins at 204 and not at 255.
    SetAlphaBlendValue(TargetAlpha());
    update();
    if (m_timerFired) FadeOut();
}

void TVzAlertDlg::SuspendTopMost() {
    m_topMost->Suspend();
}

void TVzAlertDlg::ResumeTopMost() {
    // A hidden window needs no raising, so an options handler that closes the alert does not set
    // the thread going again.
    if (isVisible()) m_topMost->Resume();
}

void TVzAlertDlg::OptionsAction() {
    if (!m_kind) return;
    SuspendTopMost();
    // Resumes on every way out of this method, an exception from the handler included. While
    // suspended, the window does not keep raising itself over the open menu.
    struct ResumeAfter {
        TVzAlertDlg* dlg;
        ~ResumeAfter() { dlg->ResumeTopMost(); }
    } resume{this};
    if (m_kind->OnOptionsClick) {
        m_kind->OnOptionsClick();
    } else if (QMenu* menu = m_kind->OptionsPopup()) {
        menu->exec(m_optionsBtn->mapToGlobal(QPoint(0, m_optionsBtn->height())));
    }
}

bool TVzAlertDlg::eventFilter(QObject* watched, QEvent* event) {
    const bool label = watched == m_title || watched == m_message;
    switch (event->type()) {
        case QEvent::Enter:
            PointerEntered();
            break;
        case QEvent::Leave:
            // Leaving the icon, the splitter or a label leads to the background around it, so
            // those events are ignored. The others go to PointerLeft, which checks the real cursor
            // position.
            if (watched != m_icon && watched != m_splitter && !label) PointerLeft();
            break;
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            // The background, icon and splitter drag the window, and so do the labels unless they
            // are clickable. The buttons are left out, so pressing one does not move the alert.
            const bool dragSource = watched == m_panel || watched == m_icon ||
                                    watched == m_splitter || (label && !m_labelsClickable);
            if (dragSource) {
                m_dragging = true;
                m_dragFrom = mouse->globalPosition().toPoint();
            }
            if (label || watched == m_icon) {
                // Keep the press from reaching the background, which would drag.
                mouse->accept();
                return true;
            }
            break;
        }
        case QEvent::MouseMove:
            if (m_dragging) {
                const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
                // Global positions are used because local ones shift with the window as it moves.
                // Each event adds the distance since the last one: from (100, 100) to (103, 98)
                // the window moves by (3, -2).
                move(pos() + (at - m_dragFrom));
                m_dragFrom = at;
                update();
            }
            break;
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            m_dragging = false;
            // A click counts when the button is released inside the label, so sliding off before
            // letting go cancels it.
            if (label && m_labelsClickable && m_kind &&
                static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint())) {
                if (m_kind->OnMessageClick) m_kind->OnMessageClick();
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void TVzAlertDlg::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Set before the topmost thread is resumed, since its loop ends at once while this is false.
    m_flags->shown = true;
    if (m_previewMode) ApplyPreview();
    ResumeTopMost();
}

void TVzAlertDlg::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Ends both worker loops at their next check, also when the window is hidden without being
    // closed.
    m_flags->shown = false;
}

void TVzAlertDlg::closeEvent(QCloseEvent* event) {
    // The raised number also voids a close request still in the queue, which could otherwise close
    // the next alert.
    AbortRunningFade();
    SuspendTopMost();
    m_timer->Stop();
    // The pointer's state belongs to this showing; the next one starts afresh.
    m_mouseInside = false;
    m_dragging = false;
    if (m_previewMode) {
        // Puts back what ApplyPreview replaced, so a preview leaves the component's settings as
        // they were.
        if (m_previewApplied) {
            m_transparency = m_savedTransparency;
            m_intervalMs = m_savedInterval;
        }
        m_previewMode = false;
        m_previewApplied = false;
    }
    event->accept();
}

// --- TVzDesktopAlert ---

TVzDesktopAlert::TVzDesktopAlert(QWidget* owner, std::shared_ptr<TVzAlertClock> clock)
    : QObject(owner), m_clock(clock ? std::move(clock) : SystemAlertClock()) {
    // The order matters: the buttons put their panels into the window, and the dimmer needs its
    // message target and flags.
    m_window = std::make_unique<TVzAlertDlg>(*this, m_clock);
    m_settings = new TVzAlertSettings(*this, owner);
    m_buttons = std::make_unique<TVzAlertButtons>(*m_window);
    m_dimmer = std::make_unique<TVzDimmer>(m_clock, m_window->MessageRef(), m_window->m_flags);
    SetDisplayTimeout(7);
    SetTransparency(20);
    SetPosition(apBottomRight);
}

TVzDesktopAlert::~TVzDesktopAlert() {
    // Joins the fade thread while the window it posts to still exists.
    m_dimmer.reset();
    // The owner may have deleted the dialog already, in which case this is null. Otherwise it goes
    // now, since it holds a reference to this component.
    delete m_settings.data();
    // The buttons refer to the window, so they go before it.
    m_buttons.reset();
}

int TVzDesktopAlert::DisplayTimeout() const {
    // Whole seconds, rounded down. During a preview this reports the preview's time, because both
    // use the same interval.
    return m_window->TimerInterval() / 1000;
}
void TVzDesktopAlert::SetDisplayTimeout(int seconds) {
    m_window->SetTimerInterval(seconds * 1000);
}

void TVzDesktopAlert::SetImages(TVzImageList* images) {
    m_images = images;
    for (int i = 0; i < m_buttons->Count(); ++i) (*m_buttons)[i].Panel().SetGlyphImages(images);
}

int TVzDesktopAlert::LeftCoordinate() const {
    return m_window->x();
}
int TVzDesktopAlert::TopCoordinate() const {
    return m_window->y();
}

void TVzDesktopAlert::SetLeftCoordinate(int left) {
    // The fixed positions ignore coordinates; set apCustom first for this to have an effect.
    if (m_position == apCustom) m_window->move(left, m_window->y());
}

void TVzDesktopAlert::SetTopCoordinate(int top) {
    if (m_position == apCustom) m_window->move(m_window->x(), top);
}

void TVzDesktopAlert::SetPosition(TVzAlertPosition position) {
    if (position == m_position) return;
    m_position = position;
    Loaded();
}

void TVzDesktopAlert::Loaded() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (m_position == apCustom || !screen) return;
    // Measures the whole primary screen, without deducting a taskbar.
    m_window->move(
        AlertPlace(m_position, screen->geometry().size(), m_window->size(), m_window->pos()));
}

TVzNavStyle TVzDesktopAlert::Style() const {
    return m_window->VzPanel()->Style();
}
void TVzDesktopAlert::SetStyle(TVzNavStyle style) {
    m_window->VzPanel()->SetStyle(style);
}
int TVzDesktopAlert::Transparency() const {
    return m_window->Transparency();
}
void TVzDesktopAlert::SetTransparency(int percent) {
    m_window->SetTransparency(percent);
}

void TVzDesktopAlert::ShowAlert(int index, const QString& title, const QString& message) {
    // A negative index is allowed and shows an alert without a kind. With two alerts, 0 and 1
    // select one and 2 throws before the window is touched.
    if (index >= m_alerts.Count())
        throw EVzAlertError("There is no alert with index (" + std::to_string(index) +
                            "). The index is out of bounds.");
    m_window->Present(index < 0 ? nullptr : &m_alerts[index], title, message);
}

void TVzDesktopAlert::PreviewAlert(int seconds, int transparency) {
    // Comes before showing, so that showEvent finds preview mode on and applies the values.
    m_window->SetPreview(seconds, transparency);
    ShowAlert(-1, QString(), QStringLiteral("This is a preview of the Desktop Alert."));
}

void TVzDesktopAlert::HideAlert() {
    if (m_window->isVisible()) m_window->close();
}

bool TVzDesktopAlert::AlertVisible() const {
    return m_window->isVisible();
}

bool TVzDesktopAlert::ExecuteSettings() {
    // The bars limit what they are given: a timeout of 60 s appears as 30, and accepting the
    // dialog then stores 30. Cancelling leaves the 60 untouched.
    m_settings->SetValues(DisplayTimeout(), Transparency());
    if (m_settings->exec() != QDialog::Accepted) return false;
    SetDisplayTimeout(m_settings->DurationBar()->value());
    SetTransparency(m_settings->TransparencyBar()->value());
    return true;
}

}  // namespace plx
