#include "ui/WindowPlacement.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/toplevel.h>

wxRect CentredInArea(const wxSize& wanted, const wxRect& area) {
    const int w = std::max(1, std::min(wanted.x, area.width));
    const int h = std::max(1, std::min(wanted.y, area.height));
    return wxRect(area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h);
}

void PlaceInsideWorkArea(wxTopLevelWindow& window) {
    const int index = wxDisplay::GetFromWindow(&window);
    const wxDisplay display(index == wxNOT_FOUND ? 0u : unsigned(index));
    const wxRect area = display.GetClientArea();
    if (area.IsEmpty()) return;
    window.SetSize(CentredInArea(window.GetSize(), area));
}
