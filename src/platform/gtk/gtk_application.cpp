// The application object, its standard menu, the locale, and the release at the end.
#include <atk-bridge.h>

#include "platform/gtk/gtk_backend.h"
#include "platform/locale.h"
#include "platform/no_display.h"

namespace {

GtkApplication* application = nullptr;
GMenuModel* applicationMenu = nullptr;
guint logoutInhibitCookie = 0;  // held once the system's first request to quit was refused

struct MenuEntry {
    const char* label;
    const char* action;
};

// The standard application menu; Quit last, as everywhere.
constexpr MenuEntry menuEntries[] = {
    {"About", "about"},          {"Preferences…", "preferences"}, {"Services", "services"},
    {"Hide", "hide"},            {"Hide Others", "hide-others"},  {"Show All", "show-all"},
    {"Quit", "quit"},
};

/* Every menu command only reaches the program as a MenuCommand; the program ignores them. */
void OnMenuAction(GSimpleAction*, GVariant*, gpointer) {
    QueueWindowEvent(EventKind::MenuCommand, nullptr);
}

/* The session is about to end: report it as a menu command and refuse it. */
void OnQueryEnd(GtkApplication* app, gpointer) {
    QueueWindowEvent(EventKind::MenuCommand, nullptr);
    if (logoutInhibitCookie == 0) {
        logoutInhibitCookie = gtk_application_inhibit(app, nullptr, GTK_APPLICATION_INHIBIT_LOGOUT,
                                                      "The installation is not finished.");
    }
}

/* The actions behind the menu entries, with Quit also on Ctrl+Q in every window. */
void AddMenuActions(GtkApplication* app) {
    GMenu* menu = g_menu_new();
    for (const MenuEntry& entry : menuEntries) {
        GSimpleAction* action = g_simple_action_new(entry.action, nullptr);
        g_signal_connect(action, "activate", G_CALLBACK(OnMenuAction), nullptr);
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
        g_object_unref(action);
        gchar* detailed = g_strconcat("app.", entry.action, nullptr);
        g_menu_append(menu, entry.label, detailed);
        g_free(detailed);
    }
    const gchar* quitKeys[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(app, "app.quit", quitKeys);
    applicationMenu = G_MENU_MODEL(menu);
}

}  // namespace

void PrepareToolkit(int* argc, char*** argv) {
    // GTK would take the user's locale; the program's is fixed.
    gtk_disable_setlocale();
    SetProgramLocale();
    // gtk_init would abort with status 1 without a display; every end of the program is 0.
    if (!gtk_init_check(argc, argv)) EndWithoutDisplay();

    application = gtk_application_new("net.talven.installer", G_APPLICATION_NON_UNIQUE);
    // Registering with the session manager is what lets the system ask before it ends.
    g_object_set(application, "register-session", TRUE, nullptr);
    g_signal_connect(application, "query-end", G_CALLBACK(OnQueryEnd), nullptr);
    // Without a session bus the application still works, only unregistered.
    g_application_register(G_APPLICATION(application), nullptr, nullptr);
    AddMenuActions(application);
    FinishAccessibilityRegistration();
}

GtkApplication* ToolkitApplication() {
    return application;
}

GtkWidget* NewApplicationMenuButton() {
    GtkWidget* button = gtk_menu_button_new();
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), applicationMenu);
    // A menu, not a popover: a popover would be cut off by a window as small as 70 points.
    gtk_menu_button_set_use_popover(GTK_MENU_BUTTON(button), FALSE);
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_MENU));
    gtk_widget_set_tooltip_text(button, "Menu");
    atk_object_set_name(gtk_widget_get_accessible(button), "Menu");
    gtk_widget_set_can_focus(button, FALSE);
    return button;
}

void BeginUserActivity() {
    // Nothing to do: Linux desktops do not slow down a program whose windows are covered;
    // idle suspend stays the desktop's setting.
}

void ReleaseToolkit() {
    // Off the accessibility bus first: what follows runs outside the event loop, and a
    // screen reader asking meanwhile would wait for its answer until the process ends;
    // with the connection closed it is told at once that the program has gone.
    atk_bridge_adaptor_cleanup();
    ReleaseFonts();
    ReleaseControlStyles();
    ReleaseWebContext();
    if (applicationMenu != nullptr) g_object_unref(applicationMenu);
    applicationMenu = nullptr;
    // Open windows keep their own reference to the application; they go with the process.
    if (application != nullptr) g_object_unref(application);
    application = nullptr;
}
