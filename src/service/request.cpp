// Text requests on the calling thread, and the operations shared by both kinds.
#include "service/request.h"

#include <new>

#include "core/run_log.h"
#include "core/text.h"
#include "service/request_record.h"

namespace {

/* libcurl's write function for a text request: appends the chunk to the body. */
size_t AppendToBody(char* data, size_t size, size_t count, void* user) {
    auto* request = static_cast<ServiceRequest*>(user);
    const size_t length = size * count;
    try {
        request->body.append(data, length);
    } catch (const std::bad_alloc&) {
        return 0;  // libcurl ends the transfer with a write error
    } catch (const std::length_error&) {
        return 0;
    }
    request->bytesReceived.fetch_add(static_cast<int64_t>(length), std::memory_order_release);
    return length;
}

/* Runs a text request's transfer; returns its terminal state. */
TransferStatus PerformText(ServiceRequest* request) {
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return Failed;
    StallWatch watch;
    bool ok = SetCommonOptions(handle, *request, &watch);
    ok = ok && curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET") == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendToBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, request) == CURLE_OK;
    ok = ok && curl_easy_perform(handle) == CURLE_OK;
    long code = 0;
    ok = ok && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK;
    curl_easy_cleanup(handle);
    if (!ok) return Failed;
    request->responseCode = code;
    return Success;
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
    const TransferStatus state = PerformText(request);
    request->endedAt = LogClock();
    request->state.store(static_cast<int32_t>(state), std::memory_order_release);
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

void FinishRequest(ServiceRequest* request) {
    delete request;
}
