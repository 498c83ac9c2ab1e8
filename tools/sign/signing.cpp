// Key pairs and signatures for the publisher, on libsodium; the statement itself is
// the installer's own (service/statement.h), so that both sides write it alike.
#include "signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/launch.h"
#include "core/text.h"
#include "service/release.h"
#include "service/sha256.h"
#include "service/statement.h"

namespace {

/* The SHA-256 of the regular file at path with its size in *bytes, or empty when there
   is none to read, *why (when given) then the reason. */
std::string FileSha256(const std::string& path, int64_t* bytes, std::string* why = nullptr) {
    std::string reason;
    std::string digest;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        reason = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        reason = "not a regular file";
    } else if (!HashOpenFile(fd, nullptr, &digest)) {
        reason = std::strerror(errno);
        digest.clear();
    } else {
        *bytes = status.st_size;
    }
    if (fd >= 0) close(fd);
    if (why != nullptr) *why = reason;
    return digest;
}

/* The key pair of a seed: public key and libsodium's 64-byte secret key. */
void KeyPairOf(std::string_view seed, unsigned char* publicKey, unsigned char* secretKey) {
    // libsodium reads crypto_sign_SEEDBYTES (32) bytes and is not told the view's length, so a
    // caller must pass a full seed.
    crypto_sign_seed_keypair(publicKey, secretKey, reinterpret_cast<const unsigned char*>(seed.data()));
}

}  // namespace

std::string Base64Text(std::string_view bytes) {
    // The encoded length counts a terminating NUL: 32 bytes give 44 characters plus the NUL, so 45
    // are reserved.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating NUL
    return text;
}

bool MakeKeyPair(std::string* secretKey, std::string* publicKey) {
    // Must come before the random bytes are drawn. A repeated call returns 1, not an error, so
    // only a negative result counts as failure.
    if (sodium_init() < 0) return false;
    std::string seed(crypto_sign_SEEDBYTES, '\0');
    randombytes_buf(seed.data(), seed.size());
    *secretKey = Base64Text(seed);
    *publicKey = PublicKeyOf(seed);
    // Unlike a plain memset, this wipe is not dropped by the optimiser although seed is not read
    // again.
    sodium_memzero(seed.data(), seed.size());
    return true;
}

bool ReadSecretKeyFile(const std::string& path, std::string* seed, std::string* why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *why = "cannot read the secret key file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (text.ends_with('\n')) text.pop_back();
    std::string bytes(crypto_sign_SEEDBYTES, '\0');
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != bytes.size() || end != text.data() + text.size()) {
        *why = path + " holds no secret key (the base64 text of a 32-byte seed)";
        return false;
    }
    *seed = std::move(bytes);
    return true;
}

std::string PublicKeyOf(std::string_view seed) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    KeyPairOf(seed, publicKey, secretKey);
    sodium_memzero(secretKey, sizeof secretKey);
    return Base64Text(std::string_view(reinterpret_cast<const char*>(publicKey), sizeof publicKey));
}

std::string SignStatement(std::string_view statement, std::string_view seed) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    KeyPairOf(seed, publicKey, secretKey);
    std::string signature(crypto_sign_BYTES, '\0');
    // The length output may be null because an Ed25519 signature always fills crypto_sign_BYTES.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(statement.data()), statement.size(), secretKey);
    sodium_memzero(secretKey, sizeof secretKey);
    return signature;
}

bool SignBuildLogText(const std::string& text, std::string_view platform, const std::string& archiveFolder,
                      std::string_view seed, std::string* signedText) {
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object() || document.contains("signature")) return false;
    // The values exactly as the installer reads them, so that the statement is the one it checks.
    const BuildLog log = DecodeBuildLog(text);
    std::string sha256 = log.sha256;
    std::string added;
    if (!document.contains("sha256") && !log.url.empty() && log.url.find("..") == std::string::npos) {
        int64_t bytes = 0;
        sha256 = FileSha256(archiveFolder + log.url, &bytes);
        if (!sha256.empty()) added += "\"sha256\":\"" + sha256 + "\",";
    }
    const std::string statement =
        BuildStatement(BuildFields(platform, log.id, log.version, log.url, log.bytes), sha256);
    added += "\"signature\":\"" + Base64Text(SignStatement(statement, seed)) + "\"";
    const size_t closing = text.find_last_of('}');
    *signedText = text.substr(0, closing) + (document.empty() ? "" : ",") + added + text.substr(closing);
    return true;
}

bool SignedBuildLog(const BuildToSign& build, std::string_view seed, std::string* json, std::string* why) {
    if (build.platform.empty()) {
        *why = "platform empty: name the platform whose installers take the build";
        return false;
    }
    // The build log is JSON, whose texts are UTF-8: other bytes could not be written as they are.
    if (ValidUtf8(build.version) != build.version || ValidUtf8(build.url) != build.url) {
        *why = std::string(ValidUtf8(build.version) != build.version ? "version" : "url") + " not UTF-8 text";
        return false;
    }
    // Only a plain decimal: the installer reads "0x10" as 16 and "3abc" as 3, and would
    // remember a version above every genuine release to come.
    if (!IsPlainDecimal(build.version)) {
        *why = "version " + nlohmann::json(build.version).dump() + " not a plain decimal: digits with at most one \".\" between them";
        return false;
    }
    int64_t bytes = 0;
    std::string reason;
    const std::string digest = FileSha256(build.archivePath, &bytes, &reason);
    if (digest.empty()) {
        *why = "cannot read the archive " + build.archivePath + ": " + reason;
        return false;
    }
    nlohmann::ordered_json log;
    log["id"] = build.id;
    log["version"] = build.version;
    log["url"] = build.url;
    log["bytes"] = bytes;
    log["sha256"] = digest;
    // The statement is made of what the installer reads from the members printed, never of
    // the command line: both sides sign and check the same bytes, or the tool refuses.
    const char* fault = nullptr;
    const BuildLog read = DecodeBuildLog(log.dump(), &fault);
    if (fault == nullptr && read.id != build.id) fault = "id outside the signed 32-bit range";
    if (fault != nullptr) {
        *why = std::string("the installer would refuse this build log: ") + fault;
        return false;
    }
    const std::string statement =
        BuildStatement(BuildFields(build.platform, read.id, read.version, read.url, read.bytes), read.sha256);
    log["signature"] = Base64Text(SignStatement(statement, seed));
    *json = log.dump();
    return true;
}
