#include "core/launch.h"

#include <locale.h>
#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/text.h"

namespace {

std::vector<std::string> launchParameters;  // written once by start-up

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void KeepProcessArguments(int argc, char** argv) {
    launchParameters.clear();
    bool serialNumberSkipped = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!serialNumberSkipped && argument.starts_with("-psn_")) {
            serialNumberSkipped = true;
            continue;
        }
        launchParameters.push_back(ValidUtf8(argument));
    }
}

std::string LaunchParameter(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= launchParameters.size()) return {};
    return launchParameters[static_cast<size_t>(index)];
}

double VersionValue(std::string_view text) {
    if (EqualIgnoringCase(text, "+Infinity")) return std::numeric_limits<double>::infinity();
    if (EqualIgnoringCase(text, "-Infinity")) return -std::numeric_limits<double>::infinity();
    if (EqualIgnoringCase(text, "NaN")) return std::numeric_limits<double>::quiet_NaN();

    std::string bytes = NarrowToBytes(text);
    if (bytes.size() > 1023) bytes.resize(1023);

    // The C locale, so that "." is the decimal point whatever the process's locale is.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(bytes.c_str(), nullptr, cLocale);
}
