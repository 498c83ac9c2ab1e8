// The application object, its standard menu, the locale, and the release at the end.
#include <csignal>

#include "platform/appkit/appkit_backend.h"
#include "platform/locale.h"
#include "platform/no_display.h"

// Receives every command of the application menu and the system's request to quit.
@interface TalvenApplicationDelegate : NSObject <NSApplicationDelegate>
- (void)menuCommand:(id)sender;
@end

@implementation TalvenApplicationDelegate

/* Every menu command only reaches the program as a MenuCommand; the program ignores them. */
- (void)menuCommand:(id)sender {
    (void)sender;
    QueueWindowEvent(EventKind::MenuCommand, nullptr);
}

/* The system asks to quit (as at log-out): reported as a menu command, and refused. */
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
    (void)sender;
    QueueWindowEvent(EventKind::MenuCommand, nullptr);
    return NSTerminateCancel;
}

/* The launch parameters (a version, a folder) are the program's own, not documents: the
   application would otherwise try to open them as files and report that it cannot. */
- (BOOL)application:(NSApplication*)sender openFile:(NSString*)filename {
    (void)sender;
    (void)filename;
    return YES;
}

- (void)application:(NSApplication*)sender openFiles:(NSArray*)filenames {
    (void)filenames;
    [sender replyToOpenOrPrint:NSApplicationDelegateReplySuccess];
}

@end

namespace {

TalvenApplicationDelegate* applicationDelegate = nil;
id userActivity = nil;  // the activity held from the consent to the end, retained here
NSAutoreleasePool* processPool = nil;  // catches what is autoreleased outside any entry point

struct MenuEntry {
    const char* title;
    const char* key;            // key equivalent, "" for none
    NSUInteger modifiers;       // besides the command key
};

/* One entry of the application menu, sending menuCommand: to the delegate. */
void AddMenuEntry(NSMenu* menu, const MenuEntry& entry) {
    NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:ToNSString(entry.title)
                                                  action:@selector(menuCommand:)
                                           keyEquivalent:ToNSString(entry.key)];
    [item setTarget:applicationDelegate];
    if (entry.key[0] != '\0') [item setKeyEquivalentModifierMask:NSEventModifierFlagCommand | entry.modifiers];
    [menu addItem:item];
    [item release];
}

/* The Services entry: a submenu the system fills. */
void AddServicesMenu(NSMenu* menu) {
    NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:@"Services" action:nullptr keyEquivalent:@""];
    NSMenu* services = [[NSMenu alloc] initWithTitle:@"Services"];
    [item setSubmenu:services];
    [NSApp setServicesMenu:services];
    [menu addItem:item];
    [services release];
    [item release];
}

/* The standard application menu, Quit last with ⌘Q; made the application's main menu. */
void InstallApplicationMenu() {
    NSMenu* mainMenu = [[NSMenu alloc] initWithTitle:@"TALVEN Installer"];
    NSMenuItem* applicationItem = [[NSMenuItem alloc] initWithTitle:@"TALVEN Installer" action:nullptr keyEquivalent:@""];
    NSMenu* menu = [[NSMenu alloc] initWithTitle:@"TALVEN Installer"];

    AddMenuEntry(menu, {"About TALVEN Installer", "", 0});
    [menu addItem:[NSMenuItem separatorItem]];
    AddMenuEntry(menu, {"Preferences…", ",", 0});
    [menu addItem:[NSMenuItem separatorItem]];
    AddServicesMenu(menu);
    [menu addItem:[NSMenuItem separatorItem]];
    AddMenuEntry(menu, {"Hide TALVEN Installer", "h", 0});
    AddMenuEntry(menu, {"Hide Others", "h", NSEventModifierFlagOption});
    AddMenuEntry(menu, {"Show All", "", 0});
    [menu addItem:[NSMenuItem separatorItem]];
    AddMenuEntry(menu, {"Quit TALVEN Installer", "q", 0});

    [applicationItem setSubmenu:menu];
    [mainMenu addItem:applicationItem];
    [NSApp setMainMenu:mainMenu];
#ifdef GNUSTEP
    // GNUstep shows the menu named here as the application's; Apple's AppKit takes the
    // main menu's first item and has not declared this call since 10.4.
    [NSApp setAppleMenu:menu];
#endif
    [menu release];
    [applicationItem release];
    [mainMenu release];
}

}  // namespace

NSString* ToNSString(std::string_view text) {
    NSString* string = [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
    return string != nil ? [string autorelease] : @"";
}

void PrepareToolkit(int* argc, char*** argv) {
    // AppKit takes the process's arguments from the system; the program keeps all of its own.
    (void)argc;
    (void)argv;
    processPool = [[NSAutoreleasePool alloc] init];
    ScopedPool pool;
    if (!OpenApplicationObject()) EndWithoutDisplay();
    MakeRegularApplication(NSApp);
    applicationDelegate = [[TalvenApplicationDelegate alloc] init];
    [NSApp setDelegate:applicationDelegate];
    InstallApplicationMenu();
    [NSApp finishLaunching];
    ComeToTheFront(NSApp);
#ifdef GNUSTEP
    // GNUstep's run loop collects any ended child (waitpid(-1)) once its SIGCHLD handler
    // has run, taking the unpacker's exit status from the thread that waits for it. The
    // program starts its children itself and uses no task of the toolkit's.
    signal(SIGCHLD, SIG_DFL);
#endif
    // Last: starting the toolkit may have set the locale from the user's settings.
    SetProgramLocale();
}

void BeginUserActivity() {
    if (userActivity != nil) return;
    ScopedPool pool;
    // Neither App Nap for a covered window nor idle sleep while the player waits.
    userActivity = [[[NSProcessInfo processInfo] beginActivityWithOptions:NSActivityUserInitiated
                                                                   reason:@"Installing the TALVEN client"] retain];
}

void ReleaseToolkit() {
    ScopedPool pool;
    if (userActivity != nil) [[NSProcessInfo processInfo] endActivity:userActivity];
    [userActivity release];
    userActivity = nil;
    ReleaseFonts();
    ReleaseWebViews();
    // Open windows and the menu go with the process.
    if (NSApp != nil) [NSApp setDelegate:nil];
    [applicationDelegate release];
    applicationDelegate = nil;
}
