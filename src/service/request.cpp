// Text requests on the calling thread, and the operations shared by both kinds.
#include "service/request.h"

#include <chrono>
#include <new>
#include <thread>

#include "core/run_log.h"
#include "core/text.h"
#include "platform/toolkit.h"
#include "service/request_record.h"

namespace {

// How long one turn of a text request waits for the network before the windows are
// serviced again.
constexpr int TurnMilliseconds = 10;

/* Takes a text answer's chunk into the body; refuses one that would pass the cap, or
   that finds no memory. */
bool AppendToBody(void* user, long, const char* data, size_t length) {
    auto* request = static_cast<ServiceRequest*>(user);
    if (static_cast<int64_t>(request->body.size() + length) > request->limits.maxTextBytes) return false;
    try {
        request->body.append(data, length);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    request->bytesReceived.fetch_add(static_cast<int64_t>(length), std::memory_order_release);
    return true;
}

/* Waits up to one turn for the transfer's sockets. curl_multi_wait is in every system's
   libcurl (curl_multi_poll came with 7.66, after macOS 11's), but returns at once when
   libcurl has no socket to offer, as while a name resolves: the rest of the turn is then
   waited out here, so that the turns never spin. False when libcurl failed. */
bool WaitForTransfer(CURLM* multi) {
    const auto turnEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(TurnMilliseconds);
    int ready = 0;
    if (curl_multi_wait(multi, nullptr, 0, TurnMilliseconds, &ready) != CURLM_OK) return false;
    if (ready == 0) std::this_thread::sleep_until(turnEnd);
    return true;
}

/* Runs one hop in short turns, keeping the windows alive between them: the main thread
   waits for the transfer, yet its windows still draw and answer. */
CURLcode PerformKeepingWindowsAlive(CURL* handle) {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_FAILED_INIT;
    if (curl_multi_add_handle(multi, handle) == CURLM_OK) {
        int running = 1;
        while (running != 0 && curl_multi_perform(multi, &running) == CURLM_OK) {
            KeepWindowsAlive();
            if (running != 0 && !WaitForTransfer(multi)) break;
        }
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        curl_multi_remove_handle(multi, handle);
    }
    curl_multi_cleanup(multi);
    return result;
}

}  // namespace

void PrepareServiceRequests() {
    static bool prepared = false;
    if (prepared) return;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    prepared = true;
}

ServiceRequest* RequestText(const char* url) {
    if (url == nullptr) return nullptr;
    ServiceRequest* request = NewRequest(TextRequest, url, nullptr);
    long status = 0;
    const bool answered =
        RunTransfer(*request, PerformKeepingWindowsAlive, AppendToBody, request, &status) == TransferEnd::Answered;
    if (answered) request->responseCode = status;
    request->endedAt = LogClock();
    request->state.store(static_cast<int32_t>(answered ? Success : Failed), std::memory_order_release);
    return request;
}

std::string StatusText(const ServiceRequest* request) {
    return std::to_string(request->responseCode);
}

std::string ResponseText(const ServiceRequest* request) {
    const std::string_view body(request->body);
    return ValidUtf8(body.substr(0, body.find('\0')));
}

TransferStatus TransferProgress(const ServiceRequest* request) {
    const int32_t state = request->state.load(std::memory_order_acquire);
    if (state != Running) return state;
    return request->bytesReceived.load(std::memory_order_acquire);
}

int64_t ReceivedBytes(const ServiceRequest* request) {
    return request->bytesReceived.load(std::memory_order_acquire);
}

int64_t TransferMilliseconds(const ServiceRequest* request) {
    return request->endedAt - request->startedAt;
}

DownloadFailure DownloadFailureCause(const ServiceRequest* request) {
    return request->state.load(std::memory_order_acquire) == Running ? DownloadFailure::None : request->failure;
}

void FinishRequest(ServiceRequest* request) {
    delete request;
}
