#pragma once
// Mixing two theme colours, as the edit toolbars dim and tint their buttons.
#include <wx/colour.h>

/// Per channel, truncation of (b - a) * t + a; fully opaque.
wxColour BlendColour(const wxColour& a, const wxColour& b, double t);
