#include "ui/terms_screen.h"

#include "core/events.h"
#include "core/exit.h"
#include "core/settings.h"
#include "service/request.h"
#include "ui/terms_page.h"

TermsScreen termsScreen{};

void OpenTermsScreen() {
    // Sent first: the service answers while the window and its web view are being made.
    ServiceRequest* request = StartTextRequest(("https://" + installer.serverHost + "/terms").c_str());
    termsScreen.window = OpenWindow("TALVEN 이용약관", 740, 480, WindowButtons::CloseOnly);
    termsScreen.webView = AddWebView(termsScreen.window, {0, 0, 740, 440});
    termsScreen.consentButton = AddPushButton(termsScreen.window, {595, 445, 140, 30}, "동의 및 설치");
    termsScreen.statusLabel = AddLabel(termsScreen.window, {10, 450, 200, 20}, "약관 로딩 중...", TextAlignment::Left, nullptr);
    SetControlEnabled(termsScreen.consentButton, false);
    // The page's stylesheets come from the same host; a development service with a
    // certificate of its own is trusted for that host alone.
    if (installer.serverHost == DevelopmentServerHost && DevCaPem[0] != '\0') {
        AllowWebCertificate(installer.serverHost, DevCaPem);
    }
    installer.phase = TermsPending;
    termsScreen.termsRequest = AwaitRequest(request);
}

void ShowTermsPage() {
    if (StatusText(termsScreen.termsRequest) != "200") {
        ShowErrorBox(ErrorTitle, "서버에 접속할 수 없습니다.");
        ExitInstaller();
    }
    termsScreen.pageHtml = ResponseText(termsScreen.termsRequest);
    termsScreen.pageHtml = RewriteTermsPage(std::move(termsScreen.pageHtml), installer.serverHost);
    ShowHtml(termsScreen.webView, termsScreen.pageHtml);
    // The text now lives in pageHtml, so the request can go; the pointer is cleared because it no
    // longer refers to a usable request.
    FinishRequest(termsScreen.termsRequest);
    termsScreen.termsRequest = nullptr;
    SetLabelText(termsScreen.statusLabel, "");
    SetControlEnabled(termsScreen.consentButton, true);
    installer.phase = AwaitingConsent;
}

void CloseTermsScreen() {
    CloseWindow(termsScreen.window);
}
