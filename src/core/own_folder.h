// The program's own folders, for its state (the lock, the note, the memory) and its run
// log: used only when no one but the user and root can change what lies in them, for a
// memory someone else can delete is no memory, and a lock someone else can replace is no
// lock. Checked through descriptors as each folder is opened or made, so that no link or
// rename between the check and the use can lead elsewhere.
#pragma once

#include <string>

// Opens folder (an absolute path; a final "/" is allowed) by walking down from "/" one
// name at a time with openat (O_NOFOLLOW | O_DIRECTORY), making each missing folder with
// mode 0700 exactly (its name flushed in its parent), and judges each through its
// descriptor: every folder above it must be the user's or root's and writable by neither
// group nor others unless sticky; folder itself the user's, mode 0700, not a link. A link
// above it is followed (walking on from "/" or from where it lies) only when it is the
// user's or root's, for it lies in a folder found fit: the system's own (/var on macOS),
// or a home the user moved. Its
// descriptor (close-on-exec; the caller closes it) when all holds; -1 otherwise, with
// *problem saying which folder and why ("... is writable by others", "cannot be made:
// ..."), and then folders made on the way stay.
int OpenOwnFolder(const std::string& folder, std::string* problem);

// The folder as OpenOwnFolder finds it fit to use, made where missing, with its final
// "/" as given; empty when it is not fit (or folder is empty): then what says so, once
// per process and folder, goes to standard error, and the run goes on without it.
// what names the folder's use in that message ("state folder", "log folder").
std::string UsableOwnFolder(const std::string& folder, const char* what);

// UsableOwnFolder of StateFolder(): the user's state folder, ending with "/", or empty.
std::string UsableStateFolder();
