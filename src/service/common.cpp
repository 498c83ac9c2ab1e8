// What every transfer shares: the record's creation and the libcurl settings.
#include <string_view>

#include "core/run_log.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "service/request_record.h"

TransferLimits transferLimits;

namespace {

constexpr char UserAgent[] = "Mozilla/5.0 Gecko/41.0 Firefox/41.0";

/* The host[:port] part of a URL exactly as written, empty when there is none. */
std::string_view Authority(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    const std::string_view rest = url.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

/* libcurl's progress function: ends a transfer that has received nothing for the
   stall limit. Called at least once a second while the transfer runs. */
int CheckStall(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* watch = static_cast<StallWatch*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (received != watch->received) {
        watch->received = received;
        watch->since = now;
        return 0;
    }
    return now - watch->since >= std::chrono::seconds(watch->limitSeconds) ? 1 : 0;
}

}  // namespace

ServiceRequest* NewRequest(RequestKind kind, const char* url, const char* filePath) {
    auto* request = new ServiceRequest{};
    request->kind = kind;
    request->state.store(static_cast<int32_t>(Running), std::memory_order_relaxed);
    request->requestUrl = url;
    if (filePath != nullptr) request->filePath = filePath;
    request->limits = transferLimits;
    request->startedAt = LogClock();
    return request;
}

bool SetCommonOptions(CURL* handle, const ServiceRequest& request, StallWatch* watch) {
    // libcurl copies every string option, so the temporary URL may go at once.
    const std::string url = NarrowToBytes(request.requestUrl);
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_USERAGENT, UserAgent) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_MAXREDIRS, request.limits.maxRedirects) == CURLE_OK;
    // The service is HTTPS only; a redirect must not downgrade a transfer to plain text.
    ok = ok && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, request.limits.connectTimeoutMs) == CURLE_OK;
    // The time before the first byte counts as a stall too; the connection phase alone
    // is bounded by the shorter connect time-out.
    *watch = StallWatch{0, std::chrono::steady_clock::now(), request.limits.stallSeconds};
    ok = ok && curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, CheckStall) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_XFERINFODATA, watch) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // The development certificate is trusted for the development host alone, and there
    // instead of the platform's authorities (no CA folder either).
    if (DevCaFile[0] != '\0' && Authority(url) == DevelopmentServerHost) {
        ok = ok && curl_easy_setopt(handle, CURLOPT_CAINFO, DevCaFile) == CURLE_OK;
        ok = ok && curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    }
    return ok;
}
