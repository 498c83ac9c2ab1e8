// Fuzzes the reading of a child's output: the input bytes are the output of a real
// "cat" child, read the way the installation reads the unpacker. The lines must be the
// bytes cut at each line feed, each made valid UTF-8, with no empty line after a final
// line feed.
#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "install/process.h"

namespace {

std::vector<std::string> ExpectedLines(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const size_t lineFeed = bytes.find('\n');
        lines.push_back(ValidUtf8(bytes.substr(0, lineFeed)));
        bytes = lineFeed == std::string_view::npos ? std::string_view() : bytes.substr(lineFeed + 1);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char path[] = "/tmp/talven-fuzz-output-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) return 0;
    const bool written = write(file, data, size) == static_cast<ssize_t>(size);
    close(file);
    ChildHandle* child = written ? StartChild("cat", {path}, "", ChildEnvironment::Fixed) : nullptr;
    std::vector<std::string> lines;
    if (child != nullptr) {
        while (ChildRunning(child)) {
            if (PendingOutput(child) == 0) {
                pollfd output{ChildOutputDescriptor(child), POLLIN, 0};
                poll(&output, 1, 1000);
                continue;
            }
            for (std::string& line : ReadPendingLines(child)) lines.push_back(std::move(line));
        }
    }
    unlink(path);
    if (child == nullptr) return 0;
    if (ChildExitStatus(child) != 0) std::abort();
    if (lines != ExpectedLines(std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
    return 0;
}
