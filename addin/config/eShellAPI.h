// The desktop shell as the add-in uses it: opening documents and web pages,
// the user's special folders, per-user registry strings and a folder picker.
//
// Programs are started with an argument vector, never through a shell, so a
// path or address is always one argument whatever it holds. Neither open
// operation reports failure. Thread-safe except BrowseFolder, which belongs to
// the user-interface thread like every box.
#pragma once

#include <string>
#include <string_view>

namespace plx {

// Special folder numbers as the platform numbered them.
inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PERSONAL = 0x0005;  // the user's documents
inline constexpr int CSIDL_MYMUSIC = 0x000d;
inline constexpr int CSIDL_MYVIDEO = 0x000e;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_APPDATA = 0x001a;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
inline constexpr int CSIDL_MYPICTURES = 0x0027;

// Opens path with its default application; an empty path does nothing.
void OpenDocument(std::string_view path);
// Runs the browser command on url; an empty url starts the browser on its
// home page. The command is [system] "Browser" of the settings file, split at
// blanks into program and leading arguments, the url one more argument;
// without it the desktop's default ("xdg-open", "x-www-browser" for the home
// page).
void OpenInBrowser(std::u16string_view url);
// The browser command in force, as an argument vector without the url.
std::u16string BrowserCommand();

// The folder's path, without a trailing "/", from the XDG user folders
// ($XDG_CONFIG_HOME/user-dirs.dirs, $XDG_CONFIG_HOME, $XDG_DATA_HOME, $HOME),
// read at every call; empty for a number without a folder here. Paths are
// never cut short, since a shortened path names another folder.
std::string SpecialFolderPath(int csidl);
std::string MyDocumentsPath();

// String values under the current user's root of the desktop registry.
// ReadUserString is empty when the key or value is missing.
std::u16string ReadUserString(std::u16string_view key, std::u16string_view name);
// Creates the key when needed; false when the registry cannot be written.
bool WriteUserString(std::u16string_view key, std::u16string_view name, std::u16string_view value);

// The folder picker of the process's presenter: title above the tree,
// initialFolder pre-selected when not empty. The chosen folder, or empty when
// the user cancels.
std::string BrowseFolder(std::u16string_view title, std::string_view initialFolder);

}  // namespace plx
