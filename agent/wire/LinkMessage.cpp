/*
 * Packs a message's id, code, result and payload into a frame body, puts the length in front, and
 * hands out ids for notices. AppendFrame writes fields and header straight into a shared buffer,
 * avoiding the separate body that Write and MakeFrame need.
 */
#include "LinkMessage.h"

#include <algorithm>

namespace plx::devlink {

void LinkMessage::Write(ByteBuffer& out) const {
    // Three integers and the count besides the payload; grown geometrically,
    // as a buffer may take many messages.
    const std::size_t need = out.size() + payload.size() + 40;
    if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
    WriteTextInt(out, id);
    // Codes above 0x7FFFFFFF travel as negatives: 0x99990001 goes out as "-1718026239", and the
    // cast in Read restores it.
    WriteTextInt(out, static_cast<std::int32_t>(code));
    WriteTextInt(out, result);
    WriteByteBlock(out, payload);
}

void LinkMessage::Read(ByteView body) {
    FieldReader reader(body);
    id = reader.TextInt();
    code = static_cast<std::uint32_t>(reader.TextInt());
    result = reader.TextInt();
    payload = reader.ByteBlock();
}

ByteBuffer MakeFrame(ByteView body) {
    ByteBuffer frame;
    frame.reserve(kFrameHeaderBytes + body.size());
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<std::uint8_t>(n >> shift));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

bool AppendFrame(ByteBuffer& out, std::int32_t id, std::uint32_t code, HRESULT result,
                 ByteView payload) {
    const std::size_t at = out.size();
    const std::size_t need = at + kFrameHeaderBytes + payload.size() + 40;
    // This may reallocate out, so payload must not point into it.
    if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
    // Holds the header's place until the body length is known; it is found again by offset, since
    // the writers may move the storage.
    out.resize(at + kFrameHeaderBytes);
    WriteTextInt(out, id);
    WriteTextInt(out, static_cast<std::int32_t>(code));
    WriteTextInt(out, result);
    WriteByteBlock(out, payload);
    const std::size_t length = out.size() - at - kFrameHeaderBytes;
    if (length > kMaxFrameLength) {
        out.resize(at);
        return false;
    }
    // Low byte first: a length of 300 becomes 2C 01 00 00.
    for (std::size_t i = 0; i < kFrameHeaderBytes; ++i)
        out[at + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return true;
}

std::int32_t NoticeIdCounter::Next() {
    std::uint32_t current = m_counter.load(std::memory_order_relaxed);
    std::uint32_t next;
    // A failed exchange reloads current, so next is worked out afresh and no two threads take the
    // same step. Relaxed order is enough because the counter guards no other data.
    do {
        next = current + 1;
        // From 0x7FFFFFFF the next value is 1, giving -1 again; the test for 0 covers a counter
        // started at 0xFFFFFFFF.
        if (next == 0 || next > 0x7FFFFFFFu) next = 1;
    } while (!m_counter.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return -static_cast<std::int32_t>(next);
}

std::int32_t NextNoticeId() {
    static NoticeIdCounter counter;
    return counter.Next();
}

}  // namespace plx::devlink
