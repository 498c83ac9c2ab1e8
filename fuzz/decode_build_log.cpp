// Fuzz target: DecodeBuildLog reads whatever the update service answers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const char* fault = nullptr;
    const BuildLog log = DecodeBuildLog(text, &fault);
    // A record that cannot be used is never taken for one that can, and a size is never below 0.
    if (log.bytes < 0 || (fault == nullptr && (log.bytes == 0 || log.url.empty() || log.version.empty()))) {
        __builtin_trap();
    }
    return 0;
}
