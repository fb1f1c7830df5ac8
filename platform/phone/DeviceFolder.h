// One emulated phone is one folder on the desktop:
//
//   fs/           the phone's file system; phone paths ("\Windows\Tidewire.exe")
//                 map below it and never outside it
//   registry.db   the phone's registry (plx::Registry on this file)
//   device.ini    the device profile (DeviceProfile.h)
//   store.db      the message store
//   radio.db      what the SMS radio sent (SmsRadio.h)
//   docked        present while the phone sits in the cradle
//
// A DeviceFolder is a value naming such a folder; constructing one touches no
// file. All methods are thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace plx::phone {

class DeviceFolder {
public:
    explicit DeviceFolder(std::string root);

    // $PLX_DEVICE_ROOT, else $XDG_DATA_HOME/vesk-palmlink/phone (XDG_DATA_HOME
    // defaulting to ~/.local/share). Read at every call.
    static std::string DefaultRoot();
    static DeviceFolder FromEnvironment() { return DeviceFolder(DefaultRoot()); }

    const std::string& Root() const { return m_root; }
    std::string FileSystemRoot() const { return m_root + "/fs"; }
    std::string RegistryPath() const { return m_root + "/registry.db"; }
    std::string ProfilePath() const { return m_root + "/device.ini"; }
    std::string StorePath() const { return m_root + "/store.db"; }
    std::string RadioPath() const { return m_root + "/radio.db"; }
    std::string DockedMarkerPath() const { return m_root + "/docked"; }

    // A phone exists once its profile has been written (phonesim init).
    bool Exists() const;

    bool IsDocked() const;
    // Creates or removes the marker; false when that failed.
    bool SetDocked(bool docked) const;

    // Maps a phone path to the desktop path below fs/. "\" and "/" both
    // separate; empty and "." parts are skipped, so "\" is fs/ itself. Fails
    // (false, hostPath untouched) for an empty path, a ".." part, a NUL, a
    // missing fs/ folder, or when an existing part of the path is a link that
    // resolves outside fs/ (or resolves nowhere). The parts that exist are
    // returned resolved, so the result stays inside fs/ even through links.
    // The last parts need not exist (a file about to be created).
    bool MapPath(std::u16string_view phonePath, std::string& hostPath) const;

    // Opens a phone path below fs/ (parts as for MapPath) in one step that
    // cannot leave it, whatever is swapped in along the way meanwhile: links
    // are followed only while they stay below fs/ (where the kernel cannot
    // check that, not at all), "/proc" magic links never. flags and mode as
    // for open(2), close-on-exec added; the descriptor, or -1 with errno set
    // (EXDEV or ELOOP for a way out, EINVAL for a path MapPath refuses).
    int OpenBelow(std::u16string_view phonePath, int flags, unsigned mode = 0) const;
    // The folder holding the path's last part, opened the same way (O_PATH),
    // with that part in name; EINVAL for fs/ itself.
    int OpenParentBelow(std::u16string_view phonePath, std::string& name) const;
    // Makes every OpenBelow take the walk used where the kernel has no
    // openat2, so that tests cover it too. Process-wide.
    static void ForceWalkForTesting(bool walk);

private:
    std::string m_root;
};

}  // namespace plx::phone
