/*
 * Explains a refused install folder from its status alone, without trying a write.
 * LogWhyNotWritable reads the folder's owner, group and mode, gathers the effective user and
 * groups of the process, and hands both to JudgeFolderAccess, which makes no system calls. The
 * verdict goes into the run log and back to the caller, which picks the player's error message by
 * it.
 */
#include "install/folder_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/run_log.h"

namespace {

// The user's groups: the effective one and the supplementary ones.
std::vector<gid_t> UserGroups() {
    // The extra slot keeps the size above zero: with size 0, getgroups only counts and fills in
    // nothing.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(0, getgroups(0, nullptr))) + 1);
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    // A failed call gives -1, taken here as no groups, so only the effective group remains.
    groups.resize(static_cast<size_t>(std::max(0, count)));
    // getgroups may or may not include the effective group; a duplicate does no harm in a list
    // that is only searched.
    groups.push_back(getegid());
    return groups;
}

// A user's or group's name with its number, for the run log: "root (0)", or "501" alone.
std::string NamedId(const char* name, unsigned id) {
    return name != nullptr ? std::string(name) + " (" + std::to_string(id) + ")" : std::to_string(id);
}

}  // namespace

FolderAccess JudgeFolderAccess(const FolderOwnership& folder, uid_t user, const std::vector<gid_t>& groups) {
    if (user == 0) return FolderAccess::Writable;
    const bool inGroup = std::find(groups.begin(), groups.end(), folder.group) != groups.end();
    // A folder takes new entries from whoever may both write into it and search it.
    const auto allows = [&](mode_t write, mode_t search) { return (folder.mode & write) != 0 && (folder.mode & search) != 0; };
    // The first class that matches decides, with no falling through: an owner facing mode 0577 is
    // refused although group and others may write.
    if (folder.owner == user) return allows(S_IWUSR, S_IXUSR) ? FolderAccess::Writable : FolderAccess::ReadOnlyToTheUser;
    if (inGroup) return allows(S_IWGRP, S_IXGRP) ? FolderAccess::Writable : FolderAccess::ReadOnlyToTheUser;
    if (allows(S_IWOTH, S_IXOTH)) return FolderAccess::Writable;
    // The user is not in the group here. For root's folder, 0775 gives AdministratorsOnly, 0755
    // AnotherUsers.
    if (folder.owner == 0 && allows(S_IWGRP, S_IXGRP)) return FolderAccess::AdministratorsOnly;
    return FolderAccess::AnotherUsers;
}

const char* FolderAccessName(FolderAccess access) {
    switch (access) {
        case FolderAccess::Writable: break;
        case FolderAccess::AdministratorsOnly: return "writable only by root and its group, the user in neither";
        case FolderAccess::AnotherUsers: return "another user's, not writable by others";
        case FolderAccess::ReadOnlyToTheUser: return "not writable by the user's own class of its mode";
    }
    return "writable by its mode";
}

FolderAccess LogWhyNotWritable(const std::string& folder) {
    struct stat status;
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        LogEvent("installation: install folder %s is no folder that can be examined", LogQuoted(folder).c_str());
        return FolderAccess::ReadOnlyToTheUser;
    }
    // The mask drops the file type, so 040755 is logged as 0755.
    const FolderOwnership ownership = {status.st_uid, status.st_gid, static_cast<mode_t>(status.st_mode & 07777)};
    const FolderAccess judged = JudgeFolderAccess(ownership, geteuid(), UserGroups());
    const passwd* owner = getpwuid(status.st_uid);
    const group* folderGroup = getgrgid(status.st_gid);
    LogEvent("installation: install folder %s not writable by user %u: owner %s, group %s, mode %04o, %s",
             LogQuoted(folder).c_str(), static_cast<unsigned>(geteuid()),
             NamedId(owner != nullptr ? owner->pw_name : nullptr, status.st_uid).c_str(),
             NamedId(folderGroup != nullptr ? folderGroup->gr_name : nullptr, status.st_gid).c_str(),
             static_cast<unsigned>(ownership.mode), FolderAccessName(judged));
    return judged;
}
