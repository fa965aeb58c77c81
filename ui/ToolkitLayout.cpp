/*
 * Compares the rectangle wx holds for each control with the one GTK has allocated, and queues a
 * new allocation where they differ. ToolkitLayoutWatch drives this from the frame clock: it waits
 * for the window to be realized if need be, then checks after each painted frame. The watch keeps
 * a plain pointer to its window, so the window must outlive it.
 */
#include "ui/ToolkitLayout.h"

#include <cstring>

#include <wx/window.h>

#include <gtk/gtk.h>

namespace {

// Counts frames in a row with some control away, not tries per control.
constexpr int kMaxFruitlessRepairs = 4;

// wx places a control itself only inside its own container widget; elsewhere (a
// notebook page, a toolbar item) GTK's placement is the right one.
bool PlacedByWx(GtkWidget* widget) {
    GtkWidget* parent = widget ? gtk_widget_get_parent(widget) : nullptr;
    return parent && std::strncmp(G_OBJECT_TYPE_NAME(parent), "wxPizza", 7) == 0;
}

}  // namespace

void QueueToolkitRelayout(wxWindow* window) {
    for (GtkWidget* w = window ? window->GetHandle() : nullptr; w; w = gtk_widget_get_parent(w))
        gtk_widget_queue_allocate(w);
}

wxWindow* FindControlAwayFromLayout(wxWindow* root) {
    if (!root) return nullptr;
    for (wxWindow* child : root->GetChildren()) {
        // A hidden child is skipped with everything under it.
        if (child->IsTopLevel() || !child->IsShown()) continue;
        GtkWidget* widget = child->GetHandle();
        const wxRect r = child->GetRect();
        // wx leaves a control of no width or height unallocated on purpose.
        if (widget && r.width > 0 && r.height > 0 && PlacedByWx(widget) && gtk_widget_get_visible(widget)) {
            GtkAllocation a{};
            gtk_widget_get_allocation(widget, &a);
            if (a.x != r.x || a.y != r.y || a.width != r.width || a.height != r.height) return child;
        }
        // A control that is in step can still hold one that is not.
        if (wxWindow* inner = FindControlAwayFromLayout(child)) return inner;
    }
    return nullptr;
}

ToolkitLayoutWatch::ToolkitLayoutWatch(wxWindow* topLevel) : window(topLevel) {
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    if (!widget) return;
    if (gtk_widget_get_realized(widget)) {
        Connect();
        return;
    }
    // An unrealized widget may have no frame clock yet, so connecting waits for the signal.
    realizeHandler = g_signal_connect_swapped(
        widget, "realize", G_CALLBACK(+[](ToolkitLayoutWatch* self) { self->Connect(); }), this);
}

ToolkitLayoutWatch::~ToolkitLayoutWatch() {
    if (realizeHandler && window && window->GetHandle())
        g_signal_handler_disconnect(window->GetHandle(), realizeHandler);
    if (clock) {
        // Disconnected before the reference goes, so no later frame calls into a destroyed watch.
        g_signal_handler_disconnect(clock, frameHandler);
        g_object_unref(clock);
    }
}

void ToolkitLayoutWatch::Connect() {
    // The window can be realized more than once; this keeps a single frame handler.
    if (clock) return;
    GdkFrameClock* frameClock = gtk_widget_get_frame_clock(window->GetHandle());
    if (!frameClock) return;
    clock = frameClock;
    g_object_ref(clock);
    frameHandler = g_signal_connect_swapped(
        clock, "after-paint", G_CALLBACK(+[](ToolkitLayoutWatch* self) { self->AfterFrame(); }), this);
}

void ToolkitLayoutWatch::AfterFrame() {
    wxWindow* away = FindControlAwayFromLayout(window);
    if (!away) {
        fruitless = 0;
        return;
    }
    // Without this stop, each repair would bring on another frame and the next repair, without
    // end.
    if (fruitless >= kMaxFruitlessRepairs) return;
    ++fruitless;
    QueueToolkitRelayout(away);
}
