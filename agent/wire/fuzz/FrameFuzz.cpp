// libFuzzer target over frame bodies: LinkMessage and every payload reader of
// the message table, each fed both the message's payload and the raw input.
// A reading written back and read again must give the same reading.
//
//   scripts/build --fuzz
//   build-fuzz/fuzz/frame_fuzz -max_total_time=300 -max_len=4096
#include <cstddef>
#include <cstdint>

#include "LinkPayloads.h"

using namespace plx::devlink;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

template <typename T>
void RoundTrip(ByteView bytes) {
    const T first = T::Read(bytes);
    ByteBuffer out;
    first.Write(out);
    Check(T::Read(out) == first);
}

template <typename Record>
void RecordRoundTrip(ByteView bytes) {
    FieldReader reader(bytes);
    Record first;
    first.Read(reader);
    Check(reader.Cursor() <= bytes.size());
    ByteBuffer out;
    first.Write(out);
    FieldReader again(out);
    Record second;
    second.Read(again);
    Check(second == first);
}

void EveryReader(ByteView bytes) {
    RecordRoundTrip<SmsRecord>(bytes);
    RecordRoundTrip<FolderRecord>(bytes);
    RecordRoundTrip<DeviceInfoRecord>(bytes);
    RoundTrip<ListSmsRequest>(bytes);
    RoundTrip<DeleteSmsRequest>(bytes);
    RoundTrip<CopySmsRequest>(bytes);
    RoundTrip<SetReadFlagRequest>(bytes);
    RoundTrip<FolderRequest>(bytes);
    RoundTrip<CancelSendRequest>(bytes);
    RoundTrip<SendProgressNotice>(bytes);
    RoundTrip<ReadSmsRequest>(bytes);
    RoundTrip<CreateFolderRequest>(bytes);
    RoundTrip<CreateFolderReply>(bytes);
    RoundTrip<RenameFolderRequest>(bytes);
    RoundTrip<DeviceIdReply>(bytes);
    const std::vector<FolderRecord> folders = ReadFolderList(bytes);
    ByteBuffer out;
    WriteFolderList(out, folders);
    Check(ReadFolderList(out) == folders);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView body(data, size);
    const LinkMessage message = LinkMessage::FromBody(body);
    Check(LinkMessage::FromBody(message.Write()) == message);
    EveryReader(message.payload);
    EveryReader(body);
    return 0;
}
