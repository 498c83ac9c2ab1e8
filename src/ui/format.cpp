#include "ui/format.h"

#include <cmath>

#include "platform/c_numbers.h"

std::string FormatDecimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Infinity" : "-Infinity";
    if (value == 0) value = 0;  // minus zero shows as zero

    // Written in the C locale: the point is always ".".
    std::string text = WriteCFixed(value, 10);
    if (text.ends_with('0')) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.ends_with('.')) text.pop_back();
    }
    return text;
}

std::string FormatMegabytes(int64_t bytes) {
    const double tenths = static_cast<double>(bytes) / 1024 / 1024 * 10;
    // 1,310,720 bytes are 12.5 tenths, which become 13 and show as 1.3; a negative count mirrors
    // this through ceil.
    const double rounded = tenths > 0 ? std::floor(tenths + 0.5) : std::ceil(tenths - 0.5);
    return FormatDecimal(rounded / 10);
}
