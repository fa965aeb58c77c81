// The floating edit toolbars over a GL canvas: drawn states, clicks on enabled, dimmed
// and edge pixels, hover repaints, the rounded corners, and a picture of both.
#include "app/EditToolbars.h"
#include "app/tests/ShellTestSupport.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "ui/BlendColour.h"
#include "ui/Theme.h"
#include "viewport/GLCanvas.h"
#include "ui/tests/ScreenCapture.h"  // last: X11 names

namespace {

using shelltest::Settle;

// What the screen shows at a window's client point.
wxColour ScreenPixel(wxWindow* w, int x, int y) {
    const wxPoint p = w->ClientToScreen(wxPoint(x, y));
    Display* display = XOpenDisplay(nullptr);
    if (!display) return wxColour();
    XImage* shot = XGetImage(display, DefaultRootWindow(display), p.x, p.y, 1, 1, AllPlanes, ZPixmap);
    wxColour c;
    if (shot) {
        const unsigned long v = XGetPixel(shot, 0, 0);
        c = wxColour((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return c;
}

bool Near(const wxColour& a, const wxColour& b, int tol = 6) {
    return std::abs(a.Red() - b.Red()) <= tol && std::abs(a.Green() - b.Green()) <= tol &&
           std::abs(a.Blue() - b.Blue()) <= tol;
}

// The Prepare page's arrangement: a canvas filling a panel, the toolbars above it.
struct ToolbarPage {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "toolbars", wxPoint(40, 40), wxDefaultSize);
    wxPanel* page = new wxPanel(frame);
    GLCanvas* canvas = new GLCanvas(page);
    VentEditToolbar* path = new VentEditToolbar(page);
    SprueEditToolbar* sprue = new SprueEditToolbar(page);
    int paths = 0, sprues = 0;

    ToolbarPage() {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(canvas, 1, wxEXPAND);
        page->SetSizer(sizer);
        frame->SetClientSize(640, 360);
        path->Bind(wxEVT_PAINT, [this](wxPaintEvent& e) { ++paths; e.Skip(); });
        sprue->Bind(wxEVT_PAINT, [this](wxPaintEvent& e) { ++sprues; e.Skip(); });
        frame->Show();
        Settle(300);
        path->Move(92, 12);
        sprue->Move(185, 200);
        path->Show();
        sprue->Show();
        path->Raise();
        sprue->Raise();
        Settle(400);
    }
    ~ToolbarPage() { frame->Destroy(); }

    void Click(wxWindow* w, int x, int y) {
        wxUIActionSimulator sim;
        sim.MouseMove(w->ClientToScreen(wxPoint(x, y)));
        Settle(60);
        sim.MouseClick();
        Settle(100);
    }
    void MoveTo(wxWindow* w, int x, int y) {
        wxUIActionSimulator sim;
        sim.MouseMove(w->ClientToScreen(wxPoint(x, y)));
        Settle(120);
    }
};

}  // namespace

TEST(EditToolbars, ButtonsAreDrawnEnabledDimmedOrActive) {
    ToolbarPage t;
    t.path->SetTitles("EDIT RUNNER PATH", "Select a runner");
    t.path->SetPathState(true, true, true, 2, PathEditTool::AddNode, false);
    t.path->Refresh(false);
    t.sprue->SetSprueState(false, true, SprueEditTool::SelectInjectionPoint);
    t.sprue->Refresh(false);
    Settle(300);
    SaveScreenArea(t.frame->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/edit-toolbars.png");
    const wxColour dimmed = BlendColour(kThemePanelBg, kThemeToolButtonBg, 0.35);
    // A fill pixel of each button: above its centred label, clear of the outline.
    auto fill = [](const ToolbarRect& r) { return wxPoint(r.x + r.width / 2, r.y + 4); };
    const wxPoint move = fill(kPathToolbarButtons[0]), add = fill(kPathToolbarButtons[1]),
                  remove = fill(kPathToolbarButtons[2]), place = fill(kPathToolbarButtons[3]);
    EXPECT_TRUE(Near(ScreenPixel(t.path, move.x, move.y), kThemeToolButtonBg));
    EXPECT_TRUE(Near(ScreenPixel(t.path, add.x, add.y), kThemeToolButtonActive));
    EXPECT_TRUE(Near(ScreenPixel(t.path, remove.x, remove.y), dimmed)); // two nodes
    EXPECT_TRUE(Near(ScreenPixel(t.path, place.x, place.y), dimmed));   // no node selected
    // Smooth on and enabled: the box is filled with the active colour.
    const ToolbarRect& box = kPathToolbarButtons[4];
    EXPECT_TRUE(Near(ScreenPixel(t.path, box.x + 2, box.y + (box.height - 16) / 2 + 2), kThemeToolButtonActive));
    const wxPoint smove = fill(kSprueToolbarButtons[0]), sselect = fill(kSprueToolbarButtons[1]);
    EXPECT_TRUE(Near(ScreenPixel(t.sprue, smove.x, smove.y), dimmed));
    EXPECT_TRUE(Near(ScreenPixel(t.sprue, sselect.x, sselect.y), kThemeToolButtonActive));

    // The cut corners show the canvas, not the toolbar's background.
    const wxColour inside = ScreenPixel(t.path, 40, 4);
    EXPECT_TRUE(Near(inside, kThemePanelBg));
    EXPECT_FALSE(Near(ScreenPixel(t.path, 0, 0), kThemePanelBg));
    EXPECT_FALSE(Near(ScreenPixel(t.path, kPathToolbarWidth - 1, kPathToolbarHeight - 1), kThemePanelBg));
}

TEST(EditToolbars, ClicksOnEnabledDimmedAndEdgePixels) {
    ToolbarPage t;
    std::vector<int> tools;
    std::vector<bool> smooths;
    int places = 0;
    t.path->onToolChosen = [&](PathEditTool tool) { tools.push_back(static_cast<int>(tool)); };
    t.path->onSmoothToggled = [&](bool on) { smooths.push_back(on); };
    t.path->onPlace = [&] { ++places; };
    t.path->SetPathState(true, true, false, 2, PathEditTool::RemoveNode, false);
    t.path->Refresh(false);
    Settle(100);
    t.Click(t.path, 100, 50);  // Add Node
    t.Click(t.path, 200, 50);  // Remove Node, dimmed at two nodes though active
    t.Click(t.path, 82, 50);   // Move's right edge: outside, and left of Add Node
    t.Click(t.path, 40, 76);   // Move's bottom edge
    t.Click(t.path, 300, 50);  // Place..., dimmed without a selected node
    t.Click(t.path, 380, 50);  // Smooth
    t.Click(t.path, 380, 50);  // again, the owner pushed nothing: true again
    EXPECT_EQ(tools, (std::vector<int>{1}));
    EXPECT_EQ(smooths, (std::vector<bool>{true, true}));
    EXPECT_EQ(places, 0);
    t.path->SetPathState(true, true, false, 3, PathEditTool::Move, true);
    t.Click(t.path, 200, 50);
    t.Click(t.path, 300, 50);
    t.Click(t.path, 20, 40);
    EXPECT_EQ(tools, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(places, 1);
    // The toolbar's own state never changed on a click.
    EXPECT_FALSE(t.path->smooth);
    EXPECT_EQ(t.path->activeTool, PathEditTool::Move);

    std::vector<int> sprueTools;
    t.sprue->onToolChosen = [&](SprueEditTool tool) { sprueTools.push_back(static_cast<int>(tool)); };
    t.sprue->SetSprueState(false, true, SprueEditTool::Move);
    t.Click(t.sprue, 30, 50);   // Move, dimmed
    t.Click(t.sprue, 150, 50);  // Select Injection Point
    t.Click(t.sprue, 86, 50);   // between the two
    EXPECT_EQ(sprueTools, (std::vector<int>{1}));
}

TEST(EditToolbars, HoverRepaintsOncePerChangeAndClearsOnLeave) {
    ToolbarPage t;
    t.MoveTo(t.path, 200, 5);  // inside, over no button
    EXPECT_EQ(t.path->hoverIndex, 0);
    int before = t.paths;
    t.MoveTo(t.path, 20, 50);
    EXPECT_EQ(t.path->hoverIndex, 1);
    EXPECT_EQ(t.paths - before, 1);
    before = t.paths;
    t.MoveTo(t.path, 40, 60);  // still on Move: no repaint
    EXPECT_EQ(t.paths - before, 0);
    t.MoveTo(t.path, 100, 50);  // straight onto Add Node
    EXPECT_EQ(t.path->hoverIndex, 2);
    EXPECT_EQ(t.paths - before, 1);
    before = t.paths;
    t.MoveTo(t.canvas, 5, 300);  // off the toolbar
    EXPECT_EQ(t.path->hoverIndex, 0);
    EXPECT_EQ(t.paths - before, 1);
}
