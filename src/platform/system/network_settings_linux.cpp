// Linux: the environment's proxy variables are the only settings there are.
#include "platform/network_settings.h"
#include "platform/system/system_posix_common.h"

ProxyRoute SystemProxyRoute(const std::string& url) {
    // libcurl reads the environment itself, exactly as it defines; there are no system-wide
    // settings that every program follows.
    return EnvironmentRoute(url);
}
