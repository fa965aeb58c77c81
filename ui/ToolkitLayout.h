#pragma once
// Making the toolkit lay out again what the program has just laid out.
class wxWindow;

/// Asks GTK to allocate `window` and every widget above it up to the top level again
/// on its next layout pass. After a page's first show wxGTK 3.2 allocates some
/// widgets directly, outside GTK's own pass, and can leave one ancestor marked as
/// already waiting for a layout that never comes: a resize queued below it then
/// stops there and the new layout is never shown. Call after `Layout()` changed
/// sizes or shown rows; costs one layout pass.
void QueueToolkitRelayout(wxWindow* window);
