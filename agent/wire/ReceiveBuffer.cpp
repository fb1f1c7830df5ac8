/*
 * Cuts a received byte stream into frames, each a four-byte little-endian length followed by its
 * body. The current frame starts at offset 0; TakeFrame lends out its body, and the next call
 * moves the later bytes down over it. PrepareFill and CommitFill append behind m_filled.
 */
#include "ReceiveBuffer.h"

#include <algorithm>
#include <cstring>

namespace plx::devlink {

ReceiveBuffer::ReceiveBuffer(std::size_t maxFrameLength)
    : m_maxFrameLength(maxFrameLength), m_bytes(kInitialCapacity) {}

namespace {

std::uint32_t LoadLength(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool ReceiveBuffer::TakeFrame(ByteView& body) {
    // Removal waits until now because the caller may still have been reading the body in place;
    // m_frameLength still describes that frame.
    if (m_handedOut) {
        const std::size_t used = kFrameHeaderBytes + m_frameLength;
        std::memmove(m_bytes.data(), m_bytes.data() + used, m_filled - used);
        m_filled -= used;
        m_handedOut = false;
    }
    if (m_tooLong || m_filled < kFrameHeaderBytes) return false;
    const std::uint8_t* p = m_bytes.data();
    const std::uint32_t length = LoadLength(p);
    // Kept even when the body is incomplete, as PrepareFill sizes the buffer from it.
    m_frameLength = length;
    if (length > m_maxFrameLength) {
        m_tooLong = true;
        return false;
    }
    if (m_filled - kFrameHeaderBytes < length) return false;
    body = ByteView(p + kFrameHeaderBytes, length);
    m_handedOut = true;
    return true;
}

std::span<std::uint8_t> ReceiveBuffer::PrepareFill() {
    ByteView unused;
    while (TakeFrame(unused)) {
    }
    if (m_tooLong) return {};
    if (m_filled >= kFrameHeaderBytes && Capacity() - kFrameHeaderBytes < m_frameLength)
        m_bytes.resize(m_frameLength + kFrameHeaderBytes);
    return std::span<std::uint8_t>(m_bytes.data() + m_filled, Capacity() - m_filled);
}

void ReceiveBuffer::CommitFill(std::size_t count) {
    // A count above the free space is cut, so m_filled cannot pass the capacity.
    m_filled += std::min(count, Capacity() - m_filled);
}

void ReceiveBuffer::Clear() {
    m_filled = 0;
    m_frameLength = 0;
    m_handedOut = false;
    m_tooLong = false;
}

ReceiveBuffer::State ReceiveBuffer::GetState() const {
    if (m_tooLong) return State::kTooLong;
    if (m_handedOut) return State::kFrameOut;
    if (m_filled < kFrameHeaderBytes) return State::kNeedLength;
    // Decoded afresh, since m_frameLength is set by TakeFrame and may not yet reflect bytes just
    // committed.
    const std::uint32_t length = LoadLength(m_bytes.data());
    if (length > m_maxFrameLength) return State::kTooLong;
    return m_filled - kFrameHeaderBytes < length ? State::kNeedBody : State::kFrameReady;
}

}  // namespace plx::devlink
