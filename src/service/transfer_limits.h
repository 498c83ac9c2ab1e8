// The limits every transfer is given. The program keeps the defaults; tests lower them
// to provoke a connect time-out or a stall without waiting long.
#pragma once

struct TransferLimits {
    long connectTimeoutMs = 30000;  // the connection phase, TLS included
    long stallSeconds = 60;         // a transfer that receives no byte for this long fails
    long maxRedirects = 20;         // a transfer redirected more often than this fails
};

// Copied into each request when it is created, on the creating thread.
extern TransferLimits transferLimits;
