// How the service's terms page is restyled for the terms window.
#pragma once

#include <string>
#include <string_view>

// The four rewrites of the terms page, in order: stylesheet paths made absolute on
// serverHost, the body restyled, the header hidden, the notice padded. Each replaces
// every occurrence, left to right, without rescanning what it inserted.
std::string RewriteTermsPage(std::string page, std::string_view serverHost);
