// The agent's log file "\PLX.log" on the phone. Every line is opened,
// appended and closed on its own, so the file can be read (or removed) while
// the agent runs. Lines come from the window thread, the request thread and
// the store's notification thread; each line reaches the file in one write
// under a process-wide lock, so lines never mix.
//
// Line format: "[YYYY-MM-DD hh:mm:ss V.V.V.V] message\r\n" in the phone's
// local time; the year is blank-padded to four places. The prefix is ASCII,
// the message is written as UTF-8.
//
// A line that cannot be written is dropped silently; logging never fails.
#pragma once

#include <string>
#include <string_view>

#include "DateTime.h"
#include "SafeFormat.h"

namespace plx::agent {

class AgentLog {
public:
    // Process-wide set-up: the desktop path of the log file and the agent's
    // version text. Until it is called (or with an empty path) lines go
    // nowhere. Thread-safe.
    static void Configure(std::string hostPath, std::u16string versionText);
    static std::string HostPath();

    // Appends one line stamped with the current local time.
    static void Write(std::u16string_view message);

    // The bytes of one line, without writing it.
    static std::string FormatLine(const SystemTime& local, std::u16string_view versionText,
                                  std::u16string_view message);
};

// Formats with the safe formatter; a format that does not match its
// arguments logs the format text itself rather than nothing.
template <class... A>
void Log(std::u16string_view format, const A&... args) {
    std::u16string message;
    try {
        message = FormatW(format, args...);
    } catch (const FormatError&) {
        message = std::u16string(format);
    }
    AgentLog::Write(message);
}

}  // namespace plx::agent
