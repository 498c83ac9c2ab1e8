// Any bytes as a bundle's Info.plist: never crashes, and reads the same twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (PropertyListString(bytes, "CFBundleExecutable") != PropertyListString(bytes, "CFBundleExecutable")) std::abort();
    return 0;
}
