// The run log: a file kept open for appending for the whole run, one write per line.
#include "core/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/files.h"
#include "core/own_folder.h"
#include "core/text.h"

namespace {

// The open log; the download's worker may write while the main thread does.
struct RunLog {
    std::mutex lock;
    int fd = -1;
    std::string path;
};

RunLog runLog;

constexpr char CutMark[] = "...";
constexpr size_t CutMarkBytes = sizeof CutMark - 1;

/* Opens the log file itself for appending: never through a link, never a FIFO's reader
   wait, and only a regular file of this user with one name. -1 otherwise. */
int OpenLogFile(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != geteuid() || opened.st_nlink != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Closes the open log, if any; later lines are skipped. */
void CloseLog() {
    if (runLog.fd >= 0) close(runLog.fd);
    runLog.fd = -1;
}

/* Moves a full log aside to path + ".1" and begins a new file. Only the file this run
   opened is moved; when the path names another by now, or anything fails, the log closes. */
void RotateLog() {
    const bool ours = NamesOpenFile(AT_FDCWD, runLog.path.c_str(), runLog.fd);
    if (!ours || rename(runLog.path.c_str(), (runLog.path + ".1").c_str()) != 0) {
        CloseLog();
        return;
    }
    close(runLog.fd);
    runLog.fd = OpenLogFile(runLog.path);
}

/* The local time as 2026-12-15T13:05:09.042+01:00. */
std::string TimeStamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char date[32];
    char zone[8];
    if (strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local) == 0) date[0] = '\0';
    if (strftime(zone, sizeof zone, "%z", &local) != 5) std::snprintf(zone, sizeof zone, "+0000");
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%s.%03ld%.3s:%.2s", date, now.tv_nsec / 1000000L, zone, zone + 3);
    return stamp;
}

// A span of code points, both ends included.
struct CodeRange {
    uint32_t first;
    uint32_t last;
};

// Unicode 14.0.0: general categories Cc, Cf, Zl and Zp (scripts/escaped-characters.py).
constexpr CodeRange escapedCharacters[] = {
    {0x0, 0x1F}, {0x7F, 0x9F}, {0xAD, 0xAD}, {0x600, 0x605}, {0x61C, 0x61C}, {0x6DD, 0x6DD},
    {0x70F, 0x70F}, {0x890, 0x891}, {0x8E2, 0x8E2}, {0x180E, 0x180E}, {0x200B, 0x200F},
    {0x2028, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

/* Whether a character could end a line, move the terminal or reorder what is shown when
   the log is read: a control or format character, a line or paragraph separator. */
bool IsEscaped(uint32_t character) {
    for (const CodeRange& range : escapedCharacters) {
        if (character >= range.first && character <= range.last) return true;
    }
    return false;
}

/* The character at text[at] as the log writes it, with its length in bytes in *length:
   itself, or an escape of visible ASCII characters for one that IsEscaped (\xNN below
   U+0080, \uNNNN, \UNNNNNNNN) and for a byte that is no UTF-8 (\xNN), so that no text
   can break a line or forge one. */
std::string LogCharacter(std::string_view text, size_t at, size_t* length) {
    uint32_t character = 0;
    *length = DecodeCharacter(text, at, &character);
    char escaped[11];
    if (*length == 0) {
        *length = 1;
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[at]));
    } else if (!IsEscaped(character)) {
        return std::string(text.substr(at, *length));
    } else if (character < 0x80) {
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(character));
    } else if (character <= 0xFFFF) {
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(character));
    } else {
        std::snprintf(escaped, sizeof escaped, "\\U%08x", static_cast<unsigned>(character));
    }
    return escaped;
}

}  // namespace

void OpenRunLog(const std::string& path) {
    {
        const std::lock_guard<std::mutex> guard(runLog.lock);
        CloseLog();
        runLog.path = path;
    }
    if (path.empty() || path.back() == '/') return;
    // Outside the lock: the folder's check would log why it is unfit (to no log, now).
    if (UsableOwnFolder(path.substr(0, path.rfind('/') + 1), "log folder").empty()) return;
    const int fd = OpenLogFile(path);
    const std::lock_guard<std::mutex> guard(runLog.lock);
    runLog.fd = fd;
}

void LogEvent(const char* format, ...) {
    // Nothing is formatted when no log is open: the run pays nothing for a missing log.
    {
        const std::lock_guard<std::mutex> guard(runLog.lock);
        if (runLog.fd < 0) return;
    }
    char text[RunLogLineBytes * 2];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);

    std::string line = TimeStamp() + ' ';
    // A cut line keeps room for its mark, the quote it cut inside of, and the newline.
    const size_t room = RunLogLineBytes - 1 - CutMarkBytes - 1;
    size_t fitting = line.size();  // the length of line that leaves that room
    bool quoted = false;           // inside a quoted text where line ends
    bool fittingQuoted = false;
    const std::string_view formatted(text);
    for (size_t at = 0; at < formatted.size() && line.size() < RunLogLineBytes;) {
        size_t length = 0;
        std::string character = LogCharacter(formatted, at, &length);
        if (character == "\\" && at + length < formatted.size()) {
            // A backslash and the character it escapes stay together: a cut never parts them.
            size_t escapedLength = 0;
            character += LogCharacter(formatted, at + length, &escapedLength);
            length += escapedLength;
        } else if (character == "\"") {
            quoted = !quoted;
        }
        line += character;
        at += length;
        if (line.size() <= room) {
            fitting = line.size();
            fittingQuoted = quoted;
        }
    }
    if (line.size() > RunLogLineBytes - 1) {
        line.resize(fitting);
        line += CutMark;
        if (fittingQuoted) line += '"';
    }
    line += '\n';

    const std::lock_guard<std::mutex> guard(runLog.lock);
    if (runLog.fd < 0) return;
    struct stat file;
    if (fstat(runLog.fd, &file) == 0 && file.st_size + static_cast<off_t>(line.size()) > RunLogLimitBytes) {
        RotateLog();
        if (runLog.fd < 0) return;
    }
    ssize_t written;
    do {
        written = write(runLog.fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}

std::string LogQuoted(std::string_view text, size_t limit) {
    const std::string valid = ValidUtf8(text);
    const size_t room = limit > CutMarkBytes ? limit - CutMarkBytes : 0;
    std::string content;
    size_t fitting = 0;  // the length of content that leaves room for the cut mark
    for (size_t at = 0; at < valid.size() && content.size() <= limit;) {
        // One whole character (or escape) at a time, so that a cut never splits one.
        size_t length = 0;
        const std::string character = LogCharacter(valid, at, &length);
        if (character == "\"" || character == "\\") content += '\\';
        content += character;
        if (content.size() <= room) fitting = content.size();
        at += length;
    }
    if (content.size() > limit) content.replace(fitting, std::string::npos, CutMark);
    return '"' + content + '"';
}

int64_t LogClock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
