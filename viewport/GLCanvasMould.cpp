// Generate Mould on the canvas: the headless run of mould/ with the toolkit's
// progress dialog, message boxes through the canvas's prompts and the parting
// checks' question dialogs.
#include "viewport/GLCanvas.h"

#include <algorithm>
#include <memory>

#include <wx/evtloop.h>
#include <wx/progdlg.h>

#include "mould/GenerateBeside.h"
#include "viewport/OrphanQuestions.h"

namespace {

PromptIcon ToPromptIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Error: return PromptIcon::Error;
    case MessageIcon::Warning: return PromptIcon::Warning;
    case MessageIcon::Information: break;
    }
    return PromptIcon::Information;
}

class CanvasMouldPrompts : public MouldPrompts {
public:
    CanvasMouldPrompts(GLCanvas& canvas, CheckQuestions& questions) : canvas(canvas), questions(questions) {}

    void Message(MessageIcon icon, const std::string& text) override {
        canvas.prompts.Message(&canvas, ToPromptIcon(icon), "Generate Mould", wxString::FromUTF8(text));
    }
    void BeginProgress(int maximumValue) override {
        maximum = std::max(1, maximumValue);
        if (!canvas.prompts.showProgress) return;
        dialog = std::make_unique<wxProgressDialog>("Generating Mould", "Initialising...", maximum, nullptr,
                                                    wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_SMOOTH);
    }
    void Progress(int value, const std::string& text) override {
        // The dialog asserts on values past its range.
        last = std::clamp(value, 0, maximum);
        if (dialog) dialog->Update(last, wxString::FromUTF8(text));
        if (canvas.prompts.progressSeen) canvas.prompts.progressSeen(wxString::FromUTF8(text), dialog && dialog->IsShown());
    }
    // While the run works beside: the dialog's clock moves on and every window that
    // needs it is drawn again, so the program never looks hung.
    void KeepAlive() {
        if (dialog && dialog->IsShown() && last < maximum) {
            dialog->Update(last);
        } else if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
            loop->YieldFor(wxEVT_CATEGORY_UI);
        }
    }
    OrphanAnswer AskOrphans(int orphanCount, CheckVariant variant) override {
        return questions.AskOrphans(orphanCount, variant);
    }
    RegionAnswer AskNearOrphan(const RegionQuestion& question) override { return questions.AskNearOrphan(question); }

private:
    GLCanvas& canvas;
    CheckQuestions& questions;
    std::unique_ptr<wxProgressDialog> dialog;
    int maximum = 1;
    int last = 0;
};

}  // namespace

MouldSettings GLCanvas::GetMouldSettings() const {
    MouldSettings s;
    s.gate = GetGateSettings();
    if (host == nullptr) return s;
    s.hasMainWindow = true;
    const RunnerSettings runner = GetRunnerSettings();
    s.runnerProfile = runner.profile;
    s.runnerDiameter = runner.diameter;
    s.runnerColdPlugDist = runner.coldPlugLength;
    s.ejectorDiameter = host->GetEjectorDiameter();
    s.ejectorLength = host->GetEjectorLength();
    s.insertCutScale = host->GetInsertCutScale();
    s.autoEmbedGates = host->GetGateAutoEmbed();
    s.autoEmbedVents = host->GetVentAutoEmbed();
    s.nearOrphan = host->GetNearOrphanSettings();
    return s;
}

bool GLCanvas::GenerateMould() {
    // The window is drawn while the run works, also before the main loop has started.
    const wxEventLoopGuarantor loop;
    if (MakeContextCurrent()) InitGLOnce();
    DialogCheckQuestions dialogs(this);
    CanvasMouldPrompts port(*this, checkQuestions ? *checkQuestions : static_cast<CheckQuestions&>(dialogs));
    MouldScene scene{fixtures, objects, inserts, vents, runners, gates, ejectors, sprue};
    scene.fixtureKind = int(fixtureKind);
    scene.meshToolpath = meshToolpath;
    scene.indexers = &indexers;
    const MouldSettings settings = GetMouldSettings();
    // The run works beside; this thread shows its prompts and keeps the window drawn.
    lastMouldStatus = GenerateMouldBeside(scene, settings, port, mouldOutputs, [&port] { port.KeepAlive(); });
    Refresh(false);
    return lastMouldStatus == MouldStatus::Generated;
}
