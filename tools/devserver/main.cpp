// talven-devserver: the local update service as a program.
//   talven-devserver --root DIR --port N --cert FILE --key FILE --log FILE [--rules FILE] [--sign-key FILE]
// Prints "listening on https://localhost:PORT" when ready; stops on SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "devserver.h"
#include "tool_command.h"

namespace {

/* Reads the command line into options; false on a mistake. */
bool ReadArguments(int argc, char** argv, DevServerOptions* options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--root") {
            options->root = value;
        } else if (name == "--port") {
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) return false;
            options->port = static_cast<int>(port);
        } else if (name == "--cert") {
            options->certFile = value;
        } else if (name == "--key") {
            options->keyFile = value;
        } else if (name == "--log") {
            options->logFile = value;
        } else if (name == "--rules") {
            options->rulesFile = value;
        } else if (name == "--sign-key") {
            options->signingKeyFile = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options->root.empty() && !options->certFile.empty() && !options->keyFile.empty();
}

}  // namespace

int main(int argc, char** argv) {
    const char usage[] =
        "talven-devserver --root DIR --port N --cert FILE --key FILE --log FILE [--rules FILE] [--sign-key FILE]\n"
        "Serves the update service's folder DIR over HTTPS on localhost:N, with misbehaviour on demand (RULES).";
    if (AnsweredHelpOrVersion(argc, argv, "talven-devserver", usage)) return 0;
    DevServerOptions options;
    if (!ReadArguments(argc, argv, &options)) return UsageError("talven-devserver", usage);
    // Blocked before any thread starts, so that every thread inherits the mask and
    // the signals wait for sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::string error;
    DevServer* server = StartDevServer(options, &error);
    if (server == nullptr) {
        std::fprintf(stderr, "talven-devserver: %s\n", error.c_str());
        return 1;
    }
    std::printf("listening on https://localhost:%d\n", DevServerPort(server));
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    StopDevServer(server);
    return 0;
}
