#include "core/text.h"

#include <cctype>

size_t DecodeCharacter(std::string_view text, size_t at, uint32_t* character) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    size_t length;
    uint32_t value;
    if (lead < 0x80) {
        *character = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop: a sequence cut short by the end of text would otherwise be read
    // past it.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Two-byte forms need no test, since the leads C0 and C1 were refused above.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (overlong || surrogate || value > 0x10FFFF) return 0;
    *character = value;
    return length;
}

std::string NarrowToBytes(std::string_view utf8) {
    std::string bytes;
    bytes.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        uint32_t character = 0;
        const size_t length = DecodeCharacter(utf8, at, &character);
        if (length == 0) {
            ++at;
            continue;
        }
        if (character <= 0xFF) bytes.push_back(static_cast<char>(character));
        at += length;
    }
    return bytes;
}

std::string ValidUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        uint32_t character = 0;
        const size_t length = DecodeCharacter(bytes, at, &character);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            // One byte only, so a valid character right after a broken sequence survives: E2 82 41
            // gives two U+FFFD, then "A".
            ++at;
            continue;
        }
        text.append(bytes.substr(at, length));
        at += length;
    }
    return text;
}

std::string LengthPrefixedField(std::string_view name, std::string_view value) {
    std::string field(name);
    field += ' ';
    // For example, "bytes" with "42" gives "bytes 2:42" and the line feed.
    field += std::to_string(value.size());
    field += ':';
    field += value;
    field += '\n';
    return field;
}

bool ReadLengthPrefixedField(std::string_view* text, std::string_view name, std::string* value) {
    std::string_view rest = *text;
    if (!rest.starts_with(name) || rest.substr(name.size()).substr(0, 1) != " ") return false;
    rest.remove_prefix(name.size() + 1);
    // The length in plain decimal: no sign, no leading zero, never more than what follows.
    size_t length = 0;
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        length = length * 10 + static_cast<size_t>(rest[digits] - '0');
        ++digits;
        if (length > rest.size() || (digits > 1 && rest[0] == '0')) return false;
    }
    if (digits == 0 || digits >= rest.size() || rest[digits] != ':') return false;
    rest.remove_prefix(digits + 1);
    if (rest.size() < length + 1 || rest[length] != '\n') return false;
    *value = std::string(rest.substr(0, length));
    rest.remove_prefix(length + 1);
    *text = rest;
    return true;
}

std::string WithoutUserInfo(std::string_view url) {
    // A scheme is a letter, then letters, digits, "+", "-" or "."; a ":" before "://"
    // belongs to a user name and password instead.
    size_t start = 0;
    const size_t separator = url.find("://");
    if (separator != std::string_view::npos && separator > 0) {
        const std::string_view scheme = url.substr(0, separator);
        constexpr std::string_view schemeCharacters =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
        const bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                           scheme.find_first_not_of(schemeCharacters) == std::string_view::npos;
        if (valid) start = separator + 3;
    }
    const size_t at = url.rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}
