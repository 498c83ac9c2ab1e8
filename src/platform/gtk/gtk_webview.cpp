// The web view: an HTML text shown as a whole, with script off; links the user clicks
// opened by the desktop; the environment's proxies, as the program's own transfers take them.
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_backend.h"
#include "platform/network_settings.h"
#include "platform/web_host.h"
#include "platform/web_navigation.h"

namespace {

WebKitWebContext* webContext = nullptr;
constexpr char viewOfAccessible[] = "talven-web-view";  // the view an accessible stands for

/* Hands the proxies the environment names (http_proxy, https_proxy, no_proxy and the
   rest, as libcurl reads them for the program's transfers) to the context, so that the
   page's stylesheet goes the way the page went. With none named, WebKit's default stays. */
void FollowEnvironmentProxies(WebKitWebContext* context) {
    const EnvironmentSetting http = EnvironmentProxy("http");
    const EnvironmentSetting https = EnvironmentProxy("https");
    if (http.value.empty() && https.value.empty()) return;
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
    const std::string exceptions = EnvironmentProxyExceptions().value;
    // libcurl's one wildcard: every host without a proxy.
    if (exceptions == "*") {
        webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
        return;
    }
    const std::vector<std::string> hosts = WebProxyExceptions(exceptions);
    std::vector<const char*> names;
    for (const std::string& host : hosts) names.push_back(host.c_str());
    names.push_back(nullptr);
    // No default: a scheme the environment names no proxy for goes direct, as in libcurl.
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(nullptr, names.data());
    if (!http.value.empty()) {
        webkit_network_proxy_settings_add_proxy_for_scheme(settings, "http", WebProxyAddress(http.value).c_str());
    }
    if (!https.value.empty()) {
        webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", WebProxyAddress(https.value).c_str());
    }
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

/* One ephemeral context for every web view: nothing is written under $HOME. */
WebKitWebContext* WebContext() {
    if (webContext == nullptr) {
        webContext = webkit_web_context_new_ephemeral();
        FollowEnvironmentProxies(webContext);
    }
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

/* The navigation in the rule's terms. With script off, only the user can click a link. */
WebNavigationKind NavigationKind(WebKitWebView* view, WebKitNavigationAction* action, ControlHandle control,
                                 const char* uri) {
    const WebKitNavigationType navigation = webkit_navigation_action_get_navigation_type(action);
    // A text handed over with no base address loads as about:blank, and nothing else
    // may use its turn.
    if (control->expectedLoads > 0 && navigation == WEBKIT_NAVIGATION_TYPE_OTHER && uri != nullptr &&
        g_str_equal(uri, "about:blank")) {
        return WebNavigationKind::HandedOver;
    }
    if (StaysInDocument(view, uri)) return WebNavigationKind::SameDocument;
    if (navigation == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return WebNavigationKind::LinkClicked;
    return WebNavigationKind::Other;
}

/* Every navigation as the shared rule decides it; a response is WebKit's own business. */
gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* control = static_cast<ControlHandle>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
    // A new window is never opened in place: only a clicked link may go outside.
    const WebNavigationKind kind = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
                                       ? NavigationKind(view, action, control, uri)
                                       : (webkit_navigation_action_get_navigation_type(action) ==
                                                  WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                                              ? WebNavigationKind::LinkClicked
                                              : WebNavigationKind::Other);
    const WebNavigationVerdict verdict = DecideWebNavigation(kind, scheme != nullptr ? scheme : "");
    if (verdict == WebNavigationVerdict::Load) {
        if (kind == WebNavigationKind::HandedOver) --control->expectedLoads;
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (verdict == WebNavigationVerdict::OpenOutside) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    return TRUE;
}

/* The view's accessible states, as its widget has them. WebKit's accessible takes them from
   the page's process through the accessibility bridge, which waits 1 ms for them and so
   comes back empty: a screen reader then calls the pane disabled ("grayed"). */
AtkStateSet* WebViewStates(AtkObject* accessible) {
    AtkStateSet* states = atk_state_set_new();
    auto* view = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(accessible), viewOfAccessible));
    if (view == nullptr) return states;
    // A view not yet revealed is mapped but transparent: neither visible nor showing.
    const bool revealed = gtk_widget_get_opacity(view) > 0;
    const std::pair<bool, AtkStateType> held[] = {
        {gtk_widget_is_sensitive(view) != 0, ATK_STATE_ENABLED},
        {gtk_widget_is_sensitive(view) != 0, ATK_STATE_SENSITIVE},
        {gtk_widget_get_can_focus(view) != 0, ATK_STATE_FOCUSABLE},
        {gtk_widget_has_focus(view) != 0, ATK_STATE_FOCUSED},
        {revealed && gtk_widget_get_visible(view) != 0, ATK_STATE_VISIBLE},
        {revealed && gtk_widget_get_mapped(view) != 0, ATK_STATE_SHOWING},
    };
    for (const auto& [holds, state] : held) {
        if (holds) atk_state_set_add_state(states, state);
    }
    return states;
}

/* Gives the view's accessible its widget's states. The bridge puts its own routine into the
   accessible's class when the page's process joins (while the first page loads), so this
   is done again when the view is shown and whenever it takes the focus: before a screen
   reader asks. */
void KeepWebViewStates(GtkWidget* view) {
    ATK_OBJECT_GET_CLASS(gtk_widget_get_accessible(view))->ref_state_set = WebViewStates;
}

/* A view not yet revealed is not drawn at all: drawing it would make the window wait for
   the web process's picture, half a second at a time, while that process starts. */
gboolean OnWebViewDraw(GtkWidget* view, cairo_t*, gpointer) {
    return gtk_widget_get_opacity(view) > 0 ? FALSE : TRUE;
}

gboolean OnWebViewFocusIn(GtkWidget* view, GdkEvent*, gpointer) {
    KeepWebViewStates(view);
    return FALSE;
}

/* A page handed over first starts the helpers itself; a view that goes needs none. */
void CancelWarmUp(ControlHandle control) {
    if (control->warmUpSource != 0) g_source_remove(control->warmUpSource);
    control->warmUpSource = 0;
}

/* The time-out that would show a slow page is not needed any more. */
void CancelSlowPageReveal(ControlHandle control) {
    if (control->revealSource != 0) g_source_remove(control->revealSource);
    control->revealSource = 0;
}

/* Shows the view, once: from now on its pages are seen as they load. */
void Reveal(ControlHandle control) {
    control->revealOnLoad = false;
    CancelSlowPageReveal(control);
    KeepWebViewStates(control->widget);
    gtk_widget_set_can_focus(control->widget, TRUE);
    gtk_widget_set_opacity(control->widget, 1.0);
    AnnounceShown(control->widget);
}

/* The page is still loading a second after it arrived (an image that is slow to come):
   its text is shown without waiting for the rest. */
gboolean RevealSlowPage(gpointer data) {
    auto* control = static_cast<ControlHandle>(data);
    control->revealSource = 0;  // this source ends with this call
    Reveal(control);
    return G_SOURCE_REMOVE;
}

/* The view is going: its pending warm-up and showing go with it. */
void OnWebViewDestroyed(GtkWidget* view, gpointer data) {
    auto* control = static_cast<ControlHandle>(data);
    CancelWarmUp(control);
    CancelSlowPageReveal(control);
    // A screen reader may hold the accessible longer than the view lives.
    g_object_set_data(G_OBJECT(gtk_widget_get_accessible(view)), viewOfAccessible, nullptr);
}

/* A document handed over is shown once it has loaded, or failed to, and at the latest a
   second after it arrived. */
void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    constexpr guint slowPageMilliseconds = 1000;
    auto* control = static_cast<ControlHandle>(data);
    if (!control->revealOnLoad) return;
    if (event == WEBKIT_LOAD_COMMITTED && control->revealSource == 0) {
        control->revealSource = g_timeout_add(slowPageMilliseconds, RevealSlowPage, control);
    }
    // A load cut short by the next one also finishes: only the last one counts.
    if (event == WEBKIT_LOAD_FINISHED && !webkit_web_view_is_loading(view)) Reveal(control);
}

/* Whether the key press moves the keyboard focus from control to control. */
bool IsTabKey(const GdkEventKey* event) {
    return event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab || event->keyval == GDK_KEY_KP_Tab;
}

/* A Tab that leaves the page is used twice by WebKit: the view moves the focus on to the
   next control itself, then hands the same key press back to the window as unused, and
   the window would move the focus once more, from the control the player reached back
   into the view. So a Tab press the window gave to a view that comes back once the focus
   has left the view has been used: it goes no further. Any other key, or a Tab the view
   did not use while keeping the focus, takes the window's usual way. */
gboolean OnWindowKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    if (!IsTabKey(event)) return FALSE;
    const auto window = static_cast<WindowHandle>(data);
    const bool inPage = WEBKIT_IS_WEB_VIEW(gtk_window_get_focus(GTK_WINDOW(widget)));
    const bool handedBack = window->pageTabPending && window->pageTabTime == event->time;
    if (inPage && !handedBack) {
        window->pageTabTime = event->time;
        window->pageTabPending = true;
        return FALSE;
    }
    window->pageTabPending = false;
    return handedBack && !inPage ? TRUE : FALSE;
}

/* Starts the web view's helper processes with an empty document. */
gboolean WarmUp(gpointer data) {
    auto* control = static_cast<ControlHandle>(data);
    control->warmUpSource = 0;
    ShowHtml(control, "");
    control->revealOnLoad = false;  // nothing to show yet
    return G_SOURCE_REMOVE;
}

}  // namespace

ControlHandle AddWebView(WindowHandle window, Frame frame) {
    if (window == nullptr) return nullptr;
    GtkWidget* view = webkit_web_view_new_with_context(WebContext());
    // The page is a document, not a program: nothing it holds can fake a click, load or
    // navigate on its own.
    webkit_settings_set_enable_javascript(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), FALSE);
    ControlHandle control =
        PlaceControl(window, frame, NewPageBox(view, gtk_window_get_title(GTK_WINDOW(window->window))), view);
    // A screen reader names the page's place by the window: the terms, not an unnamed pane.
    AtkObject* accessible = gtk_widget_get_accessible(view);
    atk_object_set_name(accessible, gtk_window_get_title(GTK_WINDOW(window->window)));
    atk_object_set_role(accessible, ATK_ROLE_PANEL);
    g_object_set_data(G_OBJECT(accessible), viewOfAccessible, view);
    g_signal_connect(view, "focus-in-event", G_CALLBACK(OnWebViewFocusIn), nullptr);
    // Connected once per window: windows hold one web view at most.
    g_signal_connect(window->window, "key-press-event", G_CALLBACK(OnWindowKeyPress), window);
    // Unseen until its first document has loaded (a second at most), yet mapped from the
    // start: its web process then sets up its drawing while the page is being fetched, and
    // the page's first frame is not held up by it. Transparent, it shows nothing of the
    // warm-up; unfocusable, neither Tab nor a click can land in it.
    gtk_widget_set_opacity(view, 0.0);
    gtk_widget_set_can_focus(view, FALSE);
    g_signal_connect(view, "draw", G_CALLBACK(OnWebViewDraw), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), control);
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), control);
    // The helper processes start with the first document, an empty one asking nothing of
    // the network. Started at the first turn of the event loop, once the window is made and
    // while the page is being fetched, they are ready when it arrives.
    control->warmUpSource = g_idle_add(WarmUp, control);
    g_signal_connect(view, "destroy", G_CALLBACK(OnWebViewDestroyed), control);
    return control;
}

void ShowHtml(ControlHandle webView, std::string_view html) {
    if (webView == nullptr || !WEBKIT_IS_WEB_VIEW(webView->widget)) return;
    CancelWarmUp(webView);
    ++webView->expectedLoads;
    webView->revealOnLoad = true;
    GivePageText(webView->placed, html);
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
