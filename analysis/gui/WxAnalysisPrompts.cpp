/*
 * Shows modal message boxes, text and file choosers and one progress dialog, turning each answer
 * into a bool or an optional string. Strings cross between UTF-8 and the toolkit's type at this
 * boundary, and a cancelled chooser comes back as nullopt. Progress runs through a shared dialog
 * pointer: a Begin call fills it, Progress and Pulse update it and let pending events run, and
 * EndProgress destroys it.
 */
#include "analysis/gui/WxAnalysisPrompts.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include "ui/PromptOwner.h"
// The explicit length keeps embedded null characters; input that isn't valid UTF-8 gives an empty
// string.
wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

std::string ToUtf8(const wxString& text) {
    // The named buffer keeps the bytes alive until the return statement has copied them.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

void WxAnalysisPrompts::Message(AnalysisIcon icon, const std::string& title, const std::string& text) {
    const long style = icon == AnalysisIcon::Error     ? wxICON_ERROR
                       : icon == AnalysisIcon::Warning ? wxICON_WARNING
                                                     : wxICON_INFORMATION;
    ProgressPause pause;
    wxMessageBox(FromUtf8(text), FromUtf8(title), wxOK | style, PromptOwner(parent));
}

bool WxAnalysisPrompts::Ask(const std::string& title, const std::string& text) {
    ProgressPause pause;
    // wxMessageBox answers with wxYES, whereas ShowModal in Confirm answers with wxID_YES; the two
    // constants aren't interchangeable.
    return wxMessageBox(FromUtf8(text), FromUtf8(title), wxYES_NO | wxICON_QUESTION, PromptOwner(parent)) == wxYES;
}

bool WxAnalysisPrompts::Confirm(const std::string& title, const std::string& text, const std::string& yesLabel,
                                const std::string& noLabel) {
    ProgressPause pause;
    // wxNO_DEFAULT puts the default on the "no" button, so a stray Enter doesn't confirm.
    wxMessageDialog dialog(PromptOwner(parent), FromUtf8(text), FromUtf8(title), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    dialog.SetYesNoLabels(FromUtf8(yesLabel), FromUtf8(noLabel));
    return dialog.ShowModal() == wxID_YES;
}

std::optional<std::string> WxAnalysisPrompts::AskText(const std::string& title, const std::string& prompt,
                                                      const std::string& initial) {
    ProgressPause pause;
    wxTextEntryDialog dialog(PromptOwner(parent), FromUtf8(prompt), FromUtf8(title), FromUtf8(initial));
    // Cancel gives nullopt, while OK on an empty field gives an empty string; callers can tell
    // them apart.
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return ToUtf8(dialog.GetValue());
}

std::optional<std::string> WxAnalysisPrompts::ChooseSaveFile(const std::string& caption,
                                                             const std::string& defaultName,
                                                             const std::string& filter) {
    wxFileDialog dialog(parent, FromUtf8(caption), wxEmptyString, FromUtf8(defaultName), FromUtf8(filter),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    // Stored on acceptance only, so after a cancel LastFilterIndex still reports the previous
    // accepted save.
    filterIndex = dialog.GetFilterIndex();
    return ToUtf8(dialog.GetPath());
}

std::optional<std::string> WxAnalysisPrompts::ChooseOpenFile(const std::string& caption,
                                                             const std::string& filter) {
    wxFileDialog dialog(parent, FromUtf8(caption), wxEmptyString, wxEmptyString, FromUtf8(filter),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return ToUtf8(dialog.GetPath());
}

namespace {

// A progress dialog whose elapsed time started `elapsedSeconds` before it opened: a run's second
// dialog goes on counting from the run's start.
class RunProgressDialog : public wxProgressDialog {
public:
    RunProgressDialog(const wxString& title, const wxString& text, int maximum, wxWindow* parent, int style,
                      double elapsedSeconds)
        : wxProgressDialog(title, text, maximum, parent, style) {
        // Negative input is raised to 0 before the cast, since converting a negative double to
        // unsigned is undefined. Fractions are dropped: 12.9 becomes 12.
        const unsigned long before = static_cast<unsigned long>(std::max(0.0, elapsedSeconds));
        // Moving the start back makes the elapsed time begin at that offset: a start of 1000 with
        // 12 seconds before becomes 988. The comparison stops the unsigned subtraction from
        // wrapping.
        m_timeStart = m_timeStart > before ? m_timeStart - before : 0;
    }
};

}  // namespace

void WxAnalysisPrompts::OpenProgress(const std::string& title, const std::string& text, int maximum, long extraStyle,
                                     double elapsedSeconds) {
    // The new dialog is built before the assignment destroys one still open. A maximum of 0 or
    // less becomes 1, so the range stays positive.
    progress = std::make_unique<RunProgressDialog>(
        FromUtf8(title), FromUtf8(text), std::max(maximum, 1), parent,
        wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | extraStyle, elapsedSeconds);
}

void WxAnalysisPrompts::BeginProgress(const std::string& title, const std::string& text, int maximum) {
    OpenProgress(title, text, maximum, 0);
}

// The toolkit's own remaining time extrapolates the value linearly; the caller's text carries a
// better estimate instead.
void WxAnalysisPrompts::BeginTimedProgress(const std::string& title, const std::string& text, int maximum,
                                           double elapsedSeconds) {
    OpenProgress(title, text, maximum, 0, elapsedSeconds);
}

// The dialog's own update yields to paint events only; timers and the rest of the
// window's events run here (the app-modal dialog keeps user input to itself).
bool WxAnalysisPrompts::Progress(int value, const std::string& text) {
    // Without an open dialog nothing can be cancelled, so the caller is told to go on.
    if (!progress) return true;
    // Capped because the toolkit rejects values above the range: with a maximum of 10, a value of
    // 12 is sent as 10. False means the user has cancelled.
    const bool goOn = progress->Update(std::min(value, progress->GetRange()), FromUtf8(text));
    // Passing true makes a nested yield return quietly instead of asserting. Handlers run here may
    // end the progress, so the dialog isn't touched afterwards.
    if (wxTheApp) wxTheApp->Yield(true);
    return goOn;
}

bool WxAnalysisPrompts::Pulse(const std::string& text) {
    if (!progress) return true;
    const bool goOn = progress->Pulse(FromUtf8(text));
    if (wxTheApp) wxTheApp->Yield(true);
    return goOn;
}

void WxAnalysisPrompts::EndProgress() { progress.reset(); }
