#include "platform/web_navigation.h"

#include <string>

namespace {

/* Whether the scheme is one a desktop may open for a link: a web page or a mail. */
bool OpensOutside(std::string_view scheme) {
    std::string lower;
    for (const char c : scheme) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    return lower == "http" || lower == "https" || lower == "mailto";
}

}  // namespace

WebNavigationVerdict DecideWebNavigation(WebNavigationKind kind, std::string_view scheme) {
    switch (kind) {
        case WebNavigationKind::HandedOver:
        case WebNavigationKind::SameDocument: return WebNavigationVerdict::Load;
        case WebNavigationKind::LinkClicked:
            return OpensOutside(scheme) ? WebNavigationVerdict::OpenOutside : WebNavigationVerdict::Ignore;
        case WebNavigationKind::Other: break;
    }
    return WebNavigationVerdict::Ignore;
}
