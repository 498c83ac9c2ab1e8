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
};

// Sends the build-log query for installer.serverHost and installer.platformTag and
// returns its request once the transfer has ended.
ServiceRequest* RequestBuildLog();

// On a status other than "200", or an answer that cannot be used (see DecodeBuildLog),
// logs why, shows the error box "다운로드 서버에 접속할 수 없어요." and ends the program.
// Otherwise releases the request and sets latestVersion (finite, more than 0),
// packageBytes (more than 0), packageUrl, packageFileName and buildRecord.
void ReadBuildLog(ServiceRequest* request);

// A JSON document as a BuildLog: the cleared record when the text is no JSON document
// (a number beyond a double's range included) or its root is no object; else the root
// object's members, each member of another JSON type keeping its cleared value, a
// repeated member's last occurrence counting. Sets *fault (when fault is not nullptr) to
// why the record cannot be used, as the run log names it, or to nullptr when it can:
// version a text whose VersionValue is finite and more than 0, url a text that is not
// empty, bytes a number written without fraction or exponent from 1 to 2^63 - 1.
BuildLog DecodeBuildLog(std::string_view text, const char** fault = nullptr);

// Starts the download of packageUrl into ArchivePath(), expecting packageBytes bytes;
// nullptr when it cannot start.
ServiceRequest* StartPackageDownload();
