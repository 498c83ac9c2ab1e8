// macOS only: the web view on WebKit. The page is handed over as a whole with no base
// address and shown with script off; a clicked link never replaces it and opens in the
// user's browser; the
// development certificate is trusted for the development host alone.
#import <Security/Security.h>
#import <WebKit/WebKit.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/appkit_backend.h"
#include "platform/web_host.h"
#include "platform/web_navigation.h"

namespace {

struct WebViewRecord {
    WKWebView* view;        // retained here until ReleaseWebViews, past its window's close
    int expectedLoads = 0;  // documents handed over by ShowHtml, not yet started
};

std::vector<WebViewRecord> webViews;
NSString* trustedHost = nil;        // the one host the trusted certificate is for
SecCertificateRef trustedCertificate = nullptr;

/* The first certificate of a PEM text, or nullptr. */
SecCertificateRef ReadPemCertificate(std::string_view pem) {
    const std::string_view begin = "-----BEGIN CERTIFICATE-----";
    const size_t start = pem.find(begin);
    const size_t end = pem.find("-----END CERTIFICATE-----");
    if (start == std::string_view::npos || end == std::string_view::npos || end < start) return nullptr;
    const std::string_view body = pem.substr(start + begin.size(), end - start - begin.size());
    NSData* der = [[[NSData alloc] initWithBase64EncodedString:ToNSString(body)
                                                       options:NSDataBase64DecodingIgnoreUnknownCharacters] autorelease];
    if (der == nil) return nullptr;
    return SecCertificateCreateWithData(nullptr, static_cast<CFDataRef>(der));
}

/* Whether the server's trust chains to the trusted certificate and to nothing else. */
bool TrustsDevelopmentServer(SecTrustRef trust) {
    const void* anchors[] = {trustedCertificate};
    CFArrayRef anchorArray = CFArrayCreate(nullptr, anchors, 1, &kCFTypeArrayCallBacks);
    const bool anchored = SecTrustSetAnchorCertificates(trust, anchorArray) == errSecSuccess &&
                          SecTrustSetAnchorCertificatesOnly(trust, true) == errSecSuccess;
    CFRelease(anchorArray);
    return anchored && SecTrustEvaluateWithError(trust, nullptr);
}

/* The record of one of the program's web views, or nullptr. */
WebViewRecord* RecordOf(WKWebView* view) {
    for (WebViewRecord& record : webViews) {
        if (record.view == view) return &record;
    }
    return nullptr;
}

}  // namespace

// Decides every navigation of the program's web views and answers their certificate questions.
@interface TalvenWebViewDelegate : NSObject <WKNavigationDelegate>
@end

@implementation TalvenWebViewDelegate

/* Every navigation as the shared rule decides it. With script off, a link activation
   can only be the user's click. */
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
    WebViewRecord* record = RecordOf(webView);
    NSURL* target = [[action request] URL];
    NSURL* current = [webView URL];
    const bool sameDocument = current != nil && [target fragment] != nil &&
                              [[[current absoluteString] componentsSeparatedByString:@"#"][0]
                                  isEqualToString:[[target absoluteString] componentsSeparatedByString:@"#"][0]];
    WebNavigationKind kind = WebNavigationKind::Other;
    if (record != nullptr && record->expectedLoads > 0 && [action navigationType] == WKNavigationTypeOther) {
        kind = WebNavigationKind::HandedOver;
    } else if (sameDocument) {
        kind = WebNavigationKind::SameDocument;
    } else if ([action navigationType] == WKNavigationTypeLinkActivated) {
        kind = WebNavigationKind::LinkClicked;
    }
    NSString* scheme = [target scheme];
    const WebNavigationVerdict verdict =
        DecideWebNavigation(kind, scheme != nil ? std::string_view([scheme UTF8String]) : std::string_view());
    if (verdict == WebNavigationVerdict::Load) {
        if (kind == WebNavigationKind::HandedOver) --record->expectedLoads;
        decisionHandler(WKNavigationActionPolicyAllow);
        return;
    }
    decisionHandler(WKNavigationActionPolicyCancel);
    if (verdict == WebNavigationVerdict::OpenOutside) [[NSWorkspace sharedWorkspace] openURL:target];
}

/* The development host's certificate is checked against the one trusted certificate;
   every other host and every other question gets the system's own handling. */
- (void)webView:(WKWebView*)webView
    didReceiveAuthenticationChallenge:(NSURLAuthenticationChallenge*)challenge
                    completionHandler:(void (^)(NSURLSessionAuthChallengeDisposition, NSURLCredential*))completionHandler {
    (void)webView;
    NSURLProtectionSpace* space = [challenge protectionSpace];
    const bool serverTrust = [[space authenticationMethod] isEqualToString:NSURLAuthenticationMethodServerTrust];
    if (!serverTrust || trustedCertificate == nullptr || trustedHost == nil ||
        [[space host] caseInsensitiveCompare:trustedHost] != NSOrderedSame) {
        completionHandler(NSURLSessionAuthChallengePerformDefaultHandling, nil);
        return;
    }
    SecTrustRef trust = [space serverTrust];
    if (trust != nullptr && TrustsDevelopmentServer(trust)) {
        completionHandler(NSURLSessionAuthChallengeUseCredential, [NSURLCredential credentialForTrust:trust]);
    } else {
        completionHandler(NSURLSessionAuthChallengeCancelAuthenticationChallenge, nil);
    }
}

@end

namespace {

TalvenWebViewDelegate* webViewDelegate = nil;

}  // namespace

ControlHandle AddWebView(WindowHandle window, Frame frame) {
    if (window == nullptr) return nullptr;
    ScopedPool pool;
    if (webViewDelegate == nil) webViewDelegate = [[TalvenWebViewDelegate alloc] init];
    WKWebViewConfiguration* configuration = [[[WKWebViewConfiguration alloc] init] autorelease];
    // Nothing of the page is kept on disk.
    [configuration setWebsiteDataStore:[WKWebsiteDataStore nonPersistentDataStore]];
    // The page is a document, not a program: nothing it holds can fake a click, load or
    // navigate on its own. The configuration keeps a copy of the preferences it is given.
    WKWebpagePreferences* pagePreferences = [[[WKWebpagePreferences alloc] init] autorelease];
    [pagePreferences setAllowsContentJavaScript:NO];
    [configuration setDefaultWebpagePreferences:pagePreferences];
    WKWebView* view = [[WKWebView alloc] initWithFrame:NSMakeRect(0, 0, frame.width, frame.height)
                                         configuration:configuration];
    [view setNavigationDelegate:webViewDelegate];
    webViews.push_back({[view retain]});
    ControlHandle control = PlaceControl(window, frame, view);
    // An empty first document starts the web content process while the page is being
    // fetched, so the page is not kept waiting for it. It asks for nothing from the
    // network and looks as the empty view does; the page handed over later replaces it.
    ShowHtml(control, "");
    return control;
}

void ShowHtml(ControlHandle webView, std::string_view html) {
    if (webView == nullptr) return;
    WebViewRecord* record = RecordOf(static_cast<WKWebView*>(webView->view));
    if (record == nullptr) return;
    ScopedPool pool;
    ++record->expectedLoads;
    [record->view loadHTMLString:ToNSString(html) baseURL:nil];
}

void AllowWebCertificate(std::string_view host, std::string_view pem) {
    ScopedPool pool;
    SecCertificateRef certificate = ReadPemCertificate(pem);
    if (certificate == nullptr) return;
    if (trustedCertificate != nullptr) CFRelease(trustedCertificate);
    trustedCertificate = certificate;
    [trustedHost release];
    trustedHost = [ToNSString(HostWithoutPort(host)) retain];
}

void ReleaseWebViews() {
    for (const WebViewRecord& record : webViews) {
        [record.view setNavigationDelegate:nil];
        [record.view release];
    }
    webViews.clear();
    [webViewDelegate release];
    webViewDelegate = nil;
    [trustedHost release];
    trustedHost = nil;
    if (trustedCertificate != nullptr) CFRelease(trustedCertificate);
    trustedCertificate = nullptr;
}
