// The unpacker's listing, read line by line. The names come last in each line and the
// listing shows control characters in them as ^X, so no name can pose as another line.
#include "install/archive_listing.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int SizeField = 3;  // counted from 0
constexpr int TypeField = 4;

/* The field of the line at index, fields being separated by runs of spaces; empty when
   the line has fewer. */
std::string_view Field(std::string_view line, int index) {
    size_t start = 0;
    for (int field = 0;; ++field) {
        start = line.find_first_not_of(' ', start);
        if (start == std::string_view::npos) return {};
        const size_t end = std::min(line.find(' ', start), line.size());
        if (field == index) return line.substr(start, end - start);
        start = end;
    }
}

/* The decimal number text, or false when it is none; values past the largest are the
   largest. */
bool DecimalValue(std::string_view text, uint64_t* value) {
    if (text.empty()) return false;
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    uint64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<uint64_t>(c - '0');
        result = result > (largest - digit) / 10 ? largest : result * 10 + digit;
    }
    *value = result;
    return true;
}

}  // namespace

void ReadListingLine(std::string_view line, ArchiveListing* listing) {
    const std::string_view type = Field(line, TypeField);
    uint64_t size = 0;
    if (type.size() != 2 || std::string_view("tTbB").find(type[0]) == std::string_view::npos ||
        std::string_view("-lxX").find(type[1]) == std::string_view::npos || !DecimalValue(Field(line, SizeField), &size)) {
        return;
    }
    ++listing->entries;
    const uint64_t room = std::numeric_limits<uint64_t>::max() - listing->unpackedBytes;
    listing->unpackedBytes += size < room ? size : room;
    listing->encrypted = listing->encrypted || type[0] == 'T' || type[0] == 'B';
}
