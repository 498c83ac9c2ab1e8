// talven-make-keys: makes the key pair a publisher signs builds with.
//   talven-make-keys FOLDER
// Writes FOLDER/update-secret.key (mode 0600: the seed, base64) and
// FOLDER/update-public.key (the public key, base64), the file a release build's
// configure reads for TALVEN_UPDATE_PUBLIC_KEY, so that no key is ever pasted by hand;
// prints where each went, never a key. FOLDER is made (mode 0700) when it is not there.
// Replaces nothing: a key file already there ends it with status 1 before anything is
// written; a bad command line with 2.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "signing.h"
#include "tool_command.h"

namespace {

const char Name[] = "talven-make-keys";
const char Usage[] =
    "talven-make-keys FOLDER\n"
    "Makes a key pair in FOLDER (made with mode 0700 when missing): update-secret.key, mode 0600,\n"
    "which signs builds and never leaves the publisher's machine, and update-public.key, which a\n"
    "release build reads: -DTALVEN_UPDATE_PUBLIC_KEY=\"$(cat FOLDER/update-public.key)\".";

/* Writes text and a line feed as a new file of mode; false, errno set, when it exists or
   fails. */
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const std::string line = text + "\n";
    const ssize_t wrote = write(fd, line.data(), line.size());
    int error = wrote < 0 ? errno : wrote != static_cast<ssize_t>(line.size()) ? ENOSPC : 0;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return true;
    unlink(path.c_str());
    errno = error;
    return false;
}

/* Ends the run saying which path failed and the system's reason. */
int Failed(const std::string& what, const std::string& path) {
    std::fprintf(stderr, "%s: cannot %s %s: %s\n", Name, what.c_str(), path.c_str(), std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (AnsweredHelpOrVersion(argc, argv, Name, Usage)) return 0;
    // A folder whose name begins with "-" is named as ./-NAME: no option is taken for one.
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') return UsageError(Name, Usage);
    const std::string folder = argv[1];
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Failed("make the key folder", folder);
    const std::string secretPath = folder + "/update-secret.key";
    const std::string publicPath = folder + "/update-public.key";
    struct stat status;
    if (lstat(secretPath.c_str(), &status) == 0 || lstat(publicPath.c_str(), &status) == 0) {
        std::fprintf(stderr, "%s: a key file is already in %s; nothing was replaced\n", Name, folder.c_str());
        return 1;
    }
    std::string secretKey;
    std::string publicKey;
    if (!MakeKeyPair(&secretKey, &publicKey)) {
        std::fprintf(stderr, "%s: the signature library cannot start\n", Name);
        return 1;
    }
    if (!WriteNewFile(secretPath, secretKey, 0600)) return Failed("write", secretPath);
    if (!WriteNewFile(publicPath, publicKey, 0644)) {
        const int error = errno;
        unlink(secretPath.c_str());
        errno = error;
        return Failed("write", publicPath);
    }
    std::printf("secret key: %s (keep it offline; it signs builds)\npublic key: %s (the build reads it)\n",
                secretPath.c_str(), publicPath.c_str());
    return 0;
}
