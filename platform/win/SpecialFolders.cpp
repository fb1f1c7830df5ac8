/*
 * Turns CSIDL numbers into paths built from environment variables and the user-dirs.dirs file.
 * SpecialFolderPath sends the user folders through XdgUserDir, which reads the file, and the data
 * folders through BaseDir, which looks only at the environment. Nothing is cached, so a changed
 * variable or file shows at the next call.
 */
#include "SpecialFolders.h"

#include <cstdlib>
#include <fstream>

namespace plx {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Home() {
    return Env("HOME");
}

// An XDG base folder: the variable when it holds an absolute path, else the
// fallback below $HOME.
std::string BaseDir(const char* variable, const char* fallback) {
    // A relative value is ignored, like an unset one.
    std::string value = Env(variable);
    if (!value.empty() && value[0] == '/') return value;
    return Home() + fallback;
}

// A lone "/" is kept, since stripping it would leave an empty path.
std::string StripTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The value of one line of user-dirs.dirs: "$HOME/..." or "/...", in double
// quotes, with backslash escapes. Empty when the line is not of that form.
std::string ParseUserDirValue(std::string_view quoted) {
    if (quoted.size() < 2 || quoted.front() != '"') return "";
    std::string value;
    for (std::size_t i = 1; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '"') break;
        // The escaped character is taken as it is, so an escaped quote does not end the value.
        if (c == '\\' && i + 1 < quoted.size()) c = quoted[++i];
        value += c;
    }
    if (value.rfind("$HOME", 0) == 0) {
        std::string rest = value.substr(5);
        // Accepts "$HOME" and "$HOME/Music" but refuses "$HOMEWORK", which names another variable.
        if (!rest.empty() && rest[0] != '/') return "";
        return Home() + rest;
    }
    return !value.empty() && value[0] == '/' ? value : "";
}

}  // namespace

std::string XdgUserDir(std::string_view name) {
    std::string wanted = "XDG_" + std::string(name) + "_DIR";
    // If the file cannot be opened, the loop reads no line and the fallback at the end answers.
    std::ifstream in(BaseDir("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs");
    std::string line, found;
    while (std::getline(in, line)) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::size_t equals = line.find('=', start);
        // The whole text between the indent and the "=" must match, so a blank before the "="
        // makes the line not count.
        if (equals == std::string::npos || line.compare(start, equals - start, wanted) != 0)
            continue;
        std::string value = ParseUserDirValue(std::string_view(line).substr(equals + 1));
        // The last usable assignment wins; a later malformed one does not erase an earlier good
        // one.
        if (!value.empty()) found = value;
    }
    if (!found.empty()) return StripTrailingSlash(found);
    return StripTrailingSlash(name == "DESKTOP" ? Home() + "/Desktop" : Home());
}

std::string SpecialFolderPath(int csidl) {
    switch (csidl) {
        case CSIDL_PERSONAL:
            return XdgUserDir("DOCUMENTS");
        case CSIDL_MYMUSIC:
            return XdgUserDir("MUSIC");
        case CSIDL_MYVIDEO:
            return XdgUserDir("VIDEOS");
        case CSIDL_DESKTOPDIRECTORY:
            return XdgUserDir("DESKTOP");
        case CSIDL_TEMPLATES:
            return XdgUserDir("TEMPLATES");
        case CSIDL_MYPICTURES:
            return XdgUserDir("PICTURES");
        case CSIDL_APPDATA:
            return StripTrailingSlash(BaseDir("XDG_CONFIG_HOME", "/.config"));
        case CSIDL_LOCAL_APPDATA:
            return StripTrailingSlash(BaseDir("XDG_DATA_HOME", "/.local/share"));
        case CSIDL_PROFILE:
            return StripTrailingSlash(Home());
    }
    // Reached for numbers without a case, since each case above returns.
    return "";
}

}  // namespace plx
