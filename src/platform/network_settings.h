// The proxy a transfer takes: the environment's variables, read as libcurl reads them
// (system/proxy_environment.cpp), and the system's own network settings where it has any.
// One file per system defines SystemProxyRoute (system/network_settings_linux.cpp,
// system/network_settings_macos.cpp); the build links the one for the system it builds for.
#pragma once

#include <string>

// A proxy setting read from the environment: the variable it came from and its value;
// both empty when no variable of the kind is set (an empty variable counts as unset).
struct EnvironmentSetting {
    std::string variable;
    std::string value;
};

// The proxy the environment names for URLs of scheme (lower case), read as libcurl reads
// it: scheme_proxy, then SCHEME_PROXY (not for http, whose upper-case form a web server
// sets from a request's header), then all_proxy, then ALL_PROXY.
EnvironmentSetting EnvironmentProxy(const std::string& scheme);

// The hosts the environment exempts from its proxies, read as libcurl reads them:
// no_proxy, then NO_PROXY.
EnvironmentSetting EnvironmentProxyExceptions();

// How a transfer reaches its URL.
enum class ProxyChoice {
    Environment,  // libcurl's own choice, from the environment's variables as it defines them
    Direct,       // no proxy
    Through,      // through the proxy named
};

struct ProxyRoute {
    ProxyChoice choice = ProxyChoice::Environment;
    std::string proxy;                         // Through: the proxy's URL for libcurl, "http://host:port"
    EnvironmentSetting environmentProxy;       // Environment: EnvironmentProxy of the URL's scheme
    EnvironmentSetting environmentExceptions;  // Environment: EnvironmentProxyExceptions
    std::string pacFile;                       // the auto-configuration file the system settings name, or empty
    std::string problem;                       // why the system settings gave no route, or empty
};

// The route of a transfer to url (an absolute URL), for the calling thread; waits at most
// ProxyLookupSeconds. Linux: always Environment. macOS: Environment when the environment
// names a proxy for url's scheme (a program started from a terminal) or the system has no
// proxy settings at all; otherwise what the system's network settings give for url, its
// exceptions applied and an auto-configuration file's answer included: the first HTTP or
// HTTPS proxy of the answer, or Direct; Environment with problem set when they give nothing
// usable for url (a file that gives no answer in time included).
ProxyRoute SystemProxyRoute(const std::string& url);

// The longest a proxy lookup waits for an auto-configuration file to be fetched and run.
inline constexpr int ProxyLookupSeconds = 10;
