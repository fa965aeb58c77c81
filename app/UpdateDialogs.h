#pragma once
// The update check's windows: the checker the toolkit's timer drives, the modal
// "Check for Updates" dialog and the banner over the Prepare page.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "updates/UpdateCheck.h"

class wxStaticText;
class wxBoxSizer;

/// One update request polled on the GUI thread. Destroying the checker cancels the
/// request; its callback is never called afterwards.
class UpdateChecker : public wxEvtHandler {
public:
    using Result = UpdateResult;

    /// The build's update server and a 10-second timeout unless given.
    explicit UpdateChecker(const std::string& baseUrl = UpdateBaseUrlForChecks(), int64_t timeoutMs = 10000);
    ~UpdateChecker() override;

    /// False (the callback dropped, never called) when this build cannot check;
    /// StartError then says why.
    bool Start(std::function<void(const Result&)> callback);
    const std::string& StartError() const { return check.StartError(); }
    bool InFlight() const { return check.InFlight(); }

    /// The automatic start-up check is due now (see ShouldAutoCheck).
    static bool ShouldAutoCheck();
    static bool IsSkippedVersion(const wxString& version);
    /// Seconds since 1970 (UTC); tests replace it.
    static std::function<int64_t()>& Clock();
    /// Milliseconds the dialog's and the start-up check wait; tests shorten it.
    static int64_t& TimeoutMs();

    static std::string UpdateBaseUrlForChecks();

private:
    void OnPoll(wxTimerEvent& event);

    UpdateCheck check;
    wxTimer pollTimer;
};

class UpdateCheckDialog : public wxDialog {
public:
    explicit UpdateCheckDialog(wxWindow* parent);
    ~UpdateCheckDialog() override;

    void StartCheck();
    void ShowResult(const UpdateChecker::Result& result);
    void SetButtons(bool showDownload, bool showRetry, const wxString& url);

    wxString GetTitleText() const;
    wxString GetMessageText() const;
    /// Labels of the buttons in the row, left to right.
    std::vector<wxString> ButtonLabels() const;
    /// The page "View Download Page" opens (empty without that button).
    const wxString& DownloadPage() const { return downloadPage; }
    UpdateChecker* GetChecker() const { return checker.get(); }

private:
    void Finish(int code);

    std::unique_ptr<UpdateChecker> checker;
    wxStaticText* titleLabel = nullptr;
    wxStaticText* messageLabel = nullptr;
    wxBoxSizer* buttonRow = nullptr;
    wxBoxSizer* mainSizer = nullptr;
    wxString downloadPage;
};

/// "Plenvox x is available" with "View Download Page", "Skip this version" and a
/// close cross, painted by hand.
class UpdateBanner : public wxPanel {
public:
    explicit UpdateBanner(wxWindow* parent);
    ~UpdateBanner() override = default;

    void OnPaint(wxPaintEvent& event);
    void OnMouse(wxMouseEvent& event);

    std::function<void()> onDownload, onSkip, onClose;
    wxString message;
    /// Click areas, valid after the first paint.
    wxRect downloadRect, skipRect, closeRect;
    int hoverIndex = -1;

    /// Clips the realised window to a rounded rectangle (corner ellipse 16 x 16).
    void ApplyRoundedShape();
};
