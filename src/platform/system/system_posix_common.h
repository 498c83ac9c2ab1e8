// Pieces the system files share.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// The user's home folder: $HOME when set and absolute, else the password database's.
inline std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    const passwd* entry = getpwuid(geteuid());
    if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') return entry->pw_dir;
    return {};
}
