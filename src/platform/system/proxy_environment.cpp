// The environment's proxy variables, read as libcurl reads them, so that the run log and
// the web view see the proxy libcurl will take.
#include <cctype>
#include <cstdlib>

#include "platform/network_settings.h"
#include "platform/system/system_posix_common.h"

namespace {

/* The variable's value when it is set and not empty. */
bool ReadSetting(const std::string& variable, EnvironmentSetting* setting) {
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr || value[0] == '\0') return false;
    *setting = {variable, value};
    return true;
}

/* text in upper case (ASCII). */
std::string UpperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

EnvironmentSetting EnvironmentProxy(const std::string& scheme) {
    EnvironmentSetting setting;
    const std::string variable = scheme + "_proxy";
    if (ReadSetting(variable, &setting)) return setting;
    if (scheme != "http" && ReadSetting(UpperCase(variable), &setting)) return setting;
    if (ReadSetting("all_proxy", &setting) || ReadSetting("ALL_PROXY", &setting)) return setting;
    return {};
}

EnvironmentSetting EnvironmentProxyExceptions() {
    EnvironmentSetting setting;
    if (ReadSetting("no_proxy", &setting) || ReadSetting("NO_PROXY", &setting)) return setting;
    return {};
}

ProxyRoute EnvironmentRoute(const std::string& url) {
    // libcurl takes a URL without a scheme for http.
    const size_t end = url.find("://");
    std::string scheme = end == std::string::npos ? "http" : url.substr(0, end);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ProxyRoute route;
    route.environmentProxy = EnvironmentProxy(scheme);
    route.environmentExceptions = EnvironmentProxyExceptions();
    return route;
}
