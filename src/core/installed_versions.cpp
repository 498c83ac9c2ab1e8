#include "core/installed_versions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/launch.h"
#include "core/own_folder.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/c_numbers.h"
#include "platform/places.h"

namespace {

constexpr char MemoryTag[] = "TALVEN installed versions 1\n";
constexpr size_t MemoryLimitBytes = 1 << 20;  // far beyond what the folders of one player take

// One install folder's remembered version: its real path, and the version's text.
using Remembered = std::pair<std::string, std::string>;

std::string MemoryPath() {
    return StateFilePath(UsableStateFolder(), InstalledVersionsName);
}

/* The folder by its real path, so that another spelling of it (a link, "..", a second
   "/") names the same memory; as written when it cannot be resolved. */
std::string RealFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr) return folder;
    std::string real = resolved;
    if (!real.ends_with('/')) real += '/';
    return real;
}

/* The remembered folders in the order they were written; none when the file is missing,
   not this user's own, or not wholly of the memory's form. */
std::vector<Remembered> ReadMemory(const std::string& path) {
    const std::optional<std::string> text = TrustedFileText(path, MemoryLimitBytes);
    if (!text || !text->starts_with(MemoryTag)) return {};
    std::string_view rest = std::string_view(*text).substr(std::string_view(MemoryTag).size());
    std::vector<Remembered> folders;
    while (!rest.empty()) {
        Remembered entry;
        if (!ReadLengthPrefixedField(&rest, "folder", &entry.first) ||
            !ReadLengthPrefixedField(&rest, "version", &entry.second)) {
            return {};
        }
        folders.push_back(std::move(entry));
    }
    return folders;
}

std::string MemoryText(const std::vector<Remembered>& folders) {
    std::string text = MemoryTag;
    for (const Remembered& entry : folders) {
        text += LengthPrefixedField("folder", entry.first) + LengthPrefixedField("version", entry.second);
    }
    return text;
}

}  // namespace

double VersionInstalledBefore(const std::string& installFolder) {
    const std::string path = MemoryPath();
    if (path.empty()) return 0;
    const std::string folder = RealFolder(installFolder);
    for (const Remembered& entry : ReadMemory(path)) {
        if (entry.first == folder) return ReadCNumber(entry.second.c_str());
    }
    return 0;
}

bool RememberInstalledVersion(const std::string& installFolder, std::string_view versionText) {
    if (!IsPlainDecimal(versionText)) {
        LogEvent("installation: version %s is no plain decimal, not remembered", LogQuoted(versionText, 40).c_str());
        return false;
    }
    const double version = VersionValue(versionText);
    const std::string path = MemoryPath();
    const std::string folder = RealFolder(installFolder);
    std::vector<Remembered> folders = path.empty() ? std::vector<Remembered>() : ReadMemory(path);
    double before = 0;
    for (const Remembered& entry : folders) {
        if (entry.first == folder) before = ReadCNumber(entry.second.c_str());
    }
    bool remembered = before >= version;
    if (!remembered && !path.empty() && std::isfinite(version)) {
        std::erase_if(folders, [&](const Remembered& entry) { return entry.first == folder; });
        folders.emplace_back(folder, WriteCNumber(version));
        // Past the limit the folders written longest ago are forgotten first.
        std::string text = MemoryText(folders);
        while (text.size() > MemoryLimitBytes && folders.size() > 1) {
            folders.erase(folders.begin());
            text = MemoryText(folders);
        }
        remembered = ReplaceOwnFile(path, text);
    }
    LogEvent("installation: version %s %s as installed in this folder", WriteCNumber(std::max(before, version)).c_str(),
             remembered ? "remembered" : "could not be remembered");
    return remembered;
}
