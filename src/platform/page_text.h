// The visible text of an HTML page: what the GNUstep stand-in of the web view shows, and
// what the GTK web view offers a screen reader as its text.
#pragma once

#include <string>
#include <string_view>

// The page's text: tags dropped, the content of head, style and script skipped, and so is
// an element whose style attribute says display:none (white space in it ignored), with
// what it holds; white
// space collapsed to one space, a block tag (p, div, br, h1-h3, li, tr) a line break.
// Character references are left as they stand; a tag left open ends the text. Any input
// gives a result no longer than itself, with no "<" in it.
std::string PageText(std::string_view html);
