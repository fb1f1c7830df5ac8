/*
 * Checks how event sinks are connected, called and disconnected. Advise hands out a cookie for a
 * sink, Fire calls the connected sinks in the order they were advised, and Unadvise ends a
 * connection by its cookie. The test sinks append to one shared string, so the order of calls can
 * be compared as text. Connections may change while a firing is under way, from inside a sink or
 * from another thread.
 */
#include "ConnectionPoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace plx;

namespace {

struct ITestEvents : IUnknown {
    static constexpr IID kIid = MakeGuid("3c4d5e6f-3333-4c5d-9e0f-000000000001");
    virtual HRESULT OnSMSSent(std::int32_t errCode) = 0;
};
struct IOtherEvents : IUnknown {
    static constexpr IID kIid = MakeGuid("3c4d5e6f-3333-4c5d-9e0f-000000000002");
};

// Appends its name to a shared log for every event.
class Sink final : public ComObject<ITestEvents> {
public:
    // The log is held by reference, so the string must outlive the sink. It has no lock, so events
    // may reach sinks that share a log from one thread only.
    Sink(std::string name, std::string& log) : m_name(std::move(name)), m_log(log) {}
    HRESULT OnSMSSent(std::int32_t errCode) override {
        m_log += m_name + std::to_string(errCode) + " ";
        // Runs after the log entry is made, so a sink that changes connections in this hook has
        // already been recorded.
        if (onEvent) onEvent();
        return E_FAIL;  // ignored by the firing side
    }
    std::function<void()> onEvent;

private:
    std::string m_name;
    std::string& m_log;
};

class NotASink final : public ComObject<IOtherEvents> {};

// The result of each sink is dropped here, so one failing sink does not keep the event from the
// next: every Sink returns E_FAIL, yet three sinks still log "b0 a0 c0 ".
void FireSent(const ConnectionPoint& point, std::int32_t code) {
    point.Fire<ITestEvents>([&](ITestEvents* s) { s->OnSMSSent(code); });
}

TEST(ConnectionPointTest, SinksAreCalledInConnectionOrderAndUnadvisedOnesSkipped) {
    std::string log;
    auto point = MakeComObject<ConnectionPoint>(ITestEvents::kIid);
    auto a = MakeComObject<Sink>("a", log);
    auto b = MakeComObject<Sink>("b", log);
    auto c = MakeComObject<Sink>("c", log);
    std::uint32_t ca = 0, cb = 0, cc = 0;
    // Connected as b, a, c, so that the expected order matches neither the names nor the order of
    // creation.
    ASSERT_EQ(point->Advise(b.Get(), &cb), S_OK);
    ASSERT_EQ(point->Advise(a.Get(), &ca), S_OK);
    ASSERT_EQ(point->Advise(c.Get(), &cc), S_OK);

    FireSent(*point, 0);
    EXPECT_EQ(log, "b0 a0 c0 ");

    log.clear();
    ASSERT_EQ(point->Unadvise(ca), S_OK);
    // A cookie is good for one Unadvise; using it again is an error and leaves the other
    // connections alone.
    EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION);
    FireSent(*point, -5);
    EXPECT_EQ(log, "b-5 c-5 ");

    // Advising again puts a sink last; cookies are not reused.
    std::uint32_t ca2 = 0;
    ASSERT_EQ(point->Advise(a.Get(), &ca2), S_OK);
    // A new cookie larger than the last one means that an old cookie cannot end the later
    // connection by mistake.
    EXPECT_GT(ca2, cc);
    log.clear();
    FireSent(*point, 1);
    EXPECT_EQ(log, "b1 c1 a1 ");
    EXPECT_EQ(point->Sinks<ITestEvents>().size(), 3u);
}

TEST(ConnectionPointTest, SinkUnadvisedDuringFiringIsNotCalled) {
    std::string log;
    auto point = MakeComObject<ConnectionPoint>(ITestEvents::kIid);
    auto a = MakeComObject<Sink>("a", log);
    auto b = MakeComObject<Sink>("b", log);
    std::uint32_t ca = 0, cb = 0;
    point->Advise(a.Get(), &ca);
    point->Advise(b.Get(), &cb);
    // Sink a disconnects b while the event is being delivered. As b comes after a, the firing has
    // to notice the change before it reaches b, and the log stays "a7 ".
    a->onEvent = [&] { point->Unadvise(cb); };  // no lock is held: no deadlock
    FireSent(*point, 7);
    EXPECT_EQ(log, "a7 ");
    EXPECT_EQ(point->SinkCount(), 1u);
}

TEST(ConnectionPointTest, AdviseChecksTheSinkInterface) {
    auto point = MakeComObject<ConnectionPoint>(ITestEvents::kIid);
    auto wrong = MakeComObject<NotASink>();
    // Starts non-zero to show that a refused Advise sets the cookie to 0.
    std::uint32_t cookie = 99;
    EXPECT_EQ(point->Advise(wrong.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(point->SinkCount(), 0u);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, ITestEvents::kIid);
}

TEST(ConnectionPointTest, ContainerFindsPointsByInterface) {
    ConnectionPoints points;
    auto added = points.Add(ITestEvents::kIid);
    // Adding the same interface again returns the existing point, so sinks for one interface stay
    // together.
    EXPECT_EQ(points.Add(ITestEvents::kIid), added);
    ComPtr<IConnectionPoint> found;
    ASSERT_EQ(points.FindConnectionPoint(ITestEvents::kIid, found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IConnectionPoint*>(added.Get()));
    // The pointer still holds the point found before; it is released first and must end up null
    // when the lookup fails.
    EXPECT_EQ(points.FindConnectionPoint(IOtherEvents::kIid, found.ReleaseAndGetAddressOf()),
              CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(found);
}

// One thread fires without pause while this one connects and disconnects 500 sinks. Each sink
// loses this thread's reference at the end of its round, possibly while the other thread is still
// dealing with it.
TEST(ConnectionPointTest, ConcurrentAdviseAndFire) {
    std::string unused;
    auto point = MakeComObject<ConnectionPoint>(ITestEvents::kIid);
    std::atomic<bool> stop{false};
    // The count is not checked, because it depends on timing. The firing lambda leaves the sinks
    // uncalled, so the shared string is not touched by two threads.
    std::atomic<int> calls{0};
    std::thread firer([&] {
        while (!stop) point->Fire<ITestEvents>([&](ITestEvents*) { ++calls; });
    });
    for (int i = 0; i < 500; ++i) {
        auto s = MakeComObject<Sink>("s", unused);
        std::uint32_t cookie = 0;
        ASSERT_EQ(point->Advise(s.Get(), &cookie), S_OK);
        ASSERT_EQ(point->Unadvise(cookie), S_OK);
    }
    stop = true;
    firer.join();
    EXPECT_EQ(point->SinkCount(), 0u);
}

}  // namespace
