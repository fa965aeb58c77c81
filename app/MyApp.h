#pragma once
// The interactive application object. The meshing worker never gets here: the
// entry point dispatches it before the toolkit starts.

#include <wx/app.h>

class MainFrame;

class MyApp : public wxApp {
public:
    MyApp() = default;
    ~MyApp() override = default;

    /// Opens the main window on the remembered fixture, or queues the picker.
    bool OnInit() override;
    int OnRun() override;

    MainFrame* GetMainFrame() const { return frame; }

private:
    MainFrame* frame = nullptr;
};

/// Builds and shows the main window from the setting "lastFixture"; queues the
/// start-up fixture picker when nothing could be loaded. Returns the frame.
MainFrame* OpenMainWindow();
