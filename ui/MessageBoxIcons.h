#pragma once
// Message boxes show the icon of their kind (warning, error, information,
// question). The toolkit's message boxes are GTK message dialogs, and GTK 3 no
// longer draws an icon for a dialog's message type.

/// From now on every GTK message dialog of the program gets the themed icon of its
/// message type as it is shown. Safe to call more than once.
void ShowMessageBoxIcons();
