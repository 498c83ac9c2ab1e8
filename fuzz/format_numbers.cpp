// Any double through FormatDecimal and any count through FormatMegabytes: never crashes,
// never a comma, at most ten decimals, and a finite text reads back to within rounding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/format.h"

namespace {

void Check(const std::string& text, double value) {
    if (text.empty() || text.find(',') != std::string::npos) std::abort();
    if (!std::isfinite(value)) return;
    const size_t point = text.find('.');
    if (point != std::string::npos && (text.size() - point - 1 > 10 || text.back() == '0')) std::abort();
    const double back = std::strtod(text.c_str(), nullptr);
    if (std::fabs(back - value) > 0.5e-10 * std::fmax(1.0, std::fabs(value)) + 1e-10) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(double)) return 0;
    double value;
    std::memcpy(&value, data, sizeof value);
    Check(FormatDecimal(value), value);
    int64_t count;
    std::memcpy(&count, data, sizeof count);
    const std::string megabytes = FormatMegabytes(count);
    if (megabytes.empty() || megabytes.find(',') != std::string::npos) std::abort();
    return 0;
}
