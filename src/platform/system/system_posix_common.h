// Pieces the system files share.
#pragma once

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/network_settings.h"
#include "platform/system/user_places.h"

// The user's home folder as HomeFolderFrom chooses it from $HOME and the password
// database; empty when that is no existing folder (a home is never created).
inline std::string HomeFolder() {
    const char* variable = std::getenv("HOME");
    // The password database only when $HOME does not decide: it may be a directory service.
    const passwd* entry = variable != nullptr && variable[0] == '/' ? nullptr : getpwuid(geteuid());
    const std::string home = HomeFolderFrom(variable, entry != nullptr ? entry->pw_dir : nullptr);
    struct stat folder;
    if (home.empty() || stat(home.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return {};
    return home;
}

// The state folder and the run log of the user running the program on system.
inline std::string StateFolderOn(OperatingSystem system) {
    return StateFolderFor(system, HomeFolder(), std::getenv("XDG_STATE_HOME"));
}
inline std::string RunLogPathOn(OperatingSystem system) {
    return RunLogPathFor(system, HomeFolder(), std::getenv("XDG_STATE_HOME"));
}

// Closes every descriptor from 3 below the soft limit on open files but the count in
// keep (ascending), one call each: for systems with no call that closes a range.
// Async-signal-safe.
inline void CloseDescriptorsOneByOne(const int* keep, size_t count) {
    rlimit limit;
    int end = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) end = static_cast<int>(limit.rlim_cur);
    size_t next = 0;  // the first kept descriptor not below descriptor
    for (int descriptor = 3; descriptor < end; ++descriptor) {
        while (next < count && keep[next] < descriptor) ++next;
        if (next == count || keep[next] != descriptor) close(descriptor);
    }
}

// The route libcurl takes from the environment for url: Environment, with the variables
// that name its proxy and exceptions (proxy_environment.cpp).
ProxyRoute EnvironmentRoute(const std::string& url);
