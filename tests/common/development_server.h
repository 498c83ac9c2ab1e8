// The local update service on the development host's port, where the test build trusts
// its certificate, for tests in which the installer's own code is the client.
#pragma once

#include <string>

#include "devserver.h"

// Starts serving root on the development host's port, logging to logFile, its build
// logs signed with the development secret key as a publisher would sign them; waits
// while another test run holds the port. nullptr and *error on failure.
DevServer* StartDevelopmentServer(const std::string& root, const std::string& logFile, std::string* error);
