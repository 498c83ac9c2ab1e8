// SHA-256 through OpenSSL's libcrypto, the library libcurl already brings on these systems.
#include <openssl/evp.h>

#include <new>

#include "platform/sha256.h"

struct Sha256 {
    EVP_MD_CTX* context;
};

Sha256* StartSha256() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        throw std::bad_alloc();  // initialising a built-in digest fails only for want of memory
    }
    return new Sha256{context};
}

void AddToSha256(Sha256* hash, const void* data, size_t length) {
    EVP_DigestUpdate(hash->context, data, length);
}

void FinishSha256Digest(Sha256* hash, unsigned char (&digest)[Sha256Bytes]) {
    unsigned int written = 0;
    EVP_DigestFinal_ex(hash->context, digest, &written);
    EVP_MD_CTX_free(hash->context);
    delete hash;
}
