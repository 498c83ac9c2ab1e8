// The record of one transfer, and the hop-by-hop transfer both kinds share; private to
// the service client.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "service/request.h"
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
    int64_t expectedBytes;               // FileDownload only: the announced size
    std::string expectedSha256;          // FileDownload only: the announced digest, or empty
    std::string sha256;                  // FileDownload only: the digest written, see DownloadedSha256; before state
    std::atomic<int64_t> bytesReceived;  // body bytes so far; written by the transfer's thread alone
    int64_t responseCode;                // TextRequest ending as Success only, else 0
    std::string body;                    // TextRequest only
    DownloadFailure failure;             // why it failed, None otherwise; written before state
    FileIdentity fileIdentity;           // FileDownload only: the file it created; written before state
    TransferLimits limits;               // copied from transferLimits at creation
    bool developmentRun;                 // whether the run chose the development host, at creation
    int64_t startedAt;                   // LogClock() at creation
    int64_t endedAt;                     // LogClock() at the end, stored before state
};

// How a transfer ended.
enum class TransferEnd : int32_t {
    Answered,     // the final answer arrived whole
    Unreachable,  // no handle, name, connection or TLS failure, or the connection broke
    Stalled,      // the speed floor was not met
    Refused,      // the kind's body function refused a chunk
    BadRedirect,  // more redirects than allowed, or a redirect page beyond the text cap
    Insecure,     // a redirect to an address other than https:
};

// The cause of a transfer's end as the caller is told it: None for Answered.
DownloadFailure FailureOfEnd(TransferEnd end);

// Takes a chunk of the final answer's body along with that answer's HTTP status; false
// ends the transfer at once.
using TakeBody = bool (*)(void* user, long status, const char* data, size_t length);

// Runs one hop's handle to its end on the calling thread.
using PerformHop = CURLcode (*)(CURL* handle);

// A new record in state Running with no bytes, the current transferLimits and whether the
// run chose the development host: the transfer's thread reads no InstallerState.
ServiceRequest* NewRequest(RequestKind kind, const char* url, const char* filePath);

// Runs the request's GET to its end on the calling thread, following redirects itself so
// that each hop trusts what its own host may be trusted with. The final answer's body
// goes to take; redirect pages are dropped. On Answered, *status holds the final answer's
// HTTP status; otherwise it is left alone.
TransferEnd RunTransfer(const ServiceRequest& request, PerformHop perform, TakeBody take, void* user, long* status);
