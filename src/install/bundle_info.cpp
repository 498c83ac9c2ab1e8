#include "install/bundle_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "core/files.h"
#include "core/launch.h"
#include "core/settings.h"
#include "platform/folder_walk.h"
#include "platform/property_list.h"

namespace {

constexpr char InfoName[] = "Info.plist";

/* The string key names in the Info.plist inside the folder open at contents. */
std::optional<std::string> InfoString(int contents, const std::string& key) {
    const std::optional<std::string> bytes = RegularFileText(contents, InfoName, PropertyListLimitBytes);
    return bytes ? PropertyListString(*bytes, key) : std::nullopt;
}

}  // namespace

bool BundleExecutableNamed(int contents, int programs) {
    const std::optional<std::string> name = InfoString(contents, "CFBundleExecutable");
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
        name->find('\0') != std::string::npos) {
        return false;
    }
    struct stat program;
    return fstatat(programs, name->c_str(), &program, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(program.st_mode) &&
           (program.st_mode & S_IXUSR) != 0;
}

double LauncherVersionInPlace(const std::string& installFolder) {
    const std::string contents = installFolder + LauncherBundleName + "/Contents";
    const int folder = OpenRealFolder(AT_FDCWD, contents.c_str());
    if (folder < 0) return 0;
    const std::optional<std::string> version = InfoString(folder, "CFBundleShortVersionString");
    close(folder);
    // As for the memory: only a plain decimal, or one bundle saying "0x10" would refuse
    // every genuine release below 16 for ever.
    return version && IsPlainDecimal(*version) ? VersionValue(*version) : 0;
}
