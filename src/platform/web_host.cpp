/*
 * Plain text work on the host and proxy settings, each function building new strings and keeping
 * no state.
 */
#include "platform/web_host.h"

std::string HostWithoutPort(std::string_view host) {
    std::string name(host);
    const size_t colon = name.rfind(':');
    const size_t bracket = name.rfind(']');
    // One colon is a port's; of several, only one after a closing bracket is.
    const bool oneColon = colon != std::string::npos && name.find(':') == colon;
    // In "[::1]:8443" the last colon (5) follows the bracket (4), so "[::1]" remains; "::1" has
    // two colons and no bracket, so nothing is cut.
    if (colon != std::string::npos && (oneColon || (bracket != std::string::npos && bracket < colon))) {
        name.erase(colon);
    }
    // Runs after the port is cut, since only then is the closing bracket the last character.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    return name;
}

std::string WebProxyAddress(std::string_view proxy) {
    constexpr std::string_view socks5h = "socks5h://";
    if (proxy.find("://") == std::string_view::npos) return "http://" + std::string(proxy);
    if (proxy.substr(0, socks5h.size()) == socks5h) return "socks5://" + std::string(proxy.substr(socks5h.size()));
    return std::string(proxy);
}

std::vector<std::string> WebProxyExceptions(std::string_view list) {
    std::vector<std::string> hosts;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view entry = list.substr(0, comma);
        // Without the npos case, npos + 1 would wrap to 0 and the last entry would repeat forever.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const size_t first = entry.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        entry = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
        hosts.emplace_back(entry);
    }
    return hosts;
}
