// write_update_key: a step of the build, never shipped.
//   write_update_key KEY_FILE OUTPUT
// Takes TALVEN_UPDATE_PUBLIC_KEY as the build wrote it into KEY_FILE, decodes it with the
// installer's own decoder (ReadPublicKeyText) and writes OUTPUT, the source that compiles
// it in; an empty key is compiled in as none. A key the installer would refuse (every
// build log would then be refused, for every player) ends it with status 1 and the reason,
// and no OUTPUT is left, so that the build fails. The key's value is never printed.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "service/statement.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_update_key KEY_FILE OUTPUT\n");
        return 2;
    }
    std::remove(argv[2]);
    std::ifstream keyFile(argv[1], std::ios::binary);
    if (!keyFile) {
        std::fprintf(stderr, "write_update_key: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string key{std::istreambuf_iterator<char>(keyFile), std::istreambuf_iterator<char>()};
    std::string decoded;
    if (!key.empty() && !ReadPublicKeyText(key, &decoded)) {
        // Never the value: a secret key given by mistake would be in the build's log.
        std::fprintf(stderr,
                     "TALVEN_UPDATE_PUBLIC_KEY is refused by the installer's decoder: it must be the base64 text, as "
                     "talven-make-keys writes it into update-public.key, of a 32-byte Ed25519 public key\n");
        return 1;
    }
    std::ofstream output(argv[2], std::ios::binary);
    // The key holds base64 characters alone: nothing in it can end the string.
    output << "// Written by the build from TALVEN_UPDATE_PUBLIC_KEY once the installer's own decoder took it;\n"
              "// edit that, not this file.\n"
              "#include \"core/settings.h\"\n\n"
              "const char UpdatePublicKey[] = \""
           << key << "\";\n";
    output.close();
    if (!output) {
        std::remove(argv[2]);
        std::fprintf(stderr, "write_update_key: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
