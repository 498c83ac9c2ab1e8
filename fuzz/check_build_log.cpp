// Fuzz target: the integrity members of whatever the update service answers, the
// statement made of them and the signature check. The statement must read back as the
// very values it was made of, the members must be what their readers promise, and a
// signature must hold exactly when it is the key's own signature of that statement.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "service/release.h"
#include "service/statement.h"

namespace {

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

    const std::string statement =
        BuildStatement(BuildFields("mac", log.id, log.version, log.url, log.bytes), log.sha256);
    std::string_view rest = statement;
    if (!rest.starts_with(StatementTag)) __builtin_trap();
    rest.remove_prefix(std::string_view(StatementTag).size());
    std::string platform, id, version, url, bytes, sha256;
    if (!ReadLengthPrefixedField(&rest, "platform", &platform) || !ReadLengthPrefixedField(&rest, "id", &id) ||
        !ReadLengthPrefixedField(&rest, "version", &version) || !ReadLengthPrefixedField(&rest, "url", &url) ||
        !ReadLengthPrefixedField(&rest, "bytes", &bytes) || !ReadLengthPrefixedField(&rest, "sha256", &sha256) ||
        !rest.empty() || platform != "mac" || id != std::to_string(log.id) || version != log.version ||
        url != log.url || bytes != std::to_string(log.bytes) || sha256 != log.sha256) {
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
