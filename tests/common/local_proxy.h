// A real HTTP proxy on loopback for tests: tinyproxy, in the foreground, with a
// configuration the test writes, letting tunnels reach the development host's port only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class LocalProxy {
public:
    // Starts it on a free loopback port with its configuration and log in folder; with a
    // user, it asks every client for that user and password. True once it accepts
    // connections; false with *error when it cannot be started or does not listen within
    // ten seconds (nothing is left running then).
    bool Start(const std::string& folder, const std::string& user, const std::string& password, std::string* error);

    // Stops it, when it runs, and waits for its end.
    ~LocalProxy();

    // The targets of the tunnels it was asked for so far, in order ("localhost:18443", …).
    std::vector<std::string> Tunnels() const;

    int port = 0;  // where it listens, once started

private:
    bool WaitForListener();
    void Stop();

    pid_t process = -1;
    std::string logPath;
};
