// Numbers read and written with "." as the decimal point whatever the process's locale
// (system/c_numbers.cpp, the same on every POSIX system).
#pragma once

#include <string>

// The value of the longest leading part of text that strtod reads in the "C" locale
// (white space, sign, digits with one point, exponent, hexadecimal forms, inf, nan),
// whatever the process's locale; 0 when no leading part is a number.
double ReadCNumber(const char* text);

// value in plain decimal notation with exactly `decimals` digits after a "." (correctly
// rounded), whatever the process's locale; empty when value is not finite.
std::string WriteCFixed(double value, int decimals);

// value in the shortest of printf's %.15g, %.16g and %.17g forms that ReadCNumber reads
// back as exactly value, whatever the process's locale; empty when value is not finite.
std::string WriteCNumber(double value);
