// macOS: the system's proxy settings for the program's own transfers, through CFNetwork
// (the web view follows them by itself). A program started from the Finder has no proxy
// variables, so these settings are what a player behind a proxy has set. An automatic
// configuration file is fetched and run by CFNetwork on the calling thread's run loop, in a
// mode of its own, for ProxyLookupSeconds at the most.
#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/network_settings.h"
#include "platform/system/system_posix_common.h"

namespace {

// One configuration file run at a time in the process: CFNetwork's runs are not known to
// be safe on several threads at once (transfers here run one after another anyway).
std::mutex configurationRun;

// The run loop mode the configuration file's source is scheduled in, so that nothing
// else on the thread's run loop runs meanwhile.
const CFStringRef LookupMode = CFSTR("net.talven.installer.proxy-lookup");

/* A CF object owned here: released with its holder, so that every Create and Copy is
   paired with its CFRelease on every path. */
template <typename Ref>
struct Owned {
    explicit Owned(Ref held) : ref(held) {}
    ~Owned() {
        if (ref != nullptr) CFRelease(ref);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Ref ref;
};

/* A CF string as UTF-8; empty for nullptr or one that cannot be converted. */
std::string Utf8(CFStringRef text) {
    if (text == nullptr) return {};
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8)) return {};
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

/* The dictionary's value for key when it is a string, else nullptr (not owned). */
CFStringRef StringValue(CFDictionaryRef dictionary, CFStringRef key) {
    const void* value = CFDictionaryGetValue(dictionary, key);
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return nullptr;
    return static_cast<CFStringRef>(value);
}

/* Whether the entry of a proxy list names a configuration file (by its address, or as a
   script found by automatic discovery) rather than a proxy. */
bool NamesConfigurationFile(CFDictionaryRef entry) {
    const CFStringRef type = StringValue(entry, kCFProxyTypeKey);
    return type != nullptr && (CFEqual(type, kCFProxyTypeAutoConfigurationURL) ||
                               CFEqual(type, kCFProxyTypeAutoConfigurationJavaScript));
}

/* The route an entry of a proxy list gives: Direct for none, Through for an HTTP proxy
   (the HTTPS kind is an HTTP proxy for https: addresses). False for any other kind
   (SOCKS, FTP) or an entry without a usable host and port: the next entry may serve. */
bool RouteOfEntry(CFDictionaryRef entry, ProxyRoute* route) {
    const CFStringRef type = StringValue(entry, kCFProxyTypeKey);
    if (type == nullptr) return false;
    if (CFEqual(type, kCFProxyTypeNone)) {
        route->choice = ProxyChoice::Direct;
        return true;
    }
    if (!CFEqual(type, kCFProxyTypeHTTP) && !CFEqual(type, kCFProxyTypeHTTPS)) return false;
    const std::string host = Utf8(StringValue(entry, kCFProxyHostNameKey));
    const void* portValue = CFDictionaryGetValue(entry, kCFProxyPortNumberKey);
    int port = 0;
    if (host.empty() || host.find_first_of("/@ ") != std::string::npos || portValue == nullptr ||
        CFGetTypeID(portValue) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(portValue), kCFNumberIntType, &port) || port <= 0 || port > 65535) {
        return false;
    }
    // An IPv6 address is bracketed in a URL.
    const std::string bracketed = host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
    route->choice = ProxyChoice::Through;
    route->proxy = "http://" + bracketed + ":" + std::to_string(port);
    return true;
}

/* CFNetwork's answer to a configuration file's run: keeps the proxy list, or the error,
   retained, in the CFTypeRef the client points to. Only the first answer counts. */
void TakeConfigurationAnswer(void* client, CFArrayRef proxies, CFErrorRef error) {
    auto* answer = static_cast<CFTypeRef*>(client);
    if (*answer != nullptr) return;
    if (error != nullptr) {
        *answer = CFRetain(error);
    } else if (proxies != nullptr) {
        *answer = CFRetain(proxies);
    }
}

/* Runs the configuration file that entry names for target on this thread's run loop, for
   ProxyLookupSeconds at the most: its proxy list (owned by the caller), or nullptr with
   *problem set. */
CFArrayRef RunConfigurationFile(CFDictionaryRef entry, CFURLRef target, std::string* problem) {
    CFTypeRef answer = nullptr;
    CFStreamClientContext context = {0, &answer, nullptr, nullptr, nullptr};
    const void* fileUrl = CFDictionaryGetValue(entry, kCFProxyAutoConfigurationURLKey);
    const CFStringRef script = StringValue(entry, kCFProxyAutoConfigurationJavaScriptKey);
    const std::lock_guard<std::mutex> alone(configurationRun);
    CFRunLoopSourceRef source = nullptr;
    if (fileUrl != nullptr && CFGetTypeID(fileUrl) == CFURLGetTypeID()) {
        source = CFNetworkExecuteProxyAutoConfigurationURL(static_cast<CFURLRef>(fileUrl), target,
                                                           TakeConfigurationAnswer, &context);
    } else if (script != nullptr) {
        source = CFNetworkExecuteProxyAutoConfigurationScript(script, target, TakeConfigurationAnswer, &context);
    }
    if (source == nullptr) {
        *problem = "the auto-configuration file could not be run";
        return nullptr;
    }
    const CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source, LookupMode);
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + ProxyLookupSeconds;
    // The fetch's own sources may return the run before the answer's: run until the
    // answer or the deadline.
    for (CFTimeInterval left = ProxyLookupSeconds; answer == nullptr && left > 0;
         left = deadline - CFAbsoluteTimeGetCurrent()) {
        if (CFRunLoopRunInMode(LookupMode, left, true) == kCFRunLoopRunFinished) break;
    }
    // Invalidated, the source can no longer call back into answer, which ends here.
    CFRunLoopRemoveSource(loop, source, LookupMode);
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
    if (answer == nullptr) {
        *problem = "the auto-configuration file gave no answer within " + std::to_string(ProxyLookupSeconds) + " s";
        return nullptr;
    }
    if (CFGetTypeID(answer) != CFArrayGetTypeID()) {
        // CFErrorRef is the one CF reference type that is not const.
        const auto error = static_cast<CFErrorRef>(const_cast<void*>(answer));
        const long code = CFGetTypeID(answer) == CFErrorGetTypeID() ? static_cast<long>(CFErrorGetCode(error)) : 0;
        CFRelease(answer);
        *problem = "the auto-configuration file failed, error " + std::to_string(code);
        return nullptr;
    }
    return static_cast<CFArrayRef>(answer);
}

/* What the log shows of the configuration file an entry names: its address, or a note
   that the system found a script by automatic discovery. */
std::string ConfigurationFileName(CFDictionaryRef entry) {
    const void* fileUrl = CFDictionaryGetValue(entry, kCFProxyAutoConfigurationURLKey);
    if (fileUrl != nullptr && CFGetTypeID(fileUrl) == CFURLGetTypeID()) {
        return Utf8(CFURLGetString(static_cast<CFURLRef>(fileUrl)));
    }
    return "(found by automatic discovery)";
}

/* The route of the first usable entry of a proxy list for target. A configuration file
   among them is run for target and its answer taken, when runFiles (an answer that names a
   file again is not followed). False when no entry is usable, with route->problem set
   when a file gave no answer. */
bool RouteOfList(CFArrayRef list, CFURLRef target, bool runFiles, ProxyRoute* route) {
    const CFIndex count = CFArrayGetCount(list);
    for (CFIndex i = 0; i < count; ++i) {
        const void* value = CFArrayGetValueAtIndex(list, i);
        if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID()) continue;
        const auto entry = static_cast<CFDictionaryRef>(value);
        if (!NamesConfigurationFile(entry)) {
            if (RouteOfEntry(entry, route)) return true;
            continue;
        }
        if (!runFiles) continue;
        route->pacFile = ConfigurationFileName(entry);
        const Owned<CFArrayRef> answer(RunConfigurationFile(entry, target, &route->problem));
        return answer.ref != nullptr && RouteOfList(answer.ref, target, false, route);
    }
    return false;
}

}  // namespace

ProxyRoute SystemProxyRoute(const std::string& url) {
    ProxyRoute route = EnvironmentRoute(url);
    // A proxy the environment names was chosen by whoever started the program from a
    // terminal; libcurl takes it as everywhere else.
    if (!route.environmentProxy.value.empty()) return route;
    // The transfer's URL is 8-bit text (see request.h): each byte a Latin-1 character.
    const Owned<CFURLRef> target(CFURLCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(url.data()),
                                                      static_cast<CFIndex>(url.size()), kCFStringEncodingISOLatin1,
                                                      nullptr));
    // No settings at all: none were ever made, nothing to follow.
    const Owned<CFDictionaryRef> settings(CFNetworkCopySystemProxySettings());
    if (settings.ref == nullptr) return route;
    if (target.ref == nullptr) {
        route.problem = "the address is no URL to them";
        return route;
    }
    const Owned<CFArrayRef> proxies(CFNetworkCopyProxiesForURL(target.ref, settings.ref));
    if (proxies.ref == nullptr) {
        route.problem = "they gave no proxy list";
        return route;
    }
    if (RouteOfList(proxies.ref, target.ref, true, &route)) return route;
    if (route.problem.empty()) {
        route.problem = route.pacFile.empty() ? "they name no HTTP proxy and no direct connection"
                                              : "the auto-configuration file names no HTTP proxy and no direct connection";
    }
    return route;
}
