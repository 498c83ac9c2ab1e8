#include "ui/terms_page.h"

namespace {

/* Replaces every occurrence of find, left to right, never rescanning inserted text. */
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement) {
    std::string result;
    result.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, from)) {
        result.append(text.substr(from, at - from));
        result.append(replacement);
        from = at + find.size();
    }
    result.append(text.substr(from));
    return result;
}

}  // namespace

std::string RewriteTermsPage(std::string page, std::string_view serverHost) {
    page = ReplaceAll(page, "/css/", "https://" + std::string(serverHost) + "/css/");
    page = ReplaceAll(page, "<body>", "<body style='background-color:#fff; --text-primary:#000; --text-secondary:#222'>");
    page = ReplaceAll(page, "class=\"header\"", "class='header' style='display:none;'");
    page = ReplaceAll(page, "class=\"notice\"", "class='notice' style='padding:20px;'");
    return page;
}
