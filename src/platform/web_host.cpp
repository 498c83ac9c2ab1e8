#include "platform/web_host.h"

std::string HostWithoutPort(std::string_view host) {
    std::string name(host);
    const size_t colon = name.rfind(':');
    const size_t bracket = name.rfind(']');
    // One colon is a port's; of several, only one after a closing bracket is.
    const bool oneColon = colon != std::string::npos && name.find(':') == colon;
    if (colon != std::string::npos && (oneColon || (bracket != std::string::npos && bracket < colon))) {
        name.erase(colon);
    }
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    return name;
}
