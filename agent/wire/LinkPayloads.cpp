#include "LinkPayloads.h"

namespace plx::devlink {

void ListSmsRequest::Write(ByteBuffer& out) const {
    WriteTextInt(out, folder);
    WriteTextInt(out, byTime != 0 ? 1 : 0);
    WriteTextInt(out, unreadOnly);
    if (byTime != 0) {
        const auto time = plx::EncodeSystemTime(startTime);
        WriteFixedBlock(out, time.data(), time.size());
        WriteTextInt(out, maxCount);
    } else {
        WriteTextInt(out, first);
        WriteTextInt(out, last);
    }
}

ListSmsRequest ListSmsRequest::Read(ByteView payload) {
    FieldReader r(payload);
    ListSmsRequest q;
    q.folder = r.TextInt();
    // One boolean: whatever is not 0 lists by time, and its fields follow.
    q.byTime = r.TextInt() != 0 ? 1 : 0;
    q.unreadOnly = r.TextInt();
    if (q.byTime != 0) {
        std::array<std::uint8_t, plx::kSystemTimeBytes> time{};
        r.FixedBlock(time.data(), time.size());
        q.startTime = plx::DecodeSystemTime(time.data());
        q.maxCount = r.TextInt();
    } else {
        q.first = r.TextInt();
        q.last = r.TextInt();
    }
    return q;
}

void DeleteSmsRequest::Write(ByteBuffer& out) const {
    WriteTextInt(out, folder);
    WriteByteBlock(out, entryId);
    WriteTextInt(out, hardDelete);
}

DeleteSmsRequest DeleteSmsRequest::Read(ByteView payload) {
    FieldReader r(payload);
    DeleteSmsRequest q;
    q.folder = r.TextInt();
    q.entryId = r.ByteBlock();
    q.hardDelete = r.AtEnd() ? 0 : r.TextInt();
    return q;
}

void CopySmsRequest::Write(ByteBuffer& out) const {
    WriteTextInt(out, sourceFolder);
    WriteTextInt(out, destinationFolder);
    WriteByteBlock(out, entryId);
    WriteTextInt(out, move);
}

CopySmsRequest CopySmsRequest::Read(ByteView payload) {
    FieldReader r(payload);
    CopySmsRequest q;
    q.sourceFolder = r.TextInt();
    q.destinationFolder = r.TextInt();
    q.entryId = r.ByteBlock();
    q.move = r.AtEnd() ? 0 : r.TextInt();
    return q;
}

void SetReadFlagRequest::Write(ByteBuffer& out) const {
    WriteByteBlock(out, entryId);
    WriteTextInt(out, read);
}

SetReadFlagRequest SetReadFlagRequest::Read(ByteView payload) {
    FieldReader r(payload);
    SetReadFlagRequest q;
    q.entryId = r.ByteBlock();
    q.read = r.TextInt();
    return q;
}

void FolderRequest::Write(ByteBuffer& out) const {
    WriteTextInt(out, folder);
}

FolderRequest FolderRequest::Read(ByteView payload) {
    FieldReader r(payload);
    return FolderRequest{r.TextInt()};
}

void CancelSendRequest::Write(ByteBuffer& out) const {
    WriteTextInt(out, sendRequestId);
}

CancelSendRequest CancelSendRequest::Read(ByteView payload) {
    FieldReader r(payload);
    return CancelSendRequest{r.TextInt()};
}

void SendProgressNotice::Write(ByteBuffer& out) const {
    WriteTextInt(out, done);
    WriteTextInt(out, total);
    WriteWideString(out, recipient);
}

SendProgressNotice SendProgressNotice::Read(ByteView payload) {
    FieldReader r(payload);
    SendProgressNotice n;
    n.done = r.TextInt();
    n.total = r.TextInt();
    n.recipient = r.WideString();
    return n;
}

void ReadSmsRequest::Write(ByteBuffer& out) const {
    WriteTextInt(out, bodyFlag);
    WriteByteBlock(out, entryId);
}

ReadSmsRequest ReadSmsRequest::Read(ByteView payload) {
    FieldReader r(payload);
    ReadSmsRequest q;
    q.bodyFlag = r.TextInt();
    q.entryId = r.ByteBlock();
    return q;
}

void CreateFolderRequest::Write(ByteBuffer& out) const {
    WriteTextInt(out, parentFolder);
    WriteWideString(out, name);
}

CreateFolderRequest CreateFolderRequest::Read(ByteView payload) {
    FieldReader r(payload);
    CreateFolderRequest q;
    q.parentFolder = r.TextInt();
    q.name = r.WideString();
    return q;
}

void CreateFolderReply::Write(ByteBuffer& out) const {
    WriteByteBlock(out, entryId);
    WriteTextInt(out, folderIndex);
}

CreateFolderReply CreateFolderReply::Read(ByteView payload) {
    FieldReader r(payload);
    CreateFolderReply q;
    q.entryId = r.ByteBlock();
    q.folderIndex = r.TextInt();
    return q;
}

void RenameFolderRequest::Write(ByteBuffer& out) const {
    WriteTextInt(out, folder);
    WriteWideString(out, newName);
}

RenameFolderRequest RenameFolderRequest::Read(ByteView payload) {
    FieldReader r(payload);
    RenameFolderRequest q;
    q.folder = r.TextInt();
    q.newName = r.WideString();
    return q;
}

void WriteFolderList(ByteBuffer& out, const std::vector<FolderRecord>& folders) {
    for (const FolderRecord& f : folders) f.Write(out);
}

std::vector<FolderRecord> ReadFolderList(ByteView payload) {
    std::vector<FolderRecord> folders;
    FieldReader r(payload);
    while (!r.AtEnd()) {
        // Every field read consumes at least one byte or moves the cursor
        // to the end, so this loop ends.
        FolderRecord f;
        f.Read(r);
        folders.push_back(std::move(f));
    }
    return folders;
}

void DeviceIdReply::Write(ByteBuffer& out) const {
    WriteFixedBlock(out, deviceId.data(), deviceId.size());
}

DeviceIdReply DeviceIdReply::Read(ByteView payload) {
    FieldReader r(payload);
    DeviceIdReply q;
    r.FixedBlock(q.deviceId.data(), q.deviceId.size());
    return q;
}

}  // namespace plx::devlink
