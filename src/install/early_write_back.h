// Writing the staged files back to the disk while the unpacker still writes them, so
// that the flush after the unpacking finds little left to write: the disk works while
// unzip does. Only a saving of time: the staged bundle is on the disk once that flush,
// and nothing else, says so.
#pragma once

#include <string>

struct EarlyWriteBack;

// Starts writing back what is cached for folder's volume (WriteBackEarly in
// platform/system.h) on a thread of its own, once every tenth of a second until it is
// stopped. nullptr when no thread could be started; nothing is written back early then.
EarlyWriteBack* StartEarlyWriteBack(const std::string& folder);

// Stops the writing back, waiting for a pass still under way in the event loop, where the
// windows are served, and releases the handle; nullptr is allowed.
void StopEarlyWriteBack(EarlyWriteBack* writeBack);
