// The record of one transfer, private to the service client.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "service/transfer_limits.h"

enum RequestKind : int32_t {
    TextRequest,   // body collected in memory
    FileDownload,  // body written to filePath
};

struct ServiceRequest {
    RequestKind kind;
    std::atomic<int32_t> state;          // Running, then once Success/Failed/Aborted; stored last, release
    std::string requestUrl;              // as the caller gave it
    std::string filePath;                // FileDownload only
    std::atomic<int64_t> bytesReceived;  // body bytes so far; written by the transfer's thread alone
    int64_t responseCode;                // TextRequest ending as Success only, else 0
    std::string body;                    // TextRequest only
    TransferLimits limits;               // copied from transferLimits at creation
    int64_t startedAt;                   // LogClock() at creation
    int64_t endedAt;                     // LogClock() at the end, stored before state
};

// When the transfer last received data; owned by the transfer's own thread.
struct StallWatch {
    curl_off_t received = 0;                           // body bytes at the last change
    std::chrono::steady_clock::time_point since = {};  // when they changed
    long limitSeconds = 0;
};

// A new record in state Running with no bytes and the current transferLimits.
ServiceRequest* NewRequest(RequestKind kind, const char* url, const char* filePath);

// Sets what every transfer shares: URL, User-Agent, redirects, time-outs, trust.
// watch must live until the transfer ends. Returns false when libcurl refuses one of
// them; the handle is then unusable.
bool SetCommonOptions(CURL* handle, const ServiceRequest& request, StallWatch* watch);
