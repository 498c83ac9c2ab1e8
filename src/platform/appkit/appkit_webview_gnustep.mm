// GNUstep only: GNUstep has no web engine, so this stand-in for the web view shows the
// page's text, without markup, in a read-only text view. It lets the rest of the AppKit
// backend run under GNUstep; the macOS program uses appkit_webview_macos.mm instead.
#include "platform/appkit/appkit_backend.h"
#include "platform/page_text.h"

ControlHandle AddWebView(WindowHandle window, Frame frame) {
    if (window == nullptr) return nullptr;
    ScopedPool pool;
    const NSRect bounds = NSMakeRect(0, 0, std::max(frame.width, 0), std::max(frame.height, 0));
    NSScrollView* scroll = [[NSScrollView alloc] initWithFrame:bounds];
    [scroll setHasVerticalScroller:YES];
    NSTextView* text = [[NSTextView alloc] initWithFrame:bounds];
    [text setEditable:NO];
    [text setSelectable:YES];
    [text setTextContainerInset:NSMakeSize(20, 20)];
    [scroll setDocumentView:text];
    [text release];
    return PlaceControl(window, frame, scroll);
}

void ShowHtml(ControlHandle webView, std::string_view html) {
    if (webView == nullptr || ![webView->view isKindOfClass:[NSScrollView class]]) return;
    ScopedPool pool;
    NSTextView* text = [static_cast<NSScrollView*>(webView->view) documentView];
    [text setString:ToNSString(PageText(html))];
}

void AllowWebCertificate(std::string_view, std::string_view) {
    // The stand-in loads nothing from the network: there is no connection to trust.
}

void ReleaseWebViews() {
    // The stand-in holds nothing beyond its window's views.
}
