/*
 * Starts the local update service with the test build's certificate and signing key, on the port
 * that the configured development host names.
 */
#include "development_server.h"

#include "core/settings.h"

DevServer* StartDevelopmentServer(const std::string& root, const std::string& logFile, std::string* error) {
    const std::string host = DevelopmentServerHost;
    DevServerOptions options;
    options.root = root;
    options.certFile = std::string(TALVEN_TEST_CERT_DIR) + "/cert.pem";
    options.keyFile = std::string(TALVEN_TEST_CERT_DIR) + "/key.pem";
    options.logFile = logFile;
    options.signingKeyFile = std::string(TALVEN_TEST_KEY_DIR) + "/update-secret.key";
    // "localhost:18443" gives 18443; the host must end in a colon and a number.
    options.port = std::stoi(host.substr(host.rfind(':') + 1));
    options.waitForPort = 120;  // another test run may hold the port for a while
    return StartDevServer(options, error);
}
