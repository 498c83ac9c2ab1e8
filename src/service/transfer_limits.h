// The limits every transfer is given. The program keeps the defaults; tests lower them
// to provoke a connect time-out or a stall without waiting long, or raise the version
// from which the development certificate is handed over in memory to try its file.
#pragma once

#include <cstdint>

struct TransferLimits {
    long connectTimeoutMs = 30000;       // the connection phase, TLS included
    long stallSeconds = 60;              // the window over which the speed floor is judged
    int64_t floorBytesPerSecond = 1024;  // a transfer that averages less over stallSeconds fails
    long maxRedirects = 20;              // a transfer redirected more often than this fails
    int64_t maxTextBytes = 8 << 20;      // a text answer longer than this fails as it passes it
    unsigned int caInMemorySince = 0x074d00;  // from this libcurl on, the development certificate goes in memory, else by a private file
};

// Copied into each request when it is created, on the creating thread.
extern TransferLimits transferLimits;
