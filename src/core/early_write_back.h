// Writing a file or a volume back to the disk while it is still being written (the
// download, the unpacking), so that the flush after it finds little left to write: the
// disk works while the writer does. Only a saving of time, but one that sees failures: a
// write-back the disk refused is reported once to each open file, here, and no longer to
// the flush that follows through the same open file; so the failure is kept, and the
// flush that decides counts it (StopEarlyWriteBack).
#pragma once

struct EarlyWriteBack;

// Starts writing back what is cached for the open file or folder fd (WriteBackEarly in
// platform/file_system.h) on a thread of its own, once every tenth of a second until it is
// stopped; the handle keeps a duplicate of fd (the same open file), so fd may be closed
// meanwhile. The first failure a pass meets is kept and written to the run log. A test
// build drops the failures instead (TALVEN_FAULT_NO_FLUSH=early write-back), to show what
// keeping them is for. nullptr when no thread could be started: nothing is written back
// early then, and nothing is missed (fd's own flush sees every failure).
EarlyWriteBack* StartEarlyWriteBack(int fd);

// Asks for a pass at once rather than at the end of the tenth of a second: the writer is
// done, and what it left can go to the disk while the caller does other work (a pass under
// way finishes first, then one more follows). The interval starts again after it; nullptr
// is allowed.
void HurryEarlyWriteBack(EarlyWriteBack* writeBack);

// Stops the writing back and releases the handle, waiting for a pass still under way
// (on the disk, for as long as it takes: the main thread waits for it in
// RunServingWindows); nullptr is allowed. False when a pass met a failure: then what was
// written may not be on the disk whatever a later flush answers, and that flush must be
// taken to have failed. True otherwise (and for nullptr).
[[nodiscard]] bool StopEarlyWriteBack(EarlyWriteBack* writeBack);
