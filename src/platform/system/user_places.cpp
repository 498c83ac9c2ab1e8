/*
 * Joins strings into paths without looking at the disk; an empty result means no place was found,
 * and it passes unchanged from home folder to state folder to file path.
 */
#include "platform/system/user_places.h"

std::string HomeFolderFrom(const char* homeVariable, const char* accountHome) {
    if (homeVariable != nullptr && homeVariable[0] == '/') return homeVariable;
    if (accountHome != nullptr && accountHome[0] == '/') return accountHome;
    return {};
}

std::string StateFolderFor(OperatingSystem system, const std::string& home, const char* xdgStateHome) {
    // Tested before the empty home, because an absolute xdgStateHome gives a folder even without
    // one.
    if (system == OperatingSystem::Linux && xdgStateHome != nullptr && xdgStateHome[0] == '/') {
        return std::string(xdgStateHome) + "/talven/";
    }
    if (home.empty()) return {};
    return home + (system == OperatingSystem::MacOS ? "/Library/Application Support/TALVEN/" : "/.local/state/talven/");
}

std::string RunLogPathFor(OperatingSystem system, const std::string& home, const char* xdgStateHome) {
    if (system == OperatingSystem::MacOS) return home.empty() ? home : home + "/Library/Logs/TALVEN/Installer.log";
    return StateFilePath(StateFolderFor(system, home, xdgStateHome), "installer.log");
}

std::string StateFilePath(const std::string& stateFolder, const char* name) {
    // No separator is added: "/home/a/.local/state/talven/" already ends with one.
    return stateFolder.empty() ? stateFolder : stateFolder + name;
}
