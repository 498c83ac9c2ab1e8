// Key pairs and signatures for the publisher, on libsodium; the statement itself is
// the installer's own (service/statement.h), so that both sides write it alike.
#include "signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "service/sha256.h"
#include "service/statement.h"

namespace {

/* The key pair of a seed: public key and libsodium's 64-byte secret key. */
void KeyPairOf(std::string_view seed, unsigned char* publicKey, unsigned char* secretKey) {
    crypto_sign_seed_keypair(publicKey, secretKey, reinterpret_cast<const unsigned char*>(seed.data()));
}

}  // namespace

std::string Base64Text(std::string_view bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();  // the terminating NUL
    return text;
}

bool MakeKeyPair(std::string* secretKey, std::string* publicKey) {
    if (sodium_init() < 0) return false;
    std::string seed(crypto_sign_SEEDBYTES, '\0');
    randombytes_buf(seed.data(), seed.size());
    *secretKey = Base64Text(seed);
    *publicKey = PublicKeyOf(seed);
    sodium_memzero(seed.data(), seed.size());
    return true;
}

bool ReadSecretKeyFile(const std::string& path, std::string* seed, std::string* why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *why = "cannot read the secret key file " + path;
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
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(statement.data()), statement.size(), secretKey);
    sodium_memzero(secretKey, sizeof secretKey);
    return signature;
}

bool SignedBuildLog(const std::string& archivePath, int64_t id, const std::string& version, const std::string& url,
                    std::string_view seed, std::string* json, std::string* why) {
    const int fd = open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    std::string digest;
    const bool read = fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && HashOpenFile(fd, nullptr, &digest);
    if (fd >= 0) close(fd);
    if (!read) {
        *why = "cannot read the archive " + archivePath;
        return false;
    }
    const int64_t bytes = status.st_size;
    const std::string statement = BuildStatement(BuildFields(id, version, url, bytes), digest);
    nlohmann::ordered_json log;
    log["id"] = id;
    log["version"] = version;
    log["url"] = url;
    log["bytes"] = bytes;
    log["sha256"] = digest;
    log["signature"] = Base64Text(SignStatement(statement, seed));
    *json = log.dump();
    return true;
}
