// Walking a folder through a descriptor: the one way the program lists what a folder
// holds. An entry is examined where it lies (fstatat, a link's own status), never through
// a path that someone else could swap meanwhile; going into a folder is opening it from
// its parent's descriptor without following a link (OpenRealFolder).
#pragma once

#include <sys/stat.h>

#include <functional>

// The folder name inside the folder open at parent (a descriptor, or AT_FDCWD for a
// path), itself and not through a link, opened read-only and close-on-exec, for the
// caller to close; -1 when nothing there opens as such a folder (errno says why) or
// parent is -1 (errno EBADF), so that a chain of opens fails below the first folder that
// did not open.
int OpenRealFolder(int parent, const char* name);

// Calls visit with the name of every entry of the folder open at folder but "." and "..",
// from its first whatever was read through folder before, examining none of them: a
// folder others can write may hold a mount whose examination never answers. An entry
// made or removed while the walk goes on (by visit too) may or may not be visited. The
// descriptor stays the caller's. False when the folder cannot be listed (errno says why),
// and visit is then never called.
bool ListFolder(int folder, const std::function<void(const char* name)>& visit);

// As ListFolder, each entry examined first: visit gets its own status (a link's, not what
// it names), or nullptr when it could not be examined, errno then saying why.
bool WalkFolder(int folder, const std::function<void(const char* name, const struct stat* status)>& visit);
