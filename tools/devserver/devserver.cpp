// The local update service on cpp-httplib: every request goes through Serve, which
// logs it, applies the path's rule, and streams a file or a text as the body.
#include "devserver.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "rules.h"
#include "signing.h"

struct DevServer {
    DevServerOptions options;
    std::unique_ptr<httplib::SSLServer> http;
    std::thread listener;
    int port = 0;
    std::atomic<bool> stopping{false};  // cuts stalls and throttling short
    std::mutex lock;                    // guards rules and log
    DevServerRules rules;               // set through the API
    FILE* log = nullptr;
    std::string seed;                   // of the signing key; empty: build logs served as they are
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t ChunkBytes = 256 * 1024;
constexpr size_t SignedBuildLogBytes = 1 << 20;  // a larger build log file is served as it is

// A body being sent: a file (fd) or a text.
struct Body {
    int fd = -1;
    std::string text;
    size_t length = 0;
    ~Body() {
        if (fd >= 0) close(fd);
    }
};

/* The listening socket's options: SO_REUSEADDR only. cpp-httplib would set
   SO_REUSEPORT, which lets a second server share the port and silently take half of
   its connections. */
void ListenerOptions(int fd) {
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

/* Binds the server to its port on 127.0.0.1, waiting while another holds it; the port, or 0. */
int Bind(DevServer* server) {
    const DevServerOptions& options = server->options;
    if (options.port == 0) return std::max(0, server->http->bind_to_any_port("127.0.0.1"));
    const auto deadline = Clock::now() + std::chrono::seconds(options.waitForPort);
    while (!server->http->bind_to_port("127.0.0.1", options.port)) {
        if (Clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return options.port;
}

/* Appends one line about a request to the log, flushed at once. */
void LogRequest(DevServer* server, const httplib::Request& request, int status) {
    std::lock_guard<std::mutex> hold(server->lock);
    if (server->log == nullptr) return;
    std::fprintf(server->log, "%s %s %d\n", request.method.c_str(), request.target.c_str(), status);
    std::fflush(server->log);
}

/* The rule for a path: the API's first, then the rules file's; the default rule when neither has one. */
DevServerRule RuleFor(DevServer* server, const std::string& path) {
    {
        std::lock_guard<std::mutex> hold(server->lock);
        const auto found = server->rules.find(path);
        if (found != server->rules.end()) return found->second;
    }
    const DevServerRules fileRules = ReadDevServerRules(server->options.rulesFile);
    const auto found = fileRules.find(path);
    return found != fileRules.end() ? found->second : DevServerRule{};
}

/* The file under the root that answers a request path, empty when none may: a path
   with a ".." segment, or one that is not under the root's layout. */
std::string FileFor(const DevServer* server, const httplib::Request& request) {
    std::string relative;
    const std::string buildLogs = "/api/buildlogs/";
    if (request.path == "/terms") {
        relative = "terms.html";
    } else if (request.path.starts_with(buildLogs) && request.path.ends_with("/latest")) {
        relative = "buildlogs/" + request.path.substr(buildLogs.size(), request.path.size() - buildLogs.size() - 7) +
                   "/latest.json";
    } else if (request.path == "/api/clients/download") {
        if (!request.has_param("file_path")) return {};
        relative = "clients/" + request.get_param_value("file_path");
    } else {
        relative = request.path.substr(1);
    }
    if (relative.empty() || relative.find('\0') != std::string::npos) return {};
    size_t start = 0;
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2) return {};
        start = end + 1;
    }
    return server->options.root + "/" + relative;
}

/* The content type by the file name's ending. */
std::string ContentType(const std::string& path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".json")) return "application/json";
    return "application/octet-stream";
}

/* Opens a regular file as a body; nullptr when there is none. */
std::shared_ptr<Body> FileBody(const std::string& path) {
    if (path.empty()) return nullptr;
    auto body = std::make_shared<Body>();
    body->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (body->fd < 0 || fstat(body->fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    body->length = static_cast<size_t>(st.st_size);
    return body;
}

/* A build log file from the root, signed as its publisher would (signing.h) when the
   server holds a key: the text to serve in its place, or nullopt to serve the file. */
std::optional<std::string> SignedBuildLogFile(const DevServer* server, const std::string& path, const Body& file) {
    if (server->seed.empty() || !path.ends_with("/latest.json") || file.length > SignedBuildLogBytes) return std::nullopt;
    std::string text(file.length, '\0');
    if (pread(file.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return std::nullopt;
    // buildlogs/TAG/latest.json: the archives of TAG lie in clients/TAG/.
    const std::string tag = std::filesystem::path(path).parent_path().filename().string();
    std::string signedText;
    if (!SignBuildLogText(text, tag, server->options.root + "/clients/" + tag + "/", server->seed, &signedText)) {
        return std::nullopt;
    }
    return signedText;
}

/* Waits until the given moment, or less when the server stops; false when it stops. */
bool WaitUntil(DevServer* server, Clock::time_point moment) {
    while (Clock::now() < moment) {
        if (server->stopping.load()) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(moment - Clock::now(), std::chrono::milliseconds(20)));
    }
    return !server->stopping.load();
}

/* Sends body bytes from offset on, as the rule says: paced by throttle, paused or cut
   at the half. Returns false to make the server drop the connection. */
bool SendBody(DevServer* server, const DevServerRule& rule, Body& body, Clock::time_point start, size_t offset,
              httplib::DataSink& sink) {
    const size_t half = body.length / 2;
    size_t length = std::min(ChunkBytes, body.length - offset);
    if (rule.throttle > 0) length = std::min<size_t>(length, std::max<int64_t>(1, rule.throttle / 20));
    if ((rule.cut || rule.stallSeconds > 0) && offset < half) length = std::min(length, half - offset);
    if (offset == half && rule.cut) return false;
    if (offset == half && rule.stallSeconds > 0 && !WaitUntil(server, Clock::now() + std::chrono::seconds(rule.stallSeconds))) {
        return false;
    }
    if (rule.throttle > 0 && !WaitUntil(server, start + std::chrono::microseconds(offset * 1000000 / rule.throttle))) {
        return false;
    }
    if (body.fd < 0) return sink.write(body.text.data() + offset, length);
    std::string chunk(length, '\0');
    const ssize_t got = pread(body.fd, chunk.data(), length, static_cast<off_t>(offset));
    return got > 0 && sink.write(chunk.data(), static_cast<size_t>(got));
}

/* Answers one request. */
void Serve(DevServer* server, const httplib::Request& request, httplib::Response& response) {
    if (request.method != "GET") {
        response.status = 405;
        LogRequest(server, request, response.status);
        return;
    }
    const DevServerRule rule = RuleFor(server, request.path);
    // The whole answer waits, its status line too: a service far away, not a slow body.
    if (rule.delayMilliseconds > 0 &&
        !WaitUntil(server, Clock::now() + std::chrono::milliseconds(rule.delayMilliseconds))) {
        response.status = 503;
        return;
    }
    if (!rule.redirect.empty()) {
        response.set_redirect(rule.redirect, 302);
        LogRequest(server, request, 302);
        return;
    }
    std::shared_ptr<Body> body;
    std::string type = "text/html; charset=utf-8";
    if (rule.body) {
        body = std::make_shared<Body>();
        body->text = *rule.body;
        body->length = body->text.size();
    } else if (rule.status == 0) {
        const std::string path = FileFor(server, request);
        body = FileBody(path);
        type = ContentType(path);
        if (body && request.path.starts_with("/api/buildlogs/")) {
            if (std::optional<std::string> text = SignedBuildLogFile(server, path, *body)) {
                body = std::make_shared<Body>();
                body->text = std::move(*text);
                body->length = body->text.size();
            }
        }
    }
    response.status = rule.status != 0 ? rule.status : body ? 200 : 404;
    LogRequest(server, request, response.status);
    if (response.status == 204 || response.status == 304) return;
    if (!body) {
        body = std::make_shared<Body>();
        body->text = "<html><body><h1>" + std::to_string(response.status) + "</h1></body></html>";
        body->length = body->text.size();
    }
    if (body->length == 0) {
        response.set_content(std::string(), type.c_str());
        return;
    }
    const Clock::time_point start = Clock::now();
    response.set_content_provider(
        body->length, type.c_str(),
        [server, rule, body, start](size_t offset, size_t, httplib::DataSink& sink) {
            return SendBody(server, rule, *body, start, offset, sink);
        });
}

}  // namespace

DevServer* StartDevServer(const DevServerOptions& options, std::string* error) {
    const auto fail = [&](const std::string& why) -> DevServer* {
        if (error != nullptr) *error = why;
        return nullptr;
    };
    auto server = std::make_unique<DevServer>();
    server->options = options;
    std::string why;
    if (!options.signingKeyFile.empty() && !ReadSecretKeyFile(options.signingKeyFile, &server->seed, &why)) return fail(why);
    server->http = std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
    if (!server->http->is_valid()) return fail("cannot load the certificate or key");
    if (!options.logFile.empty()) {
        server->log = std::fopen(options.logFile.c_str(), "a");
        if (server->log == nullptr) return fail("cannot open the log " + options.logFile);
    }
    DevServer* self = server.get();
    server->http->set_socket_options(ListenerOptions);
    server->http->set_keep_alive_timeout(1);
    server->http->set_pre_routing_handler([self](const httplib::Request& request, httplib::Response& response) {
        Serve(self, request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    server->port = Bind(self);
    if (server->port == 0) {
        if (server->log != nullptr) std::fclose(server->log);
        return fail("cannot listen on port " + std::to_string(options.port));
    }
    // Bound and listening already: connections queue until the loop accepts them.
    server->listener = std::thread([self] { self->http->listen_after_bind(); });
    // Until the loop runs, a stop would go unnoticed and the loop would then never end.
    while (!server->http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server.release();
}

int DevServerPort(const DevServer* server) {
    return server->port;
}

void SetDevServerRule(DevServer* server, const std::string& path, const DevServerRule& rule) {
    std::lock_guard<std::mutex> hold(server->lock);
    server->rules[path] = rule;
}

void ClearDevServerRules(DevServer* server) {
    std::lock_guard<std::mutex> hold(server->lock);
    server->rules.clear();
}

void StopDevServer(DevServer* server) {
    if (server == nullptr) return;
    server->stopping.store(true);
    server->http->stop();
    server->listener.join();
    if (server->log != nullptr) std::fclose(server->log);
    delete server;
}
