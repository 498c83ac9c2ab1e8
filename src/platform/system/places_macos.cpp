// macOS: _NSGetExecutablePath, the Library layout of user_places.h.
#include <mach-o/dyld.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/places.h"
#include "platform/system/system_posix_common.h"

// Gets the executable's path from the loader; shared functions build the other two.
OperatingSystem ThisSystem() {
    return OperatingSystem::MacOS;
}

std::string ExecutablePath() {
    uint32_t size = PATH_MAX;
    std::vector<char> buffer(size);
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        // The failed call stored the size it needs in size.
        buffer.resize(size);
        if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    }
    char resolved[PATH_MAX];
    // The loader's path may contain symbolic links and dots, which realpath resolves; failure
    // gives an empty path.
    if (realpath(buffer.data(), resolved) == nullptr) return {};
    return resolved;
}

std::string RunLogPath() {
    return RunLogPathOn(OperatingSystem::MacOS);
}

std::string StateFolder() {
    return StateFolderOn(OperatingSystem::MacOS);
}
