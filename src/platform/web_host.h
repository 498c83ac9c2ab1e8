// The host part of a host[:port] setting, as a web view's certificate exception needs it;
// the environment's proxy settings, as a web view's proxy resolver needs them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// host without its port: "localhost:8443" gives "localhost", "[::1]:8443" gives "::1",
// a bare IPv6 address and a host without a port are kept as they are (brackets dropped).
std::string HostWithoutPort(std::string_view host);

// A proxy's address as libcurl reads it from the environment (no scheme meaning http://,
// socks5h:// its own name for SOCKS5 with the name resolved by the proxy) written as a
// web view's proxy resolver takes it: with its scheme, socks5h as socks5 (which resolves
// there too). Anything else is kept as it is.
std::string WebProxyAddress(std::string_view proxy);

// The entries of a no_proxy list (separated by commas, blanks around each dropped, empty
// ones left out) as a web view's list of hosts reached without a proxy; both match a name
// with its subdomains, and an address alone. Empty for an empty list.
std::vector<std::string> WebProxyExceptions(std::string_view list);
