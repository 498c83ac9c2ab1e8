// Writing a file or a volume back to the disk while it is still being written (the
// download, the unpacking), so that the flush after it finds little left to write: the
// disk works while the writer does. Only a saving of time: what must be on the disk is
// there once that flush, and nothing else, says so.
#pragma once

struct EarlyWriteBack;

// Starts writing back what is cached for the open file or folder fd (WriteBackEarly in
// platform/system.h) on a thread of its own, once every tenth of a second until it is
// stopped; the handle keeps a descriptor of its own, so fd may be closed meanwhile.
// nullptr when no thread could be started: nothing is written back early then.
EarlyWriteBack* StartEarlyWriteBack(int fd);

// Stops the writing back and releases the handle, waiting for a pass still under way
// (on the disk, for as long as it takes: the main thread waits for it in
// RunServingWindows); nullptr is allowed.
void StopEarlyWriteBack(EarlyWriteBack* writeBack);
