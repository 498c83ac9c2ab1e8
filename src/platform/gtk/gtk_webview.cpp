// The web view: an HTML text shown as a whole; links the user clicks opened by the desktop.
#include <webkit2/webkit2.h>

#include <string>

#include "platform/gtk/gtk_backend.h"
#include "platform/web_host.h"

namespace {

WebKitWebContext* webContext = nullptr;

/* One ephemeral context for every web view: nothing is written under $HOME. */
WebKitWebContext* WebContext() {
    if (webContext == nullptr) webContext = webkit_web_context_new_ephemeral();
    return webContext;
}

/* The address without its fragment. */
std::string WithoutFragment(const char* uri) {
    std::string text = uri != nullptr ? uri : "";
    const size_t hash = text.find('#');
    return hash == std::string::npos ? text : text.substr(0, hash);
}

/* Whether the navigation only moves to an anchor of the document already shown. */
bool StaysInDocument(WebKitWebView* view, const char* target) {
    const char* current = webkit_web_view_get_uri(view);
    return current != nullptr && target != nullptr && std::string(target).find('#') != std::string::npos &&
           WithoutFragment(current) == WithoutFragment(target);
}

/* Whether the address may go to the desktop's default handler: a web page or a mail.
   Any other scheme (file:, a custom handler) could start a program the user never chose. */
bool OpensOutside(const char* uri) {
    const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
    return scheme != nullptr && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https") ||
                                 g_str_equal(scheme, "mailto"));
}

/* A link the user clicked goes to the default handler, when its scheme is one that may;
   a navigation the page's script started never does. A failure to open it is ignored. */
void OpenClickedLink(WebKitNavigationAction* action, const char* uri) {
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return;
    if (!webkit_navigation_action_is_user_gesture(action) || !OpensOutside(uri)) return;
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

/* Only the documents that ShowHtml hands over, and jumps to their anchors, are loaded:
   any other navigation would replace the page. A link the user clicked may go to the
   default handler. */
gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* control = static_cast<ControlHandle>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const WebKitNavigationType navigation = webkit_navigation_action_get_navigation_type(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // A text handed over with no base address loads as about:blank, and nothing else
        // may use its turn.
        if (control->expectedLoads > 0 && navigation == WEBKIT_NAVIGATION_TYPE_OTHER && uri != nullptr &&
            g_str_equal(uri, "about:blank")) {
            --control->expectedLoads;
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        if (StaysInDocument(view, uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    webkit_policy_decision_ignore(decision);
    OpenClickedLink(action, uri);
    return TRUE;
}

/* A page handed over first starts the helpers itself; a view that goes needs none. */
void CancelWarmUp(ControlHandle control) {
    if (control->warmUpSource != 0) g_source_remove(control->warmUpSource);
    control->warmUpSource = 0;
}

/* The view is going: its pending warm-up goes with it. */
void OnWebViewDestroyed(GtkWidget*, gpointer data) {
    CancelWarmUp(static_cast<ControlHandle>(data));
}

/* Starts the web view's helper processes with an empty document. */
gboolean WarmUp(gpointer data) {
    auto* control = static_cast<ControlHandle>(data);
    control->warmUpSource = 0;
    ShowHtml(control, "");
    return G_SOURCE_REMOVE;
}

}  // namespace

ControlHandle AddWebView(WindowHandle window, Frame frame) {
    if (window == nullptr) return nullptr;
    GtkWidget* view = webkit_web_view_new_with_context(WebContext());
    ControlHandle control = PlaceControl(window, frame, view, view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), control);
    // The helper processes start with the first document. Started at the first turn of the
    // event loop, which is while the page is being fetched, they are ready when it arrives;
    // started here, they would hold up the fetch itself.
    control->warmUpSource = g_idle_add(WarmUp, control);
    g_signal_connect(view, "destroy", G_CALLBACK(OnWebViewDestroyed), control);
    return control;
}

void ShowHtml(ControlHandle webView, std::string_view html) {
    if (webView == nullptr || !WEBKIT_IS_WEB_VIEW(webView->widget)) return;
    CancelWarmUp(webView);
    ++webView->expectedLoads;
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(webView->widget), std::string(html).c_str(), nullptr);
}

void AllowWebCertificate(std::string_view host, std::string_view pem) {
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_pem(pem.data(), static_cast<gssize>(pem.size()), nullptr);
    if (certificate == nullptr) return;
    // The port, if any, is not part of the host the certificate is allowed for.
    webkit_web_context_allow_tls_certificate_for_host(WebContext(), certificate, HostWithoutPort(host).c_str());
    g_object_unref(certificate);
}

void ReleaseWebContext() {
    if (webContext != nullptr) g_object_unref(webContext);
    webContext = nullptr;
}
