// Test support shared by every module's tests (target plxtesting): a fresh
// folder per test, removed afterwards (tests run in parallel, so nothing may
// use a fixed path), whole-file reads and writes, and scoped environment
// variables.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace plx::test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "plx-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const;

private:
    std::string m_path;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline void TempFolder::Write(const std::string& name, const std::string& bytes) const {
    WriteAll(file(name), bytes);
}

// Sets (or with nullptr unsets) an environment variable for one scope. Not
// for tests that run threads reading the environment meanwhile.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        m_had = std::getenv(name) != nullptr;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name, m_old;
    bool m_had = false;
};

// A time zone for one scope (local-time conversions read TZ through tzset).
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) : m_env("TZ", tz) { tzset(); }

private:
    // Members end in reverse order: TZ is restored first, then re-read.
    struct Reset {
        ~Reset() { tzset(); }
    } m_reset;
    ScopedEnv m_env;
};

}  // namespace plx::test
