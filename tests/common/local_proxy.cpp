/*
 * Runs tinyproxy as a child process and reads back from its log which tunnels clients asked for.
 * Start picks a port, writes the configuration, forks and polls until the port accepts a
 * connection; a failed attempt is repeated with a newly chosen port. The member process ties the
 * methods together: it is positive while there is a child to stop and -1 otherwise.
 */
#include "local_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/settings.h"

namespace {

/* A loopback address with port (0: any). */
sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

/* A loopback port nothing listens on at the moment; 0 when none can be had. */
int FreePort() {
    // Binding to port 0 lets the system choose a port, getsockname tells which, and closing the
    // socket releases it for the proxy.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0) close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

/* Whether something accepts a connection on the loopback port. */
bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const sockaddr_in address = LoopbackAddress(port);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

bool LocalProxy::Start(const std::string& folder, const std::string& user, const std::string& password,
                       std::string* error) {
    const std::string host = DevelopmentServerHost;
    const std::string configPath = folder + "/proxy.conf";
    logPath = folder + "/proxy.log";
    // The port is free when chosen, not reserved: another program may take it first.
    for (int attempt = 0; attempt < 3 && process < 0; ++attempt) {
        port = FreePort();
        std::ofstream config(configPath, std::ios::trunc);
        config << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
               << "ConnectPort " << host.substr(host.rfind(':') + 1) << "\nLogLevel Info\nLogFile \"" << logPath
               << "\"\n";
        if (!user.empty()) config << "BasicAuth " << user << " " << password << "\n";
        // Closing flushes the configuration to the file before the child reads it.
        config.close();
        process = fork();
        if (process == 0) {
            execlp("tinyproxy", "tinyproxy", "-d", "-c", configPath.c_str(), static_cast<char*>(nullptr));
            // Reached only when execlp fails; _exit ends the child without running exit handlers
            // or flushing stream buffers copied from the parent.
            _exit(127);
        }
        // After a time-out Stop ends the child and sets process to -1, which lets the loop try
        // again; if the child had already ended, process is -1 and Stop does nothing.
        if (process > 0 && !WaitForListener()) Stop();
    }
    if (process < 0) *error = "tinyproxy did not listen; its log: " + FileText(logPath);
    return process > 0;
}

LocalProxy::~LocalProxy() {
    Stop();
}

std::vector<std::string> LocalProxy::Tunnels() const {
    std::vector<std::string> targets;
    std::istringstream log(FileText(logPath));
    const std::string request = "): CONNECT ";
    for (std::string line; std::getline(log, line);) {
        const size_t at = line.find(request);
        if (at == std::string::npos) continue;
        const std::string target = line.substr(at + request.size());
        // From "): CONNECT localhost:18443 HTTP/1.1" this keeps "localhost:18443"; without a space
        // the whole rest is kept.
        targets.push_back(target.substr(0, target.find(' ')));
    }
    return targets;
}

/* Whether the proxy accepts connections within ten seconds; false at once when it ended. */
bool LocalProxy::WaitForListener() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // This call also reaps an ended child, after which its number may be reused, so process is
        // cleared before Stop could signal it.
        if (waitpid(process, nullptr, WNOHANG) == process) {
            process = -1;
            return false;
        }
        if (Accepts(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

/* Ends the proxy and waits for it. */
void LocalProxy::Stop() {
    // A kill with 0 or -1 would signal the whole process group or every process the user may
    // signal.
    if (process <= 0) return;
    kill(process, SIGTERM);
    waitpid(process, nullptr, 0);
    process = -1;
}
