// What the program needs of the operating system beyond plain POSIX. One file per
// system defines all of these (system/system_linux.cpp, system/system_macos.cpp); the
// build links the one for the system it builds for. Nothing above the platform layer
// calls a system-specific routine directly.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/system/user_places.h"

// The system this build runs on, for the decisions that take it as a parameter.
OperatingSystem ThisSystem();

// Absolute path of the running executable; empty when it cannot be had.
std::string ExecutablePath();

// Swaps the two existing entries in one step (same file system). True on success.
// False with errno set when it fails; errno ENOSYS or EINVAL says the system or the
// file system has no atomic exchange, and the caller may fall back to two renames.
bool ExchangePaths(const std::string& first, const std::string& second);

// Makes a pipe whose two ends are closed on exec. False when none can be made.
bool OpenClosingPipe(int ends[2]);

// Renames from to to only when nothing at all is at to, in one step. True on success.
// False with errno set when it fails: EEXIST when something is there; ENOSYS, EINVAL or
// ENOTSUP when the system or the file system cannot rename without replacing, and then
// nothing was renamed.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

// As RenameWithoutReplacing, for the entry from of the folder open at fromFolder and the
// name to in the folder open at toFolder (either may be AT_FDCWD).
bool RenameWithoutReplacingAt(int fromFolder, const char* from, int toFolder, const char* to);

// For a forked child just before exec: closes every descriptor from 3 up but the count
// descriptors in keep (ascending), so that the program gets nothing it was not handed.
// Async-signal-safe; what cannot be closed stays (a descriptor that is not open needs
// nothing).
void CloseDescriptorsFromThree(const int* keep, size_t count);

// Starts the program at path with the argument vector argv and the environment envp
// (each ending with nullptr) as a child of ours in a session of its own (posix_spawn with
// POSIX_SPAWN_SETSID: no copy of this process is made, safe from any thread), with every
// signal at its default disposition and none blocked, our standard streams and no other
// descriptor of ours, in folder when it is not empty. Its process id, which the caller
// collects; -1 with errno the system's reason when it could not be started (a folder it
// cannot enter and an exec that fails included), and then nothing runs.
pid_t SpawnInNewSession(const std::string& path, char* const argv[], char* const envp[], const std::string& folder);

// The run log's file in the platform's place for an application's logs (RunLogPathFor in
// system/user_places.h, for this system and the environment); empty when no home folder can
// be found.
std::string RunLogPath();

// The user's own folder for the installer's state (its lock, the note of a swap in
// progress, the memory of installed versions), ending with "/" (StateFolderFor in
// system/user_places.h, for this system and the environment): on Linux
// $XDG_STATE_HOME/talven/ (an absolute $XDG_STATE_HOME only) or ~/.local/state/talven/, on
// macOS ~/Library/Application Support/TALVEN/. Empty when no home folder can be found. The
// folder itself may not exist yet.
std::string StateFolder();

// How a flush ended.
enum class FlushResult {
    Flushed,       // on the disk, the drive's own cache emptied where the system can ask for that
    NoDriveFlush,  // on the disk as far as the file system takes it, which has no flush of the
                   // drive's cache (macOS: network and some removable volumes): not a failure
    Failed,        // something could not be opened or flushed; what did reach the disk stays there
};

// Makes everything written under the folder open at folder so far reach the disk, the
// drive's own cache included where the system can ask for that. Linux: syncfs on its file
// system, or, where syncfs stops short of the storage (FUSE, SMB and others:
// SyncfsReachesStorage in system/flushes.h), fsync on every file and folder in it; macOS:
// fsync on every file and folder in it, then one F_FULLFSYNC through a regular file of it
// (a tree without one fails). Every file in it must be readable by the user (it is opened
// to be flushed). Linux reports a write-back that failed once to each open file, and
// syncfs only what failed after its descriptor was opened: open folder before the work
// whose flush this is, so that no failure in between escapes it.
FlushResult FlushFolderTree(int folder);

// Writes back to the disk what the system has cached for the open file or folder fd, and
// returns when that is done: for a file its data (Linux: fdatasync; macOS: fsync, which
// leaves the drive's cache alone); for a folder, its whole volume where one call does it
// (Linux: syncfs where it reaches the storage), else nothing, for a tree still being
// written is not walked file by file for nothing. Never a flush that counts (that is
// FlushFolderTree's and FlushToDisk's), only less for it to write. False with errno set
// when the system reports that something could not be written back: reported once, that
// failure no longer reaches a flush through the same open file (a duplicate of fd
// included), so it must fail the flush that decides (early_write_back.h).
bool WriteBackEarly(int fd);

// Lowers the calling thread's claim on the processors below the main thread's, for work
// whose progress a window shows (the download's worker): when the processors are busy,
// the windows are served first. Linux: a higher nice value for this thread alone; macOS:
// the utility quality of service, Apple's class for work with a progress bar.
void YieldToWindows();

// From now on SIGTERM, SIGINT and SIGHUP only ask the run to end: EndRequested becomes
// true, EndRequestDescriptor readable and wake (when not nullptr; it must be safe in a
// signal handler) is called, whichever thread the signal meets; what the toolkit had set
// for them is replaced. Called on the main thread, after the toolkit is prepared.
void CatchEndSignals(void (*wake)());

// True once one of those signals has arrived.
bool EndRequested();

// A descriptor that becomes readable once an end is requested, for a waiting toolkit to
// watch (never read it); -1 before CatchEndSignals or when no pipe could be made.
int EndRequestDescriptor();

// Makes the data and the entries of each open file or folder in descriptors reach the disk,
// then the drive's cache emptied through driveFile, an open regular file of the same
// volume (macOS: one F_FULLFSYNC on it, which empties the whole device's cache; Linux:
// fsync has emptied it already). A driveFile that is not a regular file fails on every
// system. driveFile may be one of descriptors.
FlushResult FlushToDisk(const std::vector<int>& descriptors, int driveFile);

// The value of the longest leading part of text that strtod reads in the "C" locale
// (white space, sign, digits with one point, exponent, hexadecimal forms, inf, nan),
// whatever the process's locale; 0 when no leading part is a number.
double ReadCNumber(const char* text);

// value in plain decimal notation with exactly `decimals` digits after a "." (correctly
// rounded), whatever the process's locale; empty when value is not finite.
std::string WriteCFixed(double value, int decimals);

// value in the shortest of printf's %.15g, %.16g and %.17g forms that ReadCNumber reads
// back as exactly value, whatever the process's locale; empty when value is not finite.
std::string WriteCNumber(double value);

// A proxy setting read from the environment: the variable it came from and its value;
// both empty when no variable of the kind is set (an empty variable counts as unset).
struct EnvironmentSetting {
    std::string variable;
    std::string value;
};

// The proxy the environment names for URLs of scheme (lower case), read as libcurl reads
// it: scheme_proxy, then SCHEME_PROXY (not for http, whose upper-case form a web server
// sets from a request's header), then all_proxy, then ALL_PROXY.
EnvironmentSetting EnvironmentProxy(const std::string& scheme);

// The hosts the environment exempts from its proxies, read as libcurl reads them:
// no_proxy, then NO_PROXY.
EnvironmentSetting EnvironmentProxyExceptions();

// How a transfer reaches its URL.
enum class ProxyChoice {
    Environment,  // libcurl's own choice, from the environment's variables as it defines them
    Direct,       // no proxy
    Through,      // through the proxy named
};

struct ProxyRoute {
    ProxyChoice choice = ProxyChoice::Environment;
    std::string proxy;                         // Through: the proxy's URL for libcurl, "http://host:port"
    EnvironmentSetting environmentProxy;       // Environment: EnvironmentProxy of the URL's scheme
    EnvironmentSetting environmentExceptions;  // Environment: EnvironmentProxyExceptions
    std::string pacFile;                       // the auto-configuration file the system settings name, or empty
    std::string problem;                       // why the system settings gave no route, or empty
};

// The route of a transfer to url (an absolute URL), for the calling thread; waits at most
// ProxyLookupSeconds. Linux: always Environment. macOS: Environment when the environment
// names a proxy for url's scheme (a program started from a terminal) or the system has no
// proxy settings at all; otherwise what the system's network settings give for url, its
// exceptions applied and an auto-configuration file's answer included: the first HTTP or
// HTTPS proxy of the answer, or Direct; Environment with problem set when they give nothing
// usable for url (a file that gives no answer in time included).
ProxyRoute SystemProxyRoute(const std::string& url);

// The longest a proxy lookup waits for an auto-configuration file to be fetched and run.
inline constexpr int ProxyLookupSeconds = 10;

// What the check of a new launcher bundle's code signature found.
enum class BundleSignature {
    Accepted,         // validly signed, and it meets the requirement it was held to
    Refused,          // unsigned, changed since it was signed, not meeting the requirement,
                      // or not readable as signed code; or the requirement could not be made
    NoRequirement,    // not checked: no signer to hold it to (no team ID compiled in, and the
                      // installed launcher unsigned, signed ad hoc or by the linker)
    NotOnThisSystem,  // not checked: the system has no code signatures to check (all but macOS)
};

// Checks the code signature of the launcher bundle at staged before it may take the place
// of the one at installed (which may be absent). The requirement it is held to is the one
// RequirementForNewLauncher (launcher_requirement.h) names for the installed launcher's
// signer, teamId and the launcher's bundle identifier; with none it is NoRequirement.
// Held to one, staged must be valid in every architecture, its nested code included,
// under the strict checks, and meet it. Only reads; *detail gets a short text for the run
// log: the requirement held to, or why there is none, and, when refused, the system's
// status. Safe on any thread.
BundleSignature CheckBundleSignature(const std::string& staged, const std::string& installed, const std::string& teamId,
                                     const std::string& launcherIdentifier, std::string* detail);

// The same check of the bundle at staged against the requirement written as
// requirementText. Defined only where code signatures exist (macOS).
BundleSignature CheckBundleMeets(const std::string& staged, const std::string& requirementText, std::string* detail);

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
