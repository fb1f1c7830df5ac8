// The link object's device services over RAPI: files, registry and programs
// of the docked phone, and installing and starting the device agent.
//
// Every member opens its own RAPI session and ends it before returning, so
// no RAPI state survives between calls. A member fails with the 104 error
// ("RAPI Init failed", thrown as plx::ComError) when the device watcher sees
// no device or the session does not start within 1000 ms; a failed file,
// registry or program call after that is E_FAIL without error text.
//
// Device paths beginning with "\Storage\" are rewritten to the first folder
// of the device's start-up folder (MapDevicePath).
//
// Threads: members may be called from any thread; they are serialised (the
// remote session is one per process). devicePresent is called on the
// caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "HResult.h"
#include "RapiHelper.h"

namespace plx::link {

class RapiServices {
public:
    static constexpr std::uint32_t kCopyChunkBytes = 32768;
    static constexpr std::uint32_t kRegistryBufferBytes = 2048;
    static constexpr std::uint32_t kVersionBufferBytes = 100;
    static constexpr int kSessionWaitMs = 1000;
    static constexpr int kCopyAttempts = 6;
    static constexpr int kCopyPauseMs = 500;

    // helper is kept by reference and must outlive this object.
    RapiServices(const RapiHelper& helper, std::function<bool()> devicePresent);

    HRESULT RunDeviceApp(const std::u16string& appName, const std::u16string& param);
    // *exists = 1 when the file or folder is there, else 0; S_OK.
    HRESULT FileExistDevice(const std::u16string& fileName, std::int32_t* exists);
    // S_OK only when every byte arrived; a failed copy leaves no file behind.
    HRESULT CopyFileToDevice(const std::u16string& srcFile, const std::u16string& destFile);
    HRESULT DeleteDeviceFile(const std::u16string& fileName);
    // The value read into a zeroed 2048-byte buffer as UTF-16 text; a longer
    // value fails.
    HRESULT GetRegistryValue(std::int32_t root, const std::u16string& keyPath,
                             const std::u16string& name, std::u16string* value);
    // Sets a string value in an existing key; a missing key is not created.
    HRESULT SetRegistryValue(std::int32_t root, const std::u16string& keyPath,
                             const std::u16string& name, const std::u16string& value);
    // Writes partnerHost (when not empty) as the phone's partner host (HKLM
    // "Software\Vesk\Tidewire" "PartnerHost"), copies agentName from the link
    // module's folder to "\Windows\" + name when the device lacks it or has an
    // older one (by the device registry's "Version" entry), then starts it
    // with "RemoteStart". Copy and start failures are not reported: S_OK once
    // the session opened. *started (may be null) = 1 when the start call
    // succeeded. A name that is no plain file name (separators, "." or "..")
    // is E_INVALIDARG.
    HRESULT StartDeviceAgent(const std::u16string& agentName, std::int32_t* started,
                             const std::u16string& partnerHost = {});

    // The "\Storage\" rule, with the current session; exposed for tests.
    std::u16string MapDevicePath(const std::u16string& path) const;

private:
    class Session;
    bool CopyToDevice(const std::string& source, const std::u16string& deviceFile) const;
    bool DeviceAgentIsOlder(const std::string& localFile) const;

    // Set at construction.
    const RapiHelper& m_helper;
    const RapiHelper::Functions& m_fn;
    std::function<bool()> m_devicePresent;

    std::mutex m_lock;  // one member at a time
};

}  // namespace plx::link
