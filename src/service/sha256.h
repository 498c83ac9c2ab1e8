// SHA-256 of what the download writes and of an archive already on the disk, from the
// system's cryptography (platform/sha256.h). Digests are 64 lowercase hexadecimal digits,
// as the build log writes them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/sha256.h"

// The digest of everything added; releases the hash.
std::string FinishSha256(Sha256* hash);

// The digest of the whole file open at fd, read from its first byte to its end with
// positioned reads, so that the descriptor's offset is left as it was; between blocks
// of a few MiB, between() is called when it is set (to keep windows alive). True with
// *digest set; false when a read fails, and then *digest is left alone.
bool HashOpenFile(int fd, void (*between)(), std::string* digest);

// The first digits of a digest, for the run log; "none" for an empty one.
std::string ShortDigest(std::string_view digest);
