// Test support of the controls: the widget application and a clock that
// advances only when a test says so.
#pragma once

#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "VzDesktopAlert.h"

namespace plx::controlstest {

// The offscreen platform warns about every raise and opacity change it
// cannot show; those lines say nothing about the code under test.
inline QtMessageHandler g_previousHandler = nullptr;
inline void QuietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("This plugin does not support"))) return;
    if (g_previousHandler) g_previousHandler(type, context, text);
}

inline void EnsureApp() {
    static int argc = 1;
    static char name[] = "plxcontrols_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance()) return;
    g_previousHandler = qInstallMessageHandler(QuietOffscreen);
    new QApplication(argc, argv);
}

// Fake time for the alert's threads and timer. Advance (UI thread) moves time
// to each next deadline in turn; at each, the workers whose sleep ended run
// until every worker rests again (sleeping or waiting for work), then due
// timers tick and OnStep runs (the tests deliver posted messages there).
// So each step sees exactly what the threads did up to that moment.
class FakeAlertClock : public TVzAlertClock {
public:
    using ms = std::chrono::milliseconds;

    void Sleep(ms d, std::stop_token stop) override {
        std::unique_lock<std::mutex> guard(m_lock);
        auto sleeper = std::make_shared<Sleeper>();
        sleeper->wake = m_now + d;
        m_sleepers.push_back(sleeper);
        --m_busy;
        m_changed.notify_all();
        if (!m_changed.wait(guard, stop, [&] { return sleeper->woken; })) {
            m_sleepers.remove(sleeper);
            ++m_busy;  // leaves working, like a woken sleeper
        }
    }
    void WorkerWaiting() override {
        std::lock_guard<std::mutex> guard(m_lock);
        --m_busy;
        m_changed.notify_all();
    }
    void WorkerWoken() override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_busy;
    }
    std::unique_ptr<TVzAlertTimer> CreateTimer(std::function<void()> onTick) override {
        auto timer = std::make_unique<Timer>(*this, std::move(onTick));
        m_timers.push_back(timer.get());
        return timer;
    }

    ms Now() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_now;
    }

    void Advance(ms d) {
        const ms target = Now() + d;
        while (true) {
            {
                std::unique_lock<std::mutex> guard(m_lock);
                Settle(guard);
                ms next = target;
                for (auto& s : m_sleepers) next = std::min(next, s->wake);
                for (Timer* t : m_timers)
                    if (t->active) next = std::min(next, t->deadline);
                m_now = std::max(m_now, next);
                for (auto it = m_sleepers.begin(); it != m_sleepers.end();) {
                    if ((*it)->wake <= m_now) {
                        (*it)->woken = true;
                        ++m_busy;
                        it = m_sleepers.erase(it);
                    } else {
                        ++it;
                    }
                }
                m_changed.notify_all();
                Settle(guard);
            }
            for (Timer* t : std::vector<Timer*>(m_timers)) {
                if (t->active && t->deadline <= Now()) {
                    t->active = false;
                    t->onTick();
                }
            }
            if (OnStep) OnStep();
            std::unique_lock<std::mutex> guard(m_lock);
            Settle(guard);
            const bool due = std::any_of(m_sleepers.begin(), m_sleepers.end(),
                                         [&](auto& s) { return s->wake <= m_now; }) ||
                             std::any_of(m_timers.begin(), m_timers.end(), [&](Timer* t) {
                                 return t->active && t->deadline <= m_now;
                             });
            if (m_now >= target && !due) break;
        }
    }

    // Runs on the UI thread after every step.
    std::function<void()> OnStep;

private:
    struct Sleeper {
        ms wake{0};
        bool woken = false;
    };
    struct Timer : TVzAlertTimer {
        Timer(FakeAlertClock& c, std::function<void()> f) : clock(c), onTick(std::move(f)) {}
        ~Timer() override {
            auto& all = clock.m_timers;
            all.erase(std::remove(all.begin(), all.end(), this), all.end());
        }
        void Start(ms interval) override {
            deadline = clock.Now() + interval;
            active = true;
        }
        void Stop() override { active = false; }
        bool Active() const override { return active; }
        FakeAlertClock& clock;
        std::function<void()> onTick;
        ms deadline{0};
        bool active = false;
    };

    void Settle(std::unique_lock<std::mutex>& guard) {
        if (!m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_busy == 0; }))
            throw std::runtime_error("the alert's threads never came to rest");
    }

    mutable std::mutex m_lock;
    std::condition_variable_any m_changed;
    ms m_now{0};
    int m_busy = 0;
    std::list<std::shared_ptr<Sleeper>> m_sleepers;
    std::vector<Timer*> m_timers;  // UI thread
};

}  // namespace plx::controlstest
