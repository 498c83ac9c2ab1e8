// What every transfer shares: the record's creation, the libcurl settings of each hop
// (its proxy included), the speed floor, and the following of redirects.
#include <algorithm>
#include <chrono>
#include <string_view>

#include "core/files.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "platform/network_settings.h"
#include "service/request_record.h"

TransferLimits transferLimits;

namespace {

// Set by the build (TALVEN_OLD_LIBCURL) to take the paths of the oldest supported system's
// libcurl whatever the library's version: macOS 11's 7.64.1.
constexpr bool OldLibcurlForced = TALVEN_OLD_LIBCURL;
constexpr unsigned int OldestSystemLibcurl = 0x074001;

constexpr char UserAgent[] = "Mozilla/5.0 Gecko/41.0 Firefox/41.0";

// How much a hop has received lately; owned by the transfer's own thread.
struct SpeedWatch {
    curl_off_t received = 0;                           // body bytes when the window began
    std::chrono::steady_clock::time_point since = {};  // when the window began
    curl_off_t floorBytes = 0;                         // bytes a window must bring
    std::chrono::seconds window{0};
    bool stalled = false;  // the floor was missed and the hop ended for it
};

// One request/answer exchange of a transfer.
struct Hop {
    CURL* handle;
    TakeBody take;
    void* user;
    int64_t maxDroppedBytes;  // a redirect page longer than this ends the transfer
    long status = -1;         // the answer's status, read when its body begins
    bool redirect = false;    // the answer is a redirect: its page is dropped
    int64_t droppedBytes = 0;
    bool refused = false;  // take refused a chunk
    SpeedWatch watch;
    std::string caFolder;  // the private folder of the certificate's file, when one was written
};

/* The host[:port] part of a URL exactly as written, empty when there is none. */
std::string_view Authority(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    const std::string_view rest = url.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

/* Whether url begins with the scheme https, in any case. */
bool SchemeIsHttps(std::string_view url) {
    constexpr std::string_view https = "https://";
    if (url.size() < https.size()) return false;
    for (size_t i = 0; i < https.size(); ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c) != https[i]) return false;
    }
    return true;
}

/* The codes whose Location is followed. */
bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/* The place a finished hop's answer sends the transfer on to, or empty. */
std::string RedirectTarget(CURL* handle) {
    long status = 0;
    char* location = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || !IsRedirect(status)) return {};
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) return {};
    return location;
}

/* libcurl's progress function: ends a hop whose average speed over the last window
   stayed below the floor, a hop that receives nothing at all included. Called at least
   once a second while the hop runs. */
int CheckSpeed(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* watch = static_cast<SpeedWatch*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (received - watch->received >= watch->floorBytes) {
        watch->received = received;
        watch->since = now;
        return 0;
    }
    if (now - watch->since < watch->window) return 0;
    watch->stalled = true;
    return 1;
}

/* libcurl's write function: hands the final answer's body on, drops a redirect's page. */
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t length = size * count;
    if (hop->status < 0) {
        curl_easy_getinfo(hop->handle, CURLINFO_RESPONSE_CODE, &hop->status);
        hop->redirect = !RedirectTarget(hop->handle).empty();
    }
    if (hop->redirect) {
        hop->droppedBytes += static_cast<int64_t>(length);
        return hop->droppedBytes <= hop->maxDroppedBytes ? length : 0;
    }
    if (hop->take(hop->user, hop->status, data, length)) return length;
    hop->refused = true;
    return 0;
}

/* Whether the libcurl the program runs with is at least version (0xMMmmpp), whatever
   the headers it was built with. The build can make it answer as the oldest supported
   system's would, so that the paths taken there are tested here too. */
bool LibcurlAtLeast(unsigned int version) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr) return false;
    const unsigned int running = OldLibcurlForced ? std::min(info->version_num, OldestSystemLibcurl) : info->version_num;
    return running >= version;
}

/* Allows HTTPS alone, through the option the running libcurl knows: the text form from
   7.85 on, before it the bit mask that 7.85 deprecated. */
bool AllowHttpsOnly(CURL* handle) {
#if LIBCURL_VERSION_NUM >= 0x075500  // headers older than 7.85 do not name the text form
    if (LibcurlAtLeast(0x075500)) return curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
#endif
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS)) == CURLE_OK;
#pragma GCC diagnostic pop
}

/* Gives the hop the development certificate compiled into the program, instead of the
   platform's authorities (no CA folder either): in memory where libcurl takes it so,
   else as a file only this user can reach, in a folder of its own that ends with the hop. */
bool TrustDevelopmentCertificate(Hop* hop, const TransferLimits& limits) {
    bool ok = curl_easy_setopt(hop->handle, CURLOPT_CAPATH, nullptr) == CURLE_OK;
#if LIBCURL_VERSION_NUM >= 0x074d00
    if (LibcurlAtLeast(limits.caInMemorySince)) {
        curl_blob blob{const_cast<char*>(DevCaPem), sizeof DevCaPem - 1, CURL_BLOB_COPY};
        return ok && curl_easy_setopt(hop->handle, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    }
#else
    (void)limits;
#endif
    // The folder's random name and mode 0700 keep the file from every other user.
    hop->caFolder = MakePrivateFolder(TempFolder);
    const std::string path = hop->caFolder + "/certificate.pem";
    return ok && !hop->caFolder.empty() && ReplaceOwnFile(path, DevCaPem) &&
           curl_easy_setopt(hop->handle, CURLOPT_CAINFO, path.c_str()) == CURLE_OK;
}

/* Writes a hop's route to the run log when a proxy, an auto-configuration file or a failed
   lookup has a part in it; a plain direct connection needs no line. */
void LogProxyRoute(std::string_view url, const ProxyRoute& route) {
    const bool environment = route.choice == ProxyChoice::Environment;
    const std::string& proxy = environment ? route.environmentProxy.value : route.proxy;
    if (proxy.empty() && route.pacFile.empty() && route.problem.empty()) return;
    std::string line = "for " + LogQuoted(WithoutUserInfo(Authority(url))) + ", " +
                       (proxy.empty() ? std::string("none") : LogQuoted(WithoutUserInfo(proxy)));
    if (environment && !proxy.empty()) line += " from the environment's " + route.environmentProxy.variable;
    if (!route.pacFile.empty()) {
        line += " from the auto-configuration file " + LogQuoted(WithoutUserInfo(route.pacFile));
    }
    if (route.choice == ProxyChoice::Through && route.pacFile.empty()) line += " from the system settings";
    if (!route.problem.empty()) line += ", the system settings gave no route: " + route.problem;
    // libcurl decides by the exceptions whether the environment's proxy is taken at all.
    if (environment && !proxy.empty() && !route.environmentExceptions.value.empty()) {
        line += ", " + route.environmentExceptions.variable + " " + LogQuoted(route.environmentExceptions.value);
    }
    LogEvent("proxy: %s", line.c_str());
}

/* Routes the hop as the system's proxy settings say for its URL. Where they name the proxy
   or none, the environment's variables no longer count: the settings' exceptions were
   applied for this very URL. */
bool RouteThroughProxy(CURL* handle, const std::string& url) {
    const ProxyRoute route = SystemProxyRoute(url);
    LogProxyRoute(url, route);
    switch (route.choice) {
        case ProxyChoice::Environment: return true;
        case ProxyChoice::Direct: return curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK;
        case ProxyChoice::Through:
            return curl_easy_setopt(handle, CURLOPT_PROXY, route.proxy.c_str()) == CURLE_OK &&
                   curl_easy_setopt(handle, CURLOPT_NOPROXY, "") == CURLE_OK;
    }
    return false;
}

/* Sets everything a hop needs: URL, agent, TLS floor, time-outs, the speed floor, trust,
   the proxy, the body. */
bool SetHopOptions(Hop* hop, const std::string& url, const ServiceRequest& request) {
    const TransferLimits& limits = request.limits;
    CURL* handle = hop->handle;
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_USERAGENT, UserAgent) == CURLE_OK;
    // Before the speed floor's window begins: a lookup may wait for an auto-configuration file.
    ok = ok && RouteThroughProxy(handle, url);
    // The service is HTTPS only; a redirect must not downgrade a transfer to plain text.
    ok = ok && AllowHttpsOnly(handle);
    // TLS 1.0 and 1.1 are broken; whatever the TLS library would still allow, never below 1.2.
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs) == CURLE_OK;
    // The time before the first byte counts against the floor too; the connection phase
    // alone is bounded by the shorter connect time-out.
    hop->watch = SpeedWatch{0, std::chrono::steady_clock::now(), limits.floorBytesPerSecond * limits.stallSeconds,
                            std::chrono::seconds(limits.stallSeconds), false};
    ok = ok && curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, CheckSpeed) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &hop->watch) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, hop) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // The development certificate is trusted only in a run the marker pointed at the
    // development host, and only for that host. Chosen per hop, so a redirect to another
    // host never carries it along.
    if (DevCaPem[0] != '\0' && request.developmentRun && Authority(url) == DevelopmentServerHost) {
        ok = ok && TrustDevelopmentCertificate(hop, limits);
    }
    return ok;
}

}  // namespace

ServiceRequest* NewRequest(RequestKind kind, const char* url, const char* filePath) {
    auto* request = new ServiceRequest{};
    request->kind = kind;
    request->state.store(static_cast<int32_t>(Running), std::memory_order_relaxed);
    request->requestUrl = url;
    if (filePath != nullptr) request->filePath = filePath;
    request->limits = transferLimits;
    request->developmentRun = installer.serverHost == DevelopmentServerHost;
    request->startedAt = LogClock();
    return request;
}

TransferEnd RunTransfer(const ServiceRequest& request, PerformHop perform, TakeBody take, void* user, long* status) {
    std::string url = NarrowToBytes(request.requestUrl);
    for (long redirects = 0;; ++redirects) {
        // A fresh handle per hop: no trust setting of one host can outlive its hop.
        Hop hop{curl_easy_init(), take, user, request.limits.maxTextBytes, -1, false, 0, false, {}, {}};
        if (hop.handle == nullptr) return TransferEnd::Unreachable;
        const CURLcode result = SetHopOptions(&hop, url, request) ? perform(hop.handle) : CURLE_FAILED_INIT;
        long answered = 0;
        curl_easy_getinfo(hop.handle, CURLINFO_RESPONSE_CODE, &answered);
        const std::string next = result == CURLE_OK ? RedirectTarget(hop.handle) : std::string();
        curl_easy_cleanup(hop.handle);
        if (!hop.caFolder.empty()) RemovePrivateFolder(hop.caFolder);
        if (result != CURLE_OK) {
            if (hop.watch.stalled) return TransferEnd::Stalled;
            if (hop.refused) return TransferEnd::Refused;
            return hop.redirect ? TransferEnd::BadRedirect : TransferEnd::Unreachable;
        }
        if (next.empty()) {
            *status = answered;
            return TransferEnd::Answered;
        }
        // Followed by hand, so the redirect's own scheme is judged here: libcurl would only
        // say it cannot connect.
        if (!SchemeIsHttps(next)) return TransferEnd::Insecure;
        if (redirects >= request.limits.maxRedirects) return TransferEnd::BadRedirect;
        url = next;
    }
}
