#pragma once
// Photographs and drives modal GTK message dialogs in the display tests: a screen
// rectangle saved as a PNG into screenshots/ of the build folder, a timer that
// polls while a dialog runs modally, and the shown message dialog.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/timer.h>

// Saves the screen rectangle as a PNG beside the tests (in the build folder).
inline void SaveScreenRect(int x, int y, int w, int h, const std::string& name) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    x = std::max(0, x);
    y = std::max(0, y);
    w = std::min(w, attributes.width - x);
    h = std::min(h, attributes.height - y);
    XImage* shot = XGetImage(display, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    wxImage image(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const unsigned long p = XGetPixel(shot, i, j);
            image.SetRGB(i, j, (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
        }
    XDestroyImage(shot);
    XCloseDisplay(display);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    const std::string dir = std::string(PLENVOX_SCREENSHOT_DIR);
    wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    EXPECT_TRUE(image.SaveFile(dir + "/" + name, wxBITMAP_TYPE_PNG));
}

// Polls every 50 ms while a dialog runs modally; `step` returns true when done.
class Poller : public wxTimer {
public:
    explicit Poller(std::function<bool(int tick)> step) : step(std::move(step)) { Start(50); }
    void Notify() override {
        if (step(++tick)) Stop();
        if (tick > 200) Stop();  // 10 s: give up, the test will fail on the answer
    }

private:
    std::function<bool(int)> step;
    int tick = 0;
};

inline GtkWidget* FindGtkMessageDialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = windows; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_mapped(w)) found = w;
    }
    g_list_free(windows);
    return found;
}

