// The desktop's remote access to the docked phone: the functions of the two
// libraries build/bin/librapi.so (remote API) and build/bin/libceutil.so
// (synchronisation utility, CeGetDeviceId only). Callers load them by name
// at run time with dlopen and look each function up by its name; nothing
// links against them.
//
// Which phone: the one device folder named by $PLX_DEVICE_ROOT, else
// $XDG_DATA_HOME/vesk-palmlink/phone (plx::phone::DeviceFolder::DefaultRoot),
// read by CeGetDeviceId at every call and by CeRapiInit/CeRapiInitEx when a
// session opens. A phone is connected while its "docked" marker exists.
//
// Session: CeRapiInit or CeRapiInitEx opens one session for the process (an
// earlier one is ended first); CeRapiUninit ends it and closes every file,
// process and key handle still open. Every other call of librapi needs an
// open session and a phone still docked; otherwise it fails, CeRapiGetError
// then answers kRapiDeviceNotConnected. All calls are thread-safe.
//
// Errors: calls answering BOOL give 0 on failure and set the calling
// thread's last error (CeGetLastError, Win32 error numbers of HResult.h);
// registry calls answer the error number itself (ERROR_SUCCESS = 0).
//
// Phone paths use "\" (or "/") and map below the phone's fs/ folder. A path
// that would leave fs/ (a ".." part, a link that resolves outside) fails as
// a missing file (ERROR_FILE_NOT_FOUND).
//
// Texts are UTF-16 (char16_t), zero-terminated. Buffer lengths are counted
// in characters, data lengths in bytes.
#pragma once

#include <cstdint>

#include "HResult.h"

// A file, process or thread handle; kCeInvalidHandle marks a failure.
typedef void* CEHANDLE;
// A registry key: one of the predefined roots (plx::kHkeyCurrentUser, ...)
// or a key opened by CeRegOpenKeyEx.
typedef std::uint32_t CEHKEY;

// CeRapiInitEx's record. heRapiInit is the completion event, a descriptor
// that polls readable once the start has completed (owned by the library,
// valid until CeRapiUninit); hrRapiInit is then the start's result.
struct CeRapiInitRecord {
    std::uint32_t cbSize;  // sizeof(CeRapiInitRecord), 12
    std::int32_t heRapiInit;
    HRESULT hrRapiInit;
};
static_assert(sizeof(CeRapiInitRecord) == 12);

struct CeProcessInformation {
    CEHANDLE hProcess;
    CEHANDLE hThread;
    std::uint32_t dwProcessId;
    std::uint32_t dwThreadId;
};

struct CeOsVersionInfo {
    std::uint32_t dwOSVersionInfoSize;  // sizeof(CeOsVersionInfo), set by the caller
    std::uint32_t dwMajorVersion;
    std::uint32_t dwMinorVersion;
    std::uint32_t dwBuildNumber;
    std::uint32_t dwPlatformId;
    char16_t szCSDVersion[128];
};

struct CeSystemInfo {
    std::uint16_t wProcessorArchitecture;
    std::uint16_t wReserved;
    std::uint32_t dwPageSize;
    std::uint32_t lpMinimumApplicationAddress;
    std::uint32_t lpMaximumApplicationAddress;
    std::uint32_t dwActiveProcessorMask;
    std::uint32_t dwNumberOfProcessors;
    std::uint32_t dwProcessorType;
    std::uint32_t dwAllocationGranularity;
    std::uint16_t wProcessorLevel;
    std::uint16_t wProcessorRevision;
};

extern "C" {

// libceutil.so: non-zero (an id of the phone's folder) while the configured
// phone is docked, else 0. Needs no session.
std::uint32_t CeGetDeviceId();

// Opens the session at once: S_OK when the phone is docked, else
// kRapiDeviceNotConnected.
HRESULT CeRapiInit();
// Opens the session and signals the record's completion event; the record's
// hrRapiInit is the result as for CeRapiInit. E_INVALIDARG (no event) for a
// null record or a wrong cbSize.
HRESULT CeRapiInitEx(CeRapiInitRecord* init);
// S_OK; E_FAIL when no session was open.
HRESULT CeRapiUninit();

// Opens or creates a file. access: kGenericRead | kGenericWrite (0 = neither,
// for attributes only); share and attributes are accepted and ignored (the
// phone's files are all runnable, created with mode 0755); creation: one of
// kCreateNew .. kTruncateExisting. Directories cannot be opened. security and
// templateFile must be null.
CEHANDLE CeCreateFile(const char16_t* fileName, std::uint32_t access, std::uint32_t share,
                      void* security, std::uint32_t creation, std::uint32_t flagsAndAttributes,
                      CEHANDLE templateFile);
// Writes all count bytes (or fails); *written = bytes written. overlapped must
// be null.
std::int32_t CeWriteFile(CEHANDLE file, const void* buffer, std::uint32_t count,
                         std::uint32_t* written, void* overlapped);
// Closes a file, process or thread handle.
std::int32_t CeCloseHandle(CEHANDLE handle);
std::int32_t CeDeleteFile(const char16_t* fileName);
// kFileAttributeDirectory, else kFileAttributeArchive (| kFileAttributeReadOnly
// for a file its owner cannot write); kInvalidFileAttributes on failure.
std::uint32_t CeGetFileAttributes(const char16_t* fileName);

// kCsidlStartup (7) only: the device profile's start-up folder. Answers the
// length copied (without the zero); the length needed (with the zero) when
// bufferLength is too small, nothing copied; 0 on failure.
std::int32_t CeGetSpecialFolderPath(std::int32_t folder, std::uint32_t bufferLength,
                                    char16_t* buffer);
// "\Temp\", answered as CeGetSpecialFolderPath answers.
std::uint32_t CeGetTempPath(std::uint32_t bufferLength, char16_t* buffer);

// The phone registry. Opening never creates a key: a missing one is
// ERROR_FILE_NOT_FOUND. subKey may be null or empty (the key itself).
std::int32_t CeRegOpenKeyEx(CEHKEY key, const char16_t* subKey, std::uint32_t options,
                            std::uint32_t samDesired, CEHKEY* result);
// type and data may be null. With data, *dataBytes is the buffer's size in and
// the value's size out; a buffer too small gives ERROR_MORE_DATA with the size
// needed and copies nothing. A missing value is ERROR_FILE_NOT_FOUND.
std::int32_t CeRegQueryValueEx(CEHKEY key, const char16_t* valueName, std::uint32_t* reserved,
                               std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataBytes);
// Stores dataBytes bytes of type (plx::RegType numbers) in an open key; a key
// deleted since it was opened is not created again (ERROR_FILE_NOT_FOUND).
std::int32_t CeRegSetValueEx(CEHKEY key, const char16_t* valueName, std::uint32_t reserved,
                             std::uint32_t type, const std::uint8_t* data, std::uint32_t dataBytes);
std::int32_t CeRegCloseKey(CEHKEY key);

// Starts the program at the phone path applicationName (a file below fs/),
// with commandLine split at blanks (double quotes group) as its arguments,
// the desktop's environment with PLX_DEVICE_ROOT set to the phone's device
// folder, fs/ as its working folder, standard input and output on /dev/null
// and no other descriptor. The program runs detached: a new session, not a
// child of the caller, so it outlives the desktop process. The remaining
// arguments are accepted and ignored (the phone has no environment blocks,
// current folders or start-up records). On success pi holds a process and a
// thread handle, both to be closed with CeCloseHandle.
std::int32_t CeCreateProcess(const char16_t* applicationName, const char16_t* commandLine,
                             void* processAttributes, void* threadAttributes,
                             std::int32_t inheritHandles, std::uint32_t creationFlags,
                             void* environment, const char16_t* currentDirectory, void* startupInfo,
                             CeProcessInformation* pi);

// From the device profile. CeGetVersionEx fails when dwOSVersionInfoSize is
// not sizeof(CeOsVersionInfo).
std::int32_t CeGetVersionEx(CeOsVersionInfo* info);
void CeGetSystemInfo(CeSystemInfo* info);

// The calling thread's last error of a phone-side call (0 when none yet).
std::uint32_t CeGetLastError();
// The last failure of the connection itself: kRapiDeviceNotConnected after a
// call that found no session or no docked phone, else S_OK.
HRESULT CeRapiGetError();

}  // extern "C"

namespace plx::rapi {

// The file names callers load.
inline constexpr char kRapiLibraryName[] = "librapi.so";
inline constexpr char kCeUtilLibraryName[] = "libceutil.so";

inline const CEHANDLE kCeInvalidHandle = reinterpret_cast<CEHANDLE>(~std::uintptr_t(0));

constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kFileShareRead = 0x00000001u;
constexpr std::uint32_t kFileShareWrite = 0x00000002u;

constexpr std::uint32_t kCreateNew = 1;
constexpr std::uint32_t kCreateAlways = 2;
constexpr std::uint32_t kOpenExisting = 3;
constexpr std::uint32_t kOpenAlways = 4;
constexpr std::uint32_t kTruncateExisting = 5;

constexpr std::uint32_t kFileAttributeReadOnly = 0x01;
constexpr std::uint32_t kFileAttributeDirectory = 0x10;
constexpr std::uint32_t kFileAttributeArchive = 0x20;
constexpr std::uint32_t kFileAttributeNormal = 0x80;
constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

constexpr std::int32_t kCsidlStartup = 7;

constexpr std::uint32_t kKeyAllAccess = 0xF003F;

// "The device is not connected", as an HRESULT.
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
constexpr HRESULT kRapiDeviceNotConnected = HRESULT_FROM_WIN32(kErrorDeviceNotConnected);

// The functions' types, for callers that look them up by name.
using CeGetDeviceIdFn = decltype(&::CeGetDeviceId);
using CeRapiInitFn = decltype(&::CeRapiInit);
using CeRapiInitExFn = decltype(&::CeRapiInitEx);
using CeRapiUninitFn = decltype(&::CeRapiUninit);
using CeCreateFileFn = decltype(&::CeCreateFile);
using CeWriteFileFn = decltype(&::CeWriteFile);
using CeCloseHandleFn = decltype(&::CeCloseHandle);
using CeDeleteFileFn = decltype(&::CeDeleteFile);
using CeGetFileAttributesFn = decltype(&::CeGetFileAttributes);
using CeGetSpecialFolderPathFn = decltype(&::CeGetSpecialFolderPath);
using CeGetTempPathFn = decltype(&::CeGetTempPath);
using CeRegOpenKeyExFn = decltype(&::CeRegOpenKeyEx);
using CeRegQueryValueExFn = decltype(&::CeRegQueryValueEx);
using CeRegSetValueExFn = decltype(&::CeRegSetValueEx);
using CeRegCloseKeyFn = decltype(&::CeRegCloseKey);
using CeCreateProcessFn = decltype(&::CeCreateProcess);
using CeGetVersionExFn = decltype(&::CeGetVersionEx);
using CeGetSystemInfoFn = decltype(&::CeGetSystemInfo);
using CeGetLastErrorFn = decltype(&::CeGetLastError);
using CeRapiGetErrorFn = decltype(&::CeRapiGetError);

}  // namespace plx::rapi
