// How numbers become text on screen, with "." as the decimal point in every locale.
#pragma once

#include <cstdint>
#include <string>

// "%.10f" without trailing zeros (nor a trailing point); "+Infinity", "-Infinity",
// "NaN"; minus zero as "0".
std::string FormatDecimal(double value);

// Megabytes of 1,048,576 bytes with at most one decimal, halves away from zero.
// Counts of 2 GiB and more show their true megabytes.
std::string FormatMegabytes(int64_t bytes);
