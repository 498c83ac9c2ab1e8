// Systems without code signatures (Linux, under GTK or GNUstep): the check of a new
// launcher bundle is a no-op that says so, and the installation goes on.
#include "platform/bundle_signature.h"

BundleSignature CheckBundleSignature(const std::string&, const std::string&, const std::string&, const std::string&,
                                     std::string* detail) {
    *detail = "no code signatures on this system";
    return BundleSignature::NotOnThisSystem;
}
