// Why a user cannot write into a folder, from its owner, group and mode and the user's
// groups: the reason a standard account is told for the install folder.
#include <gtest/gtest.h>

#include <vector>

#include "install/folder_access.h"

namespace {

// Checks the verdicts of JudgeFolderAccess against a table that pairs a folder's owner, group and
// mode with a user and the user's groups. The ids are plain numbers handed straight to the
// function, so the rows need neither real accounts nor folders on disk.
constexpr uid_t Root = 0;
constexpr gid_t Wheel = 0;
constexpr gid_t Admin = 80;
constexpr gid_t Staff = 20;
constexpr uid_t Player = 501;
constexpr uid_t Other = 502;

// One permission class counts: the owner's, else the group's, else the others'. With Other:Staff
// 0757, a Player in Staff gets the group's 5, which lacks write, and the others' 7 does not help
// him.
TEST(JudgeFolderAccess, TheClassOfTheModeThatAppliesToTheUser) {
    const std::vector<gid_t> standard = {Staff};         // a standard account on a Mac
    const std::vector<gid_t> administrator = {Staff, Admin};
    const struct {
        const char* name;
        // Owner, group, mode. Modes need their leading 0 to be read as octal; 01775 adds the
        // sticky bit, which leaves the verdict as for 0775.
        FolderOwnership folder;
        uid_t user;
        // Empty for root, whose Writable must come from the user id alone.
        std::vector<gid_t> groups;
        // AdministratorsOnly is expected where root owns the folder and its group has both write
        // and search: 0775 qualifies, while 0765 gives the group 6, without search, and becomes
        // AnotherUsers.
        FolderAccess judged;
    } cases[] = {
        {"/Applications (root:admin 0775), a standard account", {Root, Admin, 0775}, Player, standard,
         FolderAccess::AdministratorsOnly},
        {"/Applications, an administrator", {Root, Admin, 0775}, Player, administrator, FolderAccess::Writable},
        {"/Applications, root", {Root, Admin, 0775}, Root, {}, FolderAccess::Writable},
        {"root:admin 1775 (sticky), a standard account", {Root, Admin, 01775}, Player, standard,
         FolderAccess::AdministratorsOnly},
        {"root:admin 0770, a standard account", {Root, Admin, 0770}, Player, standard, FolderAccess::AdministratorsOnly},
        {"root:admin 0765 (group may write, not search)", {Root, Admin, 0765}, Player, standard,
         FolderAccess::AnotherUsers},
        {"root:wheel 0755, an administrator", {Root, Wheel, 0755}, Player, administrator, FolderAccess::AnotherUsers},
        {"root:admin 0777, a standard account", {Root, Admin, 0777}, Player, standard, FolderAccess::Writable},
        {"root:admin 0775, an administrator whose group is the primary one", {Root, Admin, 0775}, Player, {Admin},
         FolderAccess::Writable},
        {"another user's 0755", {Other, Staff, 0755}, Player, {}, FolderAccess::AnotherUsers},
        {"another user's 0775, his group not ours", {Other, Admin, 0775}, Player, standard, FolderAccess::AnotherUsers},
        {"another user's 0775, in his group", {Other, Staff, 0775}, Player, standard, FolderAccess::Writable},
        {"another user's 0757: others may, the group may not", {Other, Staff, 0757}, Player, standard,
         FolderAccess::ReadOnlyToTheUser},
        {"the user's own 0755", {Player, Staff, 0755}, Player, standard, FolderAccess::Writable},
        {"the user's own 0555", {Player, Staff, 0555}, Player, standard, FolderAccess::ReadOnlyToTheUser},
        {"the user's own 0677 (no search for its owner)", {Player, Staff, 0677}, Player, standard,
         FolderAccess::ReadOnlyToTheUser},
        {"the user's own 0000", {Player, Staff, 0000}, Player, standard, FolderAccess::ReadOnlyToTheUser},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the name tells which row failed.
    for (const auto& row : cases) EXPECT_EQ(JudgeFolderAccess(row.folder, row.user, row.groups), row.judged) << row.name;
}

}  // namespace
