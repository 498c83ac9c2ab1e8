// File downloads: each on a worker thread of its own, streamed chunk by chunk to disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <thread>

#include "core/run_log.h"
#include "service/request.h"
#include "service/request_record.h"

namespace {

// The target file while a download writes it.
struct Target {
    ServiceRequest* request;
    int fd;
    struct stat opened;  // device and inode of the file we opened
};

/* Creates the target anew with mode 0600. A regular file of this user already there is
   removed first, never reused: someone else may hold it open for writing if its mode
   ever let them. Anything else (a symbolic link, another user's file, a folder, a
   device) is left untouched and gives false. */
bool OpenTarget(Target* target) {
    const char* path = target->request->filePath.c_str();
    struct stat existing;
    if (lstat(path, &existing) == 0) {
        if (!S_ISREG(existing.st_mode) || existing.st_uid != geteuid() || unlink(path) != 0) return false;
    }
    // O_EXCL: if anything took the name meanwhile, the open fails rather than follow it.
    target->fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target->fd < 0) return false;
    if (fstat(target->fd, &target->opened) == 0) return true;
    close(target->fd);
    unlink(path);
    target->fd = -1;
    return false;
}

/* Deletes the partial file, but only when the path still names the file we opened. */
void RemoveIfOurs(const Target& target) {
    const char* path = target.request->filePath.c_str();
    struct stat now;
    if (lstat(path, &now) == 0 && now.st_dev == target.opened.st_dev && now.st_ino == target.opened.st_ino) {
        unlink(path);
    }
}

/* libcurl's write function for a download: writes the chunk to the file and counts
   what was written; a short count makes libcurl fail the transfer. */
size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
    auto* target = static_cast<Target*>(user);
    const size_t length = size * count;
    size_t written = 0;
    while (written < length) {
        const ssize_t n = write(target->fd, data + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    target->request->bytesReceived.fetch_add(static_cast<int64_t>(written), std::memory_order_release);
    return written;
}

/* Runs a download's transfer to its end; returns its terminal state. */
TransferStatus Download(ServiceRequest* request) {
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return Failed;
    Target target{request, -1, {}};
    if (!OpenTarget(&target)) {
        curl_easy_cleanup(handle);
        return Failed;
    }
    StallWatch watch;
    bool ok = SetCommonOptions(handle, *request, &watch);
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteToFile) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &target) == CURLE_OK;
    ok = ok && curl_easy_perform(handle) == CURLE_OK;
    // Removed while still open, so that its inode cannot have been reused meanwhile.
    if (!ok) RemoveIfOurs(target);
    if (close(target.fd) != 0 && ok) {
        ok = false;  // the data may not have reached the disk
        RemoveIfOurs(target);
    }
    curl_easy_cleanup(handle);
    return ok ? Success : Failed;
}

/* The worker: the transfer, then the terminal state as its very last access. */
void RunDownload(ServiceRequest* request) {
    const TransferStatus state = Download(request);
    request->endedAt = LogClock();
    request->state.store(static_cast<int32_t>(state), std::memory_order_release);
}

}  // namespace

ServiceRequest* StartDownload(const char* url, const char* filePath) {
    if (url == nullptr || filePath == nullptr) return nullptr;
    ServiceRequest* request = NewRequest(FileDownload, url, filePath);
    try {
        std::thread(RunDownload, request).detach();
    } catch (const std::exception&) {
        delete request;  // the worker never ran: no file was touched
        return nullptr;
    }
    return request;
}
