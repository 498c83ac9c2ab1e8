// InstallerState: the one record of settings and run state, defined once in state.cpp.
// Created empty before start-up, never reset, written on the main thread only. The other
// threads and what they touch here:
// - a transfer's thread (service/request.cpp, service/download.cpp): nothing. NewRequest,
//   on the main thread, copies into the request what it needs (its URL and file, the
//   limits, whether the run is a development one) before the thread starts.
// - the early write-back's thread (core/early_write_back.h) and the threads that collect a
//   child's end (install/process.cpp): nothing; each is handed a duplicate of its
//   descriptor, or its child's handle or process id.
// - work the main thread waits for (RunServingWindows, core/events.h): nothing; the
//   installation hands it copies of what it needs (the install folder, the version to
//   remember) before it starts.
#pragma once

#include <cstdint>
#include <string>

#include "core/files.h"
#include "platform/toolkit.h"

struct ServiceRequest;  // one HTTPS transfer, owned by whoever created it (service/request.h)

// The flow's phase; values are fixed.
enum FlowPhase : int32_t {
    TermsPending = 0,     // terms window open, terms transfer ended, page not shown yet
    AwaitingConsent = 1,  // page shown, consent button enabled
    Installing = 2,       // progress window open: build log, download, installation
};

// The flow's steps within Installing, in the order it takes them; it never goes back.
enum class InstallingStep : int32_t {
    Query,        // the build-log query is still to be sent
    Reading,      // its answer has arrived and is still to be read
    Downloading,  // the package download runs, or has just ended
};

// A download's progress: 0 or more is the byte count while it runs.
using TransferStatus = int64_t;
inline constexpr TransferStatus Running = -1;
inline constexpr TransferStatus Success = -2;
inline constexpr TransferStatus Failed = -3;
inline constexpr TransferStatus Aborted = -4;

struct InstallerState {
    /* Settings, fixed once start-up has read the marker */
    double installedVersion;     // version number of the installed client, 0: none; start-up
    std::string installFolder;   // folder holding the launcher bundle, normally ending in "/"; start-up
    std::string serverHost;      // host[:port] of the update service; start-up
    std::string platformTag;     // always PlatformTag; start-up

    /* Flow */
    FlowPhase phase;                   // current phase; start-up, terms and progress screens
    InstallingStep installingStep = InstallingStep::Query;  // the step within Installing; flow
    EventKind lastEvent;               // kind of the last event the loop read; flow
    ServiceRequest* buildLogRequest;   // build-log answer still to be read, or nullptr once read; flow

    /* Latest release, from the build log */
    double latestVersion;          // version number of the latest build; release lookup
    std::string latestVersionText; // the build log's version text, as it came; release lookup
    int64_t packageBytes;          // announced archive size in bytes, more than 0 once the build log is read; release lookup
    std::string packageUrl;        // download address of the archive; release lookup
    std::string packageFileName;   // "TALVEN.zip" once the build log is read; release lookup
    std::string buildRecord;       // the build's platform, id, version, url and bytes as its statement writes them; release lookup
    std::string packageSha256;     // announced SHA-256 of the archive (lowercase hex), or empty; release lookup

    /* Package download */
    ServiceRequest* downloadRequest;   // the running download, or nullptr once it has ended; flow
    TransferStatus downloadStatus;     // status last read from the download; flow
    int64_t downloadedBytes;           // archive size after the download (-1: nothing there, -2: a folder); flow
    FileIdentity archiveIdentity;      // the checked archive handed to the installation; flow
    std::string archiveFolder;         // this run's private folder for the archive, or empty; flow; removed at exit

    /* Locks, held until the process ends */
    int userLock = -1;            // open per-user lock file, or -1; start-up
    int installFolderLock = -1;   // open lock file of the install folder, or -1; start-up

    int32_t exitCode;   // process exit status; 0 from start to end
};

extern InstallerState installer;

// The archive's path: the temporary folder (or this run's private folder inside it,
// when there is one) followed by packageFileName.
std::string ArchivePath();

// The path of the record beside the archive that names the build it holds.
std::string ArchiveRecordPath();
