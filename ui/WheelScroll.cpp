/*
 * Binds a wheel handler to each value control under a list. When the wheel turns over one, the
 * handler looks up the nearest scrolled window around it and either scrolls that or, if the
 * control has the focus, skips the event so the control steps its value as usual.
 */
#include "ui/WheelScroll.h"

#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/scrolwin.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>

#include <algorithm>
#include <cmath>

namespace {

wxScrolledWindow* EnclosingList(wxWindow* w) {
    for (wxWindow* p = w ? w->GetParent() : nullptr; p; p = p->GetParent())
        if (auto* list = dynamic_cast<wxScrolledWindow*>(p)) return list;
    return nullptr;
}

void OnControlWheel(wxMouseEvent& event) {
    auto* control = dynamic_cast<wxWindow*>(event.GetEventObject());
    wxScrolledWindow* list = EnclosingList(control);
    if (!control || !list || HoldsFocus(control)) {
        event.Skip();
        return;
    }
    // Not skipped: the toolkit's own handler would step the value.
    const int delta = event.GetWheelDelta() > 0 ? event.GetWheelDelta() : 120;
    const double notches = double(event.GetWheelRotation()) / delta;
    // Returning without Skip swallows the event, so a sideways turn neither scrolls nor changes
    // the value.
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || notches == 0.0) return;
    int unitX = 0, unitY = 0;
    list->GetScrollPixelsPerUnit(&unitX, &unitY);
    if (unitY <= 0) return;
    const int linePx = 16 * std::max(1, event.GetLinesPerAction());
    // With 3 lines per notch and 10 px units, one notch is 48 px, or 5 units.
    int units = int(std::lround(notches * linePx / unitY));
    // Fine steps from a touchpad can round to 0; each still moves one unit.
    if (units == 0) units = notches > 0 ? 1 : -1;
    int x = 0, y = 0;
    list->GetViewStart(&x, &y);
    // Scroll takes -1 as "leave this axis". Without the lower bound, going up 5 units from 4 would
    // give -1 and not move at all.
    list->Scroll(-1, std::max(0, y - units));
}

void Guard(wxWindow* w) {
    for (wxWindow* child : w->GetChildren()) {
        if (dynamic_cast<wxChoice*>(child) || dynamic_cast<wxSpinCtrl*>(child) ||
            dynamic_cast<wxSpinCtrlDouble*>(child) || dynamic_cast<wxSlider*>(child) ||
            dynamic_cast<wxComboBox*>(child)) {
            // Removed first, so repeated calls leave one binding.
            child->Unbind(wxEVT_MOUSEWHEEL, &OnControlWheel);
            child->Bind(wxEVT_MOUSEWHEEL, &OnControlWheel);
        } else {
            Guard(child);
        }
    }
}

}  // namespace

bool HoldsFocus(const wxWindow* control) {
    for (const wxWindow* f = wxWindow::FindFocus(); f; f = f->GetParent()) {
        if (f == control) return true;
        // Focus in a dialog opened from the control does not count as its own.
        if (f->IsTopLevel()) break;
    }
    return false;
}

void ScrollListOnWheel(wxScrolledWindow* list) {
    if (list) Guard(list);
}
