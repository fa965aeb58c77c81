#pragma once
// Helpers of the display tests: a shown frame holding one canvas, and a log
// target that records what was logged.

#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include "viewport/GLCanvas.h"

/// A frame with a canvas filling it.
struct CanvasWindow {
    wxFrame* frame = nullptr;
    GLCanvas* canvas = nullptr;

    explicit CanvasWindow(bool show = true, wxSize client = wxSize(480, 360))
    {
        frame = new wxFrame(nullptr, wxID_ANY, "canvas test");
        canvas = new GLCanvas(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(canvas, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->SetClientSize(client);
        if (show)
            Show();
    }
    /// Shows the frame and lets the toolkit realise the canvas.
    void Show()
    {
        frame->Show();
        frame->Layout();
        for (int i = 0; i < 200 && (canvas->GetXWindow() == 0 || canvas->GetClientSize().x < 2); ++i) {
            wxTheApp->Yield(true);
            wxMilliSleep(5);
        }
        for (int i = 0; i < 10; ++i)
            wxTheApp->Yield(true);
    }
    ~CanvasWindow()
    {
        frame->Destroy();
        wxTheApp->ProcessIdle();
    }
};

/// Records log messages with the function that logged them.
class CapturingLog : public wxLog {
public:
    struct Entry {
        wxLogLevel level;
        wxString message;
        wxString function;
    };
    CapturingLog() { previous = wxLog::SetActiveTarget(this); }
    ~CapturingLog() override { wxLog::SetActiveTarget(previous); }
    std::vector<Entry> entries;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        entries.push_back({level, msg, info.func ? wxString(info.func) : wxString()});
    }

private:
    wxLog* previous = nullptr;
};
