// Why the user cannot write into a folder, judged from what the folder's status says (its
// owner, group and mode) and who the user is: so that a player whose account may not
// change the install folder is told what would let him, not only that it failed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A folder's owner, group and permission bits, as stat gives them.
struct FolderOwnership {
    uid_t owner;
    gid_t group;
    mode_t mode;  // the permission bits (07777); the file type is ignored
};

enum class FolderAccess {
    Writable,            // the mode lets the user write into the folder and search it
    AdministratorsOnly,  // root's folder that its group may write (macOS's /Applications, root:admin
                         // 0775), the user in neither: it takes an administrator's account
    AnotherUsers,        // another user's folder (root's included) that the user, neither its owner
                         // nor in its group, may not write as one of the others
    ReadOnlyToTheUser,   // the class the user falls in, its owner or its group, lacks write or search
};

// Which class of the mode applies to the user, as the system decides access: the owner's
// bits for its owner, the group's for a member of its group (groups: the user's primary
// and supplementary groups), else the others'; root may write anything. Pure.
FolderAccess JudgeFolderAccess(const FolderOwnership& folder, uid_t user, const std::vector<gid_t>& groups);

// The run log's words for an access that is not Writable, and for Writable "writable by its
// mode" (then something else refused: an access list, a read-only volume).
const char* FolderAccessName(FolderAccess access);

// For a folder the user cannot write into: the run log's line of why, naming the folder's
// owner, group and mode (names with their numbers) and JudgeFolderAccess's reason for the
// user running the program (ReadOnlyToTheUser too when it is no folder or cannot be
// examined, and the line says so). What JudgeFolderAccess found.
FolderAccess LogWhyNotWritable(const std::string& folder);
