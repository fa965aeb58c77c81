#pragma once
// Where a top-level window opens: inside the work area of the display it belongs to
// (the screen less panels and docks), never partly below or beside it.

#include <wx/gdicmn.h>

class wxTopLevelWindow;

/// `wanted` shrunk to fit `area` and centred in it.
wxRect CentredInArea(const wxSize& wanted, const wxRect& area);

/// Sizes and centres the window inside the work area of its display (the primary
/// display when it is not on one yet).
void PlaceInsideWorkArea(wxTopLevelWindow& window);
