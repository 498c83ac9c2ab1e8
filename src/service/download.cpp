// File downloads: each on a worker thread of its own, streamed chunk by chunk to disk.
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <thread>

#include "core/files.h"
#include "core/run_log.h"
#include "platform/system.h"
#include "platform/toolkit.h"
#include "service/sha256.h"
#include "service/request.h"
#include "service/request_record.h"

namespace {

// The target file while a download writes it.
struct Target {
    ServiceRequest* request;
    int fd;
    ArchiveIdentity opened;   // the file we created
    int64_t written;          // bytes in the file
    Sha256* hash;             // of the bytes in the file
    DownloadFailure refusal;  // why a chunk was refused
};

/* Takes a chunk of the answer into the file: only of a 200 answer, never beyond the
   announced size, and counts and hashes what was written. */
bool WriteToFile(void* user, long status, const char* data, size_t length) {
    auto* target = static_cast<Target*>(user);
    if (status != 200) {
        target->refusal = DownloadFailure::Status;  // an error page never becomes the file
        return false;
    }
    if (target->written + static_cast<int64_t>(length) > target->request->expectedBytes) {
        target->refusal = DownloadFailure::Size;
        return false;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(target->fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    target->written += static_cast<int64_t>(done);
    AddToSha256(target->hash, data, done);
    target->request->bytesReceived.store(target->written, std::memory_order_release);
    if (done == length) return true;
    target->refusal = DownloadFailure::Write;
    return false;
}

/* What a transfer's end means for the download. */
DownloadFailure Judge(const Target& target, TransferEnd end, long status) {
    switch (end) {
        case TransferEnd::Answered:
            if (status != 200) return DownloadFailure::Status;
            // A package of no bytes is never one.
            if (target.written == 0 || target.written != target.request->expectedBytes) return DownloadFailure::Size;
            if (!target.request->expectedSha256.empty() && target.request->sha256 != target.request->expectedSha256) {
                return DownloadFailure::Hash;
            }
            return DownloadFailure::None;
        case TransferEnd::Refused: return target.refusal;
        default: return FailureOfEnd(end);
    }
}

/* Runs a download's transfer to its end; returns why it failed, or None. */
DownloadFailure Download(ServiceRequest* request) {
    Target target{request, -1, {}, 0, nullptr, DownloadFailure::None};
    target.fd = CreateOwnFile(request->filePath, &target.opened);
    if (target.fd < 0) return errno == EEXIST || errno == ELOOP ? DownloadFailure::PathTaken : DownloadFailure::Write;
    request->fileIdentity = target.opened;
    target.hash = StartSha256();
    long status = 0;
    const TransferEnd end = RunTransfer(*request, curl_easy_perform, WriteToFile, &target, &status);
    const std::string digest = FinishSha256(target.hash);
    if (end == TransferEnd::Answered && status == 200 && target.written == request->expectedBytes) {
        request->sha256 = digest;
    }
    DownloadFailure failure = Judge(target, end, status);
    // On the disk before Success: the flow records the archive as soon as it sees that.
    if (failure == DownloadFailure::None && FlushToDisk({target.fd}, target.fd) == FlushResult::Failed) {
        failure = DownloadFailure::Write;
    }
    // Removed while still open, so that its inode cannot have been reused meanwhile.
    if (failure != DownloadFailure::None) RemoveSameFile(request->filePath, target.opened);
    if (close(target.fd) != 0 && failure == DownloadFailure::None) {
        failure = DownloadFailure::Write;  // the data may not have reached the disk
        RemoveSameFile(request->filePath, target.opened);
    }
    return failure;
}

/* The worker: the transfer, then the terminal state as its very last access to the
   request, then the wake-up that ends the flow's wait between two passes. */
void RunDownload(ServiceRequest* request) {
    YieldToWindows();
    request->failure = Download(request);
    const TransferStatus state = request->failure == DownloadFailure::None ? Success : Failed;
    request->endedAt = LogClock();
    request->state.store(static_cast<int32_t>(state), std::memory_order_release);
    WakeEventLoop();
}

}  // namespace

ServiceRequest* StartDownload(const char* url, const char* filePath, int64_t expectedBytes,
                              const std::string& expectedSha256) {
    if (url == nullptr || filePath == nullptr) return nullptr;
    ServiceRequest* request = NewRequest(FileDownload, url, filePath);
    request->expectedBytes = expectedBytes;
    request->expectedSha256 = expectedSha256;
    try {
        std::thread(RunDownload, request).detach();
    } catch (const std::exception&) {
        delete request;  // the worker never ran: no file was touched
        return nullptr;
    }
    return request;
}
