#include "ui/ToolkitLayout.h"

#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

void QueueToolkitRelayout(wxWindow* window) {
#ifdef __WXGTK__
    // Each widget is marked itself, so a stale mark on one ancestor cannot end the chain.
    for (GtkWidget* w = window ? window->GetHandle() : nullptr; w; w = gtk_widget_get_parent(w))
        gtk_widget_queue_allocate(w);
#else
    (void)window;
#endif
}
