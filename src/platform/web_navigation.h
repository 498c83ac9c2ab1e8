// The one rule both web views follow for every navigation of the page they show.
#pragma once

#include <string_view>

// What started a navigation, as the backend tells it from its engine's own terms.
enum class WebNavigationKind {
    HandedOver,   // the document ShowHtml handed over starts to load
    SameDocument, // a jump to an anchor of the document shown
    LinkClicked,  // the user activated a link (the page runs no script that could fake one)
    Other,        // anything else: a form, a reload, a redirect, the page's own doing
};

// What the view does with it.
enum class WebNavigationVerdict {
    Load,         // the view loads it
    Ignore,       // nothing happens
    OpenOutside,  // the view ignores it and hands the address to the desktop's default handler
};

// The table of kind × scheme: a handed-over document and a jump within it load; a clicked
// link to an http:, https: or mailto: address (scheme compared in any case) opens outside;
// everything else is ignored, so the page shown is never replaced and no other scheme
// can start a program the user never chose.
WebNavigationVerdict DecideWebNavigation(WebNavigationKind kind, std::string_view scheme);
