#pragma once
// printf-style text for reports, legends and messages, always in the C locale so the
// decimal point is ".". A number that prints as zero carries no sign.

#include <string>

/// The formatted text; empty on a format error.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Drops the sign of every number in `text` whose digits are all zero ("-0.00" → "0.00",
/// "+0.0%" → "0.0%").
std::string DropNegativeZeros(std::string text);
