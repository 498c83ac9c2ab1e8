/*
 * Turns a tree into a map of names and descriptions that tests can compare with ==, and lists the
 * entries of a folder that carry the staging prefix. Snapshots read types with symlink_status, so
 * a link is described by its target and not followed.
 */
#include "folder_snapshot.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr char StagingPrefix[] = ".TalvenLauncher.app.staging-";

std::string Content(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::string Describe(const fs::path& entry) {
    const fs::file_status status = fs::symlink_status(entry);
    const std::string mode = std::to_string(static_cast<int>(status.permissions()));
    if (fs::is_symlink(status)) return "link " + fs::read_symlink(entry).string();
    if (fs::is_directory(status)) return "folder " + mode;
    return "file " + mode + " " + Content(entry);
}

}  // namespace

std::map<std::string, std::string> Snapshot(const std::string& path) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(fs::symlink_status(path))) return tree;
    // The root's own entry tells an empty folder from a missing path, which gives an empty map.
    tree["."] = Describe(path);
    if (!fs::is_directory(fs::symlink_status(path))) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        tree[fs::relative(entry.path(), path).string()] = Describe(entry.path());
    }
    return tree;
}

std::vector<std::string> StagingFolders(const std::string& folder) {
    std::vector<std::string> names;
    // Given an error code, the iterator becomes the end iterator on failure instead of throwing,
    // so the loop is skipped.
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(folder, missing)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(StagingPrefix)) names.push_back(name);
    }
    return names;
}
