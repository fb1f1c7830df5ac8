// The desktop link's public face: the identifiers of its type library, the
// SMSAgent class, the ISMSAgent interface, the _ISMSAgentEvents event
// interface and the numbered error texts. This is the only header of link/
// that other modules include; the phone driver is built against it.
//
// Conventions of ISMSAgent:
//  - Every member returns an HRESULT. A failing member leaves error
//    information whose description is one of the numbered texts below (source
//    "VeskMobile.SMSAgent.1", interface GUID_NULL) and returns E_FAIL, except
//    where a member says otherwise (a malformed entry-id text gives
//    E_INVALIDARG; a null out pointer gives E_POINTER).
//  - BSTR is std::u16string (UTF-16); an empty text stands for the empty BSTR.
//    Out texts are written by the link and owned by the caller; they are
//    cleared first, so a failure leaves them empty.
//  - I2 is std::int16_t, INT std::int32_t, BOOL std::int32_t (0 false, any
//    other value true; the link answers 1 for true), DATE an OLE date (double).
//  - Outputs come last. Optional arguments have their default values.
//
// Result texts (all lines end with "\n" unless noted):
//  - entry-id text: upper-case hex, two digits a byte, of the id's length L as
//    4 bytes little-endian followed by the L id bytes, trailing zero bytes left
//    out; empty for an empty id. Ids longer than 32 bytes are written whole,
//    and a text is read back whole into the same id: no id is ever cut into
//    another. A text that is no such form (odd digit count, a character that
//    is no hex digit, non-zero bytes past the L id bytes, L above 65536) is
//    refused with E_INVALIDARG.
//  - SMS list text: per SMS seven lines (entry-id text, sender, recipients,
//    delivery time, modification time, flags in decimal, text) and a line
//    "~"; times as "%4d-%02d-%02d %02d:%02d:%02d.%03d". In the sender,
//    recipient and text lines every LF is written as TAB and every CR as BS,
//    so no line holds a line break; the text is the subject, the body, or
//    subject + " \r\n\r\n" + body when both are present. WriteSMSToDevice
//    reads the same form; a block ends only at a line that is exactly "~".
//  - folder list text: per folder four lines: entry-id text, index, name,
//    parent index (-1 for standard and top-level folders).
//  - device information text: seven lines ending with "\r\n": DeviceType=,
//    OwnerName=, VersionNumber=, CPU=, DeviceGUID=, OSLanguage=, UILanguage=.
//  - device id text: the 16 id bytes as a lower-case 8-4-4-4-12 GUID text.
//
// Who may be on the other end (link/README.md states the contract): the link
// listens on the port given to Start at one numeric address, by default a
// loopback address of the user's own; it takes a TCP connection only from a
// process of its own user and, while its device watcher runs, only while a
// phone is docked; before it starts the agent it writes that address as the
// phone's partner host. Why the last Start failed (the 103 error) is told by
// ISMSAgentDiagnostics.
//
// Threads: members may be called from any thread; the link serialises them
// (one request outstanding at a time). Events are raised on the link's
// channel worker threads (and, for the device events, its device watcher
// thread), never on the caller's thread. The thread that raises a socket or
// SMS event is the one that reads the phone's replies, so a handler of those
// events may only read the properties: every other member called from it
// fails with E_UNEXPECTED instead of waiting for ever.
#pragma once

#include <cstdint>
#include <string>

#include "Unknown.h"

// ---------------------------------------------------------------------------
// Identifiers

inline constexpr GUID LIBID_VESKMOBILELib = plx::MakeGuid("57F21D5E-5457-4460-9363-AB39C77BEC96");
inline constexpr CLSID CLSID_SMSAgent = plx::MakeGuid("626B6353-173B-4705-9CDB-DF81ACF03F87");
inline constexpr IID IID_ISMSAgent = plx::MakeGuid("3759F92A-7955-4404-9C2D-68D93548FBE4");
inline constexpr IID DIID__ISMSAgentEvents = plx::MakeGuid("3B2C7405-C725-403C-A218-97A75D4DE421");

inline constexpr char16_t kSMSAgentTypeLibName[] = u"VESKMOBILELib";
inline constexpr char16_t kSMSAgentProgId[] = u"VeskMobile.SMSAgent.1";
inline constexpr char16_t kSMSAgentViProgId[] = u"VeskMobile.SMSAgent";
inline constexpr char16_t kSMSAgentDescription[] = u"SMSAgent Class";

// Where the TCP listen address is configured (link/README.md).
inline constexpr char kSMSAgentListenEnv[] = "PLX_LINK_LISTEN";
inline constexpr char16_t kSMSAgentSettingsKey[] = u"Software\\Vesk\\veskmpc";
inline constexpr char16_t kSMSAgentListenValue[] = u"ListenAddress";
// An addition of this system to the type library: what the link can tell
// about itself beyond ISMSAgent.
inline constexpr IID IID_ISMSAgentDiagnostics =
    plx::MakeGuid("8C0E62B4-51A7-4D3E-9F0B-6E2A1D4C7B95");
// Another addition: sends whose outcome a caller can tell from another's
// (OnSMSSent carries no request and only the last recipient's result).
inline constexpr IID IID_ISMSAgentSends = plx::MakeGuid("4E9B1C27-8A3D-4F60-B2D5-71C0E8A9F314");
inline constexpr IID DIID__ISMSAgentSendEvents =
    plx::MakeGuid("D3A8F052-6B1E-4C97-8E24-5F0B9C7A1D63");

// ---------------------------------------------------------------------------
// Error texts

enum SMSAgentErrorNumber : int {
    kErrPhoneNotConnected = 101,
    kErrDeleteFailed = 102,
    kErrCommInitFailed = 103,
    kErrRapiInitFailed = 104,
    kErrCreateSmsFailed = 105,
    kErrSetReadFlagFailed = 106,
    kErrCopySmsFailed = 107,
    kErrGetFoldersFailed = 108,
    kErrCreateFolderFailed = 109,
    kErrRenameFolderFailed = 110,
    kErrDeleteFolderFailed = 111,
    kErrGetDeviceIdFailed = 112,
    // A listing that timed out or whose echo reports a failure: what arrived
    // is not the whole list.
    kErrReadSmsFailed = 113,
};

// The text of a numbered error; "Unknown Error" for any other number.
constexpr const char16_t* SMSAgentErrorText(int number) {
    switch (number) {
        case 101:
            return u"Phone is not connected";
        case 102:
            return u"Delete failed";
        case 103:
            return u"Comm module init failed";
        case 104:
            return u"RAPI Init failed";
        case 105:
            return u"Create SMS failed";
        case 106:
            return u"Set read flag failed";
        case 107:
            return u"Copy SMS failed";
        case 108:
            return u"Get Folders failed";
        case 109:
            return u"Create folder failed";
        case 110:
            return u"Rename folder failed";
        case 111:
            return u"Delete folder failed";
        case 112:
            return u"Get deviceid failed";
        case 113:
            return u"Read SMS failed";
        default:
            return u"Unknown Error";
    }
}

// ---------------------------------------------------------------------------
// Interfaces

// Answers S_OK for the interfaces whose failures carry error information.
struct ISupportErrorInfo : IUnknown {
    static constexpr IID kIid = plx::MakeGuid("DF0B3D60-548F-101B-8E65-08002B2BD119");
    virtual HRESULT InterfaceSupportsErrorInfo(const IID& iid) = 0;
};

// Obtained from the SMSAgent object by QueryInterface.
struct ISMSAgentDiagnostics : IUnknown {
    static constexpr IID kIid = IID_ISMSAgentDiagnostics;
    // Why the last Start failed with 103, for people: "cannot listen on
    // ADDRESS:PORT: REASON" and where the address came from; empty when the
    // last Start succeeded or none was made.
    virtual HRESULT GetStartFailure(std::u16string* pbstrReason) = 0;
    // 1 while the link's device watcher runs (between a good Start and Stop,
    // with the RAPI libraries loaded): SyncConnected then tells whether a
    // phone is docked. 0 otherwise.
    virtual HRESULT GetDeviceWatched(std::int32_t* pbWatched) = 0;
};

// Obtained from the SMSAgent object by QueryInterface.
struct ISMSAgentSends : IUnknown {
    static constexpr IID kIid = IID_ISMSAgentSends;
    // As ISMSAgent::SendSMS; *plRequestId (may be null) is the id of the
    // request, which its OnSendDone carries. The ids of one link object count
    // up and come round again only after 2^31 - 1 requests.
    virtual HRESULT SendSMSWithId(const std::u16string& bstrReceiver,
                                  const std::u16string& bstrContent, std::int32_t bStatusReport,
                                  std::int32_t bSave, std::int32_t* plRequestId) = 0;
};

struct ISMSAgent : IUnknown {
    static constexpr IID kIid = IID_ISMSAgent;

    enum class DispId : std::int32_t {
        ReadSMSByTime = 1,
        ReadFolderSMS = 2,
        DeleteSMS = 3,
        DeleteFolderSMS = 4,
        SendSMS = 5,
        Start = 6,
        SocketConnected = 7,
        SyncConnected = 8,
        Timeout = 9,
        Stop = 10,
        RunDeviceApp = 11,
        FileExistDevice = 12,
        CopyFileToDevice = 13,
        DeleteDeviceFile = 15,
        GetRegistryValue = 16,
        SetRegistryValue = 17,
        SetReadFlag = 18,
        StartDeviceAgent = 19,
        ReadUnReadSMS = 20,
        WriteSMSToDevice = 21,
        CopySMS = 22,
        GetFolderList = 23,
        CreateFolder = 24,
        RenameFolder = 25,
        DeleteFolder = 26,
        GetDeviceID = 27,
        GetDeviceInfo = 28,
    };

    // 1. SMS of a folder from dtStartTime (device local time, whole seconds)
    //    on, at most iCount (0 = no limit), as SMS list text. A wait that times
    //    out gives what arrived so far with S_OK. Fails: 101.
    virtual HRESULT ReadSMSByTime(std::int16_t iFolder, double dtStartTime, std::int16_t iCount,
                                  std::u16string* pbstrSMSList) = 0;
    // 2. The iCount newest SMS of a folder (0 = all). As 1.
    virtual HRESULT ReadFolderSMS(std::int16_t iFolder, std::int16_t iCount,
                                  std::u16string* pbstrSMSList) = 0;
    // 3. Fails: 101; 102 (time-out or failure reported by the phone).
    virtual HRESULT DeleteSMS(std::int16_t iFolder, const std::u16string& bstrMsgID) = 0;
    // 4. Deletes every SMS of a folder. Fails: 101; 102.
    virtual HRESULT DeleteFolderSMS(std::int16_t iFolder) = 0;
    // 5. Starts sending to ";"-separated recipients; returns once the request
    //    is sent. The outcome comes as OnSMSSent. Fails: 101.
    virtual HRESULT SendSMS(const std::u16string& bstrReceiver, const std::u16string& bstrContent,
                            std::int32_t bStatusReport = 0, std::int32_t bSave = 0) = 0;
    // 6. Starts the channels (TCP listening on nPort, infrared connecting to
    //    service nPort). Does nothing when already started. Fails: 103.
    virtual HRESULT Start(std::int32_t nPort) = 0;
    // 7. 1 while either channel is connected, else 0.
    virtual HRESULT get_SocketConnected(std::int32_t* pVal) = 0;
    // 8. 1 while the device watcher sees a docked device, else 0.
    virtual HRESULT get_SyncConnected(std::int32_t* pVal) = 0;
    // 9. The wait limit in seconds; -1 = no limit. 0 before the first Start,
    //    -1 after it.
    virtual HRESULT get_Timeout(std::int16_t* pVal) = 0;
    virtual HRESULT put_Timeout(std::int16_t newVal) = 0;
    // 10. Stops the channels and the watcher; Start may follow. S_OK.
    virtual HRESULT Stop() = 0;
    // 11-13, 15-17, 19: the docked device's files, registry and programs.
    //    Fail with 104 when no device session can be opened (no RAPI
    //    libraries, no docked device, not started); other failures are
    //    E_FAIL without error text.
    virtual HRESULT RunDeviceApp(const std::u16string& bstrAppName,
                                 const std::u16string& bstrParam = {}) = 0;
    virtual HRESULT FileExistDevice(const std::u16string& bstrFileName, std::int32_t* pbRet) = 0;
    virtual HRESULT CopyFileToDevice(const std::u16string& bstrSrcFile,
                                     const std::u16string& bstrDestFile) = 0;
    virtual HRESULT DeleteDeviceFile(const std::u16string& bstrSrcFile) = 0;
    virtual HRESULT GetRegistryValue(std::int32_t hRoot, const std::u16string& bstrRegPath,
                                     const std::u16string& bstrkey, std::u16string* pbstrValue) = 0;
    virtual HRESULT SetRegistryValue(std::int32_t hRoot, const std::u16string& bstrRegPath,
                                     const std::u16string& bstrkey,
                                     const std::u16string& bstrValue) = 0;
    // 18. Fails: 101; 106.
    virtual HRESULT SetReadFlag(const std::u16string& bstrMsgID, std::int32_t bVal) = 0;
    // 19. Installs (when missing or older) and starts the device agent. S_OK
    //     once the session opened; *pbVal (may be null) = 1 when the agent
    //     was started, else 0.
    virtual HRESULT StartDeviceAgent(const std::u16string& bstrAgentName, std::int32_t* pbVal) = 0;
    // 20. The unread SMS of a folder. As 1.
    virtual HRESULT ReadUnReadSMS(std::int16_t iFolder, std::u16string* pbstrSMSList) = 0;
    // 21. Writes each block of an SMS list text into folderID (an empty
    //    entry-id line creates a message, an existing id changes it), one
    //    after another. S_OK after the last (also for an empty text). Fails:
    //    101 or 105 for the first block that fails; later blocks are not sent.
    virtual HRESULT WriteSMSToDevice(const std::u16string& bstrSMSText, std::int32_t folderID) = 0;
    // 22. Copies (bMoved: moves) an SMS. Fails: 101; 107.
    virtual HRESULT CopySMS(std::int16_t iSourceFolder, std::int16_t iDestFolder,
                            const std::u16string& bstrMsgID, std::int32_t bMoved) = 0;
    // 23. The folder list text. Fails: 101; 108.
    virtual HRESULT GetFolderList(std::u16string* pbstrFolderList) = 0;
    // 24. Creates a folder under iParentFolder (-1 = the root). Fails: 101;
    //     109 (then *piFolder = 0, *pbstrEntryID empty).
    virtual HRESULT CreateFolder(std::int16_t iParentFolder, const std::u16string& bstrName,
                                 std::int16_t* piFolder, std::u16string* pbstrEntryID) = 0;
    // 25. Fails: 101; 110.
    virtual HRESULT RenameFolder(std::int16_t iFolder, const std::u16string& bstrName) = 0;
    // 26. Fails: 101; 111.
    virtual HRESULT DeleteFolder(std::int16_t iFolder) = 0;
    // 27. The device id text. Fails: 101; 112.
    virtual HRESULT GetDeviceID(std::u16string* pbstrDeviceID) = 0;
    // 28. The device information text; only its DeviceType line when the
    //     phone does not answer in time. Fails: 101.
    virtual HRESULT GetDeviceInfo(std::u16string* pbstrResult) = 0;
};

// Implemented by the link's clients and advised at the SMSAgent's connection
// point for DIID__ISMSAgentEvents. Return values are ignored.
struct _ISMSAgentEvents : IUnknown {
    static constexpr IID kIid = DIID__ISMSAgentEvents;

    enum class DispId : std::int32_t {
        OnDeviceConnect = 1,
        OnDeviceDisconnect = 2,
        OnSMSSent = 3,
        OnSocketConnect = 4,
        OnSocketDisconnect = 5,
        OnSMS = 6,
    };

    virtual HRESULT OnDeviceConnect() = 0;     // device watcher: a device docked
    virtual HRESULT OnDeviceDisconnect() = 0;  // device watcher: the device left
    // A send has handled its last recipient; lErrCode is that recipient's result.
    virtual HRESULT OnSMSSent(std::int32_t lErrCode) = 0;
    virtual HRESULT OnSocketConnect() = 0;     // the link to the agent is up
    virtual HRESULT OnSocketDisconnect() = 0;  // the link to the agent is down
    virtual HRESULT OnSMS() = 0;               // a new SMS arrived on the phone
};

// Advised at the SMSAgent's connection point for DIID__ISMSAgentSendEvents;
// raised on the same thread as OnSMSSent, just before it.
struct _ISMSAgentSendEvents : IUnknown {
    static constexpr IID kIid = DIID__ISMSAgentSendEvents;
    // A send of this link object has handled its last recipient. lErrCode:
    // the first failing recipient's result, or the last one's when none
    // failed.
    virtual HRESULT OnSendDone(std::int32_t lRequestId, std::int32_t lErrCode) = 0;
};
