// The device link's frame and message.
//
// A frame is a 4-byte little-endian body length N (the length bytes not
// counted) followed by N body bytes, which hold one LinkMessage. There is no
// magic, version or checksum; frames follow each other back to back.
//
// A LinkMessage is four fields in this order: id (text integer), code (text
// integer, written as its signed 32-bit value), result (text integer, an
// HRESULT-style status) and payload (byte block). The payload holds the
// code's own fields, read with a fresh cursor at its first byte (see
// LinkPayloads.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "HResult.h"
#include "LinkFields.h"

namespace plx::devlink {

// Message codes. Requests go from the desktop to the agent unless noted.
constexpr std::uint32_t LM_LIST_SMS = 0x18600000;
constexpr std::uint32_t LM_DELETE_SMS = 0x18600001;
constexpr std::uint32_t LM_COPY_SMS = 0x18600002;
constexpr std::uint32_t LM_WRITE_SMS = 0x18600003;
constexpr std::uint32_t LM_SET_READ_FLAG = 0x18600004;
constexpr std::uint32_t LM_DELETE_FOLDER_SMS = 0x18600005;
constexpr std::uint32_t LM_SEND_SMS = 0x18600006;
constexpr std::uint32_t LM_CANCEL_SEND = 0x18600007;
constexpr std::uint32_t LM_SMS_ITEM = 0x18600008;       // agent notice
constexpr std::uint32_t LM_SEND_PROGRESS = 0x18600009;  // agent notice
constexpr std::uint32_t LM_READ_SMS = 0x1860000A;
constexpr std::uint32_t LM_GET_FOLDERS = 0x1860000B;
constexpr std::uint32_t LM_CREATE_FOLDER = 0x1860000C;
constexpr std::uint32_t LM_DELETE_FOLDER = 0x1860000D;
constexpr std::uint32_t LM_RENAME_FOLDER = 0x1860000E;
constexpr std::uint32_t LM_NEW_SMS = 0x1860000F;  // agent notice
constexpr std::uint32_t LM_DEVICE_INFO = 0x99990001;
constexpr std::uint32_t LM_DEVICE_ID = 0x99990002;

// The agent's fixed TCP port; its decimal text is also the infrared service name.
constexpr std::uint16_t kLinkPort = 9035;

// The largest body either end accepts. The format allows any 32-bit length;
// a peer announcing more than this is treated as gone (the connection is
// closed as if it had closed it), so no announced length can make us
// allocate more.
constexpr std::size_t kMaxFrameLength = 16u << 20;

constexpr std::size_t kFrameHeaderBytes = 4;

struct LinkMessage {
    std::int32_t id = 0;     // 0 in desktop requests; negative in agent notices
    std::uint32_t code = 0;  // one of the LM_ codes
    HRESULT result = 0;      // 0 in requests
    ByteBuffer payload;

    // Appends the four fields to out (the body of a frame, without its length).
    void Write(ByteBuffer& out) const;
    ByteBuffer Write() const {
        ByteBuffer out;
        Write(out);
        return out;
    }
    // Fills the fields from a frame body. Never fails: fields past the end
    // read as 0 or empty, so an empty body reads as code 0.
    void Read(ByteView body);
    static LinkMessage FromBody(ByteView body) {
        LinkMessage m;
        m.Read(body);
        return m;
    }

    bool operator==(const LinkMessage&) const = default;
};

// A whole frame: the 4 length bytes, then the body.
ByteBuffer MakeFrame(ByteView body);
// The whole frame of a message of these fields appended to out, as
// MakeFrame(message.Write()) makes it; false, with out as it was, when its
// body would be above kMaxFrameLength.
bool AppendFrame(ByteBuffer& out, std::int32_t id, std::uint32_t code, HRESULT result,
                 ByteView payload);

// The agent's notice ids: -1, -2, -3, ... Thread-safe; every call returns an
// id no other call returns until the counter wraps. The counter never yields
// 0 and wraps from 2^31 - 1 back to 1, so notice ids stay negative.
class NoticeIdCounter {
public:
    explicit NoticeIdCounter(std::uint32_t start = 0) : m_counter(start) {}
    std::int32_t Next();

private:
    std::atomic<std::uint32_t> m_counter;
};

// The process's one counter, shared by every thread that originates notices.
std::int32_t NextNoticeId();

}  // namespace plx::devlink
