/*
 * Unpacks two toolkit colours into plain channels, mixes them and discards their alpha.
 */
#include "ui/BlendColour.h"

#include "ui/EditToolbarRules.h"

wxColour BlendColour(const wxColour& a, const wxColour& b, double t) {
    const Rgb8 m = BlendRgb({a.Red(), a.Green(), a.Blue()}, {b.Red(), b.Green(), b.Blue()}, t);
    return wxColour(m.r, m.g, m.b, wxALPHA_OPAQUE);
}
