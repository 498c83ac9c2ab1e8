// Text conversions at the program's edges. Text inside the program is UTF-8.
#pragma once

#include <string>
#include <string_view>

// Each character up to U+00FF becomes the one byte of its value; every other character,
// and every byte that is not valid UTF-8, is left out.
std::string NarrowToBytes(std::string_view utf8);

// The bytes as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// One field of a record or a signed statement: the name, a space, the value's length in
// bytes in decimal, a colon, the value and a line feed. With its length in front, no
// value can be read as more of itself or as the next field, whatever bytes it holds.
std::string LengthPrefixedField(std::string_view name, std::string_view value);
