/*
 * Implements the AnalysisPrompts interface with wxWidgets dialogs, so callers of that interface
 * need no toolkit types. Questions block until answered and return their result directly. Progress
 * is a sequence instead: begin, repeated updates whose false result asks the caller to stop, then
 * end. The object keeps the open progress dialog and the last save filter between calls.
 */
#pragma once
// The toolkit form of the Preview page's prompts: modal boxes, choosers and a
// cancellable progress dialog, parented to one window.

#include <memory>

#include <wx/progdlg.h>
#include <wx/window.h>

#include "analysis/AnalysisPrompts.h"

class WxAnalysisPrompts : public AnalysisPrompts {
public:
    explicit WxAnalysisPrompts(wxWindow* parent) : parent(parent) {}
    void Message(AnalysisIcon icon, const std::string& title, const std::string& text) override;
    bool Ask(const std::string& title, const std::string& text) override;
    bool Confirm(const std::string& title, const std::string& text, const std::string& yesLabel,
                 const std::string& noLabel) override;
    std::optional<std::string> AskText(const std::string& title, const std::string& prompt,
                                       const std::string& initial) override;
    std::optional<std::string> ChooseSaveFile(const std::string& caption, const std::string& defaultName,
                                              const std::string& filter) override;
    std::optional<std::string> ChooseOpenFile(const std::string& caption, const std::string& filter) override;
    void BeginProgress(const std::string& title, const std::string& text, int maximum) override;
    void BeginTimedProgress(const std::string& title, const std::string& text, int maximum,
                            double elapsedSeconds) override;
    bool Progress(int value, const std::string& text) override;
    bool Pulse(const std::string& text) override;
    void EndProgress() override;
    // Busy cursor calls nest by count, so each BeginBusy needs its own EndBusy before the normal
    // cursor returns.
    void BeginBusy() override { wxBeginBusyCursor(); }
    void EndBusy() override { wxEndBusyCursor(); }
    // Zero-based position in the filter list of the last accepted save; choosing a file to open
    // doesn't change it.
    int LastFilterIndex() const override { return filterIndex; }
    /// The open progress dialog, if any.
    const wxProgressDialog* ProgressDialog() const { return progress.get(); }

private:
    // Shared by both Begin methods; extraStyle is combined with the fixed dialog styles.
    void OpenProgress(const std::string& title, const std::string& text, int maximum, long extraStyle,
                      double elapsedSeconds = 0.0);
    // Not owned; it must outlive this object's prompts.
    wxWindow* parent;
    // Null while no progress is open, which Progress and Pulse check first.
    std::unique_ptr<wxProgressDialog> progress;
    int filterIndex = 0;
};

/// UTF-8 text as a toolkit string and back.
wxString FromUtf8(const std::string& text);
std::string ToUtf8(const wxString& text);
