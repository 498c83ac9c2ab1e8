#include "local_nginx.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <chrono>
#include <fstream>
#include <thread>

#include "core/settings.h"

namespace {

// As long as the local update service waits for the port: another test run may hold it.
constexpr auto PortWait = std::chrono::seconds(120);

/* The development host's port, where the build's configuration has nginx listen. */
int DevelopmentPort() {
    const std::string host = DevelopmentServerHost;
    return std::stoi(host.substr(host.rfind(':') + 1));
}

std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

bool LocalNginx::Start(const std::string& prefix, std::string* error) {
    const std::string messages = prefix + "/run/nginx-messages.log";
    const auto deadline = std::chrono::steady_clock::now() + PortWait;
    while (process < 0) {
        unlink((prefix + "/run/nginx.pid").c_str());
        process = fork();
        if (process == 0) {
            // Its messages before the configuration names its error log, the refused port among them.
            const int log = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (log < 0 || dup2(log, STDERR_FILENO) < 0) _exit(126);
#ifdef __linux__
            // Ended with the test even when the test itself is killed.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
            execl(TALVEN_NGINX_PROGRAM, "nginx", "-p", prefix.c_str(), "-c", TALVEN_NGINX_CONFIG,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (process < 0) {
            *error = "nginx could not be started";
            return false;
        }
        if (WaitUntilListening(prefix)) return true;
        // It ended, when the port is held elsewhere for now or the configuration is refused.
        if (process > 0 || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    Stop();
    *error = "nginx did not listen on port " + std::to_string(DevelopmentPort()) + ": " + FileText(messages) +
             FileText(prefix + "/run/nginx-error.log");
    return false;
}

LocalNginx::~LocalNginx() {
    Stop();
}

/* Whether nginx listens on its port within ten seconds: it writes its pid file only once
   it does. False at once, with the process collected, when it ends. */
bool LocalNginx::WaitUntilListening(const std::string& prefix) {
    const std::string pidFile = prefix + "/run/nginx.pid";
    const std::string expected = std::to_string(process) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(process, nullptr, WNOHANG) == process) {
            process = -1;
            return false;
        }
        if (FileText(pidFile) == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void LocalNginx::Stop() {
    if (process <= 0) return;
    kill(process, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(process, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(process, SIGKILL);
            waitpid(process, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    process = -1;
}
