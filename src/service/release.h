// The lookup of the latest build: the build-log query, its decoding, and the start of
// the package download.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/state.h"

// The decoded record of the latest build.
struct BuildLog {
    int32_t id;
    std::string version;
    std::string url;
    int32_t bytes;
};

// Sends the build-log query for installer.serverHost and installer.platformTag and
// returns its request once the transfer has ended.
ServiceRequest* RequestBuildLog();

// On a status other than "200", or an answer that is not a JSON document, shows the
// error box "다운로드 서버에 접속할 수 없어요." and ends the program. Otherwise releases
// the request and sets latestVersion, packageBytes, packageUrl, packageFileName and
// buildRecord.
void ReadBuildLog(ServiceRequest* request);

// A JSON document as a BuildLog: the cleared record when the root is not an object,
// each member of another JSON type keeping its cleared value, a repeated member's last
// occurrence counting; id and bytes keep the low 32 bits of the number. Sets
// *isDocument to whether the text is a JSON document at all (when isDocument is not
// nullptr); a text that is not (a number beyond a double's range included) gives the
// cleared record.
BuildLog DecodeBuildLog(std::string_view text, bool* isDocument = nullptr);

// Starts the download of packageUrl into ArchivePath(), expecting packageBytes bytes;
// nullptr when it cannot start.
ServiceRequest* StartPackageDownload();
