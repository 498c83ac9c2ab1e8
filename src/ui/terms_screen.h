// The terms window: the restyled terms page in a web view and the consent button.
#pragma once

#include <string>
#include <string_view>

#include "core/state.h"
#include "platform/toolkit.h"

struct TermsScreen {
    WindowHandle window;
    ControlHandle webView;
    ControlHandle consentButton;   // the flow compares a control event's source with it
    ControlHandle statusLabel;
    ServiceRequest* termsRequest;  // set by OpenTermsScreen, released by ShowTermsPage
    std::string pageHtml;          // the page as received, then rewritten
};

extern TermsScreen termsScreen;

// Sends the terms request, opens the window, its web view, disabled button and loading
// label meanwhile, sets the phase to TermsPending and returns once that transfer has ended.
void OpenTermsScreen();

// On a terms status of "200": shows the restyled page, clears the label, enables the
// button and sets the phase to AwaitingConsent. Otherwise shows the error box
// "서버에 접속할 수 없습니다." and ends the program.
void ShowTermsPage();

// Closes the terms window.
void CloseTermsScreen();
