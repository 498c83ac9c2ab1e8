/* The least program that shows the terms page: libcurl fetches it, the four rewriting
   steps, a 740 x 480 GTK window whose WebKitGTK view is handed the page as text, the
   stylesheet host's certificate allowed. The benchmark's peer for the styled page.
   Usage: least_terms_page HOST CA_FILE  (HOST as host:port) */
#include <curl/curl.h>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static size_t Append(char* data, size_t size, size_t count, void* page) {
    g_string_append_len(page, data, (gssize)(size * count));
    return size * count;
}

/* Every occurrence of find replaced, scanned left to right, inserted text not scanned. */
static void Replace(GString* page, const char* find, const char* with) {
    GString* out = g_string_new(NULL);
    const char* at = page->str;
    const char* hit;
    while ((hit = strstr(at, find)) != NULL) {
        g_string_append_len(out, at, hit - at);
        g_string_append(out, with);
        at = hit + strlen(find);
    }
    g_string_append(out, at);
    g_string_assign(page, out->str);
    g_string_free(out, TRUE);
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const char* host = argv[1];
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(window), bar);
    gtk_window_set_title(GTK_WINDOW(window), "TALVEN 이용약관");
    gtk_window_set_default_size(GTK_WINDOW(window), 740, 480);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    gchar* pem = NULL;
    if (g_file_get_contents(argv[2], &pem, NULL, NULL)) {
        GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem, -1, NULL);
        gchar* name = g_strndup(host, strcspn(host, ":"));
        if (certificate != NULL) webkit_web_context_allow_tls_certificate_for_host(context, certificate, name);
        g_free(name);
        g_free(pem);
    }
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_widget_set_size_request(view, 740, 440);
    gtk_fixed_put(GTK_FIXED(fixed), view, 0, 0);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);

    GString* page = g_string_new(NULL);
    gchar* url = g_strdup_printf("https://%s/terms", host);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_CAINFO, argv[2]);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, page);
    if (curl_easy_perform(curl) != CURLE_OK) return 1;
    curl_easy_cleanup(curl);

    gchar* styles = g_strdup_printf("https://%s/css/", host);
    Replace(page, "/css/", styles);
    Replace(page, "<body>", "<body style='background-color:#fff; --text-primary:#000; --text-secondary:#222'>");
    Replace(page, "class=\"header\"", "class='header' style='display:none;'");
    Replace(page, "class=\"notice\"", "class='notice' style='padding:20px;'");
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page->str, NULL);
    gtk_main();
    return 0;
}
