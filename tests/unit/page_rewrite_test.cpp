#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/terms_page.h"

namespace {

const std::string body = "<body style='background-color:#fff; --text-primary:#000; --text-secondary:#222'>";
const std::string header = "class='header' style='display:none;'";
const std::string notice = "class='notice' style='padding:20px;'";

struct RewriteCase {
    const char* name;
    std::string page;
    std::string rewritten;
};

TEST(RewriteTermsPage, AppliesTheFourReplacementsInOrder) {
    const std::vector<RewriteCase> cases = {
        {"empty page", "", ""},
        {"nothing to rewrite", "<p>약관</p>", "<p>약관</p>"},
        {"stylesheet path", "<link href=\"/css/terms.css\">", "<link href=\"https://h.test:8443/css/terms.css\">"},
        {"absolute address gets a second host",
         "<link href=\"https://cdn.test/css/a.css\">",
         "<link href=\"https://cdn.test" "https://h.test:8443/css/a.css\">"},
        {"visible text too", "see /css/ and /css/", "see https://h.test:8443/css/ and https://h.test:8443/css/"},
        {"adjacent occurrences", "/css//css/", "https://h.test:8443/css/https://h.test:8443/css/"},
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
        EXPECT_EQ(RewriteTermsPage(row.page, "h.test:8443"), row.rewritten) << row.name;
    }
}

TEST(RewriteTermsPage, NeverRescansInsertedText) {
    // The host itself holds "/css/": the inserted address is not rewritten again.
    EXPECT_EQ(RewriteTermsPage("/css/", "evil/css/"), "https://evil/css//css/");
}

}  // namespace
