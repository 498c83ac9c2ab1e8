// Fuzzes the argument syntax. Beyond not crashing: every argument without a double quote,
// quoted and joined with spaces, splits back into the same arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "install/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> arguments = SplitArgumentText(text);
    size_t total = 0;
    std::vector<std::string> unquoted;
    std::string joined;
    for (const std::string& argument : arguments) {
        total += argument.size();
        if (argument.find('"') != std::string::npos) continue;
        unquoted.push_back(argument);
        joined += " \"" + argument + "\"";
    }
    // Arguments are pieces of the text: together never longer than it.
    if (total > size) std::abort();
    if (SplitArgumentText(joined) != unquoted) std::abort();
    return 0;
}
