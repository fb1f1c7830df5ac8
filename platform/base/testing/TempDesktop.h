// Test support: a desktop of a test's own. Header-only (target plxtesting).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TempFolder.h"

namespace plx::test {

// The per-user folders (home, config, data, runtime), the desktop registry,
// the emulated infrared folder and the phone folder of one desktop, all below
// root; made when constructed. Programs and code pointed at it touch nothing
// of the user's or of another test's.
class DesktopFolders {
public:
    explicit DesktopFolders(std::string root) : m_root(std::move(root)) {
        std::error_code ec;
        for (const char* sub : {"home", "config", "data", "run", "irda"})
            std::filesystem::create_directories(m_root + "/" + sub, ec);
        ::chmod((m_root + "/run").c_str(), 0700);
    }

    const std::string& Root() const { return m_root; }
    std::string RegistryPath() const { return m_root + "/registry.db"; }
    std::string IrdaFolder() const { return m_root + "/irda"; }
    std::string PhoneRoot() const { return m_root + "/phone"; }

    // The variables that point a program at this desktop; no display, Qt on
    // the offscreen platform.
    Environment Variables() const {
        return {{"HOME", m_root + "/home"},          {"XDG_CONFIG_HOME", m_root + "/config"},
                {"XDG_DATA_HOME", m_root + "/data"}, {"XDG_RUNTIME_DIR", m_root + "/run"},
                {"PLX_REGISTRY", RegistryPath()},    {"PLX_IRDA_DIR", IrdaFolder()},
                {"PLX_DEVICE_ROOT", PhoneRoot()},    {"QT_QPA_PLATFORM", "offscreen"}};
    }
    // This process's environment with the variables, without a display.
    Environment ChildEnvironment() const {
        Environment env = CurrentEnvironment();
        env.erase("DISPLAY");
        env.erase("WAYLAND_DISPLAY");
        for (const auto& [k, v] : Variables()) env[k] = v;
        return env;
    }
    // Points this process at the desktop, for tests of code in process. Not
    // while other threads read the environment.
    void Apply() const {
        for (const auto& [k, v] : Variables()) ::setenv(k.c_str(), v.c_str(), 1);
    }

private:
    std::string m_root;
};

// A desktop in a fresh temporary folder, removed with everything in it.
class TempDesktop : public DesktopFolders {
public:
    TempDesktop() : TempDesktop(std::make_unique<TempFolder>()) {}

private:
    explicit TempDesktop(std::unique_ptr<TempFolder> folder)
        : DesktopFolders(folder->path()), m_folder(std::move(folder)) {}
    std::unique_ptr<TempFolder> m_folder;
};

}  // namespace plx::test
