// Fuzz target: DecodeBuildLog reads whatever the update service answers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool isDocument = false;
    const BuildLog log = DecodeBuildLog(text, &isDocument);
    // A text that is not a document gives the cleared record.
    if (!isDocument && (log.id != 0 || log.bytes != 0 || !log.version.empty() || !log.url.empty())) __builtin_trap();
    return 0;
}
