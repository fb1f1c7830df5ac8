// The receive buffer fed as a socket would feed it: in receives of given sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "ReceiveBuffer.h"

namespace plx::devlink {
namespace {

// Fills the body with a pattern that shows lost, doubled or shifted bytes. With seed 1 it runs 1,
// 8, 15 and so on modulo 256, and as 7 is odd it repeats only after 256 bytes.
ByteBuffer Body(std::size_t size, std::uint8_t seed) {
    ByteBuffer b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// Puts the bodies, each with its length in front, end to end as they would arrive on one
// connection.
ByteBuffer Stream(const std::vector<ByteBuffer>& bodies) {
    ByteBuffer s;
    for (const ByteBuffer& b : bodies) {
        const ByteBuffer f = MakeFrame(b);
        s.insert(s.end(), f.begin(), f.end());
    }
    return s;
}

// Feeds stream in receives of at most chunk bytes (0 = as much as fits),
// taking frames after each receive as the connection loop does.
struct Fed {
    // Copies of the bodies, as the views from TakeFrame point into the receive buffer and its
    // bytes are reused.
    std::vector<ByteBuffer> frames;
    std::vector<std::size_t> capacities;  // after each receive
    bool tooLong = false;
};

// Keeps the order the buffer needs: PrepareFill, copy, CommitFill, then TakeFrame until it returns
// false. That last call also releases the frame handed out before, so its space is free for the
// next fill.
Fed Feed(ReceiveBuffer& buffer, const ByteBuffer& stream, std::size_t chunk) {
    Fed fed;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        const auto space = buffer.PrepareFill();
        // No space means that the buffer refused the announced length. Going on would copy zero
        // bytes forever.
        if (space.empty()) {
            fed.tooLong = true;
            break;
        }
        // Never more than the buffer offers, so a large frame may need several rounds even when
        // chunk is 0.
        std::size_t n = std::min(space.size(), stream.size() - pos);
        if (chunk != 0) n = std::min(n, chunk);
        std::memcpy(space.data(), stream.data() + pos, n);
        pos += n;
        buffer.CommitFill(n);
        fed.capacities.push_back(buffer.Capacity());
        ByteView body;
        while (buffer.TakeFrame(body)) fed.frames.emplace_back(body.begin(), body.end());
    }
    return fed;
}

struct FeedRow {
    const char* name;
    std::vector<ByteBuffer> bodies;
    std::size_t chunk;
};

class ReceiveBufferFeeds : public ::testing::TestWithParam<FeedRow> {};

TEST_P(ReceiveBufferFeeds, DeliversEveryFrameOnceWholeAndInOrder) {
    ReceiveBuffer buffer;
    const Fed fed = Feed(buffer, Stream(GetParam().bodies), GetParam().chunk);
    EXPECT_FALSE(fed.tooLong);
    EXPECT_EQ(fed.frames, GetParam().bodies);
    std::size_t largest = 0;
    // The 4 length bytes are buffered along with the body and count towards the capacity.
    for (const ByteBuffer& b : GetParam().bodies) largest = std::max(largest, b.size() + 4);
    // Grown only as far as the largest frame needed.
    EXPECT_EQ(buffer.Capacity(), std::max<std::size_t>(ReceiveBuffer::kInitialCapacity, largest));
}

// The initial capacity is 100 bytes, so a 96-byte body with its length fills it exactly and must
// not cause growth. Receives of 3 bytes split the 4-byte length itself, and receives of 7 bytes
// cross the borders of frames that are 15, 17 and 19 bytes long.
INSTANTIATE_TEST_SUITE_P(
    Happy, ReceiveBufferFeeds,
    ::testing::Values(
        FeedRow{"OneFrameOneReceive", {Body(20, 1)}, 0},
        FeedRow{"OneFrameByteByByte", {Body(20, 1)}, 1},
        FeedRow{"SplitInsideTheLength", {Body(30, 2)}, 3},
        FeedRow{"SeveralFramesInOneReceive", {Body(5, 1), Body(17, 2), Body(0, 0), Body(9, 3)}, 0},
        FeedRow{"FramesStraddlingReceives", {Body(11, 1), Body(13, 2), Body(15, 3)}, 7},
        FeedRow{"EmptyBodies", {Body(0, 0), Body(0, 0)}, 0},
        FeedRow{"ExactlyFillsInitialCapacity", {Body(96, 4), Body(96, 5)}, 0},
        FeedRow{"LargerThanCapacityByteByByte", {Body(1000, 9), Body(3, 1)}, 1},
        FeedRow{"LargerThanCapacityInBigReceives", {Body(5000, 9), Body(4000, 8)}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiveBuffer, GrowsToExactlyLengthPlusFourBeforeTheRestArrives) {
    ReceiveBuffer buffer;
    const ByteBuffer stream = Stream({Body(1000, 3)});
    auto space = buffer.PrepareFill();
    ASSERT_EQ(space.size(), ReceiveBuffer::kInitialCapacity);
    // The first 100 bytes hold the length and 96 bytes of the body, enough to know the frame's
    // size but not to deliver it.
    std::memcpy(space.data(), stream.data(), space.size());
    buffer.CommitFill(space.size());
    ByteView body;
    EXPECT_FALSE(buffer.TakeFrame(body));
    EXPECT_EQ(buffer.GetState(), ReceiveBuffer::State::kNeedBody);
    // Growth happens here and not in TakeFrame. The earlier span may point to memory that has been
    // replaced, so it is overwritten with the new one.
    space = buffer.PrepareFill();
    EXPECT_EQ(buffer.Capacity(), 1004u);
    // Just the missing 904 bytes are offered, which keeps any following frame out of the buffer.
    EXPECT_EQ(space.size(), 1004u - 100u);
    std::memcpy(space.data(), stream.data() + 100, space.size());
    buffer.CommitFill(space.size());
    ASSERT_TRUE(buffer.TakeFrame(body));
    EXPECT_EQ(ByteBuffer(body.begin(), body.end()), Body(1000, 3));
    // Handed out in place: the body sits right behind the length in the buffer.
    EXPECT_EQ(body.data(), space.data() - 100 + 4);
    EXPECT_EQ(buffer.GetState(), ReceiveBuffer::State::kFrameOut);
    // Finds no further frame and releases the one that was out, which is why Filled() drops to 0
    // only after this call.
    EXPECT_FALSE(buffer.TakeFrame(body));
    EXPECT_EQ(buffer.Filled(), 0u);
    EXPECT_EQ(buffer.Capacity(), 1004u);  // never shrinks
}

TEST(ReceiveBuffer, FrameTakenOnlyOnce) {
    ReceiveBuffer buffer;
    const ByteBuffer stream = Stream({Body(10, 1)});
    auto space = buffer.PrepareFill();
    std::memcpy(space.data(), stream.data(), stream.size());
    buffer.CommitFill(stream.size());
    EXPECT_EQ(buffer.GetState(), ReceiveBuffer::State::kFrameReady);
    ByteView body;
    EXPECT_TRUE(buffer.TakeFrame(body));
    // The second call moves the state from kFrameOut back to kNeedLength.
    EXPECT_FALSE(buffer.TakeFrame(body));
    EXPECT_EQ(buffer.GetState(), ReceiveBuffer::State::kNeedLength);
}

struct LimitRow {
    const char* name;
    std::uint32_t length;
    bool accepted;
};

class ReceiveBufferLimits : public ::testing::TestWithParam<LimitRow> {};

TEST_P(ReceiveBufferLimits, LengthsAboveTheMaximumAreNeverBuffered) {
    ReceiveBuffer buffer;
    const std::uint32_t n = GetParam().length;
    // The length is sent low byte first, as in MakeFrame.
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16),
                                    static_cast<std::uint8_t>(n >> 24)};
    auto space = buffer.PrepareFill();
    std::memcpy(space.data(), header, 4);
    // Only the length arrives, so the decision must be made before any body byte is stored.
    buffer.CommitFill(4);
    ByteView body;
    EXPECT_FALSE(buffer.TakeFrame(body));
    space = buffer.PrepareFill();
    if (GetParam().accepted) {
        // Widened to size_t before adding 4, so the sum is not formed in 32 bits.
        EXPECT_EQ(buffer.Capacity(), std::size_t{n} + 4);
        EXPECT_FALSE(space.empty());
    } else {
        EXPECT_TRUE(space.empty());
        EXPECT_EQ(buffer.GetState(), ReceiveBuffer::State::kTooLong);
        // The refused length must not have caused an allocation.
        EXPECT_EQ(buffer.Capacity(), ReceiveBuffer::kInitialCapacity);
        buffer.Clear();  // a new connection starts afresh
        EXPECT_EQ(buffer.GetState(), ReceiveBuffer::State::kNeedLength);
        EXPECT_FALSE(buffer.PrepareFill().empty());
    }
}

// The limit applies to the length without its own 4 bytes and is inclusive. For 0xFFFFFFFF, adding
// 4 in 32 bits would wrap to 3, so the check has to look at the length itself.
INSTANTIATE_TEST_SUITE_P(Rainy, ReceiveBufferLimits,
                         ::testing::Values(LimitRow{"AllOnes", 0xFFFFFFFFu, false},
                                           LimitRow{"OneAboveMaximum", kMaxFrameLength + 1, false},
                                           LimitRow{"ExactlyMaximum", kMaxFrameLength, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiveBuffer, TooLongFrameBehindGoodOnesStillDeliversThem) {
    ReceiveBuffer buffer;
    ByteBuffer stream = Stream({Body(8, 1), Body(9, 2)});
    // Four 0xFF bytes form the length of a third frame, far above the maximum.
    for (int i = 0; i < 4; ++i) stream.push_back(0xFF);
    const Fed fed = Feed(buffer, stream, 0);
    EXPECT_EQ(fed.frames, (std::vector<ByteBuffer>{Body(8, 1), Body(9, 2)}));
    // All 29 bytes fit into one receive, so Feed ends without asking for space again. This further
    // PrepareFill is the call that meets the bad length.
    EXPECT_EQ(buffer.PrepareFill().size(), 0u);
    EXPECT_EQ(buffer.GetState(), ReceiveBuffer::State::kTooLong);
}

}  // namespace
}  // namespace plx::devlink
