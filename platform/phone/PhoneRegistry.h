// Entries of the phone's registry (plx::Registry on DeviceFolder::RegistryPath())
// that phonesim writes and the agent reads.
#pragma once

namespace plx::phone {

// HKLM: the desktop host name the agent's TCP channel connects to. phonesim
// init writes "localhost".
inline constexpr char16_t kPartnerHostKey[] = u"Software\\Vesk\\Tidewire";
inline constexpr char16_t kPartnerHostValue[] = u"PartnerHost";
inline constexpr char16_t kDefaultPartnerHost[] = u"localhost";

// HKCU: the owner's name, under "Name" (phonesim init --owner), else "Owner".
inline constexpr char16_t kOwnerKey[] = u"ControlPanel\\Owner";
inline constexpr char16_t kOwnerNameValue[] = u"Name";
inline constexpr char16_t kOwnerFallbackValue[] = u"Owner";

}  // namespace plx::phone
