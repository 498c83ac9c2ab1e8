// Text conversions at the program's edges. Text inside the program is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Decodes one UTF-8 character at text[at] (at < text.size()): its length with
// *character set, or 0 when the bytes there are no valid, shortest-form sequence of a
// scalar value (*character is then left alone).
size_t DecodeCharacter(std::string_view text, size_t at, uint32_t* character);

// Each character up to U+00FF becomes the one byte of its value; every other character,
// and every byte that is not valid UTF-8, is left out.
std::string NarrowToBytes(std::string_view utf8);

// The bytes as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// One field of a record or a signed statement: the name, a space, the value's length in
// bytes in decimal, a colon, the value and a line feed. With its length in front, no
// value can be read as more of itself or as the next field, whatever bytes it holds.
std::string LengthPrefixedField(std::string_view name, std::string_view value);

// Reads the field name, exactly as LengthPrefixedField writes it, from the start of *text:
// true with *value set and *text moved past the field; false when *text does not begin
// with that whole field (another name, a length that is not plain decimal or runs past
// the text, no line feed after the value), and then both are left alone.
bool ReadLengthPrefixedField(std::string_view* text, std::string_view name, std::string* value);

// url (a proxy's or a configuration file's address, with or without a scheme) without the
// user name and password it may carry: everything after the scheme's "://" (or from the
// start, when there is no valid scheme) up to the last "@" is left out, so that no
// credential is kept even when a password holds an unencoded "@", "/" or "://". A text
// without "@" there is returned as it is.
std::string WithoutUserInfo(std::string_view url);
