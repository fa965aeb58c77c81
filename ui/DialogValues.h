#pragma once
// How the transform, placement and pattern dialogs read their text fields. Plain
// functions over texts, no toolkit: tested without a display. The values go into
// body poses and pattern counts, so a typed "nan" or "inf" never gets through.

#include <string>

/// The whole text as a number, "." as the decimal point whatever the locale, as the
/// feature cards read theirs. Empty, partly numeric, out-of-range and non-finite
/// texts ("nan", "inf", "1e999") are not numbers.
bool ParseDialogNumber(const std::string& text, double& value);

/// Translate, Rotate and Precision Place: the number as a float; 0 when the text is no
/// number or its float is not finite ("1e39").
float ReadDialogFloat(const std::string& text);

/// Scale: the number as typed (0 and negative values too; the caller clamps); 1.0 when
/// the text is no number.
double ReadDialogScale(const std::string& text);

/// Pattern counts: a whole base-10 integer of at least 1, else `fallback`. No upper
/// limit here; a number beyond the int range does not parse.
int ReadPatternCount(const std::string& text, int fallback);

/// Pattern radius, length and width: the number as a float, zero and negative values as
/// typed; `fallback` when the text is no number or its float is not finite.
float ReadPatternSize(const std::string& text, float fallback);
