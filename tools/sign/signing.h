// What a publisher does with the build's secret key, never the installer: make a key
// pair, and sign a build's statement into the build log the service then serves.
// The secret key file holds the key's 32-byte seed as base64 text (with or without a
// line feed after it); the public key is the base64 text the installer's
// TALVEN_UPDATE_PUBLIC_KEY takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The base64 text (standard, padded) of bytes.
std::string Base64Text(std::string_view bytes);

// A new key pair from the system's random source: *secretKey the seed's base64 text,
// *publicKey the public key's base64 text. False when the library cannot start.
bool MakeKeyPair(std::string* secretKey, std::string* publicKey);

// The seed written in the secret key file at path. False (and *why set) when the file
// cannot be read or holds anything else.
bool ReadSecretKeyFile(const std::string& path, std::string* seed, std::string* why);

// The base64 text of the public key that belongs to the seed.
std::string PublicKeyOf(std::string_view seed);

// The Ed25519 signature (64 bytes) of statement by the key of seed.
std::string SignStatement(std::string_view statement, std::string_view seed);

// The build log text as its publisher would serve it for the installers of platform:
// with a sha256 member (unless it names one) holding the digest of the archive at
// archiveFolder + its url (none when no regular file is there) and a signature member
// over the build's statement as the installer reads the text, both added at the end of
// the root object, whatever the members hold. False, *signedText left alone, when the
// text is not a JSON object or already holds a signature member.
bool SignBuildLogText(const std::string& text, std::string_view platform, const std::string& archiveFolder,
                      std::string_view seed, std::string* signedText);

// What a publisher names of a build to sign.
struct BuildToSign {
    std::string archivePath;
    std::string platform;  // the tag of the build log's address: "mac"
    int64_t id;
    std::string version;
    std::string url;
};

// The build log of the archive at build.archivePath as one JSON object: id, version, url,
// bytes (the archive's size), sha256 (its digest) and signature (base64, over the
// statement made of the installer's own reading of those members). False (and *why set,
// naming the field) when the archive cannot be read or the installer would refuse the
// build log: an empty platform, a version or url that is not UTF-8, an id outside the
// signed 32-bit range, a version that is no plain decimal (IsPlainDecimal) or not above 0, an
// empty url, an empty archive.
bool SignedBuildLog(const BuildToSign& build, std::string_view seed, std::string* json, std::string* why);
