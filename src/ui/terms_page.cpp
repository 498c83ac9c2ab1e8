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

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

/* Whether text before end closes with the attribute name, in any case, standing alone. */
bool EndsWithAttributeName(std::string_view text, size_t end, std::string_view name) {
    if (end < name.size() + 1 || !IsSpace(text[end - name.size() - 1])) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = text[end - name.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != name[i]) return false;
    }
    return true;
}

/* Whether the "/css/" at text[at] begins the value of an href or src attribute:
   name, optional blanks, "=", optional blanks, an optional quote, then the path. */
bool BeginsLinkValue(std::string_view text, size_t at) {
    size_t end = at;
    if (end > 0 && (text[end - 1] == '"' || text[end - 1] == '\'')) --end;
    while (end > 0 && IsSpace(text[end - 1])) --end;
    if (end == 0 || text[end - 1] != '=') return false;
    --end;
    while (end > 0 && IsSpace(text[end - 1])) --end;
    return EndsWithAttributeName(text, end, "href") || EndsWithAttributeName(text, end, "src");
}

/* Makes the service's stylesheet paths absolute: only href and src values that begin
   with "/css/", never the path where it stands elsewhere (an absolute address, text). */
std::string AbsoluteStylesheetPaths(std::string_view page, std::string_view serverHost) {
    constexpr std::string_view path = "/css/";
    std::string result;
    result.reserve(page.size());
    size_t from = 0;
    for (size_t at = page.find(path); at != std::string_view::npos; at = page.find(path, at + path.size())) {
        if (!BeginsLinkValue(page, at)) continue;
        result.append(page.substr(from, at - from));
        result.append("https://").append(serverHost);
        from = at;
    }
    result.append(page.substr(from));
    return result;
}

}  // namespace

std::string TermsPagePolicy(std::string_view serverHost) {
    const std::string service = "https://" + std::string(serverHost);
    return "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src " + service +
           " 'unsafe-inline'; font-src " + service + "; img-src " + service +
           "; base-uri 'none'; form-action 'none'\">";
}

std::string RewriteTermsPage(std::string page, std::string_view serverHost) {
    page = AbsoluteStylesheetPaths(page, serverHost);
    page = ReplaceAll(page, "<body>", "<body style='background-color:#fff; --text-primary:#000; --text-secondary:#222'>");
    page = ReplaceAll(page, "class=\"header\"", "class='header' style='display:none;'");
    page = ReplaceAll(page, "class=\"notice\"", "class='notice' style='padding:20px;'");
    // The policy goes first once the page is restyled, so that no restyling touches it.
    return TermsPagePolicy(serverHost) + page;
}
