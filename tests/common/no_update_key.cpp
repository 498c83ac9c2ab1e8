// A program of the test build without the compiled-in public key: it takes build logs
// unsigned, as a build configured with TALVEN_UPDATE_PUBLIC_KEY empty does.
#include "core/settings.h"

const char UpdatePublicKey[] = "";
