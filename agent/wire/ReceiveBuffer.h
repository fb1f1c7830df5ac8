// The receive side of a device link connection: cuts the byte stream into
// frames. It knows nothing of sockets; the connection loop (or a test, or a
// fuzzer) feeds it:
//
//   ByteSpan space = buffer.PrepareFill();   // discards frames already taken
//   if (space.empty()) -> the peer announced a frame above the maximum
//   n = recv(fd, space.data(), space.size()); buffer.CommitFill(n);
//   while (buffer.TakeFrame(body)) handle(body);   // body lives until the next call
//
// The buffer starts at 100 bytes and grows only to hold the largest frame
// seen (length + 4); it never shrinks. Frames are handed out in place, not
// copied. A frame announcing more than the maximum length is never buffered:
// the buffer enters State::kTooLong and stays there until Clear.
//
// One object is used by one thread (the channel's worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "LinkMessage.h"

namespace plx::devlink {

class ReceiveBuffer {
public:
    static constexpr std::size_t kInitialCapacity = 100;

    enum class State {
        kNeedLength,  // fewer than 4 bytes of the current frame
        kNeedBody,    // length known, body not yet complete
        kFrameReady,  // a complete frame is held and not yet handed out
        kFrameOut,    // a frame was handed out; the next take or fill drops it
        kTooLong,     // the peer announced more than the maximum: give up
    };

    explicit ReceiveBuffer(std::size_t maxFrameLength = kMaxFrameLength);

    // Hands out the next complete frame body in place (valid until the next
    // TakeFrame, PrepareFill or Clear); false when no complete frame is held.
    bool TakeFrame(ByteView& body);

    // Drops every complete frame still held, grows the capacity to the
    // current frame's length + 4 when that is more, and returns the free
    // space behind the filled part. Empty only in State::kTooLong.
    std::span<std::uint8_t> PrepareFill();
    // Adds count bytes received into the space PrepareFill returned.
    void CommitFill(std::size_t count);

    // Forgets every byte (a new connection); the capacity is kept.
    void Clear();

    State GetState() const;
    std::size_t Capacity() const { return m_bytes.size(); }
    std::size_t Filled() const { return m_filled; }

private:
    std::size_t m_maxFrameLength;
    std::vector<std::uint8_t> m_bytes;  // size() is the capacity
    std::size_t m_filled = 0;
    std::size_t m_frameLength = 0;  // L of the current frame, once 4 bytes are in
    bool m_handedOut = false;
    bool m_tooLong = false;
};

}  // namespace plx::devlink
