#include "ui/WindowPlacement.h"

#include <algorithm>
#include <string>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#ifdef __WXGTK__
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#endif

wxRect CentredInArea(const wxSize& wanted, const wxRect& area) {
    const int w = std::max(1, std::min(wanted.x, area.width));
    const int h = std::max(1, std::min(wanted.y, area.height));
    return wxRect(area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h);
}

wxRect KeptInside(const wxRect& r, const wxRect& area) {
    const int w = std::max(1, std::min(r.width, area.width));
    const int h = std::max(1, std::min(r.height, area.height));
    const int x = std::clamp(r.x, area.x, area.x + area.width - w);
    const int y = std::clamp(r.y, area.y, area.y + area.height - h);
    return wxRect(x, y, w, h);
}

void PlaceInsideWorkArea(wxTopLevelWindow& window) {
    const int index = wxDisplay::GetFromWindow(&window);
    const wxDisplay display(index == wxNOT_FOUND ? 0u : unsigned(index));
    const wxRect area = display.GetClientArea();
    if (area.IsEmpty()) return;
    window.SetSize(CentredInArea(window.GetSize(), area));
}

namespace {

// The window's outer rectangle once it is mapped and framed by the window manager
// (just mapped, under a manager it still has its first, tiny size); empty before.
wxRect FramedRect(wxTopLevelWindow& window) {
#ifdef __WXGTK__
    GtkWidget* widget = window.GetHandle();
    if (!widget || !gtk_widget_get_mapped(widget)) return {};
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return {};
    GdkRectangle framed;
    gdk_window_get_frame_extents(gdk, &framed);
    // Only an X11 display has a window manager to ask; elsewhere (Wayland) the frame is the window's.
    if (!GDK_IS_X11_DISPLAY(gdk_window_get_display(gdk))) return window.GetScreenRect();
    const char* manager = gdk_x11_screen_get_window_manager_name(gdk_window_get_screen(gdk));
    const bool managed = manager && std::string(manager) != "unknown";
    if (managed && framed.width <= gdk_window_get_width(gdk) && framed.height <= gdk_window_get_height(gdk)) return {};
    return wxRect(framed.x, framed.y, framed.width, framed.height);
#else
    return window.IsShownOnScreen() ? window.GetRect() : wxRect();
#endif
}

// Polls until the window has kept one framed rectangle for a few polls; deletes
// itself once done.
class OnScreenWaiter : public wxTimer {
public:
    OnScreenWaiter(wxTopLevelWindow& w, std::function<void()> f, int timeoutMs)
        : window(&w), then(std::move(f)), deadline(wxGetLocalTimeMillis() + timeoutMs) {
        Start(20);
    }
    void Notify() override {
        if (window && wxGetLocalTimeMillis() < deadline) {
            const wxRect now = FramedRect(*window);
            steady = !now.IsEmpty() && now == last ? steady + 1 : 0;
            last = now;
            if (steady < 2) return;
        }
        Stop();
        if (window) window->CallAfter(std::move(then));
        wxTheApp->CallAfter([this] { delete this; });
    }

private:
    wxWeakRef<wxTopLevelWindow> window;
    std::function<void()> then;
    wxLongLong deadline;
    wxRect last;
    int steady = 0;
};

}  // namespace

void CallWhenOnScreen(wxTopLevelWindow& window, std::function<void()> then, int timeoutMs) {
    new OnScreenWaiter(window, std::move(then), timeoutMs);
}

void KeepInsideWorkAreaWhenPlaced(wxTopLevelWindow& window) {
    wxWeakRef<wxTopLevelWindow> weak(&window);
    CallWhenOnScreen(window, [weak] {
        if (!weak || weak->IsMaximized() || weak->IsFullScreen()) return;
        const int index = wxDisplay::GetFromWindow(weak.get());
        const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : unsigned(index)).GetClientArea();
        const wxRect now = FramedRect(*weak);
        if (area.IsEmpty() || now.IsEmpty()) return;
        const wxRect kept = KeptInside(now, area);
        if (kept == now) return;
        // The frame's outer rectangle moves; the window's own size loses what the frame adds.
        const wxRect own = weak->GetRect();
        weak->SetSize(kept.x + (own.x - now.x), kept.y + (own.y - now.y), own.width - (now.width - kept.width),
                      own.height - (now.height - kept.height));
    });
}

