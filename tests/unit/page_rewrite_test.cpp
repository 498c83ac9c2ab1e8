/*
 * Checks how a terms page from the service is prepared for display. RewriteTermsPage puts the
 * policy of TermsPagePolicy in front of the page, points root-relative /css/ addresses in href and
 * src at the given host over HTTPS, and replaces the exact body, header and notice markup with
 * styled forms. The tables compare whole results, so a change anywhere else in the page fails too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/terms_page.h"

namespace {

// The body text stands for a whole tag, while the header and notice texts replace only the class
// attribute inside a tag. The expected pages below are built from these three.
const std::string body = "<body style='background-color:#fff; --text-primary:#000; --text-secondary:#222'>";
const std::string header = "class='header' style='display:none;'";
const std::string notice = "class='notice' style='padding:20px;'";

struct RewriteCase {
    const char* name;
    std::string page;
    std::string rewritten;
};

TEST(RewriteTermsPage, AppliesTheFourReplacementsInOrder) {
    // Matching is narrow on purpose of the rows that stay unchanged: a class must be exactly
    // "header" or "notice" in double quotes, and the body tag must be lower case without
    // attributes. Addresses are looser, since the attribute name may be in capitals, have blanks
    // around the equals sign, or hold a value with single quotes or none. The path must start the
    // value, so "/docs/css/a" stays.
    const std::vector<RewriteCase> cases = {
        {"empty page", "", ""},
        {"nothing to rewrite", "<p>약관</p>", "<p>약관</p>"},
        {"stylesheet path", "<link href=\"/css/terms.css\">", "<link href=\"https://h.test:8443/css/terms.css\">"},
        {"script source", "<script src=\"/css/x.js\">", "<script src=\"https://h.test:8443/css/x.js\">"},
        {"single-quoted", "<link href='/css/a.css'>", "<link href='https://h.test:8443/css/a.css'>"},
        {"unquoted", "<link href=/css/a.css>", "<link href=https://h.test:8443/css/a.css>"},
        {"blanks around the equals sign", "<link\nHREF = \"/css/a.css\">", "<link\nHREF = \"https://h.test:8443/css/a.css\">"},
        {"absolute address stays", "<link href=\"https://cdn.test/css/a.css\">", "<link href=\"https://cdn.test/css/a.css\">"},
        {"path inside a value stays", "<a href=\"/docs/css/a\">", "<a href=\"/docs/css/a\">"},
        {"other attributes stay", "<a data-href=\"/css/a\" title=\"/css/\">", "<a data-href=\"/css/a\" title=\"/css/\">"},
        {"visible text stays", "see /css/ and /css/", "see /css/ and /css/"},
        {"style rules stay", "<style>@import url(/css/a.css);</style>", "<style>@import url(/css/a.css);</style>"},
        {"two links", "<link href=\"/css/a\"><link href=\"/css/b\">",
         "<link href=\"https://h.test:8443/css/a\"><link href=\"https://h.test:8443/css/b\">"},
        {"case-sensitive path", "/CSS/a.css", "/CSS/a.css"},
        {"other root-relative paths stay", "<img src=\"/img/a.png\">", "<img src=\"/img/a.png\">"},
        {"body", "<html><body><p>x</p></body></html>", "<html>" + body + "<p>x</p></body></html>"},
        {"body twice", "<body><body>", body + body},
        {"body with attributes", "<body class=\"x\">", "<body class=\"x\">"},
        {"body in capitals", "<BODY>", "<BODY>"},
        {"header", "<div class=\"header\">", "<div " + header + ">"},
        {"header single-quoted", "<div class='header'>", "<div class='header'>"},
        {"header with a second class", "<div class=\"header top\">", "<div class=\"header top\">"},
        {"notice twice", "<p class=\"notice\"></p><p class=\"notice\"></p>",
         "<p " + notice + "></p><p " + notice + "></p>"},
        {"notice single-quoted", "<p class='notice'>", "<p class='notice'>"},
        {"all four",
         "<head><link rel=\"stylesheet\" href=\"/css/t.css\"></head><body><div class=\"header\">H</div>"
         "<div class=\"notice\">N</div></body>",
         "<head><link rel=\"stylesheet\" href=\"https://h.test:8443/css/t.css\"></head>" + body + "<div " + header +
             ">H</div><div " + notice + ">N</div></body>"},
    };
    for (const RewriteCase& row : cases) {
        // The policy comes first even for an empty page, whose result is the policy alone.
        EXPECT_EQ(RewriteTermsPage(row.page, "h.test:8443"), TermsPagePolicy("h.test:8443") + row.rewritten) << row.name;
    }
}

// The policy allows the service's own styles, fonts and images over HTTPS, and nothing else.
TEST(RewriteTermsPage, PolicyAllowsTheServicesStylesFontsAndImagesOnly) {
    // Inline styles have to be allowed because the rewritten body, header and notice carry style
    // attributes, which the policy would otherwise block.
    EXPECT_EQ(TermsPagePolicy("h.test:8443"),
              "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src https://h.test:8443 "
              "'unsafe-inline'; font-src https://h.test:8443; img-src https://h.test:8443; base-uri 'none'; "
              "form-action 'none'\">");
}

TEST(RewriteTermsPage, NeverRescansInsertedText) {
    // The host itself holds "/css/": the inserted address is not rewritten again.
    EXPECT_EQ(RewriteTermsPage("<link href=\"/css/\">", "evil/css/"),
              TermsPagePolicy("evil/css/") + "<link href=\"https://evil/css//css/\">");
}

}  // namespace
