#pragma once
// Numbers typed by users into fields, read the same whatever the locale.

#include <string>

/// Reads the whole text as a C-locale number. False for empty text, text with an
/// embedded NUL, trailing characters, overflow or underflow (as the toolkit's ToDouble
/// refuses them) and non-finite values ("nan", "inf"), which would poison poses.
bool ParseTypedNumber(const std::string& text, double& value);

/// The largest length a user may type for a feature (a diameter, a length, a depth), in
/// millimetres: 10 m, far beyond any mould, while a typed 2e10 would keep the solid
/// kernel tessellating a circle for good. Cards and project files refuse more.
constexpr double kLargestTypedLength = 10000.0;

/// The count in decimal with a comma between thousands, as messages show it: "1,048,576".
std::string WithThousands(unsigned long long count);

/// A size in bytes as messages show it, in the largest of KB, MB, GB and TB (of 1024)
/// that leaves at least 1, to three figures and whole from 100 up: "512 bytes",
/// "95.6 KB", "1.5 GB".
std::string ByteSizeText(unsigned long long bytes);
