// Fuzz target: the integrity members of whatever the update service answers, the
// statement made of them and the signature check. The statement must read back as the
// very values it was made of, the members must be what their readers promise, and a
// signature must hold exactly when it is the key's own signature of that statement.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/release.h"
#include "service/statement.h"

namespace {

/* Reads the field name at *text ("name length:value\n") and moves past it; false when
   it is not there whole. */
bool ReadField(std::string_view* text, std::string_view name, std::string* value) {
    const std::string head = std::string(name) + " ";
    if (!text->starts_with(head)) return false;
    text->remove_prefix(head.size());
    size_t length = 0;
    size_t digits = 0;
    while (digits < text->size() && (*text)[digits] >= '0' && (*text)[digits] <= '9') {
        length = length * 10 + static_cast<size_t>((*text)[digits] - '0');
        ++digits;
    }
    if (digits == 0 || digits >= text->size() || (*text)[digits] != ':') return false;
    text->remove_prefix(digits + 1);
    if (text->size() < length + 1 || (*text)[length] != '\n') return false;
    *value = std::string(text->substr(0, length));
    text->remove_prefix(length + 1);
    return true;
}

struct Keys {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    std::string publicText;
};

const Keys& FuzzKeys() {
    static const Keys keys = [] {
        Keys made;
        unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        crypto_sign_seed_keypair(made.publicKey, made.secretKey, seed);
        char text[sodium_base64_ENCODED_LEN(crypto_sign_PUBLICKEYBYTES, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(text, sizeof text, made.publicKey, sizeof made.publicKey, sodium_base64_VARIANT_ORIGINAL);
        made.publicText = text;
        return made;
    }();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const char* fault = nullptr;
    const BuildLog log = DecodeBuildLog(text, &fault);
    std::string digest;
    if (!log.sha256.empty() && (!ReadSha256Text(log.sha256, &digest) || digest != log.sha256)) __builtin_trap();
    if (!log.signature.empty() && log.signature.size() != SignatureBytes) __builtin_trap();

    const std::string statement = BuildStatement(BuildFields(log.id, log.version, log.url, log.bytes), log.sha256);
    std::string_view rest = statement;
    if (!rest.starts_with(StatementTag)) __builtin_trap();
    rest.remove_prefix(std::string_view(StatementTag).size());
    std::string id, version, url, bytes, sha256;
    if (!ReadField(&rest, "id", &id) || !ReadField(&rest, "version", &version) || !ReadField(&rest, "url", &url) ||
        !ReadField(&rest, "bytes", &bytes) || !ReadField(&rest, "sha256", &sha256) || !rest.empty() ||
        id != std::to_string(log.id) || version != log.version || url != log.url ||
        bytes != std::to_string(log.bytes) || sha256 != log.sha256) {
        __builtin_trap();
    }

    const Keys& keys = FuzzKeys();
    std::string own(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(own.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(statement.data()), statement.size(), keys.secretKey);
    if (!StatementSigned(statement, own, keys.publicText)) __builtin_trap();
    if (StatementSigned(statement + "\n", own, keys.publicText)) __builtin_trap();
    // Ed25519 signatures are deterministic: no other signature of this statement holds.
    if (StatementSigned(statement, log.signature, keys.publicText) != (log.signature == own)) __builtin_trap();
    // The input itself as a public key or a signature never breaks the check.
    if (StatementSigned(statement, own, text) && text != keys.publicText) __builtin_trap();
    return 0;
}
