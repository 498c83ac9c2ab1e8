// Numbers read and written in the "C" locale, whatever the process's locale is: the
// locale objects of POSIX 2008, which both systems have (macOS declares the locale-taking
// routines in <xlocale.h>; glibc has no snprintf_l, so writing switches the thread's
// locale for the one call).
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef __APPLE__
#include <xlocale.h>
#endif

#include <cmath>

#include "platform/c_numbers.h"

namespace {

/* The "C" locale, made once; (locale_t)0 when it cannot be made. */
locale_t CLocale() {
    static const locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return made;
}

/* value written by printf's conversion (f or g) with precision, in the "C" locale; empty
   when it does not fit. */
std::string WriteC(char conversion, int precision, double value) {
    const locale_t c = CLocale();
    const locale_t previous = c != static_cast<locale_t>(0) ? uselocale(c) : static_cast<locale_t>(0);
    // The largest double has 309 digits before the point.
    char buffer[400];
    const int length = conversion == 'f' ? snprintf(buffer, sizeof buffer, "%.*f", precision, value)
                                         : snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (previous != static_cast<locale_t>(0)) uselocale(previous);
    if (length < 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace

double ReadCNumber(const char* text) {
    const locale_t c = CLocale();
    // Without a locale object the process's locale stands; start-up keeps its numbers "C".
    return c != static_cast<locale_t>(0) ? strtod_l(text, nullptr, c) : strtod(text, nullptr);
}

std::string WriteCFixed(double value, int decimals) {
    if (!std::isfinite(value)) return {};
    return WriteC('f', decimals, value);
}

std::string WriteCNumber(double value) {
    if (!std::isfinite(value)) return {};
    // 17 significant digits always read back exactly; fewer often do, and read better.
    std::string text;
    for (int digits = 15; digits <= 17; ++digits) {
        text = WriteC('g', digits, value);
        if (ReadCNumber(text.c_str()) == value) break;
    }
    return text;
}
