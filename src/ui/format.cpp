#include "ui/format.h"

#include <charconv>
#include <cmath>

std::string FormatDecimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Infinity" : "-Infinity";
    if (value == 0) value = 0;  // minus zero shows as zero

    // to_chars never consults the locale: the point is always ".".
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 10);
    std::string text = error == std::errc() ? std::string(buffer, end) : std::string("NaN");
    if (text.ends_with('0')) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.ends_with('.')) text.pop_back();
    }
    return text;
}

std::string FormatMegabytes(int64_t bytes) {
    const double tenths = static_cast<double>(bytes) / 1024 / 1024 * 10;
    const double rounded = tenths > 0 ? std::floor(tenths + 0.5) : std::ceil(tenths - 0.5);
    return FormatDecimal(rounded / 10);
}
