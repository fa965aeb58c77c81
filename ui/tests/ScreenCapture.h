#pragma once
// Saves what the X screen shows under a window as a PNG, so a reviewer sees what a
// user would. Include after every other header: X11 defines names such as None.
#include <filesystem>
#include <string>

#include <wx/image.h>
#include <wx/window.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

/// Writes the screen area of `rect` to `path` (folders made); false when the display
/// cannot be read.
inline bool SaveScreenArea(const wxRect& rect, const std::string& path) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XImage* shot = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, unsigned(rect.width),
                             unsigned(rect.height), AllPlanes, ZPixmap);
    bool saved = false;
    if (shot) {
        wxImage image(rect.width, rect.height);
        for (int y = 0; y < rect.height; ++y)
            for (int x = 0; x < rect.width; ++x) {
                const unsigned long p = XGetPixel(shot, x, y);
                image.SetRGB(x, y, (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
            }
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        saved = image.SaveFile(path, wxBITMAP_TYPE_PNG);
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return saved;
}
