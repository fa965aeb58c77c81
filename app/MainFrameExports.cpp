// The ribbon's exports: the mould halves or the shot body from the split button, and
// the casts of the Casting page. The rules live in MouldExports; here the boxes,
// the questions and the save dialog go through the main window's prompts.
#include "viewport/GLCanvas.h"  // epoxy first

#include "app/MainFrame.h"

#include "app/MouldExports.h"
#include "mould/CastGenerator.h"
#include "ui/OwnerDrawnButtons.h"

namespace {

// FromUTF8 gives an empty string for bytes that are not valid UTF-8, so such a text would show up
// blank rather than garbled.
wxString Utf8(const std::string& s) { return wxString::FromUTF8(s); }

}  // namespace

// Gives the three exports one gate: without a generated mould it explains the refusal and stops,
// with a stale one it goes on only after a Yes, and in other states it passes silently. It may
// open a dialog, so it is called once per export, after the canvas check.
bool MainFrame::MayExport(MouldExportKind k) {
    const wxString title = Utf8(MouldExportTitle(k));
    if (mouldGenerationState == NotGenerated) {
        prompts.Message(this, PromptIcon::Information, title, Utf8(MouldExportRefusal(k)));
        return false;
    }
    if (mouldGenerationState == Stale &&
        prompts.Ask(this, title, kExportStaleQuestion, false, true) != ShellAnswer::Yes)
        return false;
    return true;
}

// Reads the canvas without a null check, so callers must have tested it. An empty result means
// that nothing was chosen, and the exports stop on it. The halves and casts pass false for
// `overwritePrompt`, because the files they write have names derived from the chosen one;
// MayOverwrite asks about those real targets instead.
wxString MainFrame::ChooseExportPath(MouldExportKind k, bool overwritePrompt) {
    const bool meshPath = canvas->meshToolpath;
    const ExportDialogDefaults defaults = MouldExportDefaults(projectPath.utf8_string(), MouldExportNameSuffix(k));
    FileRequest request;
    request.title = Utf8(MouldExportDialogTitle(k));
    request.wildcard = Utf8(MouldExportWildcard(meshPath));
    request.defaultDir = Utf8(defaults.folder);
    request.defaultName = Utf8(defaults.name);
    request.save = true;
    request.overwritePrompt = overwritePrompt;
    return prompts.ChooseFile(this, request);
}

bool MainFrame::MayOverwrite(MouldExportKind kind, const std::vector<std::string>& targets) {
    // One question covers the whole set: if one half exists and the other does not, the user is
    // still asked once, and a No writes neither.
    const std::vector<std::string> existing = ExistingTargets(targets);
    if (existing.empty()) return true;
    const wxString title = Utf8(MouldExportTitle(kind));
    return prompts.Ask(this, title, Utf8(OverwriteQuestion(existing)), false) == ShellAnswer::Yes;
}

void MainFrame::OnExportMould(wxCommandEvent&) {
    if (exportChoice == 0)
        ExportMouldHalves();
    else if (exportChoice == 1)
        ExportShotBody();
}

void MainFrame::OnExportChoice(wxCommandEvent& event) {
    // A value other than 1, including the -1 of an empty selection, falls back to the mould
    // halves, so OnExportMould finds 0 or 1 here.
    exportChoice = event.GetSelection() == 1 ? 1 : 0;
    if (exportMouldButton) exportMouldButton->SetLabel(exportChoice == 1 ? "Export Shot Body" : "Export Mould");
}

void MainFrame::ExportMouldHalves() {
    if (!canvas || !MayExport(MouldExportKind::Halves)) return;
    // Halves that some cuts did not reach are not handed out as finished without a word,
    // nor by a hasty Enter.
    const std::vector<std::string>& missing = canvas->mouldOutputs.missingCuts;
    if (!missing.empty() && prompts.Ask(this, Utf8(MouldExportTitle(MouldExportKind::Halves)),
                                        Utf8(MissingCutsQuestion(missing)), false, true, true) != ShellAnswer::Yes)
        return;
    const wxString chosen = ChooseExportPath(MouldExportKind::Halves, false);
    if (chosen.empty()) return;
    const ChosenExportName name = SplitChosenExportPath(chosen.utf8_string());
    // A path can come back non-empty and still hold no file name. The targets are built from that
    // name, so it has to stop here.
    if (name.name.empty()) {
        prompts.Message(this, PromptIcon::Information, Utf8(MouldExportTitle(MouldExportKind::Halves)),
                        kExportEmptyName);
        return;
    }
    const std::array<std::string, 2> targets = MouldHalfTargets(name, canvas->meshToolpath);
    if (!MayOverwrite(MouldExportKind::Halves, {targets[0], targets[1]})) return;
    canvas->ExportMouldHalves(targets[0], targets[1]);
}

void MainFrame::ExportShotBody() {
    if (!canvas || !MayExport(MouldExportKind::ShotBody)) return;
    // A generated mould may still have no shot body, so passing MayExport is not enough.
    if (!canvas->mouldOutputs.shotPresent) {
        prompts.Message(this, PromptIcon::Information, Utf8(MouldExportTitle(MouldExportKind::ShotBody)),
                        kExportNoShotBody);
        return;
    }
    // The save dialog asks about an existing file itself.
    const wxString chosen = ChooseExportPath(MouldExportKind::ShotBody, true);
    if (chosen.empty()) return;
    canvas->ExportShotBody(ShotBodyTarget(chosen.utf8_string(), canvas->meshToolpath));
}

void MainFrame::ExportMouldCasts(const std::vector<CastPiece>& pieces) {
    const wxString title = Utf8(MouldExportTitle(MouldExportKind::Casts));
    if (!canvas || !MayExport(MouldExportKind::Casts)) return;
    // Holds pointers, so the pieces behind them must stay alive and in place while the dialogs
    // below are open.
    const std::vector<const CastPiece*> casts = ExportedCasts(pieces);
    if (casts.empty()) {
        prompts.Message(this, PromptIcon::Information, title, Utf8(NoMouldCastsText()));
        return;
    }
    const wxString chosen = ChooseExportPath(MouldExportKind::Casts, false);
    if (chosen.empty()) return;
    const ChosenExportName name = SplitChosenExportPath(chosen.utf8_string());
    if (name.name.empty()) {
        prompts.Message(this, PromptIcon::Information, title, kExportEmptyName);
        return;
    }
    std::vector<std::string> targets;
    // One target per cast in the same order: targets[i] is the file for casts[i], and
    // WriteCastFiles takes both lists. Filtering or sorting one without the other would write
    // casts under the wrong names.
    for (const CastPiece* cast : casts) targets.push_back(CastTarget(name, cast->key, cast->isBrep));
    if (!MayOverwrite(MouldExportKind::Casts, targets)) return;
    const CastExportOutcome outcome = WriteCastFiles(casts, targets);
    if (outcome.failed.empty())
        prompts.Message(this, PromptIcon::Information, "Export Complete",
                        Utf8(CastsExportedText(outcome.written, canvas->meshToolpath)));
    else
        prompts.Message(this, PromptIcon::Error, title, Utf8(CastsFailedText(outcome.reasons)));
}
