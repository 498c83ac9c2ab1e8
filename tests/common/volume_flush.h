// What a volume answers when the drive's own cache is to be emptied, asked as the program
// asks, so that tests expect NoDriveFlush exactly where the volume has no such flush (a
// network or virtual disk of a Mac) and Flushed everywhere else.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

// The answer of the volume holding folder (an existing folder the user may write): macOS:
// F_FULLFSYNC through a new regular file there, a refusal judged by JudgeFullFlushRefusal
// as the program judges it (NoDriveFlush, or Failed); elsewhere fsync empties the drive's
// cache itself: Flushed. Failed too when no file can be made there. The file is removed.
FlushResult DriveFlushOfVolume(const std::string& folder);

// The run log's lines for a flush of what (as the installation names it) on a volume that
// answered answer: none where the drive's cache is flushed, the line that says fsync alone
// reached the disk where the volume has no flush of it.
std::vector<std::string> DriveFlushLines(FlushResult answer, const std::string& what);
