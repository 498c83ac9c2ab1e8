// talven-make-keys: makes the key pair a publisher signs builds with.
//   talven-make-keys FOLDER
// Writes FOLDER/update-secret.key (mode 0600: the seed, base64) and
// FOLDER/update-public.key (the public key, base64, for TALVEN_UPDATE_PUBLIC_KEY) and
// prints the public key. Replaces nothing: a key file already there ends it with status
// 1 before anything is written; a bad command line with 2.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "signing.h"

namespace {

/* Writes text and a line feed as a new file of mode; false when it exists or fails. */
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const std::string line = text + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const bool closed = close(fd) == 0;
    if (!written || !closed) unlink(path.c_str());
    return written && closed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: talven-make-keys FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string secretPath = folder + "/update-secret.key";
    const std::string publicPath = folder + "/update-public.key";
    struct stat status;
    if (lstat(secretPath.c_str(), &status) == 0 || lstat(publicPath.c_str(), &status) == 0) {
        std::fprintf(stderr, "talven-make-keys: a key file is already in %s; nothing was replaced\n", folder.c_str());
        return 1;
    }
    std::string secretKey;
    std::string publicKey;
    if (!MakeKeyPair(&secretKey, &publicKey) || !WriteNewFile(secretPath, secretKey, 0600)) {
        std::fprintf(stderr, "talven-make-keys: cannot write %s\n", secretPath.c_str());
        return 1;
    }
    if (!WriteNewFile(publicPath, publicKey, 0644)) {
        unlink(secretPath.c_str());
        std::fprintf(stderr, "talven-make-keys: cannot write %s\n", publicPath.c_str());
        return 1;
    }
    std::printf("%s\n", publicKey.c_str());
    return 0;
}
