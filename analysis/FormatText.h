#pragma once
// printf-style text for reports and messages. The toolkit keeps LC_NUMERIC at "C", so the
// decimal point is always ".".

#include <string>

/// The formatted text, cut at 511 bytes; empty on a format error.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
