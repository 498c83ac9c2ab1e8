// talven-publish: lays one release out in the update service's folder, as
// tools/nginx/update-service.conf serves it.
//   talven-publish --keys FOLDER --archive FILE --version TEXT --id N --service FOLDER [--name NAME]
// Checks the archive as the installer will: unpacked by unzip into a private temporary
// folder, its bundle judged by the installer's own check of a staged bundle; its size
// within what a build log can announce; the version a plain decimal above the one last
// published in the service's folder. Then writes clients/mac/NAME (NAME: the archive's
// file name unless given), never replacing an archive already there with other bytes,
// and only then buildlogs/mac/latest.json, signed with FOLDER/update-secret.key, written
// beside and renamed over: no server serves half a build log, or one whose archive is
// missing. Status 1 with the reason when it refuses: the build log is then as it was, and
// nothing is written at all when the release itself is at fault. 2 for a bad command line.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "core/launch.h"
#include "core/settings.h"
#include "install/process.h"
#include "install/staging.h"
#include "platform/file_system.h"
#include "service/release.h"
#include "service/sha256.h"
#include "signing.h"
#include "tool_command.h"

namespace {

const char Name[] = "talven-publish";
const char Usage[] =
    "talven-publish --keys FOLDER --archive FILE --version TEXT --id N --service FOLDER [--name NAME]\n"
    "Publishes the archive as the build VERSION (a plain decimal above the last one published) in the\n"
    "service's folder: clients/mac/NAME (NAME: the archive's file name unless given), then\n"
    "buildlogs/mac/latest.json signed with FOLDER/update-secret.key.";

// What the publisher names of the release.
struct Release {
    std::string keys;
    std::string archive;
    std::string version;
    int64_t id = 0;
    std::string service;
    std::string name;
};

// Why the release was refused, for the message; empty while nothing is wrong.
using Refusal = std::string;

/* The command line as a release; false when it is not one. */
bool ReadCommandLine(int argc, char** argv, Release* release) {
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    if (argc % 2 != 1 || static_cast<size_t>(argc / 2) != options.size()) return false;
    for (const auto& [option, value] : options) {
        if (option != "--keys" && option != "--archive" && option != "--version" && option != "--id" &&
            option != "--service" && option != "--name") {
            return false;
        }
    }
    for (const char* option : {"--keys", "--archive", "--version", "--id", "--service"}) {
        if (!options.contains(option) || options[option].empty()) return false;
    }
    char* end = nullptr;
    errno = 0;
    release->id = std::strtoll(options["--id"].c_str(), &end, 10);
    if (*end != '\0' || errno != 0) return false;
    release->keys = options["--keys"];
    release->archive = options["--archive"];
    release->version = options["--version"];
    release->service = options["--service"];
    release->name = options.contains("--name") ? options["--name"]
                                               : std::filesystem::path(release->archive).filename().string();
    return true;
}

/* True for a name the service's download reaches: letters, digits, ".", "_" and "-",
   not beginning with "." (tools/nginx/update-service.conf takes no other). */
bool ServableName(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (!plain) return false;
    }
    return true;
}

/* The SHA-256 of the regular file at path, or nullopt when there is none to read. */
std::optional<std::string> FileDigest(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status;
    std::string digest;
    const bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && HashOpenFile(fd, nullptr, &digest);
    close(fd);
    if (!read) return std::nullopt;
    return digest;
}

/* Copies the file at from to the new file to (mode 0644), flushed; the system's reason
   when it cannot, and then to is not left behind. */
Refusal CopyToNewFile(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (in < 0 || fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
        const Refusal why = "cannot read the archive " + from + ": " + (in < 0 ? std::strerror(errno) : "not a regular file");
        if (in >= 0) close(in);
        return why;
    }
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        const Refusal why = "cannot write " + to + ": " + std::strerror(errno);
        close(in);
        return why;
    }
    Refusal why;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0) {
            why = "cannot read the archive " + from + ": " + std::strerror(errno);
            break;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got && why.empty();) {
            const ssize_t wrote = write(out, buffer + done, static_cast<size_t>(got - done));
            if (wrote < 0) why = "cannot write " + to + ": " + std::strerror(errno);
            done += wrote < 0 ? 0 : wrote;
        }
        if (!why.empty()) break;
    }
    if (why.empty() && fsync(out) != 0) why = "cannot write " + to + ": " + std::strerror(errno);
    if (close(out) != 0 && why.empty()) why = "cannot write " + to + ": " + std::strerror(errno);
    close(in);
    if (!why.empty()) unlink(to.c_str());
    return why;
}

/* Writes text as the new file path (mode 0644), flushed; the reason when it cannot. */
Refusal WriteNewFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
    const ssize_t wrote = write(fd, text.data(), text.size());
    int error = wrote < 0 ? errno : wrote != static_cast<ssize_t>(text.size()) ? ENOSPC : 0;
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return {};
    unlink(path.c_str());
    return "cannot write " + path + ": " + std::strerror(error);
}

/* Flushes the folder's entries (a rename in it) to the disk. */
Refusal FlushFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        const Refusal why = "cannot flush the folder " + folder + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return why;
    }
    close(fd);
    return {};
}

/* Makes folder and its missing parents; the reason when it cannot. */
Refusal MakeFolders(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return "cannot make the folder " + folder + ": " + error.message();
    return {};
}

/* Unpacks the private copy of the archive into staging's unpacked folder with unzip, as
   the installer does, and judges the bundle with the installer's own check. */
Refusal JudgeBundle(const std::string& archive, const std::string& staging) {
    const std::string unpacked = UnpackedFolder(staging);
    if (mkdir(unpacked.c_str(), 0700) != 0) return "cannot make " + unpacked + ": " + std::strerror(errno);
    ChildHandle* unzip = StartChild("unzip", {"-n", "-d", unpacked, archive}, "", ChildEnvironment::Fixed);
    if (unzip == nullptr) return "cannot start unzip (is it installed?)";
    while (ChildRunning(unzip)) {
        (void)ReadPendingLines(unzip);
        struct pollfd output = {ChildOutputDescriptor(unzip), POLLIN, 0};
        if (output.fd >= 0) (void)poll(&output, 1, 100);
    }
    if (ChildExitStatus(unzip) != 0) {
        return "the archive is not a zip archive that unzip unpacks whole (unzip's status " +
               std::to_string(ChildExitStatus(unzip)) + "): the installer would refuse it as damaged";
    }
    if (!NormaliseStagedModes(staging) || !StagedBundleComplete(staging)) {
        return std::string("the archive's top holds no complete ") + LauncherBundleName +
               " (a folder with Contents/Info.plist and the executable it names in Contents/MacOS/, none a link): "
               "the installer would refuse it";
    }
    return {};
}

/* The whole regular file at path in *text; false when it cannot be read. */
bool ReadWholeFile(const std::string& path, std::string* text) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    text->clear();
    char buffer[4096];
    for (size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text->append(buffer, got);
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    return read;
}

/* The version text last published in the service's folder, "0" when none is; false (and
   *why) when its build log is there but cannot be read as one. */
bool LastPublishedVersion(const std::string& buildLog, std::string* version, Refusal* why) {
    *version = "0";
    std::string text;
    if (!ReadWholeFile(buildLog, &text)) {
        if (errno == ENOENT) return true;
        *why = "cannot read the last build log " + buildLog + ": " + std::strerror(errno);
        return false;
    }
    const char* fault = nullptr;
    const BuildLog log = DecodeBuildLog(text, &fault);
    if (fault != nullptr) {
        *why = "the last build log " + buildLog + " is not one the installer takes (" + fault +
               "): mend or remove it by hand";
        return false;
    }
    *version = log.version;
    return true;
}

/* Why the file at path has a size no build log can announce (the installer reads it as a
   signed 32-bit count), or empty when it has one. */
Refusal AnnounceableSize(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return "cannot read the archive " + path + ": " + std::strerror(errno);
    if (status.st_size < 1 || status.st_size > std::numeric_limits<int32_t>::max()) {
        return "the archive's " + std::to_string(status.st_size) + " bytes are not from 1 to 2147483647, " +
               "what a build log can announce";
    }
    return {};
}

/* Everything the installer would judge, on the private copy of the archive at copy. */
Refusal JudgeRelease(const Release& release, const std::string& copy, const std::string& staging) {
    if (!IsPlainDecimal(release.version)) {
        return "version \"" + release.version + "\" is not a plain decimal (digits, at most one \".\" between digits)";
    }
    std::string last;
    Refusal why;
    if (!LastPublishedVersion(release.service + "/buildlogs/mac/latest.json", &last, &why)) return why;
    if (!(VersionValue(release.version) > VersionValue(last))) {
        return "version " + release.version + " is not above " + last +
               ", the last one published there: installers never go back, publish a higher version";
    }
    if (release.id < std::numeric_limits<int32_t>::min() || release.id > std::numeric_limits<int32_t>::max()) {
        return "id " + std::to_string(release.id) + " outside the signed 32-bit range the installer reads";
    }
    if (!ServableName(release.name)) {
        return "name \"" + release.name +
               "\" is not a plain file name of letters, digits, \".\", \"_\" and \"-\" not beginning with \".\"";
    }
    why = AnnounceableSize(copy);
    if (!why.empty()) return why;
    return JudgeBundle(copy, staging);
}

/* Puts the private copy in place as clients/mac/NAME: renamed in without replacing; an
   archive already there is kept only when it holds the same bytes. */
Refusal PlaceArchive(const Release& release, const std::string& copy) {
    const std::string clients = release.service + "/clients/mac";
    Refusal why = MakeFolders(clients);
    if (!why.empty()) return why;
    const std::string published = clients + "/" + release.name;
    const std::string digest = FileDigest(copy).value_or("");
    if (const std::optional<std::string> there = FileDigest(published)) {
        if (*there == digest) return {};
        return published + " is already published with other bytes: an archive a build log may name is never "
                           "replaced; publish this one under a name of its own";
    }
    // Hidden while it is written: the service's download takes no name beginning with ".".
    const std::string incoming = clients + "/." + release.name + ".incoming";
    unlink(incoming.c_str());
    why = CopyToNewFile(copy, incoming);
    if (!why.empty()) return why;
    if (!RenameWithoutReplacing(incoming, published)) {
        why = "cannot put " + published + " in place: " + std::strerror(errno);
        unlink(incoming.c_str());
        return why;
    }
    return FlushFolder(clients);
}

/* Writes the signed build log beside latest.json and renames it over. */
Refusal PlaceBuildLog(const Release& release, const std::string& json) {
    const std::string folder = release.service + "/buildlogs/mac";
    Refusal why = MakeFolders(folder);
    if (!why.empty()) return why;
    const std::string incoming = folder + "/.latest.json.incoming";
    unlink(incoming.c_str());
    why = WriteNewFile(incoming, json + "\n");
    if (!why.empty()) return why;
    const std::string latest = folder + "/latest.json";
    if (std::rename(incoming.c_str(), latest.c_str()) != 0) {
        why = "cannot put " + latest + " in place: " + std::strerror(errno);
        unlink(incoming.c_str());
        return why;
    }
    return FlushFolder(folder);
}

/* The whole publication, in a private temporary folder of its own. */
Refusal Publish(const Release& release, const std::string& scratch) {
    std::string seed;
    Refusal why;
    if (!ReadSecretKeyFile(release.keys + "/update-secret.key", &seed, &why)) return why;
    // A key folder whose public key is another's would sign what the installer built
    // with that file refuses.
    std::string publicKey;
    if (ReadWholeFile(release.keys + "/update-public.key", &publicKey) && publicKey != PublicKeyOf(seed) + "\n" &&
        publicKey != PublicKeyOf(seed)) {
        return release.keys + "/update-public.key is not the public key of update-secret.key beside it";
    }
    // Judged again on the copy: this only spares copying what cannot be announced.
    why = AnnounceableSize(release.archive);
    if (!why.empty()) return why;
    const std::string copy = scratch + "/archive.zip";
    why = CopyToNewFile(release.archive, copy);
    if (!why.empty()) return why;
    why = JudgeRelease(release, copy, scratch);
    if (!why.empty()) return why;
    // The service's folder is written only once everything is judged, through the
    // signing that every publisher's tool shares, so that it holds what the installer reads.
    std::string json;
    if (!SignedBuildLog({copy, PlatformTag, release.id, release.version, release.name}, seed, &json, &why)) {
        return why;
    }
    why = PlaceArchive(release, copy);
    if (!why.empty()) return why;
    return PlaceBuildLog(release, json);
}

}  // namespace

int main(int argc, char** argv) {
    if (AnsweredHelpOrVersion(argc, argv, Name, Usage)) return 0;
    Release release;
    if (!ReadCommandLine(argc, argv, &release)) return UsageError(Name, Usage);
    const char* temporary = std::getenv("TMPDIR");
    std::string scratch = std::string(temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp") +
                          "/talven-publish-XXXXXX";
    if (mkdtemp(scratch.data()) == nullptr) {
        std::fprintf(stderr, "%s: cannot make a private temporary folder: %s\n", Name, std::strerror(errno));
        return 1;
    }
    const Refusal why = Publish(release, scratch);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    if (!why.empty()) {
        std::fprintf(stderr, "%s: %s\n", Name, why.c_str());
        return 1;
    }
    std::printf("published %s as version %s: %s/clients/mac/%s, %s/buildlogs/mac/latest.json\n",
                release.archive.c_str(), release.version.c_str(), release.service.c_str(), release.name.c_str(),
                release.service.c_str());
    return 0;
}
