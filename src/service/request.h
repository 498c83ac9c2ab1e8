// HTTPS transfers on libcurl: text requests on the calling thread, file downloads on a
// worker thread. A ServiceRequest belongs to its creator until FinishRequest.
//
// Every transfer: GET, User-Agent "Mozilla/5.0 Gecko/41.0 Firefox/41.0", HTTPS only,
// redirects followed (at most 20, to HTTPS only), connect time-out 30000 ms, no signals,
// TLS peer and host checks on. A transfer that receives nothing for 60 s fails.
// The URL is sent as 8-bit text: characters above U+00FF are left out.
// Trust: the development host alone trusts DevCaFile when it is set; every other host
// the platform's authorities.
#pragma once

#include <string>

#include "core/state.h"

// Initialises libcurl once; called on the main thread before the first transfer.
void PrepareServiceRequests();

// Runs the whole transfer on the calling thread; never returns a Running request.
// nullptr when url is nullptr.
ServiceRequest* RequestText(const char* url);

// The final response's HTTP status as plain decimal digits; "0" unless the text
// request ended as Success.
std::string StatusText(const ServiceRequest* request);

// The body as UTF-8 up to its first NUL byte; invalid UTF-8 is replaced, never trusted.
std::string ResponseText(const ServiceRequest* request);

// Starts a download of url into filePath on a new worker thread and returns at once.
// nullptr when url or filePath is nullptr or the worker cannot be started (nothing is
// left behind then). On failure the file is deleted before Failed is reported.
ServiceRequest* StartDownload(const char* url, const char* filePath);

// Bytes received so far while the transfer runs (0 or more), else Success, Failed or
// Aborted. Lock-free: two atomic loads.
TransferStatus TransferProgress(const ServiceRequest* request);

// Body bytes received so far (all of them once the transfer has ended), for the run log.
int64_t ReceivedBytes(const ServiceRequest* request);

// How long a transfer that has ended took, in milliseconds, for the run log.
int64_t TransferMilliseconds(const ServiceRequest* request);

// Releases a request whose transfer has ended. Waits for nothing.
void FinishRequest(ServiceRequest* request);
