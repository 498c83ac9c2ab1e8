// SHA-256 through CommonCrypto, part of the system library on macOS.
#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <limits>

#include "platform/sha256.h"

struct Sha256 {
    CC_SHA256_CTX context;
};

Sha256* StartSha256() {
    auto* hash = new Sha256;
    CC_SHA256_Init(&hash->context);
    return hash;
}

void AddToSha256(Sha256* hash, const void* data, size_t length) {
    // CC_LONG is 32 bits wide: a longer run is added in pieces.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const size_t piece = std::min<size_t>(length, std::numeric_limits<CC_LONG>::max());
        CC_SHA256_Update(&hash->context, bytes, static_cast<CC_LONG>(piece));
        bytes += piece;
        length -= piece;
    }
}

void FinishSha256Digest(Sha256* hash, unsigned char (&digest)[Sha256Bytes]) {
    static_assert(Sha256Bytes == CC_SHA256_DIGEST_LENGTH);
    CC_SHA256_Final(digest, &hash->context);
    delete hash;
}
