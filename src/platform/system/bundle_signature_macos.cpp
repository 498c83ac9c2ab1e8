// macOS: the Security framework's static code check of a new launcher bundle. Whom the
// launcher must answer to is decided by RequirementForNewLauncher from what this file
// reads of the installed launcher's signature; this file only reads and checks. Every
// object made by a Create or Copy call is released on every path.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <cstdint>
#include <string>

#include "platform/bundle_signature.h"
#include "platform/launcher_requirement.h"

namespace {

// Every slice of a universal program, nested code in the bundle's standard places, and
// the strict checks against a bundle laid out to allow tampering.
constexpr SecCSFlags ValidityFlags = static_cast<SecCSFlags>(kSecCSCheckAllArchitectures) |
                                     static_cast<SecCSFlags>(kSecCSCheckNestedCode) |
                                     static_cast<SecCSFlags>(kSecCSStrictValidate);

// A signature that names no signer: made with no identity, or by the linker (which
// signs every arm64 program that way).
constexpr uint32_t SignerlessFlags = static_cast<uint32_t>(kSecCodeSignatureAdhoc) |
                                     static_cast<uint32_t>(kSecCodeSignatureLinkerSigned);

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

/* Who signed code, from its signing information. kSecCSSigningInformation is needed:
   without it the team identifier is absent and every launcher would read as ad hoc. */
InstalledSigner SignerOf(SecStaticCodeRef code) {
    CFDictionaryRef information = nullptr;
    if (SecCodeCopySigningInformation(code, kSecCSSigningInformation, &information) != errSecSuccess ||
        information == nullptr) {
        return InstalledSigner::None;
    }
    InstalledSigner signer = InstalledSigner::None;
    if (CFDictionaryGetValue(information, kSecCodeInfoIdentifier) != nullptr) {  // signed at all
        uint32_t flags = 0;
        const auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(information, kSecCodeInfoFlags));
        if (number != nullptr) CFNumberGetValue(number, kCFNumberSInt32Type, &flags);
        const bool team = CFDictionaryGetValue(information, kSecCodeInfoTeamIdentifier) != nullptr;
        signer = (flags & SignerlessFlags) != 0 || !team ? InstalledSigner::AdHoc : InstalledSigner::Team;
    }
    CFRelease(information);
    return signer;
}

/* The requirement written as text; nullptr when it cannot be made. */
SecRequirementRef RequirementFromText(const std::string& text) {
    CFStringRef string = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
    if (string == nullptr) return nullptr;
    SecRequirementRef requirement = nullptr;
    if (SecRequirementCreateWithString(string, kSecCSDefaultFlags, &requirement) != errSecSuccess) requirement = nullptr;
    CFRelease(string);
    return requirement;
}

/* Whether the code at staged is valid and meets requirement; the system's status. */
OSStatus CheckAgainst(const std::string& staged, SecRequirementRef requirement) {
    OSStatus status = errSecSuccess;
    SecStaticCodeRef code = StaticCodeAt(staged, &status);
    if (code == nullptr) return status;
    status = SecStaticCodeCheckValidity(code, ValidityFlags, requirement);
    CFRelease(code);
    return status;
}

/* The verdict for a check's status, with the status added to *detail when refused. */
BundleSignature Verdict(OSStatus status, std::string* detail) {
    if (status == errSecSuccess) return BundleSignature::Accepted;
    *detail += ", status " + std::to_string(static_cast<long>(status));
    return BundleSignature::Refused;
}

}  // namespace

BundleSignature CheckBundleSignature(const std::string& staged, const std::string& installed, const std::string& teamId,
                                     const std::string& launcherIdentifier, std::string* detail) {
    OSStatus status = errSecSuccess;
    SecStaticCodeRef installedCode = StaticCodeAt(installed, &status);
    const InstalledSigner signer = installedCode != nullptr ? SignerOf(installedCode) : InstalledSigner::None;
    const LauncherRequirement plan = RequirementForNewLauncher(signer, teamId, launcherIdentifier);
    *detail = plan.reason;
    SecRequirementRef requirement = nullptr;
    switch (plan.source) {
    case RequirementSource::Team:
        requirement = RequirementFromText(plan.text);
        break;
    case RequirementSource::Installed:
        if (SecCodeCopyDesignatedRequirement(installedCode, kSecCSDefaultFlags, &requirement) != errSecSuccess) {
            requirement = nullptr;  // unchanged on failure, as documented; never owned then
        }
        break;
    case RequirementSource::NotChecked:
        if (installedCode != nullptr) CFRelease(installedCode);
        return BundleSignature::NoRequirement;
    case RequirementSource::Unusable:
        break;
    }
    if (installedCode != nullptr) CFRelease(installedCode);
    if (requirement == nullptr) {
        *detail += ", whose requirement could not be made";
        return BundleSignature::Refused;
    }
    status = CheckAgainst(staged, requirement);
    CFRelease(requirement);
    return Verdict(status, detail);
}

BundleSignature CheckBundleMeets(const std::string& staged, const std::string& requirementText, std::string* detail) {
    *detail = "held to " + requirementText;
    SecRequirementRef requirement = RequirementFromText(requirementText);
    if (requirement == nullptr) {
        *detail += ", which could not be made";
        return BundleSignature::Refused;
    }
    const OSStatus status = CheckAgainst(staged, requirement);
    CFRelease(requirement);
    return Verdict(status, detail);
}
