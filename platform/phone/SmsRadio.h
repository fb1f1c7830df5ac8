// The phone's SMS radio: open a provider, send messages one at a time, close.
//
// Only the text provider in send mode opens, and only while the device
// profile says the radio is available ([Radio] Available). A send to a number
// matching one of the profile's fail patterns answers the profile's fail
// status. Every send that reached the radio, failed or not, is recorded in
// the device folder's radio.db (table "sent", one row per message, oldest
// first) with its fields, status and time. A message sent to the phone's own
// number (profile [Device] OwnNumber) is delivered into the Inbox as a
// received SMS from that number before Send returns, when this build has the
// message store.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceFolder.h"
#include "HResult.h"

namespace plx::phone {

inline constexpr char16_t kTextSmsProvider[] = u"Microsoft Text SMS Protocol";

constexpr std::uint32_t SMS_MODE_RECEIVE = 1;
constexpr std::uint32_t SMS_MODE_SEND = 2;

constexpr std::uint32_t SMSAT_UNKNOWN = 0;
constexpr std::uint32_t SMSAT_INTERNATIONAL = 1;
constexpr std::size_t kSmsMaxAddressLength = 256;  // UTF-16 characters

// Provider data of the text provider: three 32-bit little-endian fields.
constexpr std::uint32_t PS_MESSAGE_OPTION_NONE = 0;
constexpr std::uint32_t PS_MESSAGE_OPTION_STATUSREPORT = 2;
constexpr std::uint32_t PS_MESSAGE_CLASS1 = 1;
constexpr std::uint32_t PSRO_NONE = 0;
constexpr std::size_t kTextProviderDataBytes = 12;

constexpr std::uint32_t SMSDE_OPTIMAL = 0;
constexpr std::uint32_t SMS_OPTION_DELIVERY_NONE = 0;

struct TextProviderData {
    std::uint32_t messageOptions = PS_MESSAGE_OPTION_NONE;
    std::uint32_t messageClass = PS_MESSAGE_CLASS1;
    std::uint32_t replaceOption = PSRO_NONE;

    std::array<std::uint8_t, kTextProviderDataBytes> Encode() const;
    static TextProviderData Decode(const std::uint8_t* bytes12);
};

struct SmsAddress {
    std::uint32_t addressType = SMSAT_UNKNOWN;
    std::u16string address;  // at most kSmsMaxAddressLength characters
};

// One open of the radio. Used by one thread at a time; several objects (one
// per send job) may be open at once, also in several processes. radio.db
// stays open from the first Send to Close, so that a send ends with its
// record's commit: the record survives the process being killed once it is
// written, and the file is synced and checkpointed at Close.
class SmsRadio {
public:
    explicit SmsRadio(DeviceFolder device);
    ~SmsRadio();
    SmsRadio(const SmsRadio&) = delete;
    SmsRadio& operator=(const SmsRadio&) = delete;

    // S_OK; E_INVALIDARG for another provider or mode; E_UNEXPECTED when
    // already open; the profile's OpenFailStatus when the radio is
    // unavailable; E_FAIL when the profile cannot be read.
    HRESULT Open(std::u16string_view provider, std::uint32_t mode);

    // Sends one message: data is the text as UTF-16LE bytes, providerData the
    // 12 bytes of TextProviderData. E_HANDLE when not open; E_INVALIDARG for
    // an empty or too long address or provider data of another size (neither
    // reaches the radio nor is recorded); the fail status for a matching
    // number; E_FAIL when it cannot be recorded; else S_OK and, when asked,
    // the message id (the record's number).
    HRESULT Send(const SmsAddress* serviceCentre, const SmsAddress& destination,
                 const std::uint8_t* data, std::size_t dataBytes, const std::uint8_t* providerData,
                 std::size_t providerDataBytes, std::uint32_t dataEncoding, std::uint32_t options,
                 std::uint64_t* messageId = nullptr);

    // S_OK when it was open, E_HANDLE otherwise.
    HRESULT Close();
    bool IsOpen() const { return m_open; }

private:
    class Record;

    DeviceFolder m_device;
    bool m_open = false;
    std::unique_ptr<Record> m_record;  // radio.db, from the first Send
};

// What the radio sent, oldest first.
struct SentMessage {
    std::int64_t id = 0;
    std::int64_t timeUnixMs = 0;  // UTC
    std::string localTime;        // "YYYY-MM-DD hh:mm:ss.zzz", device local time
    SmsAddress serviceCentre;
    SmsAddress destination;
    std::vector<std::uint8_t> data;
    std::u16string text;  // data read as UTF-16LE
    TextProviderData providerData;
    std::uint32_t dataEncoding = 0;
    std::uint32_t options = 0;
    HRESULT status = S_OK;
    bool loopedBack = false;  // delivered into the phone's own Inbox
};

// False with a message when radio.db exists but cannot be read; an absent
// file is an empty list.
bool ReadSentMessages(const DeviceFolder& device, std::vector<SentMessage>& out,
                      std::string* error = nullptr);

}  // namespace plx::phone
