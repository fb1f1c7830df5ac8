/*
 * Keeps one process-wide path, version text and lock, and appends stamped lines to the log file.
 * Configure fills the state; Write then builds each line with FormatLine and appends it while
 * holding the lock.
 */
#include "AgentLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "WideText.h"

namespace plx::agent {

namespace {

struct LogState {
    std::mutex lock;
    std::string path;
    std::u16string version;
};

LogState& State() {
    // Built on first use, so logging works from any thread without depending on the order in which
    // globals are initialised.
    static LogState state;
    return state;
}

}  // namespace

void AgentLog::Configure(std::string hostPath, std::u16string versionText) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.path = std::move(hostPath);
    s.version = std::move(versionText);
}

std::string AgentLog::HostPath() {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.path;
}

std::string AgentLog::FormatLine(const SystemTime& local, std::u16string_view versionText,
                                 std::u16string_view message) {
    std::string line = Format("[%4d-%02d-%02d %02d:%02d:%02d ", local.wYear, local.wMonth,
                              local.wDay, local.wHour, local.wMinute, local.wSecond);
    line += Format("%s] ", versionText);
    line += WideToUtf8(message);
    line += "\r\n";
    return line;
}

void AgentLog::Write(std::u16string_view message) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.path.empty()) return;
    // The time is read under the lock, so the stamps follow the order of this process's lines.
    const std::string line = FormatLine(LocalNow(), s.version, message);
    const int fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // O_APPEND places the whole line at the end even when another process
    // (phonesim, a second agent) appends at the same time.
    std::size_t done = 0;
    // write may take only part of the line; the loop goes on from there and gives up on an error.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace plx::agent
