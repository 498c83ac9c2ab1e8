// Test helpers of the installation tests: a temporary folder of their own, files,
// and the records the fake program writes.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// A fresh folder under the system's temporary folder, removed with everything in it at
// the end (links are removed, not followed). Its path holds a space unless asked not to.
class Sandbox {
public:
    explicit Sandbox(bool withSpace = true) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (withSpace ? "talven install XXXXXX" : "talven-install-XXXXXX"))
                .string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        // Through realpath: children report the folders they see with links resolved
        // (macOS's temporary folder lies under /var, a link to /private/var).
        char resolved[PATH_MAX];
        root_ = realpath(pattern.c_str(), resolved) != nullptr ? resolved : pattern;
    }
    ~Sandbox() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // The path of name inside the sandbox, without a final "/".
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

private:
    std::string root_;
};

inline void MakeFolder(const std::string& path) {
    std::filesystem::create_directories(path);
}

inline void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The values of the lines "key value" in a record of the fake program, in order.
inline std::vector<std::string> RecordValues(const std::string& record, const std::string& key) {
    std::vector<std::string> values;
    for (const std::string& line : Lines(record)) {
        if (line.rfind(key + " ", 0) == 0) values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

// Waits up to ten seconds for the record at path to end with "done"; its content.
inline std::string AwaitRecord(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string record = ReadFile(path);
    while (record.find("\ndone\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        record = ReadFile(path);
    }
    return record;
}

// Root passes every permission check: where a mode must bite, a test runs that step as
// this unprivileged user instead (root's tests only; others already are unprivileged).
inline uid_t UnprivilegedUser() {
    const passwd* nobody = getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_uid : 65534;
}

// Gives path and everything under it (links themselves, not what they point to) to the
// unprivileged user when we are root, so that a step run as that user can work there.
inline void GiveToUnprivilegedUser(const std::string& path) {
    if (geteuid() != 0) return;
    const uid_t user = UnprivilegedUser();
    lchown(path.c_str(), user, static_cast<gid_t>(user));
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        lchown(entry.path().c_str(), user, static_cast<gid_t>(user));
    }
}

// Runs step as the unprivileged user in a forked process when we are root, else here;
// its answer.
inline bool RunUnprivileged(const std::function<bool()>& step) {
    if (geteuid() != 0) return step();
    const pid_t child = fork();
    if (child == 0) {
        const uid_t user = UnprivilegedUser();
        if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(user)) != 0 || setuid(user) != 0) _exit(2);
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
