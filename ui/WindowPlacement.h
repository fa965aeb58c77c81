#pragma once
// Where a top-level window opens: inside the work area of the display it belongs to
// (the screen less panels and docks), never partly below or beside it.

#include <functional>

#include <wx/gdicmn.h>

class wxTopLevelWindow;

/// `wanted` shrunk to fit `area` and centred in it.
wxRect CentredInArea(const wxSize& wanted, const wxRect& area);

/// `r` moved (and where it is larger, shrunk) so that it lies inside `area`; unchanged
/// when it does already.
wxRect KeptInside(const wxRect& r, const wxRect& area);

/// Sizes and centres the window inside the work area of its display (the primary
/// display when it is not on one yet).
void PlaceInsideWorkArea(wxTopLevelWindow& window);

/// Once the window manager has placed and framed the window: moves it back inside the
/// work area if its frame runs past it (a manager may cascade it below its first place).
void KeepInsideWorkAreaWhenPlaced(wxTopLevelWindow& window);

/// Runs `then` once the window is mapped where the window manager put it (or after
/// `timeoutMs` when it never is), so a box centred on it opens over it and not at the
/// screen's corner; never when the window is destroyed first.
void CallWhenOnScreen(wxTopLevelWindow& window, std::function<void()> then, int timeoutMs = 3000);
