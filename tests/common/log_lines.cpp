/*
 * Checks log lines against a fixed stamp shape and texts against patterns with placeholders.
 * MatchesPattern works by recursion: a call matches one placeholder or one character at the front
 * and hands both remainders on.
 */
#include "log_lines.h"

#include <cctype>

namespace {

bool IsDigit(char c) {
    // isdigit is undefined for negative values other than EOF, which a plain char can hold for
    // bytes above 127.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

/* The number of leading digits of text. */
size_t DigitRun(std::string_view text) {
    size_t count = 0;
    while (count < text.size() && IsDigit(text[count])) ++count;
    return count;
}

}  // namespace

std::optional<std::string> TextAfterStamp(std::string_view line) {
    // '0' a digit, '+' the sign of the offset; everything else as it stands.
    constexpr std::string_view shape = "0000-00-00T00:00:00.000+00:00 ";
    if (line.size() < shape.size()) return std::nullopt;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool fits = shape[i] == '0'   ? IsDigit(line[i])
                          : shape[i] == '+' ? line[i] == '+' || line[i] == '-'
                                            : line[i] == shape[i];
        if (!fits) return std::nullopt;
    }
    return std::string(line.substr(shape.size()));
}

bool MatchesPattern(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return text.empty();
    if (pattern.starts_with("{*}")) {
        // Tries the shortest run first, then longer ones up to the whole text, until the rest of
        // the pattern fits.
        for (size_t skip = 0; skip <= text.size(); ++skip) {
            if (MatchesPattern(text.substr(skip), pattern.substr(3))) return true;
        }
        return false;
    }
    if (pattern.starts_with("{n}")) {
        // Takes all leading digits and never gives one back: "{n}5" does not match "125".
        const size_t digits = DigitRun(text);
        return digits > 0 && MatchesPattern(text.substr(digits), pattern.substr(3));
    }
    if (pattern.starts_with("{f}")) {
        const size_t whole = DigitRun(text);
        if (whole == 0 || text.size() < whole + 3 || text[whole] != '.') return false;
        if (DigitRun(text.substr(whole + 1)) < 2) return false;
        // Exactly two decimals are consumed: with "1.234" the "4" is left for the rest of the
        // pattern.
        return MatchesPattern(text.substr(whole + 3), pattern.substr(3));
    }
    return !text.empty() && text.front() == pattern.front() && MatchesPattern(text.substr(1), pattern.substr(1));
}
