// nginx on the development host's port, serving a service folder with the update
// service's configuration as publishers deploy it (tools/nginx/update-service.conf, inside
// the build's nginx/loopback.conf), for tests in which the installer meets a stock server.
#pragma once

#include <sys/types.h>

#include <string>

class LocalNginx {
public:
    // Starts nginx in the foreground with prefix as its folder: it serves prefix/service
    // and writes its pid file, its logs (run/requests.log: "METHOD TARGET STATUS" a line)
    // and its temporary files into prefix/run, which must exist. True once it listens;
    // false with *error (its messages) when it ends or does not listen within the time
    // another test run may hold the port. Nothing is left running after a false.
    bool Start(const std::string& prefix, std::string* error);

    // Stops it, when it runs, and waits for its end.
    ~LocalNginx();

    // Ends nginx: asked first, killed when it has not ended within ten seconds.
    void Stop();

private:
    bool WaitUntilListening(const std::string& prefix);

    pid_t process = -1;
};
