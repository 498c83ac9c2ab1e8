// Reading the unpacker's listing of an archive's directory: entries, their stated sizes
// and encryption, whatever else the listing holds.
#include "install/archive_listing.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Feeds ReadListingLine the lines of a listing one at a time and checks what has gathered in an
// ArchiveListing. The count, the byte sum and the encryption flag build up across a row's lines,
// so each row starts from a new listing. Lines that do not have the form of an entry must leave
// the result alone, which lets a caller pass in headers and totals unsorted.
struct ListingCase {
    const char* name;
    std::vector<std::string> lines;
    uint64_t entries;
    uint64_t bytes;
    bool encrypted;
};

TEST(ReadListingLine, CountsEntriesSizesAndEncryption) {
    const std::string header = "Archive:  /dev/fd/5";
    // States 4 entries while the first row expects 3, so a count taken from this header instead of
    // from the entry lines would fail.
    const std::string size = "Zip file size: 591 bytes, number of entries: 4";
    const std::string totals = "4 files, 1006 bytes uncompressed, 17 bytes compressed:  98.3%";
    // In the first row the folder counts as an entry of 0 bytes: 3 entries, 0 + 6 + 1000 = 1006
    // bytes. In the last row the first size already exceeds 64 bits; adding 5 to UINT64_MAX would
    // wrap round to 4, so the sum has to stay where it is.
    const std::vector<ListingCase> cases = {
        {"a listing as unzip -Z -s writes it",
         {header, size, "drwxr-xr-x  3.0 unx        0 bx stor 26-Dec-15 17:52 a/",
          "-rw-r--r--  3.0 unx        6 tx stor 26-Dec-15 17:52 a/b/f.txt",
          "-rw-r--r--  3.0 unx     1000 tx defN 26-Dec-15 17:52 a/big", totals},
         3, 1006, false},
        {"encrypted entries: T and B", {"-rw-r--r--  3.0 unx        6 TX stor 26-Dec-15 17:52 f"}, 1, 6, true},
        {"encrypted binary", {"-rw-r--r--  3.0 unx        6 B- stor 26-Dec-15 17:52 f"}, 1, 6, true},
        {"every second character", {"-rw-r--r--  2.0 fat  7 t- defN 80-000-00 00:00 a", "-rw-a--  2.0 fat  8 bl defX 80-000-00 00:00 b"},
         2, 15, false},
        {"a name with spaces and a shown control character",
         {"-rw-r--r--  3.0 unx        2 tx stor 26-Dec-15 18:27 a b/f  g^Jh TX 9"}, 1, 2, false},
        {"header, totals and empty lines count nothing", {header, size, totals, "", "   "}, 0, 0, false},
        {"a size that is no number", {"-rw-r--r--  3.0 unx       1k tx stor 26-Dec-15 17:52 f"}, 0, 0, false},
        {"a type of another form", {"-rw-r--r--  3.0 unx        6 tz stor 26-Dec-15 17:52 f", "-rw-r--r--  3.0 unx 6 txx stor d t f"},
         0, 0, false},
        {"a zip64 size", {"-rw-r--r--  4.5 unx 6000000000 bx defN 26-Dec-15 17:52 big"}, 1, 6000000000u, false},
        {"sizes past 64 bits stay at the largest",
         {"-rw-r--r--  4.5 unx 99999999999999999999999 bx defN 26-Dec-15 17:52 a",
          "-rw-r--r--  4.5 unx 5 bx defN 26-Dec-15 17:52 b"},
         2, UINT64_MAX, false},
    };
    for (const ListingCase& row : cases) {
        ArchiveListing listing;
        for (const std::string& line : row.lines) ReadListingLine(line, &listing);
        EXPECT_EQ(listing.entries, row.entries) << "row: " << row.name;
        EXPECT_EQ(listing.unpackedBytes, row.bytes) << "row: " << row.name;
        EXPECT_EQ(listing.encrypted, row.encrypted) << "row: " << row.name;
    }
}

}  // namespace
