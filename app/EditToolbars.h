#pragma once
// The two floating toolbars the Prepare page shows over the viewport while a path or
// the sprue is edited. Passive views: they draw the state the main window pushes in
// and report clicks through callbacks; a click never changes their state.

#include <functional>

#include <wx/graphics.h>
#include <wx/panel.h>

#include "ui/EditToolbarRules.h"

/// Rounds the window's corners (16 x 16 corner ellipses). A child window is shaped on
/// its realised native window; nothing happens before that or at an empty size.
void ApplyRoundedRegion(wxWindow* window);

/// One toolbar button: rounded fill, outline and centred label.
void DrawToolButton(wxGraphicsContext* gc, wxWindow* window, const wxRect& rect, const wxString& label, bool enabled,
                    bool active, bool hovered);

/// Sprue edit tools: Move (the radial sprue's end) and Select Injection Point.
class SprueEditToolbar : public wxPanel {
public:
    explicit SprueEditToolbar(wxWindow* parent);
    ~SprueEditToolbar() override;
    void SetSprueState(bool moveEnabled, bool selectEnabled, SprueEditTool activeTool);

    bool moveEnabled = false;
    bool selectEnabled = false;
    SprueEditTool activeTool = SprueEditTool::Move;
    /// Button under the mouse: 0 none, 1 Move, 2 Select Injection Point.
    int hoverIndex = 0;
    std::function<void(SprueEditTool)> onToolChosen;

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnSize(wxSizeEvent& event);
};

/// Path edit tools for vent, runner and sub-runner paths: Move, Add Node, Remove Node,
/// "Place..." for the selected node and the "Smooth" box.
class VentEditToolbar : public wxPanel {
public:
    explicit VentEditToolbar(wxWindow* parent);
    ~VentEditToolbar() override;
    void SetTitles(const wxString& title, const wxString& emptyText);
    void SetPathState(bool hasPath, bool complexPath, bool smooth, int nodeCount, PathEditTool activeTool,
                      bool nodeSelected);

    wxString title = "EDIT VENT PATH";
    wxString emptyText = "Select a vent path";
    bool hasPath = false;
    bool complexPath = false;
    bool smooth = false;
    int nodeCount = 0;
    bool nodeSelected = false;
    PathEditTool activeTool = PathEditTool::Move;
    /// Button under the mouse: 0 none, 1 to 5 in hit-test order.
    int hoverIndex = 0;
    std::function<void(PathEditTool)> onToolChosen;
    std::function<void(bool)> onSmoothToggled;
    std::function<void()> onPlace;

    PathToolbarState State() const;

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnSize(wxSizeEvent& event);
};
