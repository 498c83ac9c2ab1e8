// What a zip archive's directory says of its content, read from the unpacker's listing
// ("unzip -Z -s"), before anything is unpacked.
#pragma once

#include <cstdint>
#include <string_view>

struct ArchiveListing {
    uint64_t entries = 0;        // entry lines read
    uint64_t unpackedBytes = 0;  // their unpacked sizes added up; the largest value when that overflows
    bool encrypted = false;      // whether any entry is encrypted
};

// Adds what one line of the listing says. An entry line is "PERMISSIONS VERSION SYSTEM
// SIZE TYPE METHOD DATE TIME NAME" whose SIZE is a decimal number and whose TYPE is two
// characters, t or b (T or B: encrypted), then -, l, x or X; it counts one entry, its
// size, and its encryption. Any other line (the header, the totals) changes nothing.
void ReadListingLine(std::string_view line, ArchiveListing* listing);
