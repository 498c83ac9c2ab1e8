// The local update service: HTTPS on loopback serving a folder, with rules per path
// that make it answer otherwise or misbehave on purpose. Used by the tests, the demo
// and the benchmarks; the layout and the rules are described in README.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DevServer;  // one running server

struct DevServerOptions {
    std::string root;       // the folder served
    std::string certFile;   // PEM certificate and key of the server
    std::string keyFile;
    std::string logFile;    // one line per request, appended; empty: no log
    std::string rulesFile;  // JSON rules, read again on every request; empty: none
    std::string signingKeyFile;  // secret key build logs from the root are signed with; empty: served as they are
    int port = 0;           // 0: an ephemeral port
    int waitForPort = 0;    // seconds to keep trying while another process holds port
};

// What the server does for one path (the query not included) instead of serving it.
struct DevServerRule {
    int status = 0;                   // answer this status; 0: 200, or 404 when nothing is there
    std::optional<std::string> body;  // answer this body instead of the file (may hold NUL bytes)
    std::string redirect;             // non-empty: answer 302 with this Location
    bool cut = false;                 // close the connection half-way through the body
    int stallSeconds = 0;             // send half the body, then nothing for this long, then the rest
    int delayMilliseconds = 0;        // answer nothing at all for this long, as a distant service does
    int64_t throttle = 0;             // bytes per second of body; 0: as fast as it goes
};

// Starts serving on 127.0.0.1. On success the server accepts connections and the
// result is its handle; on failure nullptr and *error says why (when error is set).
DevServer* StartDevServer(const DevServerOptions& options, std::string* error = nullptr);

// The port the server listens on.
int DevServerPort(const DevServer* server);

// Sets the rule for path (replacing an earlier one); it takes precedence over the rules
// file. Affects requests that arrive afterwards.
void SetDevServerRule(DevServer* server, const std::string& path, const DevServerRule& rule);

// Drops every rule set by SetDevServerRule.
void ClearDevServerRules(DevServer* server);

// Stops accepting, cuts short any stall or throttle, waits for every connection to end
// and releases the server. nullptr is ignored.
void StopDevServer(DevServer* server);
