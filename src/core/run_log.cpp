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
    struct stat opened;
    struct stat named;
    const bool ours = fstat(runLog.fd, &opened) == 0 && lstat(runLog.path.c_str(), &named) == 0 &&
                      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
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

/* A byte that would end a line or move the terminal when the log is read. */
bool IsControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f;
}

/* A control byte as the four visible characters \xNN, so that no text can break a line. */
std::string EscapedControl(unsigned char byte) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    return escaped;
}

/* The length of the longest start of text, at most limit bytes, that ends on a character
   boundary (text is UTF-8 where it matters; the cut never splits a sequence). */
size_t CharacterBoundary(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

}  // namespace

void OpenRunLog(const std::string& path) {
    const std::lock_guard<std::mutex> guard(runLog.lock);
    CloseLog();
    runLog.path = path;
    if (path.empty() || path.back() == '/') return;
    MakeParentFolders(path);
    runLog.fd = OpenLogFile(path);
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
    for (const char* at = text; *at != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (IsControl(byte)) {
            line += EscapedControl(byte);
        } else {
            line += *at;
        }
    }
    line.resize(CharacterBoundary(line, RunLogLineBytes - 1));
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
        size_t next = at + 1;
        while (next < valid.size() && (static_cast<unsigned char>(valid[next]) & 0xC0) == 0x80) ++next;
        const auto byte = static_cast<unsigned char>(valid[at]);
        if (IsControl(byte)) {
            content += EscapedControl(byte);
        } else {
            if (byte == '"' || byte == '\\') content += '\\';
            content.append(valid, at, next - at);
        }
        if (content.size() <= room) fitting = content.size();
        at = next;
    }
    if (content.size() > limit) content.replace(fitting, std::string::npos, CutMark);
    return '"' + content + '"';
}

int64_t LogClock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
