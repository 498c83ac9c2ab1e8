// The signed statement of a build and the reading of its parts; every cryptographic step
// is libsodium's.
#include "service/statement.h"

#include <sodium.h>

#include "core/text.h"

static_assert(PublicKeyBytes == crypto_sign_PUBLICKEYBYTES && SignatureBytes == crypto_sign_BYTES);

namespace {

/* The bytes of a canonical, padded standard base64 text of exactly length bytes: its
   characters, its padding and its unused low bits exactly as an encoder writes them,
   so that one value has one text. False for anything else. */
bool ReadBase64(std::string_view text, size_t length, std::string* bytes) {
    if (text.size() + 1 != sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL)) return false;
    std::string decoded(length, '\0');
    size_t decodedLength = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), text.data(), text.size(),
                          nullptr, &decodedLength, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        decodedLength != length || end != text.data() + text.size()) {
        return false;
    }
    std::string encoded(text.size() + 1, '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(decoded.data()),
                      decoded.size(), sodium_base64_VARIANT_ORIGINAL);
    if (encoded.compare(0, text.size(), text) != 0) return false;
    *bytes = std::move(decoded);
    return true;
}

}  // namespace

std::string BuildFields(std::string_view platform, int64_t id, std::string_view version, std::string_view url,
                        int64_t bytes) {
    return LengthPrefixedField("platform", platform) + LengthPrefixedField("id", std::to_string(id)) +
           LengthPrefixedField("version", version) + LengthPrefixedField("url", url) +
           LengthPrefixedField("bytes", std::to_string(bytes));
}

std::string BuildStatement(std::string_view buildFields, std::string_view sha256) {
    return StatementTag + std::string(buildFields) + LengthPrefixedField("sha256", sha256);
}

bool ReadSha256Text(std::string_view text, std::string* digest) {
    if (text.size() != Sha256Digits) return false;
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    *digest = std::move(lower);
    return true;
}

bool ReadSignatureText(std::string_view text, std::string* signature) {
    return ReadBase64(text, SignatureBytes, signature);
}

bool ReadPublicKeyText(std::string_view text, std::string* key) {
    std::string bytes;
    if (!ReadBase64(text, PublicKeyBytes, &bytes) || sodium_init() < 0 ||
        crypto_core_ed25519_is_valid_point(reinterpret_cast<const unsigned char*>(bytes.data())) != 1) {
        return false;
    }
    *key = std::move(bytes);
    return true;
}

bool StatementSigned(std::string_view statement, std::string_view signature, std::string_view publicKey) {
    std::string key;
    if (signature.size() != SignatureBytes || !ReadPublicKeyText(publicKey, &key)) return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(statement.data()), statement.size(),
                                       reinterpret_cast<const unsigned char*>(key.data())) == 0;
}
