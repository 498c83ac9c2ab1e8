// How the service's terms page is restyled for the terms window.
#pragma once

#include <string>
#include <string_view>

// The content security policy the page is shown under, as a meta element: styles, fonts
// and images from the service at "https://" + serverHost only (inline styles allowed, for
// the restyling's own rules), and nothing else: no script, frame, connection, form or
// base address.
std::string TermsPagePolicy(std::string_view serverHost);

// The page restyled for the terms window: the policy of TermsPagePolicy put first; href
// and src values that begin with "/css/" made absolute on serverHost (nothing else that
// holds "/css/"); then the body restyled, the header hidden, the notice padded, each of
// these replacing every occurrence, left to right, without rescanning what it inserted.
std::string RewriteTermsPage(std::string page, std::string_view serverHost);
