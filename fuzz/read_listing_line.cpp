// Fuzzes the reading of the unpacker's listing of an archive's directory: the input is
// cut into lines as the installation reads them. No line counts more than one entry, and
// the sizes never wrap around.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "install/archive_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    ArchiveListing listing;
    uint64_t lines = 0;
    while (!rest.empty()) {
        const size_t lineFeed = rest.find('\n');
        const uint64_t before = listing.unpackedBytes;
        ReadListingLine(rest.substr(0, lineFeed), &listing);
        if (listing.unpackedBytes < before) std::abort();
        ++lines;
        rest = lineFeed == std::string_view::npos ? std::string_view() : rest.substr(lineFeed + 1);
    }
    if (listing.entries > lines) std::abort();
    return 0;
}
