// Linux: /proc for the executable, the XDG layout of user_places.h.
#include <unistd.h>

#include <climits>

#include "platform/places.h"
#include "platform/system/system_posix_common.h"

// Asks the kernel for the executable's path and leaves the other paths to shared functions, told
// the system.
OperatingSystem ThisSystem() {
    return OperatingSystem::Linux;
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink truncates silently and adds no terminator, so a completely filled buffer counts as
    // failure.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(length));
}

std::string RunLogPath() {
    return RunLogPathOn(OperatingSystem::Linux);
}

std::string StateFolder() {
    return StateFolderOn(OperatingSystem::Linux);
}
