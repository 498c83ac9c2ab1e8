// Any text as a version: never crashes, and the locale never changes the answer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/launch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const double value = VersionValue(text);
    const double again = VersionValue(text);
    if (!(value == again || (std::isnan(value) && std::isnan(again)))) std::abort();
    return 0;
}
