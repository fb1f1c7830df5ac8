/*
 * Turns the add-in's desktop requests into environment lookups, registry calls and program
 * launches. Folder numbers are resolved through the XDG variables and user-dirs.dirs, with
 * defaults below the home folder. Browser requests follow the settings file when it names a
 * command and the shell helper otherwise. Paths are UTF-8 here, while registry, settings and title
 * texts are wide, so conversions happen at the borders.
 */
#include "eShellAPI.h"

#include <cstdlib>
#include <fstream>
#include <vector>

#include "AppPublic.h"
#include "Presenter.h"
#include "Registry.h"
#include "WideText.h"
#include "eTntClasses.h"

namespace plx {
namespace {

// An unset variable and an empty one look the same to callers, so both lead to the defaults.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string Home() {
    return Env("HOME");
}

std::string ConfigHome() {
    std::string v = Env("XDG_CONFIG_HOME");
    return v.empty() ? Home() + "/.config" : v;
}

std::string DataHome() {
    std::string v = Env("XDG_DATA_HOME");
    return v.empty() ? Home() + "/.local/share" : v;
}

// Stops at one character so that the root "/" survives: "/music//" gives "/music".
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// One entry of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::string UserDir(const std::string& name, const std::string& fallback) {
    // A missing file makes the first getline fail, which leads straight to the fallback.
    std::ifstream in(ConfigHome() + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = name + "=";
    while (std::getline(in, line)) {
        line = Trim(std::string_view(line));
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // Cuts the five characters of "$HOME", so "$HOME/Documents" becomes the home folder plus
        // "/Documents".
        if (value.compare(0, 5, "$HOME") == 0) {
            value = Home() + value.substr(5);
        } else if (value.empty() || value.front() != '/') {
            continue;  // only absolute and $HOME-relative paths are valid there
        }
        // The first usable entry wins; an unusable one was skipped, and a later line of the same
        // name may still answer.
        return WithoutTrailingSlash(value);
    }
    return Home() + "/" + fallback;
}

}  // namespace

std::string SpecialFolderPath(int csidl) {
    switch (csidl) {
        case CSIDL_PERSONAL:
            return UserDir("XDG_DOCUMENTS_DIR", "Documents");
        case CSIDL_DESKTOP:
        case CSIDL_DESKTOPDIRECTORY:
            return UserDir("XDG_DESKTOP_DIR", "Desktop");
        case CSIDL_MYMUSIC:
            return UserDir("XDG_MUSIC_DIR", "Music");
        case CSIDL_MYVIDEO:
            return UserDir("XDG_VIDEOS_DIR", "Videos");
        case CSIDL_MYPICTURES:
            return UserDir("XDG_PICTURES_DIR", "Pictures");
        case CSIDL_APPDATA:
            return WithoutTrailingSlash(ConfigHome());
        case CSIDL_LOCAL_APPDATA:
            return WithoutTrailingSlash(DataHome());
        default:
            return {};
    }
}

std::string MyDocumentsPath() {
    return SpecialFolderPath(CSIDL_PERSONAL);
}

std::u16string ReadUserString(std::u16string_view key, std::u16string_view name) {
    return Registry::Desktop().GetString(Hive::HKCU, key, name).value_or(u"");
}

bool WriteUserString(std::u16string_view key, std::u16string_view name, std::u16string_view value) {
    return Registry::Desktop().SetString(Hive::HKCU, key, name, value);
}

std::u16string BrowserCommand() {
    std::u16string command = Trim(SettingsFile().ReadStringW(u"system", u"Browser", u""));
    return command.empty() ? u"xdg-open" : command;
}

void OpenDocument(std::string_view path) {
    if (path.empty()) return;
    ShellOpenDocument(std::string(path));
}

// Reads the setting itself instead of calling BrowserCommand(), because it must tell a blank
// setting, which goes to the shell helper, from a configured command.
void OpenInBrowser(std::u16string_view url) {
    std::u16string configured = Trim(SettingsFile().ReadStringW(u"system", u"Browser", u""));
    if (configured.empty()) {
        ShellOpenInBrowser(WideToUtf8(url));
        return;
    }
    std::vector<std::string> args;
    // Doubled blanks yield empty parts, which are dropped: "viewer  -n" gives "viewer" and "-n".
    // Quotes have no meaning here, so a program path holding a blank is split as well.
    for (const auto& part : Split(std::u16string_view(configured), u" ")) {
        if (!part.empty()) args.push_back(WideToUtf8(part));
    }
    // The setting was not blank after trimming, so there is a first part to take as the program.
    std::string program = args.front();
    args.erase(args.begin());
    if (!url.empty()) args.push_back(WideToUtf8(url));
    CurrentPresenter()->Launch(program, args);
}

std::string BrowseFolder(std::u16string_view title, std::string_view initialFolder) {
    return WideToUtf8(CurrentPresenter()->BrowseFolder(title, Utf8ToWide(initialFolder)));
}

}  // namespace plx
