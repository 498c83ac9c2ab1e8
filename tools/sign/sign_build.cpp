// talven-sign-build: prints the signed build log of an archive.
//   talven-sign-build --archive FILE --platform TAG --id N --version TEXT --url TEXT --key SECRET_KEY_FILE
// The JSON object on standard output holds id, version, url, bytes, sha256 and
// signature; serve it as /api/buildlogs/TAG/latest (TAG: mac). Exit status 2 for a bad
// command line; 1 when the key or the archive cannot be read, or when the installer would
// refuse the build log (the message names the field).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "signing.h"
#include "tool_command.h"

namespace {

const char Name[] = "talven-sign-build";
const char Usage[] =
    "talven-sign-build --archive FILE --platform TAG --id N --version TEXT --url TEXT --key SECRET_KEY_FILE\n"
    "Prints the signed build log of the archive (serve it as /api/buildlogs/TAG/latest; TAG: mac).\n"
    "talven-publish writes it, with the archive, into the service's folder.";

}  // namespace

int main(int argc, char** argv) {
    if (AnsweredHelpOrVersion(argc, argv, Name, Usage)) return 0;
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    char* end = nullptr;
    errno = 0;
    const long long id = options.contains("--id") ? std::strtoll(options["--id"].c_str(), &end, 10) : 0;
    bool complete = argc == 13 && options.size() == 6;
    for (const char* option : {"--archive", "--platform", "--version", "--url", "--key"}) {
        complete = complete && options.contains(option);
    }
    complete = complete && end != nullptr && *end == '\0' && !options["--id"].empty() && errno == 0;
    if (!complete) return UsageError(Name, Usage);
    std::string seed;
    std::string json;
    std::string why;
    const BuildToSign build{options["--archive"], options["--platform"], id, options["--version"], options["--url"]};
    if (!ReadSecretKeyFile(options["--key"], &seed, &why) || !SignedBuildLog(build, seed, &json, &why)) {
        std::fprintf(stderr, "%s: %s\n", Name, why.c_str());
        return 1;
    }
    std::printf("%s\n", json.c_str());
    return 0;
}
