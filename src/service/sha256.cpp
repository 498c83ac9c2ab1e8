// Digests in the build log's text form, of a stream or of a whole file.
#include "service/sha256.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

constexpr size_t FileBlockBytes = 4 << 20;  // one positioned read of HashOpenFile
constexpr size_t ShortDigestDigits = 12;

}  // namespace

std::string FinishSha256(Sha256* hash) {
    unsigned char digest[Sha256Bytes];
    FinishSha256Digest(hash, digest);
    // Two digits per byte plus the NUL that sodium_bin2hex writes: 32 bytes need 65 characters.
    char text[2 * Sha256Bytes + 1];
    sodium_bin2hex(text, sizeof text, digest, sizeof digest);
    return text;
}

bool HashOpenFile(int fd, void (*between)(), std::string* digest) {
    Sha256* hash = StartSha256();
    std::vector<unsigned char> block(FileBlockBytes);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(fd, block.data(), block.size(), offset);
        // A signal cut the read off before any byte came; offset has not moved, so the same block
        // is read again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Called only to release the hash; the text it returns is dropped.
            FinishSha256(hash);
            return false;
        }
        if (got == 0) break;
        AddToSha256(hash, block.data(), static_cast<size_t>(got));
        // A read may give less than a full block; advancing by got leaves no gap before the next.
        offset += got;
        if (between != nullptr) between();
    }
    *digest = FinishSha256(hash);
    return true;
}

std::string ShortDigest(std::string_view digest) {
    if (digest.empty()) return "none";
    // A digest shorter than 12 digits comes back whole.
    return std::string(digest.substr(0, ShortDigestDigits));
}
