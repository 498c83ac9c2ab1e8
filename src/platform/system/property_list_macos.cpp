// Property lists through CoreFoundation, as the system reads a bundle's Info.plist.
#include <CoreFoundation/CoreFoundation.h>

#include <vector>

#include "platform/property_list.h"

namespace {

/* The UTF-8 text of string; nullopt when it cannot be converted. */
std::optional<std::string> Utf8Text(CFStringRef string) {
    const CFIndex length = CFStringGetLength(string);
    const CFRange whole = CFRangeMake(0, length);
    CFIndex needed = 0;
    // This pass has no buffer and only counts bytes. The result is the number of UTF-16 units
    // converted, not bytes: "é" returns 1 and sets needed to 2. A lone surrogate stops the
    // conversion, as loss byte 0 allows no substitute, and the result falls short of length.
    if (CFStringGetBytes(string, whole, kCFStringEncodingUTF8, 0, false, nullptr, 0, &needed) != length) {
        return std::nullopt;
    }
    std::vector<UInt8> buffer(static_cast<size_t>(needed));
    CFIndex written = 0;
    if (CFStringGetBytes(string, whole, kCFStringEncodingUTF8, 0, false, buffer.data(), needed, &written) != length) {
        return std::nullopt;
    }
    // The explicit length keeps a NUL character inside the text.
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(written));
}

}  // namespace

std::optional<std::string> PropertyListString(std::string_view bytes, const std::string& key) {
    if (bytes.empty() || bytes.size() > PropertyListLimitBytes) return std::nullopt;
    // No copy: the bytes outlive every object made of them here.
    CFDataRef data = CFDataCreateWithBytesNoCopy(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                                 static_cast<CFIndex>(bytes.size()), kCFAllocatorNull);
    if (data == nullptr) return std::nullopt;
    CFPropertyListRef root =
        CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    if (root == nullptr) return std::nullopt;
    std::optional<std::string> text;
    CFStringRef name = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(key.data()),
                                               static_cast<CFIndex>(key.size()), kCFStringEncodingUTF8, false);
    // The root of a property list may also be an array or a string, which has no keys; name is
    // null when key is not valid UTF-8.
    if (name != nullptr && CFGetTypeID(root) == CFDictionaryGetTypeID()) {
        // The dictionary keeps ownership of value, so it is not released here, and its text must
        // be copied out before root goes.
        const CFTypeRef value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(root), name);
        if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) text = Utf8Text(static_cast<CFStringRef>(value));
    }
    if (name != nullptr) CFRelease(name);
    CFRelease(root);
    return text;
}
