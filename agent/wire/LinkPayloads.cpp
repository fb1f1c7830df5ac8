/*
 * Converts the link's requests, replies and notices to payload bytes and back. Each record lists
 * its fields once in VisitFields; Write runs that list with a FieldWriter and Read with a
 * FieldLoader, so both directions keep the same order. That order is the wire format, so moving,
 * adding or removing a field affects the peer as well. Reading reports no errors: integers missing
 * from a short payload become 0, and strings and blocks become empty. Folder lists are the
 * exception to the pattern, being records laid end to end.
 */
#include "LinkPayloads.h"

namespace plx::devlink {

// Self is const when writing and mutable when reading, so the same body serves both.
template <class Self, class Fields>
void ListSmsRequest::VisitFields(Self& self, Fields& f) {
    f.TextInt(self.folder);
    // One boolean: whatever is not 0 lists by time, and its fields follow.
    f.Flag(self.byTime);
    // Sent and read as it stands, not reduced to 0 or 1 as byTime is.
    f.TextInt(self.unreadOnly);
    // When reading, byTime has only just been loaded, so it must stay ahead of this test. The
    // fields of the branch not taken are neither sent nor changed.
    if (self.byTime != 0) {
        f.Time(self.startTime);
        f.TextInt(self.maxCount);
    } else {
        f.TextInt(self.first);
        f.TextInt(self.last);
    }
}

void ListSmsRequest::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

ListSmsRequest ListSmsRequest::Read(ByteView payload) {
    return ReadPayloadFields<ListSmsRequest>(payload);
}

template <class Self, class Fields>
void DeleteSmsRequest::VisitFields(Self& self, Fields& f) {
    f.TextInt(self.folder);
    f.ByteBlock(self.entryId);
    // Must stay last: its absence is recognised by the payload ending here, and it then reads as
    // 0. An entryId whose count is negative or too large also moves the cursor to the end, giving
    // an empty id and 0 here.
    f.OptionalTextInt(self.hardDelete);
}

void DeleteSmsRequest::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

DeleteSmsRequest DeleteSmsRequest::Read(ByteView payload) {
    return ReadPayloadFields<DeleteSmsRequest>(payload);
}

template <class Self, class Fields>
void CopySmsRequest::VisitFields(Self& self, Fields& f) {
    f.TextInt(self.sourceFolder);
    f.TextInt(self.destinationFolder);
    f.ByteBlock(self.entryId);
    // Last for the same reason as hardDelete: a payload that ends after entryId reads as move 0.
    f.OptionalTextInt(self.move);
}

void CopySmsRequest::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

CopySmsRequest CopySmsRequest::Read(ByteView payload) {
    return ReadPayloadFields<CopySmsRequest>(payload);
}

template <class Self, class Fields>
void SetReadFlagRequest::VisitFields(Self& self, Fields& f) {
    f.ByteBlock(self.entryId);
    // A plain integer, so a payload without it reads as 0 and any other value arrives unchanged.
    f.TextInt(self.read);
}

void SetReadFlagRequest::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

SetReadFlagRequest SetReadFlagRequest::Read(ByteView payload) {
    return ReadPayloadFields<SetReadFlagRequest>(payload);
}

template <class Self, class Fields>
void FolderRequest::VisitFields(Self& self, Fields& f) {
    f.TextInt(self.folder);
}

void FolderRequest::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

FolderRequest FolderRequest::Read(ByteView payload) {
    return ReadPayloadFields<FolderRequest>(payload);
}

template <class Self, class Fields>
void CancelSendRequest::VisitFields(Self& self, Fields& f) {
    f.TextInt(self.sendRequestId);
}

void CancelSendRequest::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

CancelSendRequest CancelSendRequest::Read(ByteView payload) {
    return ReadPayloadFields<CancelSendRequest>(payload);
}

template <class Self, class Fields>
void SendProgressNotice::VisitFields(Self& self, Fields& f) {
    f.TextInt(self.done);
    f.TextInt(self.total);
    // Sent only up to its first zero unit; if the terminator is missing on arrival, it reads as
    // empty while done and total keep their values.
    f.WideString(self.recipient);
}

void SendProgressNotice::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

SendProgressNotice SendProgressNotice::Read(ByteView payload) {
    return ReadPayloadFields<SendProgressNotice>(payload);
}

template <class Self, class Fields>
void ReadSmsRequest::VisitFields(Self& self, Fields& f) {
    f.TextInt(self.bodyFlag);
    // The block carries its own count, so ids may differ in length from one request to the next.
    f.ByteBlock(self.entryId);
}

void ReadSmsRequest::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

ReadSmsRequest ReadSmsRequest::Read(ByteView payload) {
    return ReadPayloadFields<ReadSmsRequest>(payload);
}

template <class Self, class Fields>
void CreateFolderRequest::VisitFields(Self& self, Fields& f) {
    f.TextInt(self.parentFolder);
    f.WideString(self.name);
}

void CreateFolderRequest::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

CreateFolderRequest CreateFolderRequest::Read(ByteView payload) {
    return ReadPayloadFields<CreateFolderRequest>(payload);
}

template <class Self, class Fields>
void CreateFolderReply::VisitFields(Self& self, Fields& f) {
    f.ByteBlock(self.entryId);
    // Found only through the count of the block before it; if that count is unusable, this reads
    // as 0.
    f.TextInt(self.folderIndex);
}

void CreateFolderReply::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

CreateFolderReply CreateFolderReply::Read(ByteView payload) {
    return ReadPayloadFields<CreateFolderReply>(payload);
}

template <class Self, class Fields>
void RenameFolderRequest::VisitFields(Self& self, Fields& f) {
    f.TextInt(self.folder);
    f.WideString(self.newName);
}

void RenameFolderRequest::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

RenameFolderRequest RenameFolderRequest::Read(ByteView payload) {
    return ReadPayloadFields<RenameFolderRequest>(payload);
}

// No count is written: the end of the payload ends the list, so an empty list is an empty payload
// and nothing may follow the last record.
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
        // Added without a check, so a payload that stops inside a record still yields an entry for
        // it.
        folders.push_back(std::move(f));
    }
    return folders;
}

template <class Self, class Fields>
void DeviceIdReply::VisitFields(Self& self, Fields& f) {
    // The array's size sets the length. On reading, a shorter id is filled up with zeros and the
    // excess of a longer one is skipped.
    f.FixedBlock(self.deviceId);
}

void DeviceIdReply::Write(ByteBuffer& out) const {
    WriteFields(*this, out);
}

DeviceIdReply DeviceIdReply::Read(ByteView payload) {
    return ReadPayloadFields<DeviceIdReply>(payload);
}

}  // namespace plx::devlink
