#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/page_text.h"

namespace {

struct PageCase {
    std::string html;
    std::string text;
};

const std::vector<PageCase> pageCases = {
    {"", ""},
    {"plain", "plain"},
    {"<p>one</p><p>two</p>", "one\ntwo\n"},
    {"a  \n\t b", "a b"},
    {"<head><title>t</title></head><body>x</body>", "x"},
    {"<HEAD><style>p{}</style></HEAD>y", "y"},
    {"<script>if (a<b) go()</script>z", "z"},
    {"<header>kept</header>", "kept"},        // header is not head
    {"<pre>kept</pre>", "kept"},              // pre is not p: no line break
    {"a<br/>b<br>c", "a\nb\nc"},
    {"&amp; stays", "&amp; stays"},
    {"text <unclosed", "text "},
    {"<style>never closed", ""},
    {"<p class='notice'>약관</p>", "약관\n"},
    // What the page hides is not its text, inner elements of the same name counted.
    {"<div class='header' style='display:none;'><h1>T</h1></div>x", "x"},
    {"<DIV STYLE=\"Display: None\">a<div>b</div>c</DIV>d", "d"},
    {"<div style='display:block'>shown</div>", "shown\n"},
    {"<br style='display:none'/>after", "after"},
    {"<p style='display:none'>never closed", ""},
};

TEST(PageText, KeepsTheVisibleText) {
    for (const PageCase& row : pageCases) {
        EXPECT_EQ(PageText(row.html), row.text) << "page \"" << row.html << "\"";
    }
}

}  // namespace
