// Desktop link benchmark, beside a reference measured in the same run:
//   ReadFolderSMS of 10,000 messages through the SMSAgent object (created by
//   ProgID from libveskmpc.so), with a scripted peer on loopback TCP
//   streaming the 10,000 LM_SMS_ITEM notices and the echo
//     beside
//   a raw decode loop of the same frames (receive buffer, message, record),
//   without sockets, object or text.
//
//   build/bench/smsagent_bench        (a summary of the pair follows the table)
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchSupport.h"
#include "LinkTestSupport.h"
#include "WideText.h"

using namespace plx::devlink;

namespace {

// Both benchmarks handle this many messages per iteration and report it to SetItemsProcessed, so
// their per-item rates can be compared directly.
constexpr int kMessages = 10000;

// 10,000 LM_SMS_ITEM frames back to back, as the agent streams a listing.
const ByteBuffer& ListingStream() {
    // Built once, on the first call, and then shared. DecodeFrames10k fetches it before its timing
    // loop, so building the frames is no part of that figure.
    static const ByteBuffer stream = [] {
        ByteBuffer out;
        for (int i = 0; i < kMessages; ++i) {
            SmsRecord r;
            r.folder = kFolderInbox;
            r.sender = u"\"Ann Lee\" <+1555" + plx::IntToWide(i) + u">";
            r.recipients = u"+15550101";
            r.messageClass = u"IPM.SMSText";
            // The CR LF inside the text gives the link something to escape, because a list text
            // may hold a line break only at the end of a line.
            r.subject = u"Running late, see you at the station at " + plx::IntToWide(i % 24) +
                        u" o'clock.\r\nBring the tickets please.";
            r.deliveryTime = plx::SystemTime{2024, 3, 2, 5, 14, 7, 9, 250};
            r.modificationTime = r.deliveryTime;
            r.entryId = ByteBuffer(24, 0x5A);
            // The low 16 bits of i go into the first two bytes, so the ids differ for up to 65536
            // messages: i = 9999 (0x270F) gives 0x0F, 0x27 and then 22 bytes of 0x5A.
            r.entryId[0] = static_cast<std::uint8_t>(i);
            r.entryId[1] = static_cast<std::uint8_t>(i >> 8);
            r.flags = i % 2;
            // The first field runs from -1 to -10000; the added 1 keeps the first message from
            // carrying 0.
            LinkMessage m{-(i + 1), LM_SMS_ITEM, 0, {}};
            r.Write(m.payload);
            const ByteBuffer frame = MakeFrame(m.Write());
            out.insert(out.end(), frame.begin(), frame.end());
        }
        return out;
    }();
    return stream;
}

// The object and its peer live for the whole run.
struct LinkRig {
    // Declared first and so destroyed last, after the peer and the link that were set up within
    // it.
    linktest::PrivateEnvironment env;
    plx::ComPtr<ISMSAgent> link;
    linktest::ScriptedPeer peer;
    bool ready = false;

    // The steps depend on each other: the module is registered before the object is created by
    // ProgID, and the link is started on the port before the peer connects to it. Any early return
    // leaves ready false, which the benchmark reports as an error.
    LinkRig() {
        if (FAILED(linktest::RegisterModule())) return;
        if (FAILED(plx::CreateInstance<ISMSAgent>(std::u16string_view(kSMSAgentViProgId), link)))
            return;
        const std::uint16_t port = linktest::FreePort();
        if (FAILED(link->Start(port))) return;
        const bool connected =
            peer.Connect(port, [](const LinkMessage& request, linktest::ScriptedPeer& p) {
                // The items go out ahead of the echo, so the whole listing is on its way before
                // the request is answered. Other requests get the echo alone.
                if (request.code == LM_LIST_SMS) p.SendRaw(ListingStream());
                p.Echo(request, 0);
            });
        // A connection made on the peer's side may not have been noticed by the link yet, so the
        // link itself is asked until it reports 1.
        ready = connected && linktest::WaitUntil([&] {
                    std::int32_t c = 0;
                    link->get_SocketConnected(&c);
                    return c == 1;
                });
    }
    ~LinkRig() {
        peer.Close();
        if (link) link->Stop();
    }
};

void ReadFolderSMS10k(benchmark::State& state) {
    // Set up on first entry, outside the timed loop, and kept if the function is entered again.
    static LinkRig rig;
    if (!rig.ready) {
        state.SkipWithError("the link or its peer did not start");
        return;
    }
    std::size_t chars = 0;
    for (auto _ : state) {
        std::u16string text;
        if (FAILED(rig.link->ReadFolderSMS(0, kMessages, &text))) {
            state.SkipWithError("ReadFolderSMS failed");
            return;
        }
        chars = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["text_chars"] = static_cast<double>(chars);
    state.SetItemsProcessed(state.iterations() * kMessages);
}
// Real time is used because much of the work happens outside the calling thread, whose CPU time
// would leave out the wait for the peer.
BENCHMARK(ReadFolderSMS10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void DecodeFrames10k(benchmark::State& state) {
    const ByteBuffer& stream = ListingStream();
    for (auto _ : state) {
        ReceiveBuffer buffer;
        std::vector<SmsRecord> records;
        std::size_t fed = 0;
        while (fed < stream.size()) {
            auto space = buffer.PrepareFill();
            // The last piece is usually smaller than the space offered, so the copy is bounded by
            // what remains of the stream.
            const std::size_t n = std::min(space.size(), stream.size() - fed);
            std::copy_n(stream.data() + fed, n, space.data());
            buffer.CommitFill(n);
            fed += n;
            ByteView body;
            // One fill can complete several frames or none. All complete ones are taken before the
            // next fill, and the start of a cut frame waits in the buffer for its remainder.
            while (buffer.TakeFrame(body)) {
                const LinkMessage m = LinkMessage::FromBody(body);
                records.push_back(SmsRecord::FromPayload(m.payload));
            }
        }
        if (records.size() != kMessages) {
            state.SkipWithError("decoded the wrong number of records");
            return;
        }
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(DecodeFrames10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The strings repeat the names of the benchmark functions above, so renaming a function means
    // changing its entry here too.
    plx::bench::RunAndPrintPairs({
        {.what = "ReadFolderSMS of 10,000 messages (object, loopback peer)",
         .measured = "ReadFolderSMS10k",
         .reference = "DecodeFrames10k"},
    });
    benchmark::Shutdown();
    return 0;
}
