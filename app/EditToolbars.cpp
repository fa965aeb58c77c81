/*
 * Paints two floating button bars through wxGraphicsContext and turns mouse input into callbacks.
 * Both classes work alike: the owner pushes state in through a setter, the paint handler asks the
 * toolbar rule functions how each button looks, and a click is judged by those rules from the same
 * state before a callback runs. The mouse itself changes only the hover index. ApplyRoundedRegion
 * cuts the native GTK window to the rounded outline and runs again on each size event.
 */
#include "app/EditToolbars.h"

#include <cmath>
#include <memory>

#include <gtk/gtk.h>
#include <wx/dcbuffer.h>

#include "ui/BlendColour.h"
#include "ui/Theme.h"

namespace {

wxRect Rect(const ToolbarRect& r) { return {r.x, r.y, r.width, r.height}; }

// Panel, background style "paint", theme background, fixed size; hidden until needed.
void SetUpToolbar(wxPanel* panel, int width, int height) {
    // wxAutoBufferedPaintDC requires this style; it tells wx that the paint handler draws the
    // whole background, which also avoids the flicker of a separate erase.
    panel->SetBackgroundStyle(wxBG_STYLE_PAINT);
    panel->SetBackgroundColour(kThemePanelBg);
    panel->SetMinSize(wxSize(width, height));
    ApplyRoundedRegion(panel);
    panel->Hide();
}

// The rounded frame, the heading and the right-aligned status text; null without a context.
std::unique_ptr<wxGraphicsContext> BeginToolbar(wxAutoBufferedPaintDC& dc, wxWindow* window, const wxString& heading,
                                                const wxString& status) {
    // Cleared before anything else because the rounded frame leaves the corners uncovered. When no
    // graphics context can be made, the panel is then at least blank in the theme colour.
    dc.SetBackground(wxBrush(kThemePanelBg));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc) return gc;
    const wxSize size = window->GetClientSize();
    gc->SetBrush(wxBrush(kThemePanelBg));
    gc->SetPen(wxPen(kThemeSectionBg, 1));
    // The half pixel offset centres the 1 wide pen on the pixels, so the border stays sharp. The
    // far edges land at size - 0.5, still inside the client area.
    gc->DrawRoundedRectangle(0.5, 0.5, size.x - 1, size.y - 1, 8);
    wxFont bold = window->GetFont();
    bold.MakeBold();
    gc->SetFont(bold, kThemeHeading);
    gc->DrawText(heading, 12, 11);
    gc->SetFont(window->GetFont(), kThemeTextMuted);
    double w = 0, h = 0;
    gc->GetTextExtent(status, &w, &h);
    // The measured width fixes the left edge: on a panel 300 wide, a text 80 wide starts at 300 -
    // 12 - 80 = 208.
    gc->DrawText(status, size.x - 12 - w, 12);
    return gc;
}

// Shared by the tool buttons and the Smooth label, so disabled text looks the same in both.
wxColour DimmedText() { return BlendColour(kThemeTextMuted, kThemePanelBg, 0.3); }

}  // namespace

// May be called before the window is realised: it then hooks the realize signal, which calls it
// again. Once realised, each call replaces the whole shape, computed from the current size, so it
// has to be repeated after a resize.
void ApplyRoundedRegion(wxWindow* window) {
    if (window == nullptr) return;
    auto* widget = static_cast<GtkWidget*>(window->GetHandle());
    if (widget == nullptr) return;
    GdkWindow* native = gtk_widget_get_window(widget);
    if (native == nullptr || !gtk_widget_get_realized(widget)) {
        // Shape it as soon as the native window exists (once per widget).
        if (g_object_get_data(G_OBJECT(widget), "plenvox-rounded") == nullptr) {
            // The entry only marks the widget as hooked; without it each early size event would
            // connect one more handler.
            g_object_set_data(G_OBJECT(widget), "plenvox-rounded", window);
            // Connected after the default handler, so the GdkWindow exists when the function is
            // entered again. The unary plus turns the lambda into a plain function pointer, which
            // G_CALLBACK can cast.
            g_signal_connect_after(widget, "realize", G_CALLBACK(+[](GtkWidget*, gpointer w) {
                                       ApplyRoundedRegion(static_cast<wxWindow*>(w));
                                   }),
                                   window);
        }
        return;
    }
    const wxSize size = window->GetSize();
    if (size.x <= 0 || size.y <= 0) return;
    // Rows of the (w + 1) x (h + 1) rounded rectangle, corner ellipses 16 x 16.
    const double r = 8.0;
    const int w = size.x + 1, h = size.y + 1;
    cairo_region_t* region = cairo_region_create();
    for (int y = 0; y < h; ++y) {
        double inset = 0.0;
        const double cy = y + 0.5;
        const double fromEdge = std::min(cy, h - cy);
        // Circle equation at the row's centre. Row 0 has fromEdge 0.5, so inset = 8 - sqrt(64 -
        // 56.25) = 5.22 and left = 5; row 3 gives 1.39 and left = 1. Rows at least 8 from both the
        // top and bottom edges keep inset 0.
        if (fromEdge < r) inset = r - std::sqrt(std::max(0.0, r * r - (r - fromEdge) * (r - fromEdge)));
        const int left = static_cast<int>(std::floor(inset + 0.5));
        // Both sides lose the same amount. In a very narrow window the two insets can exceed the
        // width, and the clamp then gives an empty row, not a negative one.
        const cairo_rectangle_int_t row{left, y, std::max(0, w - 2 * left), 1};
        cairo_region_union_rectangle(region, &row);
    }
    gdk_window_shape_combine_region(native, region, 0, 0);
    // The region still belongs to this function after GDK has used it, so it is released here.
    cairo_region_destroy(region);
}

void DrawToolButton(wxGraphicsContext* gc, wxWindow* window, const wxRect& rect, const wxString& label, bool enabled,
                    bool active, bool hovered) {
    wxColour fill = kThemeToolButtonBg;
    // Disabled wins over active, and active over hovered, so the chosen tool keeps its colour
    // under the mouse.
    if (!enabled)
        fill = BlendColour(kThemePanelBg, kThemeToolButtonBg, 0.35);
    else if (active)
        fill = kThemeToolButtonActive;
    else if (hovered)
        fill = kThemeToolButtonHover;
    const wxColour outline = active && enabled ? BlendColour(kThemeToolButtonActive, *wxWHITE, 0.25) : kThemeSectionBg;
    gc->SetBrush(wxBrush(fill));
    gc->SetPen(wxPen(outline, 1));
    gc->DrawRoundedRectangle(rect.x, rect.y, rect.width, rect.height, 5);
    gc->SetFont(window->GetFont(), enabled ? kThemeText : DimmedText());
    double w = 0, h = 0;
    gc->GetTextExtent(label, &w, &h);
    // Centres the label by its measured size: a text 60 wide in a button 100 wide at x 20 starts
    // at 20 + 20 = 40.
    gc->DrawText(label, (rect.width - w) * 0.5 + rect.x, (rect.height - h) * 0.5 + rect.y);
}

// ---- Sprue toolbar ----

SprueEditToolbar::SprueEditToolbar(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(kSprueToolbarWidth, kSprueToolbarHeight), wxBORDER_NONE) {
    Bind(wxEVT_PAINT, &SprueEditToolbar::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &SprueEditToolbar::OnLeftDown, this);
    // A quick second click arrives as a double click; it is a click all the same.
    Bind(wxEVT_LEFT_DCLICK, &SprueEditToolbar::OnLeftDown, this);
    Bind(wxEVT_MOTION, &SprueEditToolbar::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &SprueEditToolbar::OnLeave, this);
    Bind(wxEVT_SIZE, &SprueEditToolbar::OnSize, this);
    SetUpToolbar(this, kSprueToolbarWidth, kSprueToolbarHeight);
}

SprueEditToolbar::~SprueEditToolbar() = default;

// Only stores the values. The new look appears at the next paint, so the caller has to see to a
// refresh.
void SprueEditToolbar::SetSprueState(bool move, bool select, SprueEditTool tool) {
    moveEnabled = move;
    selectEnabled = select;
    activeTool = tool;
}

void SprueEditToolbar::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const SprueToolbarState state{moveEnabled, selectEnabled, activeTool};
    std::unique_ptr<wxGraphicsContext> gc = BeginToolbar(dc, this, "EDIT SPRUE", SprueStatusText(state));
    if (!gc) return;
    const char* labels[2] = {"Move", "Select Injection Point"};
    for (int b = 1; b <= 2; ++b) {
        // Button numbers start at 1 because a hover index of 0 means no button; the rectangle and
        // label arrays start at 0, hence b - 1.
        const ToolButtonLook look = SprueButtonLook(state, b, hoverIndex);
        DrawToolButton(gc.get(), this, Rect(kSprueToolbarButtons[b - 1]), labels[b - 1], look.enabled, look.active,
                       look.hovered);
    }
}

void SprueEditToolbar::OnLeftDown(wxMouseEvent& event) {
    // Just a starting value: tool is used only when the click test returns true. An unset callback
    // makes the click do nothing.
    SprueEditTool tool = SprueEditTool::Move;
    if (SprueToolbarClick({moveEnabled, selectEnabled, activeTool}, event.GetX(), event.GetY(), tool) && onToolChosen)
        onToolChosen(tool);
}

void SprueEditToolbar::OnMotion(wxMouseEvent& event) {
    const int hit = SprueToolbarHit(event.GetX(), event.GetY());
    // Motion events come in quick succession, so a repaint is requested only when the pointer
    // reaches a different button.
    if (hit != hoverIndex) {
        hoverIndex = hit;
        Refresh(false);
    }
}

void SprueEditToolbar::OnLeave(wxMouseEvent&) {
    // No more motion events arrive once the pointer is outside, so the highlight has to be cleared
    // here.
    if (hoverIndex != 0) {
        hoverIndex = 0;
        Refresh(false);
    }
}

void SprueEditToolbar::OnSize(wxSizeEvent& event) {
    ApplyRoundedRegion(this);
    Refresh(false);
    // Passes the event on so that wx's own size handling still runs.
    event.Skip();
}

// ---- Path toolbar ----

VentEditToolbar::VentEditToolbar(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(kPathToolbarWidth, kPathToolbarHeight), wxBORDER_NONE) {
    Bind(wxEVT_PAINT, &VentEditToolbar::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &VentEditToolbar::OnLeftDown, this);
    // A quick second click arrives as a double click; it is a click all the same.
    Bind(wxEVT_LEFT_DCLICK, &VentEditToolbar::OnLeftDown, this);
    Bind(wxEVT_MOTION, &VentEditToolbar::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &VentEditToolbar::OnLeave, this);
    Bind(wxEVT_SIZE, &VentEditToolbar::OnSize, this);
    SetUpToolbar(this, kPathToolbarWidth, kPathToolbarHeight);
}

VentEditToolbar::~VentEditToolbar() = default;

void VentEditToolbar::SetTitles(const wxString& t, const wxString& empty) {
    title = t;
    emptyText = empty;
}

// Stores the values as given, without checking them against each other or repainting.
void VentEditToolbar::SetPathState(bool path, bool complex, bool smoothOn, int nodes, PathEditTool tool, bool selected) {
    hasPath = path;
    complexPath = complex;
    smooth = smoothOn;
    nodeCount = nodes;
    activeTool = tool;
    nodeSelected = selected;
}

// Painting and clicking both use this snapshot, so a click is judged from the same fields the
// buttons are drawn from.
PathToolbarState VentEditToolbar::State() const {
    PathToolbarState s;
    s.hasPath = hasPath;
    s.complexPath = complexPath;
    s.smooth = smooth;
    s.nodeCount = nodeCount;
    s.activeTool = activeTool;
    s.nodeSelected = nodeSelected;
    return s;
}

void VentEditToolbar::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const PathToolbarState state = State();
    // The rule function works on std::string, so the empty text goes out as UTF-8 and the result
    // is decoded as UTF-8; a conversion by locale could garble accented letters.
    std::unique_ptr<wxGraphicsContext> gc =
        BeginToolbar(dc, this, title, wxString::FromUTF8(PathStatusText(state, emptyText.utf8_string())));
    if (!gc) return;
    const char* labels[4] = {"Move", "Add Node", "Remove Node", "Place..."};
    // Covers the four plain buttons. The fifth rectangle is drawn below as a check box.
    for (int b = 1; b <= 4; ++b) {
        const ToolButtonLook look = PathButtonLook(state, static_cast<PathToolbarButton>(b), hoverIndex);
        DrawToolButton(gc.get(), this, Rect(kPathToolbarButtons[b - 1]), labels[b - 1], look.enabled, look.active,
                       look.hovered);
    }
    // The Smooth box: 16 x 16, vertically centred in its rectangle.
    const ToolbarRect& r = kPathToolbarButtons[4];
    const bool enabled = PathButtonEnabled(state, PathToolbarButton::Smooth);
    // Integer division keeps the box on whole pixels: a height of 27 gives an offset of 5, not
    // 5.5.
    const double y0 = r.y + (r.height - 16) / 2;
    wxColour fill = BlendColour(kThemeBarBg, kThemePanelBg, 0.4);
    if (enabled) fill = smooth ? kThemeToolButtonActive : kThemeBarBg;
    gc->SetBrush(wxBrush(fill));
    gc->SetPen(wxPen(enabled ? kThemeTextDim : kThemeSectionBg, 1));
    gc->DrawRoundedRectangle(r.x, y0, 16, 16, 3);
    // The tick depends on smooth alone, so a disabled box still shows its setting, in muted
    // colour.
    if (smooth) {
        gc->SetPen(wxPen(enabled ? *wxWHITE : kThemeTextMuted, 2));
        const wxPoint2DDouble tick[3] = {{r.x + 3.5, y0 + 8.5}, {r.x + 7.0, y0 + 12.0}, {r.x + 12.5, y0 + 4.5}};
        gc->StrokeLines(3, tick);
    }
    gc->SetFont(GetFont(), enabled ? kThemeText : DimmedText());
    double w = 0, h = 0;
    gc->GetTextExtent("Smooth", &w, &h);
    // The label starts 22 from the left: the 16 wide box and a gap of 6.
    gc->DrawText("Smooth", r.x + 22, r.y + (r.height - h) * 0.5);
}

void VentEditToolbar::OnLeftDown(wxMouseEvent& event) {
    const PathToolbarAction a = PathToolbarClick(State(), event.GetX(), event.GetY());
    switch (a.kind) {
    case PathToolbarAction::Kind::ChooseTool:
        if (onToolChosen) onToolChosen(a.tool);
        break;
    case PathToolbarAction::Kind::Place:
        if (onPlace) onPlace();
        break;
    case PathToolbarAction::Kind::ToggleSmooth:
        // Passes on the value from the click result; the member smooth stays as it is until
        // SetPathState is called.
        if (onSmoothToggled) onSmoothToggled(a.smooth);
        break;
    case PathToolbarAction::Kind::None: break;
    }
}

void VentEditToolbar::OnMotion(wxMouseEvent& event) {
    const int hit = PathToolbarHit(event.GetX(), event.GetY());
    if (hit != hoverIndex) {
        hoverIndex = hit;
        Refresh(false);
    }
}

void VentEditToolbar::OnLeave(wxMouseEvent&) {
    if (hoverIndex != 0) {
        hoverIndex = 0;
        Refresh(false);
    }
}

void VentEditToolbar::OnSize(wxSizeEvent& event) {
    // The shape was cut for the old size, so it is rebuilt before the repaint.
    ApplyRoundedRegion(this);
    Refresh(false);
    event.Skip();
}
