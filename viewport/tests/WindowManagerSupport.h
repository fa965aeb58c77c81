#pragma once
// A stacking window manager (openbox) on the test's own display, and the order in
// which it stacks the program's windows. Tests skip when openbox is not installed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <csignal>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/utils.h>
#include <wx/window.h>

extern char** environ;

namespace wmtest {

inline bool WindowManagerPresent(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data) == Success &&
                       count == 1;
    if (data) XFree(data);
    return found;
}

/// Starts openbox and waits until it manages the display (one already there is used).
class OwnWindowManager {
public:
    OwnWindowManager() {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return;
        if (WindowManagerPresent(display)) {
            running = true;
        } else {
            char name[] = "openbox";
            char noSession[] = "--sm-disable";
            char* argv[] = {name, noSession, nullptr};
            if (posix_spawnp(&pid, "openbox", nullptr, nullptr, argv, environ) != 0) pid = -1;
            for (int i = 0; pid > 0 && i < 200 && !running; ++i) {
                wxMilliSleep(25);
                running = WindowManagerPresent(display);
                int status = 0;
                if (!running && waitpid(pid, &status, WNOHANG) == pid) pid = -1;  // not installed or refused
            }
        }
        XCloseDisplay(display);
    }
    ~OwnWindowManager() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    OwnWindowManager(const OwnWindowManager&) = delete;
    OwnWindowManager& operator=(const OwnWindowManager&) = delete;

    bool Running() const { return running; }

private:
    pid_t pid = -1;
    bool running = false;
};

/// The one window manager of the test process: started at first use, ended at exit
/// (a second start after an end would see the first one's stale root properties).
inline OwnWindowManager& SharedWindowManager() {
    static OwnWindowManager manager;
    return manager;
}

/// The managed client windows, bottom to top.
inline std::vector<unsigned long> StackingOrder() {
    std::vector<unsigned long> order;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return order;
    const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), stacking, 0, 4096, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        order.assign(ids, ids + count);
    }
    if (data) XFree(data);
    XCloseDisplay(display);
    return order;
}

/// The X window of a GTK top-level widget (0 before it is realised).
inline unsigned long XWindowOf(GtkWidget* widget) {
    GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
    return gdk ? gdk_x11_window_get_xid(gdk) : 0;
}

inline unsigned long XWindowOf(wxWindow* window) { return window ? XWindowOf(window->GetHandle()) : 0; }

/// True when `xid` is the topmost managed window.
inline bool OnTop(unsigned long xid) {
    const std::vector<unsigned long> order = StackingOrder();
    return xid != 0 && !order.empty() && order.back() == xid;
}

/// The title of each managed window, bottom to top (for failure messages).
inline std::string StackingTitles() {
    std::string out;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return out;
    for (unsigned long id : StackingOrder()) {
        char* name = nullptr;
        XFetchName(display, Window(id), &name);
        out += std::string(name ? name : "?") + " | ";
        if (name) XFree(name);
    }
    XCloseDisplay(display);
    return out;
}

/// Lets the toolkit and the window manager settle for `ms` milliseconds.
inline void Settle(int ms) {
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < end) {
        if (wxTheApp) wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
}

}  // namespace wmtest
