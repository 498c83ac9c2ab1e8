// The run log: one line per event of a run (start, requests, the decision, the download,
// the installation, every error box, the end), kept for support in the platform's place
// for an application's logs. It never changes what the program does: a log that cannot
// be opened or written is skipped without a word. Answers' bodies are never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int64_t RunLogLimitBytes = 1 << 20;  // the file never grows past this
inline constexpr size_t RunLogLineBytes = 400;        // the longest line, stamp and newline included
inline constexpr size_t RunLogTextBytes = 120;        // the longest outside text in a line

// Closes the log open before, if any, then opens path for appending: its folder only
// when fit to use (UsableOwnFolder, core/own_folder.h: made with mode 0700 where missing,
// its parents likewise; when unfit, standard error says so), the file with mode 0600.
// Only a regular file of this user with a single name is used, never one reached through
// a link at path. On failure (an empty path included) no log is open and every later line
// is skipped.
void OpenRunLog(const std::string& path);

// Appends one line when a log is open: the local time in ISO 8601 with milliseconds and
// the offset from UTC, a space, the printf-formatted text with every control and format
// character, line and paragraph separator (Unicode categories Cc, Cf, Zl, Zp) and every
// byte that is no UTF-8 escaped as \xNN, \uNNNN or \UNNNNNNNN. A line longer than
// RunLogLineBytes is cut between whole characters and escapes and ends with "...", and
// with a closing quote when the cut fell inside a quoted text. When the line would take the
// file past RunLogLimitBytes, the file first becomes path + ".1" (replacing the older
// one) and a new file is begun. A failed write is ignored; a failed rotation closes the
// log. Safe to call from any thread.
[[gnu::format(printf, 1, 2)]] void LogEvent(const char* format, ...);

// An outside text for a log line: valid UTF-8 (invalid bytes as U+FFFD) in double
// quotes, with backslashes and quotes escaped and the characters LogEvent escapes
// escaped here already; cut to at most limit bytes between whole characters and escapes,
// ended with "..." inside the closing quote when cut.
std::string LogQuoted(std::string_view text, size_t limit = RunLogTextBytes);

// Milliseconds on a monotonic clock, for the durations the log reports.
int64_t LogClock();
