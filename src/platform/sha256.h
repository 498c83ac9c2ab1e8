// Hashing. One file per system defines it (system/sha256_commoncrypto.cpp on macOS,
// system/sha256_openssl.cpp elsewhere); the build links the one for the system it builds for.
#pragma once

#include <cstddef>

// SHA-256 from the system's own cryptography (CommonCrypto on macOS, OpenSSL's libcrypto
// elsewhere), which use the processor's SHA instructions where it has them.
struct Sha256;  // a hash being computed; owned by whoever started it

// A new hash of no bytes yet. Never nullptr: without memory for it, std::bad_alloc.
Sha256* StartSha256();

// Adds length bytes at data to the hash.
void AddToSha256(Sha256* hash, const void* data, size_t length);

constexpr size_t Sha256Bytes = 32;

// Writes the digest of everything added to digest and releases the hash.
void FinishSha256Digest(Sha256* hash, unsigned char (&digest)[Sha256Bytes]);
