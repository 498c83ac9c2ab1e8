// The lookup of the latest build: the build-log query, its decoding, and the start of
// the package download.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/state.h"

// The decoded record of the latest build.
struct BuildLog {
    int32_t id;           // the low 32 bits of the number; a fraction truncated, true 1
    std::string version;  // the text, or empty when the member is no string
    std::string url;      // the text, or empty when the member is no string
    int64_t bytes;        // the announced size when written as a whole number from 1 to 2^63 - 1, else 0
    std::string sha256;     // the archive's SHA-256 as 64 lowercase hexadecimal digits, or empty when absent
    std::string signature;  // the 64 bytes of the Ed25519 signature of the build's statement, or empty when absent
};

// Sends the build-log query for installer.serverHost and installer.platformTag and
// returns its request once the transfer has ended.
ServiceRequest* RequestBuildLog();

// On a status other than "200", or an answer that cannot be used (see DecodeBuildLog),
// logs why, shows the error box "다운로드 서버에 접속할 수 없어요." and ends the program.
// With a compiled-in UpdatePublicKey, a build log that names no sha256, carries no
// signature, or whose signature does not hold for its statement (statement.h) with that
// key, is logged, shown as "업데이트 서버의 서명을 확인할 수 없습니다." and ends the program
// too. Otherwise releases the request and sets latestVersion (finite, more than 0),
// packageBytes (more than 0), packageUrl, packageFileName, buildRecord and packageSha256;
// the run log's line names the digest (shortened) and what became of the signature.
void ReadBuildLog(ServiceRequest* request);

// A JSON document as a BuildLog: the cleared record when the text is no JSON document
// (a number beyond a double's range included) or its root is no object; else the root
// object's members, each member of another JSON type keeping its cleared value, a
// repeated member's last occurrence counting. Sets *fault (when fault is not nullptr) to
// why the record cannot be used, as the run log names it, or to nullptr when it can:
// version a text whose VersionValue is finite and more than 0, url a text that is not
// empty, bytes a number written without fraction or exponent from 1 to 2^63 - 1, and
// sha256 and signature, each optional, when present (of any JSON type, null included)
// exactly as ReadSha256Text and ReadSignatureText (statement.h) take them.
BuildLog DecodeBuildLog(std::string_view text, const char** fault = nullptr);

// Starts the download of packageUrl into ArchivePath(), expecting packageBytes bytes;
// nullptr when it cannot start.
ServiceRequest* StartPackageDownload();
