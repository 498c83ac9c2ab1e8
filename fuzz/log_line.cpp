// Any outside text in a run-log line: quoted within its limit, and the line written is
// one line, short, with no control character that could forge another.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/run_log.h"
#include "core/text.h"

namespace {

/* A log in a folder of this fuzzing run, opened once. */
std::string LogFile() {
    static std::string path;
    if (path.empty()) {
        char folder[] = "/tmp/talven-fuzz-log-XXXXXX";
        if (mkdtemp(folder) == nullptr) std::abort();
        path = std::string(folder) + "/installer.log";
        OpenRunLog(path);
    }
    return path;
}

bool HasControl(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t limit = size == 0 ? 0 : data[0] % 200;
    const std::string quoted = LogQuoted(text, limit);
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
    if (quoted.size() > std::max<size_t>(limit, 3) + 2 || HasControl(quoted)) std::abort();

    // The raw text as a line: exactly one line feed, at the end, within the line limit.
    const std::string path = LogFile();
    truncate(path.c_str(), 0);
    LogEvent("raw %.*s quoted %s", static_cast<int>(size), text.data(), LogQuoted(text).c_str());
    char line[RunLogLineBytes + 8];
    const int fd = open(path.c_str(), O_RDONLY);
    const ssize_t length = read(fd, line, sizeof line);
    close(fd);
    if (length <= 0 || static_cast<size_t>(length) > RunLogLineBytes || line[length - 1] != '\n') std::abort();
    const std::string_view written(line, static_cast<size_t>(length) - 1);
    // Valid UTF-8 throughout: no lone byte a terminal could take for a C1 control.
    if (HasControl(written) || ValidUtf8(written) != written) std::abort();
    return 0;
}
