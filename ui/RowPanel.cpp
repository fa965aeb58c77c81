/*
 * Builds a child panel with its own sizer; rows need that panel as their parent to be hidden along
 * with it.
 */
#include "ui/RowPanel.h"

#include "ui/Theme.h"

wxSizer* CreateRowPanel(wxWindow* parent, wxSizer* parentSizer, wxPanel*& panel) {
    panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    panel->SetBackgroundColour(kThemePanelBg);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(sizer);
    parentSizer->Add(panel, 0, wxEXPAND);
    return sizer;
}
