// File downloads: each on a worker thread of its own, streamed to disk in blocks as the body arrives.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>

#include "core/early_write_back.h"
#include "core/fault_points.h"
#include "core/files.h"
#include "core/run_log.h"
#include "platform/file_system.h"
#include "platform/processes.h"
#include "platform/sha256.h"
#include "platform/toolkit.h"
#include "service/sha256.h"
#include "service/request.h"
#include "service/request_record.h"

namespace {

// libcurl hands the body over a TLS record (16 KiB at most) at a time. Gathered into
// blocks of this size, it reaches the file in a sixteenth of the system calls, for one more
// copy in memory, which costs less than the calls it saves.
constexpr size_t FileBlockBytes = 256 << 10;
// The longest that bytes wait in the block: a slow answer still reaches the file as it comes.
constexpr auto GatherAtMost = std::chrono::milliseconds(100);

// The target file while a download writes it.
struct Target {
    ServiceRequest* request;
    int fd;
    FileIdentity opened;             // the file we created
    int64_t written;                 // bytes in the file
    int64_t taken;                   // bytes accepted: those in the file and those gathered
    std::unique_ptr<char[]> block;   // FileBlockBytes for the bytes gathered; none when no memory was had
    size_t gathered;                 // bytes in block, not yet written
    std::chrono::steady_clock::time_point gatheredSince;  // when the first of them came
    Sha256* hash;                    // of the bytes accepted
    DownloadFailure refusal;         // why a chunk was refused
};

/* Writes length bytes to the file and counts them; false when not all of them could be
   written. */
bool WriteOut(Target* target, const char* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(target->fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    target->written += static_cast<int64_t>(done);
    return done == length;
}

/* Writes what was gathered; false when not all of it could be written. */
bool WriteGathered(Target* target) {
    const size_t length = target->gathered;
    target->gathered = 0;
    return WriteOut(target, target->block.get(), length);
}

/* Gathers a chunk for the file, or writes it at once when it is larger than a block; the
   gathered bytes are written first when the chunk would overfill the block, and after it
   when they have waited long enough. False when a write fails. */
bool Gather(Target* target, const char* data, size_t length) {
    if (length == 0) return true;
    const auto now = std::chrono::steady_clock::now();
    const size_t capacity = target->block ? FileBlockBytes : 0;
    if (target->gathered + length > capacity && !WriteGathered(target)) return false;
    if (length > capacity) return WriteOut(target, data, length);
    if (target->gathered == 0) target->gatheredSince = now;
    std::memcpy(target->block.get() + target->gathered, data, length);
    target->gathered += length;
    return now - target->gatheredSince < GatherAtMost || WriteGathered(target);
}

/* Takes a chunk of the answer for the file: only of a 200 answer, never beyond the
   announced size; counts and hashes it as it comes. */
bool WriteToFile(void* user, long status, const char* data, size_t length) {
    auto* target = static_cast<Target*>(user);
    if (status != 200) {
        target->refusal = DownloadFailure::Status;  // an error page never becomes the file
        return false;
    }
    if (target->taken + static_cast<int64_t>(length) > target->request->expectedBytes) {
        target->refusal = DownloadFailure::Size;
        return false;
    }
    if (!Gather(target, data, length)) {
        target->refusal = DownloadFailure::Write;
        return false;
    }
    AddToSha256(target->hash, data, length);
    target->taken += static_cast<int64_t>(length);
    target->request->bytesReceived.store(target->taken, std::memory_order_release);
    return true;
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
    Target target{request, -1, {}, 0, 0, nullptr, 0, {}, nullptr, DownloadFailure::None};
    target.fd = CreateOwnFile(request->filePath, &target.opened);
    if (target.fd < 0) return errno == EEXIST || errno == ELOOP ? DownloadFailure::PathTaken : DownloadFailure::Write;
    request->fileIdentity = target.opened;
    target.block.reset(new (std::nothrow) char[FileBlockBytes]);  // without it, every chunk is written at once
    target.hash = StartSha256();
    long status = 0;
    FaultPoint(FaultStep::DownloadFileMade);
    // The disk writes the file as it comes, so that the flush at the end finds little left;
    // a failure it meets is reported to it alone, not again to the file's flush below.
    EarlyWriteBack* writeBack = StartEarlyWriteBack(target.fd);
    const TransferEnd end = RunTransfer(*request, curl_easy_perform, WriteToFile, &target, &status);
    FaultPoint(FaultStep::DownloadTransferred);
    const bool writtenBack = StopEarlyWriteBack(writeBack);
    // The last block of a whole answer; a failed transfer's file is removed anyway.
    const bool rest = end != TransferEnd::Answered || status != 200 || WriteGathered(&target);
    const std::string digest = FinishSha256(target.hash);
    if (end == TransferEnd::Answered && status == 200 && target.written == request->expectedBytes) {
        request->sha256 = digest;
    }
    DownloadFailure failure = rest ? Judge(target, end, status) : DownloadFailure::Write;
    // On the disk before Success: the flow records the archive as soon as it sees that.
    // The write-back's failure counts: the flush through the same open file is not told again.
    if (failure == DownloadFailure::None && !writtenBack) failure = DownloadFailure::Write;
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
