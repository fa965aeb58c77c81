/*
 * Polls an update request on the GUI thread and shows its outcome. UpdateChecker starts the
 * request, then a timer polls it every 50 ms until it is finished, and the result comes back
 * through the callback. UpdateCheckDialog passes that result to ShowResult, which sets both labels
 * and rebuilds the button row; finishing the dialog drops the checker and with it the request.
 * UpdateBanner works apart from these: painting records the click areas that its mouse handler
 * tests, so it must be painted before it can be clicked.
 */
#include "app/UpdateDialogs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/EditToolbars.h"
#include "app/ShellPrompts.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"

namespace {

constexpr int kPollMs = 50;

RoundedButton* MakeRowButton(wxWindow* parent, int id, const wxString& label, const wxSize& size,
                             const wxColour& fill, const wxColour& text) {
    auto* b = new RoundedButton(parent, id, label, wxDefaultPosition, size);
    b->SetBackgroundColour(fill);
    b->SetForegroundColour(text);
    b->SetFont(ThemeFont(9, 600));
    return b;
}

}  // namespace

// ---------------------------------------------------------------- checker

std::string UpdateChecker::UpdateBaseUrlForChecks() { return UpdateBaseUrl(); }

UpdateChecker::UpdateChecker(const std::string& baseUrl, int64_t timeoutMs)
    : check(baseUrl, timeoutMs), pollTimer(this) {
    Bind(wxEVT_TIMER, &UpdateChecker::OnPoll, this);
}

UpdateChecker::~UpdateChecker() { pollTimer.Stop(); }

bool UpdateChecker::Start(std::function<void(const Result&)> callback) {
    if (!check.Start(std::move(callback))) return false;
    pollTimer.Start(kPollMs);
    return true;
}

void UpdateChecker::OnPoll(wxTimerEvent&) {
    // Stopped first so that no tick can re-enter Poll while the callback runs, for instance when
    // it opens a modal loop. The timer resumes only while Poll returns true.
    pollTimer.Stop();
    // The callback runs inside Poll; the checker is never deleted there (owners defer).
    if (check.Poll()) pollTimer.Start(kPollMs);
}

std::function<int64_t()>& UpdateChecker::Clock() {
    static std::function<int64_t()> clock = [] {
        using namespace std::chrono;
        return int64_t(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
    };
    return clock;
}

int64_t& UpdateChecker::TimeoutMs() {
    static int64_t ms = 10000;
    return ms;
}

// The leading :: picks the free function; unqualified, the name would find this member. Clock()()
// first gets the stored function, then calls it for the seconds.
bool UpdateChecker::ShouldAutoCheck() { return ::ShouldAutoCheck(Clock()()); }

bool UpdateChecker::IsSkippedVersion(const wxString& version) { return ::IsSkippedVersion(version.utf8_string()); }

// ---------------------------------------------------------------- dialog

UpdateCheckDialog::UpdateCheckDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Check for Updates", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
    SetBackgroundColour(kThemeWindowBg);
    // Rounded corners are the window manager's business on this platform.
    mainSizer = new wxBoxSizer(wxVERTICAL);
    titleLabel = new wxStaticText(this, wxID_ANY, "");
    titleLabel->SetFont(ThemeFont(12, 600));
    titleLabel->SetForegroundColour(kThemeText);
    mainSizer->Add(titleLabel, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxTOP, 24);
    messageLabel = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    messageLabel->SetFont(ThemeFont(9, 400));
    messageLabel->SetForegroundColour(kThemeHeading);
    mainSizer->Add(messageLabel, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxTOP, 8);
    buttonRow = new wxBoxSizer(wxHORIZONTAL);
    mainSizer->Add(buttonRow, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP | wxBOTTOM, 20);
    mainSizer->SetMinSize(wxSize(380, -1));
    SetSizer(mainSizer);
    // The key hook sees Escape before the focused control does and sends it through Finish, so
    // that the checker is dropped; other keys go on as usual.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE)
            Finish(wxID_CANCEL);
        else
            e.Skip();
    });
    // Must come after the labels, the row and the sizer exist, since it writes to all of them. The
    // size is fitted afterwards, to the texts it has set.
    StartCheck();
    mainSizer->SetSizeHints(this);
    CentreOnParent();
}

UpdateCheckDialog::~UpdateCheckDialog() { checker.reset(); }

void UpdateCheckDialog::Finish(int code) {
    checker.reset();  // a request still in flight is cancelled, its result never arrives
    // EndModal is valid only for a dialog run with ShowModal; one shown modelessly is just hidden
    // and stays alive.
    if (IsModal())
        EndModal(code);
    else
        Hide();
}

void UpdateCheckDialog::StartCheck() {
    titleLabel->SetLabel(wxString::FromUTF8("Checking for updates\u2026"));
    messageLabel->SetLabel(wxString::Format("You are running Plenvox %s.", kProgramVersion));
    SetButtons(false, false, wxString());
    const std::string base = UpdateChecker::UpdateBaseUrlForChecks();
    // Assigning the new checker destroys the previous one, so the dialog owns at most one request
    // once this is done.
    checker = std::make_unique<UpdateChecker>(base, UpdateChecker::TimeoutMs());
    // A refused start never calls the callback, so the failure is shown from here, by the same
    // method that shows a delivered result.
    if (!checker->Start([this](const UpdateChecker::Result& r) { ShowResult(r); }))
        ShowResult(FailedUpdate(checker->StartError()));
}

void UpdateCheckDialog::ShowResult(const UpdateChecker::Result& result) {
    switch (result.status) {
        case UpdateResult::UpToDate:
            titleLabel->SetLabel("You're up to date");
            messageLabel->SetLabel(wxString::Format("Plenvox %s is the latest version.", kProgramVersion));
            SetButtons(false, false, wxString());
            break;
        case UpdateResult::Newer:
            titleLabel->SetLabel(wxString::Format("Plenvox %s is available", wxString::FromUTF8(result.version)));
            messageLabel->SetLabel(wxString::Format("You are running %s.", kProgramVersion));
            SetButtons(true, false,
                       wxString::FromUTF8(UpdatePageFor(result, UpdateChecker::UpdateBaseUrlForChecks(),
                                                        ProductHomePage())));
            break;
        // A status other than UpToDate and Newer lands here, with the error text as the message
        // and a Try Again button.
        default:
            titleLabel->SetLabel("Could not check for updates");
            messageLabel->SetLabel(wxString::FromUTF8(result.error));
            SetButtons(false, true, wxString());
            break;
    }
}

void UpdateCheckDialog::SetButtons(bool showDownload, bool showRetry, const wxString& url) {
    // Destroying a button from inside its own click would pull the window away under
    // the toolkit: take the old ones out of the row now, destroy them afterwards.
    std::vector<wxWindow*> old;
    for (wxSizerItem* item : buttonRow->GetChildren())
        if (item->GetWindow()) old.push_back(item->GetWindow());
    // Passing false detaches the buttons without deleting them and leaves the row empty for the
    // new set.
    buttonRow->Clear(false);
    for (wxWindow* w : old) {
        w->Hide();
        CallAfter([w] { w->Destroy(); });
    }
    downloadPage = showDownload ? url : wxString();
    if (showDownload) {
        auto* b = MakeRowButton(this, wxID_ANY, "View Download Page", wxSize(150, 30), kThemePrimary, *wxWHITE);
        b->Bind(wxEVT_BUTTON, [url](wxCommandEvent&) { DefaultShellPrompts().OpenBrowser(url); });
        buttonRow->Add(b, 0, wxRIGHT, 8);
    }
    if (showRetry) {
        auto* b = MakeRowButton(this, wxID_ANY, "Try Again", wxSize(110, 30), kThemeLinkText, *wxWHITE);
        // Deferred because StartCheck rebuilds the row that holds this very button; it runs after
        // the click has been handled.
        b->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CallAfter([this] { StartCheck(); }); });
        buttonRow->Add(b, 0, wxRIGHT, 8);
    }
    auto* close = MakeRowButton(this, wxID_CANCEL, "Close", wxSize(90, 30), kThemeWindowBg, kThemeText);
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Finish(wxID_CANCEL); });
    buttonRow->Add(close, 0);
    if (mainSizer) {
        mainSizer->SetSizeHints(this);
        Layout();
        CentreOnParent();
    }
}

wxString UpdateCheckDialog::GetTitleText() const { return titleLabel->GetLabel(); }
wxString UpdateCheckDialog::GetMessageText() const { return messageLabel->GetLabel(); }

std::vector<wxString> UpdateCheckDialog::ButtonLabels() const {
    std::vector<wxString> labels;
    // Replaced buttons are already out of the row, so only the current ones are listed, even while
    // the old ones await destruction.
    for (wxSizerItem* item : buttonRow->GetChildren())
        if (item->GetWindow()) labels.push_back(item->GetWindow()->GetLabel());
    return labels;
}

// ---------------------------------------------------------------- banner

UpdateBanner::UpdateBanner(wxWindow* parent) {
    // Set before Create, so the window has the style from the start; wxAutoBufferedPaintDC needs
    // it.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxSize(332, 78), wxBORDER_NONE);
    SetBackgroundColour(kThemePanelBg);
    Bind(wxEVT_PAINT, &UpdateBanner::OnPaint, this);
    Bind(wxEVT_MOTION, &UpdateBanner::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &UpdateBanner::OnMouse, this);
    Bind(wxEVT_LEAVE_WINDOW, &UpdateBanner::OnMouse, this);
    Hide();
}

void UpdateBanner::ApplyRoundedShape() { ApplyRoundedRegion(this); }

void UpdateBanner::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(kThemePanelBg));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc) return;
    const wxSize s = GetClientSize();
    gc->SetBrush(wxBrush(kThemePanelBg));
    gc->SetPen(wxPen(kThemeSectionBg, 1));
    gc->DrawRoundedRectangle(0.5, 0.5, s.x - 1, s.y - 1, 8);
    const wxFont font = ThemeFont(9, 600);
    gc->SetFont(font, kThemeText);
    gc->DrawText(message, 16, 16);

    // At a client width of 332 the cross gets x 302 to 321 and y 10 to 29, and the glyph is
    // centred there by its measured size.
    closeRect = wxRect(s.x - 30, 10, 20, 20);
    const wxString cross = wxString::FromUTF8("\u2715");
    double cw = 0, ch = 0;
    gc->SetFont(font, hoverIndex == 2 ? kThemeText : kThemeTextMuted);
    gc->GetTextExtent(cross, &cw, &ch);
    gc->DrawText(cross, closeRect.x + (closeRect.width - cw) / 2, closeRect.y + (closeRect.height - ch) / 2);

    const wxString download = "View Download Page", skip = "Skip this version";
    double dw = 0, dh = 0, sw = 0, sh = 0;
    // Both extents are measured with the font set for the cross. The links are drawn in the same
    // font and differ only in colour, so the widths fit.
    gc->GetTextExtent(download, &dw, &dh);
    gc->GetTextExtent(skip, &sw, &sh);
    gc->SetFont(font, hoverIndex == 0 ? kThemeText : kThemeButtonAccent);
    gc->DrawText(download, 16, s.y - 30);
    // The click area starts 4 pixels left of and above the text and ends 4 beyond its measured
    // size. With dw = 120 it spans x 12 to 139, the skip text starts at 158 and its area at 154,
    // so the two do not overlap.
    downloadRect = wxRect(12, s.y - 34, int(dw) + 8, int(dh) + 8);
    const double skipX = 16 + dw + 22;
    gc->SetFont(font, hoverIndex == 1 ? kThemeHeading : kThemeTextMuted);
    gc->DrawText(skip, skipX, s.y - 30);
    skipRect = wxRect(int(skipX - 4), s.y - 34, int(sw) + 8, int(sh) + 8);
}

void UpdateBanner::OnMouse(wxMouseEvent& event) {
    if (event.Leaving()) {
        if (hoverIndex != -1) {
            hoverIndex = -1;
            Refresh(false);
        }
        return;
    }
    const wxPoint p = event.GetPosition();
    // The codes are those OnPaint reads from hoverIndex: 0 download, 1 skip, 2 close, and -1 for
    // none.
    const int hit = downloadRect.Contains(p) ? 0 : skipRect.Contains(p) ? 1 : closeRect.Contains(p) ? 2 : -1;
    if (event.Moving() || event.Dragging()) {
        if (hit != hoverIndex) {
            hoverIndex = hit;
            Refresh(false);
        }
        SetCursor(hit >= 0 ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
        return;
    }
    if (event.LeftUp() && hit >= 0) {
        // Hidden before the action runs, so a click on a link or the cross dismisses the banner
        // even when no handler is set.
        Hide();
        const std::function<void()>& action = hit == 0 ? onDownload : hit == 1 ? onSkip : onClose;
        if (action) action();
    }
}
