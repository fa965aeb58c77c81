#pragma once
// Keeping what GTK shows in step with what the program has laid out.
//
// After a page is first shown, wxGTK 3.2 allocates some widgets directly, outside
// GTK's own layout pass, and can leave one ancestor marked as already waiting for a
// layout that never comes. Every resize queued below it then stops there: wx moves
// and grows its controls, GTK keeps drawing them where they were (a card opened
// after the Casting or Preview page's first show lost its label and never showed its
// rows) until a window resize reaches that ancestor again.
class wxWindow;
struct _GdkFrameClock;

/// Asks GTK to allocate `window` and every widget above it up to the top level again
/// on its next layout pass. Each widget is marked itself, so a stale mark on one
/// ancestor cannot end the chain.
void QueueToolkitRelayout(wxWindow* window);

/// The first shown control under `root` (depth first; other top-level windows left
/// out) that GTK does not show at the position and size of its layout, or null.
wxWindow* FindControlAwayFromLayout(wxWindow* root);

/// Watches the frames GTK draws for a top-level window: after each one, a control
/// found away from its layout has its chain queued again. A few repairs in a row that
/// change nothing end the repairs until the window is in step again, so a control GTK
/// will not size as asked never keeps the toolkit busy.
class ToolkitLayoutWatch {
public:
    explicit ToolkitLayoutWatch(wxWindow* topLevel);
    ~ToolkitLayoutWatch();
    ToolkitLayoutWatch(const ToolkitLayoutWatch&) = delete;
    ToolkitLayoutWatch& operator=(const ToolkitLayoutWatch&) = delete;

private:
    void Connect();
    void AfterFrame();

    wxWindow* window;
    _GdkFrameClock* clock = nullptr;
    unsigned long frameHandler = 0;
    unsigned long realizeHandler = 0;
    int fruitless = 0;
};
