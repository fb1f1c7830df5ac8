// Device link benchmarks, each beside a reference measured in the same run:
//   encode + decode of an LM_SMS_ITEM with a 160-character SMS  vs  memcpy of its bytes
//   100,000 small frames through two LinkChannels on loopback   vs  raw send/recv of the same bytes
//
//   build/bench/link_bench            (a summary of each pair follows the table)
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "LinkChannel.h"
#include "LinkPayloads.h"

using namespace plx::devlink;

namespace {

// Frames sent in one timed iteration by both ChannelFrames100k and RawSocketFrames100k, and the
// perIteration value in main. The benchmark names and the label in main spell the number out, so
// change them together.
constexpr int kChannelFrames = 100000;
constexpr std::size_t kSmallBody = 32;

SmsRecord SmsWith160Chars() {
    SmsRecord r;
    r.folder = kFolderInbox;
    r.sender = u"\"Ann Lee\" <+15550100>";
    r.recipients = u"+15550101";
    r.messageClass = u"IPM.SMSText";
    r.subject = std::u16string(160, u'x');
    // The letters run a to z and start over: index 25 gives z, 26 gives a again, and the last one,
    // 159, gives d (159 % 26 = 3).
    for (std::size_t i = 0; i < r.subject.size(); ++i) r.subject[i] = u'a' + i % 26;
    r.deliveryTime = plx::SystemTime{2024, 3, 2, 5, 14, 7, 9, 250};
    r.modificationTime = r.deliveryTime;
    r.entryId = ByteBuffer(24, 0x5A);
    r.flags = kMessageFlagRead;
    return r;
}

// Writes the record into the message's empty payload, then the message into a body. Both SMS
// benchmarks take their bytes from here, so the memcpy reference copies exactly as many as one
// encode produces.
ByteBuffer EncodeSmsItem(const SmsRecord& record) {
    LinkMessage m{-1, LM_SMS_ITEM, 0, {}};
    record.Write(m.payload);
    return m.Write();
}

// One iteration is the whole round trip: record to payload to body, then back through LinkMessage
// to a second record. The source record is built before the loop, so making it is not timed, while
// the buffers allocated on the way are.
void SmsItemEncodeDecode(benchmark::State& state) {
    const SmsRecord record = SmsWith160Chars();
    for (auto _ : state) {
        const ByteBuffer body = EncodeSmsItem(record);
        const LinkMessage m = LinkMessage::FromBody(body);
        SmsRecord decoded = SmsRecord::FromPayload(m.payload);
        benchmark::DoNotOptimize(decoded);
    }
    // Counts the body once per iteration although it is both written and read. This extra encode
    // runs after the loop and costs no measured time.
    state.SetBytesProcessed(state.iterations() * EncodeSmsItem(record).size());
}
BENCHMARK(SmsItemEncodeDecode);

void MemcpySmsItemBytes(benchmark::State& state) {
    const ByteBuffer body = EncodeSmsItem(SmsWith160Chars());
    // Sized up front, because memcpy needs the room to exist and the loop should hold nothing but
    // the copy.
    ByteBuffer copy(body.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), body.data(), body.size());
        benchmark::DoNotOptimize(copy.data());
        // Together with the escaped pointer above, this makes the compiler treat the copied bytes
        // as read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(MemcpySmsItemBytes);

// Counts the reader channel's frames.
struct FrameCounter {
    // Guards frames and connected, which Callback writes while the benchmark thread waits on them.
    std::mutex lock;
    std::condition_variable changed;
    // Runs on over all iterations and is not reset, so waiters must ask for a cumulative total.
    int frames = 0;
    bool connected = false;

    // Static, so that it can be handed to Start as a plain function; it finds its counter through
    // the channel's Owner(). SetOwner must therefore come before Start. Kinds other than data and
    // connected change nothing and merely wake the waiter, which tests its condition again.
    static void Callback(LinkChannel* channel, int kind, const std::uint8_t*, std::uint32_t) {
        auto* self = static_cast<FrameCounter*>(channel->Owner());
        std::lock_guard<std::mutex> guard(self->lock);
        if (kind == kLinkData) ++self->frames;
        if (kind == kLinkConnected) self->connected = true;
        self->changed.notify_all();
    }
    void WaitFrames(int n) {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return frames >= n; });
    }
    void WaitConnected() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return connected; });
    }
};

void ChannelFrames100k(benchmark::State& state) {
    // Declared before the channels, so they are destroyed after them and a late callback still
    // finds its counter.
    FrameCounter readerCount, senderCount;
    // Port 0 lets the system pick a free port; the sender below asks for it with ListeningPort()
    // once the reader has started.
    LinkChannel reader(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kListen, 0);
    reader.SetOwner(&readerCount);
    if (reader.Start(&FrameCounter::Callback) != kStartOk) {
        state.SkipWithError("cannot listen on loopback");
        return;
    }
    LinkChannelOptions options;
    options.resolver = [](const std::string&) { return std::optional<std::string>("127.0.0.1"); };
    LinkChannel sender(LinkEnd::kDesktop, LinkTransport::kTcp, LinkMode::kConnect,
                       reader.ListeningPort(), options);
    sender.SetOwner(&senderCount);
    sender.Start(&FrameCounter::Callback);
    // Both ends must report the connection before the loop starts, which keeps connecting out of
    // the measured time.
    senderCount.WaitConnected();
    readerCount.WaitConnected();

    const ByteBuffer body(kSmallBody, 0x42);
    int target = 0;
    for (auto _ : state) {
        // Follows the cumulative count in FrameCounter: 100,000 after the first iteration, 200,000
        // after the second, 500,000 after the fifth.
        target += kChannelFrames;
        for (int i = 0; i < kChannelFrames; ++i)
            if (!sender.Send(body)) state.SkipWithError("send failed");
        // The iteration ends when the reader has counted the last frame, so delivery is measured
        // and not just the handing over to Send.
        readerCount.WaitFrames(target);
    }
    state.SetItemsProcessed(state.iterations() * kChannelFrames);
    sender.Stop();
    reader.Stop();
}
// Wall-clock time, because the work is spread over several threads and the CPU time of this one
// would miss part of it.
BENCHMARK(ChannelFrames100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same bytes, one send per frame, read by a plain recv loop.
void RawSocketFrames100k(benchmark::State& state) {
    plx::net::Socket listener;
    if (plx::net::ListenTcp("127.0.0.1", 0, 1, listener) != plx::net::ListenStatus::kOk) {
        state.SkipWithError("cannot listen on loopback");
        return;
    }
    plx::net::Socket client =
        plx::net::ConnectTcp("127.0.0.1", plx::net::LocalPort(listener.Fd()), 2000);
    // One thread can connect first and accept afterwards: the system completes the connection in
    // the listener's backlog.
    plx::net::Socket server = plx::net::Accept(listener.Fd());
    // Turns off the joining of small writes, which could otherwise hold a frame back until earlier
    // data is acknowledged.
    plx::net::SetNoDelay(client.Fd());
    plx::net::SetNoDelay(server.Fd());
    const ByteBuffer frame = MakeFrame(ByteBuffer(kSmallBody, 0x42));
    // TCP keeps no frame boundaries, so the receiver counts bytes. The size is that of the
    // finished frame, not of the 32-byte body.
    const std::size_t total = frame.size() * kChannelFrames;

    for (auto _ : state) {
        // Must be running before the sends: with nobody reading, the socket buffers could fill up
        // and block the sender for good. Starting the thread is part of each iteration's time.
        std::thread receiver([&] {
            std::uint8_t buffer[65536];
            std::size_t got = 0;
            while (got < total) {
                const long n = plx::net::ReceiveSome(server.Fd(), buffer);
                // Zero means the peer closed and a negative value an error; without this exit the
                // loop would spin.
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
        });
        const std::array<std::span<const std::uint8_t>, 1> piece = {std::span(frame)};
        for (int i = 0; i < kChannelFrames; ++i) plx::net::SendPieces(client.Fd(), piece);
        receiver.join();
    }
    state.SetItemsProcessed(state.iterations() * kChannelFrames);
}
BENCHMARK(RawSocketFrames100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The measured and reference strings repeat the function names given to BENCHMARK, so renaming
    // a function means changing its string here too.
    plx::bench::RunAndPrintPairs({
        {.what = "LM_SMS_ITEM (160 chars) encode+decode",
         .measured = "SmsItemEncodeDecode",
         .reference = "MemcpySmsItemBytes",
         .unit = "message"},
        {.what = "100,000 frames of 32 bytes, two LinkChannels",
         .measured = "ChannelFrames100k",
         .reference = "RawSocketFrames100k",
         .perIteration = kChannelFrames,
         .unit = "frame"},
    });
    benchmark::Shutdown();
    return 0;
}
