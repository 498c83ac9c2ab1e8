// The statement of a build that its publisher signs, and the checks the installer makes
// with it: a build log's sha256 and signature members read strictly, and the signature
// checked against the compiled-in public key. Signatures are libsodium's Ed25519.
//
// The statement, byte for byte: the line "TALVEN build statement 2", then the fields
// platform, id, version, url, bytes and sha256, each written as LengthPrefixedField
// (core/text.h) writes it: "platform 3:mac\n", "id 1:7\n", "version 3:2.1\n", … platform
// the tag of the build log's address (a build signed for one platform is no build of
// another), id and bytes in plain decimal, version and url as the build log's strings
// decode (UTF-8, escapes resolved), sha256 as 64 lowercase hexadecimal digits (an empty
// value when the build log announces none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr char StatementTag[] = "TALVEN build statement 2\n";
inline constexpr size_t Sha256Digits = 64;    // a SHA-256 as hexadecimal text
inline constexpr size_t SignatureBytes = 64;  // an Ed25519 signature

inline constexpr size_t PublicKeyBytes = 32;  // an Ed25519 public key

// The build's own fields, platform, id, version, url and bytes, as the statement and the
// archive's record write them. Two builds that differ in any of them give different texts.
std::string BuildFields(std::string_view platform, int64_t id, std::string_view version, std::string_view url,
                        int64_t bytes);

// The statement: StatementTag, buildFields (from BuildFields), then sha256 as its field.
std::string BuildStatement(std::string_view buildFields, std::string_view sha256);

// True when text is exactly Sha256Digits hexadecimal digits (either case); *digest then
// holds them in lowercase. False for anything else, *digest left alone.
bool ReadSha256Text(std::string_view text, std::string* digest);

// True when text is the standard base64 (with its padding, no other character) of
// exactly SignatureBytes bytes, in the one form an encoder writes; *signature then holds
// those bytes. False for anything else, *signature left alone.
bool ReadSignatureText(std::string_view text, std::string* signature);

// True when text is the standard base64 (as ReadSignatureText takes it) of PublicKeyBytes
// bytes that are an Ed25519 public key a signature can hold for: a point of the curve's
// main group, canonically encoded and not of small order, as every key made from a seed
// is. *key then holds those bytes. False for anything else (an empty text included),
// *key left alone. The build decodes TALVEN_UPDATE_PUBLIC_KEY with it too, so that no
// installer is built with a key it would refuse.
bool ReadPublicKeyText(std::string_view text, std::string* key);

// True when signature (SignatureBytes bytes) is an Ed25519 signature of statement by the
// public key written in publicKey as ReadPublicKeyText takes it. False for anything else:
// a signature of another length, a key that is not such a text (an empty one included).
bool StatementSigned(std::string_view statement, std::string_view signature, std::string_view publicKey);
