// Test helper: saves the X display's root window as a PNG. Used by the
// start-up test to show a reviewer what the program draws under Xvfb.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

#include <wx/image.h>
#include <wx/init.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: x11_screenshot OUT.png\n");
        return 2;
    }
    wxInitializer init;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* shot = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!shot) {
        XCloseDisplay(display);
        return 1;
    }
    wxImage image(attributes.width, attributes.height);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long p = XGetPixel(shot, x, y);
            image.SetRGB(x, y, (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
        }
    }
    XDestroyImage(shot);
    XCloseDisplay(display);
    wxImage::AddHandler(new wxPNGHandler);
    return image.SaveFile(argv[1], wxBITMAP_TYPE_PNG) ? 0 : 1;
}
