// Hand-made zip archives for the installation tests: entries stored as they are, with
// the names, Unix modes (links and folders included) and, where a case needs it, the
// sizes in the archive's directory that the case asks for, whatever the content is.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ZipEntry {
    std::string name;                      // as stored: a folder's ends with "/"
    std::string content;                   // a file's bytes, or a link's target
    mode_t mode = S_IFREG | 0644;          // type and permission bits
    std::optional<uint32_t> claimedSize = std::nullopt;  // the unpacked size stated, when it lies
    bool wrongChecksum = false;                          // a CRC that does not fit the content
    bool utf8Name = false;  // the name flagged as UTF-8 (bit 11), as archivers flag names beyond ASCII
};

namespace zip_writer_detail {

inline uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void Put(std::string* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace zip_writer_detail

// The bytes of a zip archive holding the entries, in order, stored without compression.
inline std::string ZipArchive(const std::vector<ZipEntry>& entries) {
    using zip_writer_detail::Put;
    std::string archive;
    std::string directory;
    for (const ZipEntry& entry : entries) {
        const uint32_t crc = zip_writer_detail::Crc32(entry.content) ^ (entry.wrongChecksum ? 1u : 0u);
        const auto size = static_cast<uint32_t>(entry.content.size());
        const uint32_t stated = entry.claimedSize.value_or(size);
        const auto offset = static_cast<uint32_t>(archive.size());
        const auto nameLength = static_cast<uint32_t>(entry.name.size());
        const uint32_t flags = entry.utf8Name ? 0x0800u : 0u;
        // Local header: version 1.0, the flags, stored, 1980-01-01 00:00.
        Put(&archive, 0x04034b50, 4);
        Put(&archive, 10, 2);
        Put(&archive, flags, 2);
        Put(&archive, 0, 2);
        Put(&archive, 0, 2);
        Put(&archive, 0x21, 2);
        Put(&archive, crc, 4);
        Put(&archive, size, 4);
        Put(&archive, stated, 4);
        Put(&archive, nameLength, 2);
        Put(&archive, 0, 2);
        archive += entry.name;
        archive += entry.content;
        // Directory entry: made on Unix (3), so the high half of the external attributes
        // is the mode.
        Put(&directory, 0x02014b50, 4);
        Put(&directory, (3u << 8) | 30u, 2);
        Put(&directory, 10, 2);
        Put(&directory, flags, 2);
        Put(&directory, 0, 2);
        Put(&directory, 0, 2);
        Put(&directory, 0x21, 2);
        Put(&directory, crc, 4);
        Put(&directory, size, 4);
        Put(&directory, stated, 4);
        Put(&directory, nameLength, 2);
        Put(&directory, 0, 2);
        Put(&directory, 0, 2);
        Put(&directory, 0, 2);
        Put(&directory, 0, 2);
        Put(&directory, static_cast<uint32_t>(entry.mode) << 16, 4);
        Put(&directory, offset, 4);
        directory += entry.name;
    }
    const auto directoryOffset = static_cast<uint32_t>(archive.size());
    archive += directory;
    Put(&archive, 0x06054b50, 4);
    Put(&archive, 0, 2);
    Put(&archive, 0, 2);
    Put(&archive, static_cast<uint32_t>(entries.size()), 2);
    Put(&archive, static_cast<uint32_t>(entries.size()), 2);
    Put(&archive, static_cast<uint32_t>(directory.size()), 4);
    Put(&archive, directoryOffset, 4);
    Put(&archive, 0, 2);
    return archive;
}
