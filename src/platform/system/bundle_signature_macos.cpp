// macOS: the Security framework's static code check of a new launcher bundle, held to the
// installed bundle's designated requirement or to the build's team. Every object made
// by a Create or Copy call is released on every path.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <string>

#include "platform/system.h"

namespace {

// Every slice of a universal program, nested code in the bundle's standard places, and
// the strict checks against a bundle laid out to allow tampering.
constexpr SecCSFlags ValidityFlags = static_cast<SecCSFlags>(kSecCSCheckAllArchitectures) |
                                     static_cast<SecCSFlags>(kSecCSCheckNestedCode) |
                                     static_cast<SecCSFlags>(kSecCSStrictValidate);

constexpr size_t TeamIdLength = 10;

/* The static code of the bundle at path; nullptr, with *status saying why, when none can
   be had (nothing there, or nothing readable as a bundle). */
SecStaticCodeRef StaticCodeAt(const std::string& path, OSStatus* status) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), true);
    if (url == nullptr) {
        *status = errSecAllocate;
        return nullptr;
    }
    SecStaticCodeRef code = nullptr;
    *status = SecStaticCodeCreateWithPath(url, kSecCSDefaultFlags, &code);
    CFRelease(url);
    if (*status == errSecSuccess) return code;
    if (code != nullptr) CFRelease(code);
    return nullptr;
}

/* The installed bundle's designated requirement; nullptr when nothing is installed at
   path, it is unsigned, or it cannot be read as code: then it names no signer to follow. */
SecRequirementRef InstalledRequirement(const std::string& path) {
    OSStatus status = errSecSuccess;
    SecStaticCodeRef installed = StaticCodeAt(path, &status);
    if (installed == nullptr) return nullptr;
    SecRequirementRef requirement = nullptr;
    if (SecCodeCopyDesignatedRequirement(installed, kSecCSDefaultFlags, &requirement) != errSecSuccess) {
        requirement = nullptr;  // unchanged on failure, as documented; never owned then
    }
    CFRelease(installed);
    return requirement;
}

/* True for ten ASCII capital letters or digits, the form of a team ID; nothing else may
   reach the requirement's text, where a quote would change its meaning. */
bool TeamIdWellFormed(const std::string& teamId) {
    if (teamId.size() != TeamIdLength) return false;
    for (const char c : teamId) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

/* The requirement of code signed through Apple's certificate authority for the team
   teamId; nullptr when it cannot be made. */
SecRequirementRef TeamRequirement(const std::string& teamId) {
    if (!TeamIdWellFormed(teamId)) return nullptr;
    const std::string text = "anchor apple generic and certificate leaf[subject.OU] = \"" + teamId + "\"";
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
    if (string == nullptr) return nullptr;
    SecRequirementRef requirement = nullptr;
    if (SecRequirementCreateWithString(string, kSecCSDefaultFlags, &requirement) != errSecSuccess) requirement = nullptr;
    CFRelease(string);
    return requirement;
}

}  // namespace

BundleSignature CheckBundleSignature(const std::string& staged, const std::string& installed, const std::string& teamId,
                                     std::string* detail) {
    SecRequirementRef requirement = InstalledRequirement(installed);
    if (requirement != nullptr) {
        *detail = "held to the installed bundle's designated requirement";
    } else if (!teamId.empty()) {
        requirement = TeamRequirement(teamId);
        *detail = "held to team ID " + teamId;
        if (requirement == nullptr) {
            *detail += ", whose requirement could not be made";
            return BundleSignature::Refused;
        }
    } else {
        *detail = "no signed bundle installed and no team ID compiled in";
        return BundleSignature::NoRequirement;
    }
    OSStatus status = errSecSuccess;
    SecStaticCodeRef code = StaticCodeAt(staged, &status);
    if (code != nullptr) {
        status = SecStaticCodeCheckValidity(code, ValidityFlags, requirement);
        CFRelease(code);
    }
    CFRelease(requirement);
    if (status == errSecSuccess) return BundleSignature::Accepted;
    *detail += ", status " + std::to_string(static_cast<long>(status));
    return BundleSignature::Refused;
}
