#include "core/launch.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "core/text.h"
#include "platform/c_numbers.h"

namespace {

std::vector<std::string> launchParameters;  // written once by start-up
std::string startingFolder;                 // the current folder at start, empty: unknown

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void KeepProcessArguments(int argc, char** argv) {
    // getcwd allocates a buffer of the path's own length: no limit on its length.
    const std::unique_ptr<char, decltype(&std::free)> current(getcwd(nullptr, 0), &std::free);
    startingFolder = current ? current.get() : "";
    launchParameters.clear();
    bool serialNumberSkipped = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!serialNumberSkipped && argument.starts_with("-psn_")) {
            serialNumberSkipped = true;
            continue;
        }
        launchParameters.emplace_back(argument);
    }
}

std::string LaunchParameter(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= launchParameters.size()) return {};
    return launchParameters[static_cast<size_t>(index)];
}

std::string AbsoluteFolder(std::string_view folder) {
    std::string absolute;
    if (!folder.starts_with('/')) {
        if (startingFolder.empty()) return {};
        absolute = startingFolder.ends_with('/') ? startingFolder : startingFolder + "/";
    }
    absolute += folder;
    // One final "/": paths inside the folder are formed by appending a name.
    absolute.erase(absolute.find_last_not_of('/') + 1);
    return absolute + "/";
}

double VersionValue(std::string_view text) {
    if (EqualIgnoringCase(text, "+Infinity")) return std::numeric_limits<double>::infinity();
    if (EqualIgnoringCase(text, "-Infinity")) return -std::numeric_limits<double>::infinity();
    if (EqualIgnoringCase(text, "NaN")) return std::numeric_limits<double>::quiet_NaN();

    std::string bytes = NarrowToBytes(text);
    if (bytes.size() > 1023) bytes.resize(1023);

    // The C locale, so that "." is the decimal point whatever the process's locale is.
    return ReadCNumber(bytes.c_str());
}

bool TranslocatedFolder(std::string_view folder) {
    return folder.find("/AppTranslocation/") != std::string_view::npos;
}

bool IsPlainDecimal(std::string_view text) {
    bool digitBefore = false;  // a digit right before this character
    bool pointSeen = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if (c == '.' && digitBefore && !pointSeen) {
            pointSeen = true;
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}
