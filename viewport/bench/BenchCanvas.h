#pragma once
// What the display benchmarks share: an application without windows of its own, a
// shown frame holding one canvas, and a main that runs the benchmarks inside wx.

#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include "viewport/GLCanvas.h"

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

/// A shown frame with a canvas of the given client size, its GL set up.
struct BenchCanvas {
    wxFrame* frame = nullptr;
    GLCanvas* canvas = nullptr;

    explicit BenchCanvas(wxSize client)
    {
        frame = new wxFrame(nullptr, wxID_ANY, "bench");
        canvas = new GLCanvas(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(canvas, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->SetClientSize(client);
        frame->Show();
        for (int i = 0; i < 200 && canvas->GetClientSize().x < 2; ++i) {
            wxTheApp->Yield(true);
            wxMilliSleep(5);
        }
        canvas->InitGLOnce();
    }
    ~BenchCanvas()
    {
        frame->Destroy();
        wxTheApp->ProcessIdle();
    }
};

inline int RunGuiBenchmarks(int argc, char** argv)
{
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv)) return 1;
    wxTheApp->CallOnInit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
