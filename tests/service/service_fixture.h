// A sandbox folder and the local update service on the development host's port, for
// tests that make real transfers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "devserver.h"

class ServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // "https://" + the development host + path.
    static std::string Url(const std::string& path);

    // The lines of the server's request log so far.
    std::vector<std::string> LogLines() const;

    DevServer* server = nullptr;
    std::string scratch;  // a fresh folder, removed afterwards
    std::string root;     // the folder the server serves, inside scratch
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);  // anything at path, a dangling link included

// Bytes that do not repeat, for comparing files.
std::string SampleBytes(size_t count);

// Polls the download until it ends (a minute at most) and returns its terminal code;
// every status seen on the way is appended to seen when it is given.
TransferStatus WaitForEnd(const ServiceRequest* request, std::vector<TransferStatus>* seen = nullptr);

// A loopback listener whose accept queue is full, so that a new connection stays in its
// handshake: the port, with the sockets to close in *sockets.
int FullListener(std::vector<int>* sockets);

// A loopback port where nothing listens.
int ClosedPort();
