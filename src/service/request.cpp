// Text requests, waited for on the calling thread, and the operations shared by both kinds.
#include "service/request.h"

#include <new>
#include <system_error>
#include <thread>

#include "core/exit.h"
#include "core/run_log.h"
#include "core/text.h"
#include "platform/processes.h"
#include "platform/toolkit.h"
#include "service/request_record.h"

namespace {

// How long the main thread waits in the event loop for a text request before it looks at
// the request again; the worker's wake-up ends the wait as soon as the transfer ends.
constexpr int TurnMilliseconds = 1000;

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

/* The worker of a text request: the transfer, then the terminal state as its last access
   to the request, then the main thread's wake-up. */
void RunTextTransfer(ServiceRequest* request) {
    long status = 0;
    const TransferEnd end = RunTransfer(*request, curl_easy_perform, AppendToBody, request, &status);
    const bool answered = end == TransferEnd::Answered;
    if (answered) request->responseCode = status;
    request->failure = FailureOfEnd(end);
    request->endedAt = LogClock();
    request->state.store(static_cast<int32_t>(answered ? Success : Failed), std::memory_order_release);
    WakeEventLoop();
}

// Each cause with its name in the run log and what the player is told of a download.
struct FailureText {
    DownloadFailure cause;
    const char* name;
    const char* message;
};
constexpr FailureText failureTexts[] = {
    {DownloadFailure::None, "none", nullptr},
    {DownloadFailure::Connection, "connection failed or broken", "서버에 연결할 수 없거나 연결이 끊어져 다운로드하지 못했습니다."},
    {DownloadFailure::Stalled, "stalled", "서버가 60초 동안 응답하지 않아 다운로드를 멈췄습니다."},
    {DownloadFailure::Write, "file not written", "설치 파일을 저장할 수 없습니다. 디스크 공간과 권한을 확인해 주세요."},
    {DownloadFailure::PathTaken, "file name taken", "설치 파일을 저장할 수 없습니다. 디스크 공간과 권한을 확인해 주세요."},
    {DownloadFailure::Size, "size other than announced", "서버가 알려 준 크기의 설치 파일을 받지 못했습니다."},
    {DownloadFailure::Status, "status other than 200", "서버가 설치 파일 대신 다른 응답을 보냈습니다."},
    {DownloadFailure::Protocol, "protocol, a redirect leaving HTTPS", "안전하지 않은 주소로 연결되어 다운로드를 멈췄습니다."},
    {DownloadFailure::Hash, "sha256 other than announced", "받은 설치 파일이 서버가 알려 준 파일과 다릅니다."},
};

/* The table's row of the cause; every cause has one. */
const FailureText& FailureTextOf(DownloadFailure cause) {
    for (const FailureText& text : failureTexts) {
        if (text.cause == cause) return text;
    }
    return failureTexts[0];
}

}  // namespace

const char* FailureName(DownloadFailure cause) {
    return FailureTextOf(cause).name;
}

const char* FailureMessage(DownloadFailure cause) {
    return FailureTextOf(cause).message;
}

DownloadFailure FailureOfEnd(TransferEnd end) {
    switch (end) {
        case TransferEnd::Answered: return DownloadFailure::None;
        case TransferEnd::Unreachable: return DownloadFailure::Connection;
        case TransferEnd::Stalled: return DownloadFailure::Stalled;
        case TransferEnd::Refused: return DownloadFailure::Size;  // a text beyond its cap
        case TransferEnd::BadRedirect: return DownloadFailure::Status;
        case TransferEnd::Insecure: return DownloadFailure::Protocol;
    }
    return DownloadFailure::Connection;
}

void PrepareServiceRequests() {
    static bool prepared = false;
    if (prepared) return;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    prepared = true;
}

ServiceRequest* StartTextRequest(const char* url) {
    if (url == nullptr) return nullptr;
    ServiceRequest* request = NewRequest(TextRequest, url, nullptr);
    // The transfer runs on a worker while the main thread goes on, then waits in the event
    // loop: the flow reads no event meanwhile, yet its windows draw and answer.
    try {
        std::thread(RunTextTransfer, request).detach();
    } catch (const std::system_error&) {
        request->endedAt = LogClock();
        request->state.store(static_cast<int32_t>(Failed), std::memory_order_release);
    }
    return request;
}

ServiceRequest* AwaitRequest(ServiceRequest* request) {
    if (request == nullptr) return nullptr;
    while (request->state.load(std::memory_order_acquire) == Running) {
        // As during the download: an end asked for ends the run now, whatever the service
        // does; the transfer ends with the process.
        if (EndRequested()) ExitInstaller();
        WaitInEventLoop(TurnMilliseconds, -1);
    }
    return request;
}

ServiceRequest* RequestText(const char* url) {
    return AwaitRequest(StartTextRequest(url));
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

std::string DownloadedSha256(const ServiceRequest* request) {
    return request->state.load(std::memory_order_acquire) == Running ? std::string() : request->sha256;
}

std::string FailureNote(const ServiceRequest* request) {
    const DownloadFailure cause = DownloadFailureCause(request);
    return cause == DownloadFailure::None ? std::string() : std::string(", ") + FailureName(cause);
}

FileIdentity DownloadedFile(const ServiceRequest* request) {
    return request->fileIdentity;
}

void FinishRequest(ServiceRequest* request) {
    delete request;
}
