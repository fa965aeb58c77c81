/*
 * Adds a themed icon to GTK message dialogs through an emission hook on GtkWidget's "show" signal.
 * ShowMessageBoxIcons installs OnShow once. From then on the hook sees widgets as they are shown,
 * passes over those that are not message dialogs, and maps the dialog's message type to an icon
 * name through IconName.
 */
#include "ui/MessageBoxIcons.h"

#include <gtk/gtk.h>

namespace {

const char* IconName(GtkMessageType type) {
    switch (type) {
    case GTK_MESSAGE_WARNING: return "dialog-warning";
    case GTK_MESSAGE_ERROR: return "dialog-error";
    case GTK_MESSAGE_INFO: return "dialog-information";
    case GTK_MESSAGE_QUESTION: return "dialog-question";
    default: return nullptr;
    }
}

// Runs before each widget's "show": a message dialog without an image gets one.
gboolean OnShow(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (!GTK_IS_MESSAGE_DIALOG(object)) return TRUE;
    GtkMessageDialog* dialog = GTK_MESSAGE_DIALOG(object);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* current = gtk_message_dialog_get_image(dialog);
    // An image widget with empty storage counts as no image, so only a real picture set by the
    // caller is kept.
    if (current && GTK_IS_IMAGE(current) && gtk_image_get_storage_type(GTK_IMAGE(current)) != GTK_IMAGE_EMPTY)
        return TRUE;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(object, "message-type", &type, nullptr);
    if (const char* name = IconName(type)) {
        GtkWidget* image = gtk_image_new_from_icon_name(name, GTK_ICON_SIZE_DIALOG);
        gtk_widget_set_valign(image, GTK_ALIGN_START);
        gtk_widget_show(image);
        gtk_message_dialog_set_image(dialog, image);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return TRUE;  // stay installed
}

}  // namespace

void ShowMessageBoxIcons() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // The signal lookup needs an initialised class. Referencing the dialog class also initialises
    // its ancestor GtkWidget, which registers "show".
    g_type_class_ref(GTK_TYPE_MESSAGE_DIALOG);
    g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, OnShow, nullptr, nullptr);
}
