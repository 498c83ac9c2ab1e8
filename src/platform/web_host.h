// The host part of a host[:port] setting, as a web view's certificate exception needs it.
#pragma once

#include <string>
#include <string_view>

// host without its port: "localhost:8443" gives "localhost", "[::1]:8443" gives "::1",
// a bare IPv6 address and a host without a port are kept as they are (brackets dropped).
std::string HostWithoutPort(std::string_view host);
