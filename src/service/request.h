// HTTPS transfers on libcurl, each on a worker thread of its own: a text request is waited
// for by its caller, a file download runs on while its caller polls it. A ServiceRequest belongs to its creator until FinishRequest.
//
// Every transfer: GET, User-Agent "Mozilla/5.0 Gecko/41.0 Firefox/41.0", HTTPS only,
// redirects followed (at most 20, to HTTPS only), connect time-out 30000 ms, no signals,
// TLS 1.2 at least, TLS peer and host checks on. A transfer that averages under 1 KiB/s over 60 s (one
// that receives nothing for 60 s included) fails.
// Each hop goes through the proxy the system's settings give for its URL
// (SystemProxyRoute; on Linux libcurl reads the environment's https_proxy, no_proxy and
// the rest itself); the run log's "proxy:" line names it when a proxy has a part in it.
// The URL is sent as 8-bit text: characters above U+00FF are left out.
// Trust: in a run whose server host is the development host (the marker chose it), each
// hop to that host alone trusts the compiled-in DevCaPem when there is one; every other
// hop, a redirect's included, the platform's authorities.
#pragma once

#include <cstdint>
#include <string>

#include "core/state.h"

// Why a transfer ended without its answer (a download without its file).
enum class DownloadFailure : int32_t {
    None,        // it did not fail
    Connection,  // no connection could be made (TLS included), or it broke
    Stalled,     // the service sent nothing, or next to nothing, for the stall window
    Write,       // the file could not be created, written or flushed to the disk
    PathTaken,   // the file's name was taken by an entry not ours to replace (a link, another user's file)
    Size,        // more bytes than announced arrived, or fewer in all (a text: more than its cap)
    Status,      // the answer had a status other than 200, or redirects went on too long
    Protocol,    // a redirect led to an address other than https:
    Hash,        // the bytes received are not the ones announced: their SHA-256 differs
};

// The cause as the run log names it ("connection failed or broken", …; "none" for None).
const char* FailureName(DownloadFailure cause);

// What the player is told of a download that failed for the cause; nullptr for None.
// Names and messages come from one table.
const char* FailureMessage(DownloadFailure cause);

// Initialises libcurl once; called on the main thread before the first transfer.
void PrepareServiceRequests();

// Runs the whole transfer, the calling thread waiting in the toolkit's event loop until
// it ends (the windows are served, the flow reads no event meanwhile); never returns a
// Running request. An end asked for by a signal (EndRequested), before the transfer ends
// or while it runs, ends the run at once through ExitInstaller, the transfer abandoned. When no worker can be started the request has Failed. A body
// beyond 8 MiB fails the transfer as soon as it passes that. nullptr when url is nullptr.
ServiceRequest* RequestText(const char* url);

// RequestText in two halves, so that other work is done while the service answers.
// StartTextRequest starts the transfer and returns at once with a Running request (Failed
// when no worker can be started; nullptr when url is nullptr); AwaitRequest then waits as
// RequestText does, with the same end on EndRequested, and returns the request given.
ServiceRequest* StartTextRequest(const char* url);
ServiceRequest* AwaitRequest(ServiceRequest* request);

// The final response's HTTP status as plain decimal digits; "0" unless the text
// request ended as Success.
std::string StatusText(const ServiceRequest* request);

// The body as UTF-8 up to its first NUL byte; invalid UTF-8 is replaced, never trusted.
std::string ResponseText(const ServiceRequest* request);

// Starts a download of url into filePath on a new worker thread and returns at once; the
// worker wakes the event loop's wait (WakeEventLoop) when the download has ended.
// It succeeds only with an answer of status 200 whose body is exactly expectedBytes
// long, more than 0, and, when expectedSha256 (lowercase hexadecimal) is given, whose SHA-256 (hashed as it
// arrives) is that digest; it stops as soon as more bytes arrive. The file is created anew with mode 0600: a
// regular file of this user at filePath is replaced, anything else there fails the
// download (PathTaken) and is left untouched. A file that succeeds has reached the disk
// before Success is reported. nullptr when url or filePath is nullptr or the worker
// cannot be started (nothing is left behind then). On failure the file is deleted
// before Failed is reported.
ServiceRequest* StartDownload(const char* url, const char* filePath, int64_t expectedBytes,
                              const std::string& expectedSha256 = {});

// Bytes received so far while the transfer runs (0 or more), else Success, Failed or
// Aborted. Lock-free: two atomic loads.
TransferStatus TransferProgress(const ServiceRequest* request);

// Body bytes received so far (all of them once the transfer has ended), for the run log.
int64_t ReceivedBytes(const ServiceRequest* request);

// How long a transfer that has ended took, in milliseconds, for the run log.
int64_t TransferMilliseconds(const ServiceRequest* request);

// Which file a download that ended as Success wrote: what a later look at its path must
// find there. Read only after TransferProgress gave Success.
FileIdentity DownloadedFile(const ServiceRequest* request);

// Why a transfer ended as Failed; None while it runs and after Success. Read only after
// TransferProgress gave a terminal code.
DownloadFailure DownloadFailureCause(const ServiceRequest* request);

// The SHA-256 of the bytes a download wrote, as 64 lowercase hexadecimal digits: set once
// it ended as Success or as a failure with a complete body (Hash); empty while it runs,
// for any other end, and for a text request. Read only after a terminal code.
std::string DownloadedSha256(const ServiceRequest* request);

// The end of a failed transfer's run-log line: ", " and the name of its cause; empty
// unless it ended as Failed.
std::string FailureNote(const ServiceRequest* request);

// Releases a request whose transfer has ended. Waits for nothing.
void FinishRequest(ServiceRequest* request);
