// The payload of every message code, in both directions.
//
// Code                  request payload                    reply
// LM_LIST_SMS           ListSmsRequest                     LM_SMS_ITEM notices, then echo
// LM_DELETE_SMS         DeleteSmsRequest                   echo
// LM_COPY_SMS           CopySmsRequest                     echo
// LM_WRITE_SMS          SmsRecord (folder = target)        echo
// LM_SET_READ_FLAG      SetReadFlagRequest                 echo
// LM_DELETE_FOLDER_SMS  FolderRequest                      echo
// LM_SEND_SMS           SmsRecord (flags = send options)   echo; LM_SEND_PROGRESS follows
// LM_CANCEL_SEND        CancelSendRequest                  echo, result 0
// LM_SMS_ITEM           (notice) SmsRecord                 -
// LM_SEND_PROGRESS      (notice) SendProgressNotice        -
// LM_READ_SMS           ReadSmsRequest                     SmsRecord
// LM_GET_FOLDERS        empty                              FolderRecord list
// LM_CREATE_FOLDER      CreateFolderRequest                CreateFolderReply, or echo on failure
// LM_DELETE_FOLDER      FolderRequest                      echo
// LM_RENAME_FOLDER      RenameFolderRequest                echo, result 0
// LM_NEW_SMS            (notice) SmsRecord (folder = 0)    -
// LM_DEVICE_INFO        empty                              DeviceInfoRecord
// LM_DEVICE_ID          empty                              DeviceIdReply
//
// "Echo" is the request's id, code and payload with the handler's result.
// Each type writes its fields to a payload buffer and reads them from a
// payload with a fresh cursor; reading never fails (LinkFields.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LinkMessage.h"
#include "LinkRecords.h"

namespace plx::devlink {

struct ListSmsRequest {
    std::int32_t folder = 0;
    std::int32_t byTime = 0;      // not 0: start time and maximum count follow (read as 1)
    std::int32_t unreadOnly = 0;  // 0 or 1
    plx::SystemTime startTime;    // by time: device local time
    std::int32_t maxCount = 0;    // by time: 0 = no limit
    std::int32_t first = 0;       // otherwise
    std::int32_t last = 0;

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    static ListSmsRequest Read(ByteView payload);
    bool operator==(const ListSmsRequest&) const = default;
};

struct DeleteSmsRequest {
    std::int32_t folder = 0;
    ByteBuffer entryId;
    std::int32_t hardDelete = 0;  // absent on the wire reads as 0

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    static DeleteSmsRequest Read(ByteView payload);
    bool operator==(const DeleteSmsRequest&) const = default;
};

struct CopySmsRequest {
    std::int32_t sourceFolder = 0;
    std::int32_t destinationFolder = 0;
    ByteBuffer entryId;
    std::int32_t move = 0;  // absent on the wire reads as 0

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    static CopySmsRequest Read(ByteView payload);
    bool operator==(const CopySmsRequest&) const = default;
};

struct SetReadFlagRequest {
    ByteBuffer entryId;
    std::int32_t read = 0;  // 0 or 1

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    static SetReadFlagRequest Read(ByteView payload);
    bool operator==(const SetReadFlagRequest&) const = default;
};

// LM_DELETE_FOLDER_SMS and LM_DELETE_FOLDER.
struct FolderRequest {
    std::int32_t folder = 0;

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    static FolderRequest Read(ByteView payload);
    bool operator==(const FolderRequest&) const = default;
};

struct CancelSendRequest {
    std::int32_t sendRequestId = 0;  // id of the LM_SEND_SMS request

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    static CancelSendRequest Read(ByteView payload);
    bool operator==(const CancelSendRequest&) const = default;
};

struct SendProgressNotice {
    std::int32_t done = 0;  // recipients handled so far, 1-based
    std::int32_t total = 0;
    std::u16string recipient;  // address text

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    static SendProgressNotice Read(ByteView payload);
    bool operator==(const SendProgressNotice&) const = default;
};

struct ReadSmsRequest {
    std::int32_t bodyFlag = 0;  // non-zero asks for the message body
    ByteBuffer entryId;

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    static ReadSmsRequest Read(ByteView payload);
    bool operator==(const ReadSmsRequest&) const = default;
};

struct CreateFolderRequest {
    std::int32_t parentFolder = kFolderRoot;
    std::u16string name;

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    static CreateFolderRequest Read(ByteView payload);
    bool operator==(const CreateFolderRequest&) const = default;
};

struct CreateFolderReply {
    ByteBuffer entryId;
    std::int32_t folderIndex = 0;

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    static CreateFolderReply Read(ByteView payload);
    bool operator==(const CreateFolderReply&) const = default;
};

struct RenameFolderRequest {
    std::int32_t folder = 0;
    std::u16string newName;

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    static RenameFolderRequest Read(ByteView payload);
    bool operator==(const RenameFolderRequest&) const = default;
};

// The LM_GET_FOLDERS reply: one record after another to the payload's end.
void WriteFolderList(ByteBuffer& out, const std::vector<FolderRecord>& folders);
std::vector<FolderRecord> ReadFolderList(ByteView payload);

// The LM_DEVICE_ID reply: a byte block of 16 bytes, all zero from the agent.
struct DeviceIdReply {
    std::array<std::uint8_t, 16> deviceId{};

    template <class Self, class Fields>
    static void VisitFields(Self& self, Fields& f);
    void Write(ByteBuffer& out) const;
    static DeviceIdReply Read(ByteView payload);
    bool operator==(const DeviceIdReply&) const = default;
};

}  // namespace plx::devlink
