// The user's special folders, standing in for the shell's CSIDL folders: the
// XDG user directories ($XDG_CONFIG_HOME/user-dirs.dirs) and base folders.
// Read anew at every call; thread-safe. Paths have no trailing "/".
#pragma once

#include <string>
#include <string_view>

namespace plx {

constexpr int CSIDL_PERSONAL = 0x0005;  // the user's documents
constexpr int CSIDL_MYMUSIC = 0x000D;
constexpr int CSIDL_MYVIDEO = 0x000E;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_TEMPLATES = 0x0015;
constexpr int CSIDL_APPDATA = 0x001A;        // $XDG_CONFIG_HOME
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;  // $XDG_DATA_HOME
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_PROFILE = 0x0028;  // $HOME

// The folder of a CSIDL value; empty for a value it does not know.
std::string SpecialFolderPath(int csidl);

// XDG_<name>_DIR from user-dirs.dirs (name as "DOCUMENTS", "DESKTOP"); when
// it is not set: $HOME/Desktop for "DESKTOP", else $HOME, as the XDG tools
// answer.
std::string XdgUserDir(std::string_view name);

}  // namespace plx
