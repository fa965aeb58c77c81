// The hint bubble is a child window over the GL canvas: on GTK such windows can
// end up hidden below the GL drawable. Check on the real X screen that it shows.
#include "app/MainFrame.h"
#include "ui/Theme.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>

// Xlib last: its macros (None, Bool, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Colour of one pixel of the X screen, read back from the server.
wxColour ScreenPixel(const wxPoint& p) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return wxNullColour;
    XImage* image = XGetImage(display, DefaultRootWindow(display), p.x, p.y, 1, 1, AllPlanes, ZPixmap);
    wxColour c;
    if (image) {
        const unsigned long v = XGetPixel(image, 0, 0);
        c = wxColour((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return c;
}

void Pump(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

TEST(ToastOverCanvas, BubbleIsVisibleOnScreen) {
    auto* frame = new MainFrame(FixtureDefinition());
    frame->SetPosition(wxPoint(0, 0));
    frame->Show();
    Pump(600);
    CanvasToast* toast = frame->GetToast();
    toast->ShowMessage("Select body to add insert to");
    Pump(600);
    ASSERT_TRUE(toast->IsShown());
    // A point inside the pill, clear of the text: left end, vertical middle.
    const wxPoint probe = toast->ClientToScreen(wxPoint(toast->GetSize().y / 2 + 4, 4));
    const wxColour seen = ScreenPixel(probe);
    ASSERT_TRUE(seen.IsOk());
    EXPECT_NEAR(seen.Red(), kThemePanelBg.Red(), 3);
    EXPECT_NEAR(seen.Green(), kThemePanelBg.Green(), 3);
    EXPECT_NEAR(seen.Blue(), kThemePanelBg.Blue(), 3);
    frame->Destroy();
}
