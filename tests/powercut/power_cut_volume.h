// A file system that loses power (power_cut_fs), mounted for a test: Linux, as root.
#pragma once

#include <sys/types.h>

#include <string>

class PowerCutVolume {
public:
    PowerCutVolume() = default;
    PowerCutVolume(const PowerCutVolume&) = delete;
    PowerCutVolume& operator=(const PowerCutVolume&) = delete;
    ~PowerCutVolume() { Unmount(); }

    // Mounts the volume at mountPoint, its live tree kept in live (both made when missing,
    // and everything in live counts as flushed); a flush of a path holding failFlush fails
    // (none when empty). Empty when mounted, else why not (not root, no FUSE).
    std::string Mount(const std::string& live, const std::string& mountPoint, const std::string& failFlush = "");

    // Cuts the power and turns it on again: unmounts (what still uses the volume is waited
    // for, a few seconds at most, then the mount is detached), the power goes (what is
    // still asked of the volume fails), the live tree falls back to what was flushed, and
    // the volume is mounted again. Empty when done, else what failed.
    std::string CutThePower();

    // Unmounts with a power cut and leaves it unmounted; nothing when not mounted.
    std::string Unmount();

private:
    pid_t server_ = 0;
    int powerLine_ = -1;  // the server has power while this is open
    std::string live_;
    std::string mountPoint_;
    std::string failFlush_;
};
