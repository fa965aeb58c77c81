// The Preview page's frame: columns, cards, Start dispatch, results rows, details
// dialogs and the run-complete message.
#include "viewport/GLCanvas.h"  // epoxy before any toolkit GL header

#include "analysis/gui/PreviewPanel.h"

#include <wx/sizer.h>

#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/ResultsDetailsDialog.h"
#include "analysis/gui/WxAnalysisPrompts.h"
#include "materials/gui/MaterialEditorDialog.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"
#include "ui/WheelScroll.h"

namespace {

// The parent window owns the returned label, so a caller keeps the pointer only when it has to
// change the text or colour later, as the shot volume and status labels do.
wxStaticText* Label(wxWindow* parent, const wxString& text, const wxColour& colour, const wxFont& font) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetForegroundColour(colour);
    label->SetFont(font);
    return label;
}

// A thin coloured panel serves as the line. The fixed side of the size gives the thickness and -1
// leaves the other to the sizer: wxSize(1, -1) with wxEXPAND in a horizontal sizer is a vertical
// line, wxSize(-1, 1) in a vertical sizer a horizontal one.
wxPanel* Separator(wxWindow* parent, const wxSize& size) {
    auto* p = new wxPanel(parent, wxID_ANY, wxDefaultPosition, size);
    p->SetBackgroundColour(kThemeSectionBg);
    return p;
}

}  // namespace

// Builds the page from left to right, then binds the viewer controls and finally fills the right
// column. The steps depend on each other: the results bar must exist before its host gets
// controls, and the info panel before ResetInfoPanel writes its labels.
PreviewPanel::PreviewPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE) {
    SetBackgroundColour(kThemeWindowBg);
    // ShowNotImplemented, ExportResults and ShowRunCompleteMessage dereference this pointer
    // unchecked, so a replacement has to be a real object, not null.
    prompts = std::make_unique<WxAnalysisPrompts>(this);
    // The leading :: is needed because the class has a member AddMaterialToLibrary with other
    // parameters, which would hide the free function inside this lambda.
    runMaterialEditor = [](wxWindow* p, MaterialKind kind) { return ::AddMaterialToLibrary(p, kind); };

    auto* mainSizer = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    mainSizer->Add(row, 1, wxEXPAND);
    // The cards with their temperature fields exist before the material bar writes them.
    row->Add(BuildSimPanel(this), 0, wxEXPAND | wxRIGHT, 1);

    auto* middle = new wxBoxSizer(wxVERTICAL);
    middle->Add(BuildPhysicalSetupBar(this), 0, wxEXPAND);
    previewCanvas = new GLCanvas(this);
    previewCanvas->previewCanvas = true;
    middle->Add(previewCanvas, 1, wxEXPAND);
    resultsBar = new FlowResultsBar(this);
    // The bar counts positions from 0 up to and including the frame count, so the position is
    // converted before it becomes an overlay frame. The frame is stored first because the redraw
    // that follows takes it from state.currentFrame. SetTimeline does not trigger this callback,
    // so whoever loads a timeline sets the frame and draws it separately.
    resultsBar->onFrameChanged = [this](int frame) {
        state.currentFrame = OverlayFrameFromBar(frame, resultsBar->playback.FrameCount());
        UpdateDraftOverlay();
    };
    middle->Add(resultsBar, 0, wxEXPAND);
    row->Add(middle, 1, wxEXPAND);

    // The Sim Viewer controls in the bar's host.
    wxPanel* host = resultsBar->controlsHost;
    // The view choice on one line, the section controls of the 3D mesh view below it:
    // side by side they run past the bar of a 1200-pixel window.
    wxSizer* hostSizer = new wxBoxSizer(wxHORIZONTAL);
    // Relies on the bar having given controlsHost its sizer during construction, since the
    // controls are added to that sizer rather than to a new one.
    host->GetSizer()->Add(hostSizer, 0, wxEXPAND);
    // Adding a window to a sizer does not position it, so this runs after each group of controls.
    // The host is laid out first, then the bar around it.
    auto relayout = [this, host] {
        host->Layout();
        resultsBar->Layout();
    };
    auto* viewerLabel = Label(host, "Sim Viewer Select:", kThemeTextMuted, ThemeFont(8));
    viewerLabel->SetBackgroundColour(kThemePanelBg);
    hostSizer->Add(viewerLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    relayout();
    simViewerChoice = new wxChoice(host, wxID_ANY);
    // The order of the names is part of the contract: OpenResultsView selects an entry by its
    // index, and the drawing methods take the same numbers, for example 6 to 16 for the midplane
    // views and 17 to 24 for the 3D ones.
    for (const char* name : kSimViewNames) simViewerChoice->Append(FromUtf8(name));
    simViewerChoice->SetSelection(0);
    simViewerChoice->SetToolTip(
        "What the view shows: the analysis overlays (draft, travel volumes, wall thickness) and the flow results. "
        "Flow views need a Hele-Shaw 2.5D Flow run; the fill views play back with the timeline. \"3D mesh\" shows "
        "the 3D Flow Analysis volume mesh with a section plane.");
    hostSizer->Add(simViewerChoice, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    relayout();
    wireframeCheck = new wxCheckBox(host, wxID_ANY, "Wireframe");
    wireframeCheck->SetForegroundColour(kThemeText);
    wireframeCheck->SetBackgroundColour(kThemePanelBg);
    wireframeCheck->SetToolTip(
        "With \"None\" selected, show the shot as a transparent wireframe. For the other views it draws their mesh "
        "as a wireframe (e.g. reveals the parting ring, a travel volume's interior, or the midplane mesh).");
    hostSizer->Add(wireframeCheck, 0, wxALIGN_CENTER_VERTICAL);
    relayout();
    sectionPanel = new wxPanel(host);
    sectionPanel->SetBackgroundColour(kThemePanelBg);
    auto* sectionSizer = new wxBoxSizer(wxHORIZONTAL);
    sectionSizer->Add(Label(sectionPanel, "Section:", kThemeTextMuted, ThemeFont(8)), 0,
                      wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
    sectionAxisChoice = new wxChoice(sectionPanel, wxID_ANY);
    for (const char* axis : {"Off", "X", "Y", "Z"}) sectionAxisChoice->Append(axis);
    // Index 0 is "Off", so the section starts switched on, across X. SetSelection sends no event,
    // so choosing the start value triggers no redraw.
    sectionAxisChoice->SetSelection(1);
    sectionAxisChoice->SetToolTip("Cut the mesh with a plane across this axis to see the elements inside.");
    sectionSizer->Add(sectionAxisChoice, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    // The slider runs from 0 to 1000 whatever the size of the mesh, and starts at 500, the middle
    // of its range.
    sectionSlider = new wxSlider(sectionPanel, wxID_ANY, 500, 0, 1000, wxDefaultPosition, wxSize(FromDIP(120), -1));
    sectionSlider->SetBackgroundColour(kThemePanelBg);
    sectionSlider->SetToolTip("Where the section plane sits along the mesh.");
    sectionSizer->Add(sectionSlider, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    sectionFlipCheck = new wxCheckBox(sectionPanel, wxID_ANY, "Flip");
    sectionFlipCheck->SetForegroundColour(kThemeText);
    sectionFlipCheck->SetBackgroundColour(kThemePanelBg);
    sectionFlipCheck->SetToolTip("Keep the other side of the section plane.");
    sectionSizer->Add(sectionFlipCheck, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    sectionSizer->Add(Label(sectionPanel, "Colour:", kThemeTextMuted, ThemeFont(8)), 0,
                      wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    volumeColourChoice = new wxChoice(sectionPanel, wxID_ANY);
    for (const char* c : {"Mesh", "Quality", "Boundary"}) volumeColourChoice->Append(c);
    volumeColourChoice->SetSelection(0);
    // The text holds a degree sign, so it is decoded explicitly as UTF-8. The implicit conversion
    // from a char string uses the current locale and could garble the sign.
    volumeColourChoice->SetToolTip(wxString::FromUTF8(
        "Mesh: the surface and the section.\nQuality: each element by its smallest dihedral angle - blue is well "
        "shaped (a regular tetrahedron has 70.5\u00b0), red is a sliver (under ~10\u00b0).\nBoundary: the "
        "boundary conditions - inlets (gate mouths / sprue entry), vents, the parting line and the walls."));
    sectionSizer->Add(volumeColourChoice, 0, wxALIGN_CENTER_VERTICAL);
    sectionPanel->SetSizer(sectionSizer);
    host->GetSizer()->Add(sectionPanel, 0, wxTOP, 6);
    // A sizer gives a hidden window no room, so the relayout after this leaves the host only as
    // tall as the line with the view choice.
    sectionPanel->Hide();
    relayout();

    row->Add(BuildInfoPanel(this), 0, wxEXPAND | wxLEFT, 1);
    SetSizer(mainSizer);

    // The view choice and the wireframe box redraw at once. The section controls below go through
    // RequestVolumeMeshRedraw instead, which merges a burst of events into one deferred redraw.
    simViewerChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { UpdateDraftOverlay(); });
    wireframeCheck->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateDraftOverlay(); });
    sectionAxisChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        UpdateVolumeViewToggle();
        RequestVolumeMeshRedraw();
    });
    // Dragging sends a stream of these events, which is the case the merged redraw is meant for.
    sectionSlider->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { RequestVolumeMeshRedraw(); });
    sectionFlipCheck->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { RequestVolumeMeshRedraw(); });
    volumeColourChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { RequestVolumeMeshRedraw(); });

    // Has to come after BuildInfoPanel. ResetInfoPanel skips labels that are still null, so an
    // earlier call would leave the shot volume lines empty without any error.
    ResetInfoPanel();
}

// The child controls are not deleted here: wxWidgets destroys a window's children along with it.
// The prompts and the mesher go with their unique_ptr.
PreviewPanel::~PreviewPanel() = default;

// ---------------------------------------------------------------- left column and cards

wxWindow* PreviewPanel::BuildSimPanel(wxWindow* parent) {
    // The column keeps a width of 280 because it is added to the row with proportion 0 and has the
    // same minimum size; extra window width goes to the middle column.
    auto* outer = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(280, -1));
    outer->SetBackgroundColour(kThemeWindowBg);
    outer->SetMinSize(wxSize(280, -1));
    auto* outerSizer = new wxBoxSizer(wxHORIZONTAL);
    auto* inner = new wxPanel(outer);
    inner->SetBackgroundColour(kThemeWindowBg);
    outerSizer->Add(inner, 1, wxEXPAND);
    outerSizer->Add(Separator(outer, wxSize(1, -1)), 0, wxEXPAND);
    outer->SetSizer(outerSizer);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(Label(inner, "PREVIEW OUTPUT BODIES", kThemeText, ThemeFont(7, 700)), 0, wxLEFT | wxTOP, 12);
    sizer->AddSpacer(6);
    bodiesBox = new wxPanel(inner);
    bodiesBox->SetBackgroundColour(kThemePanelBg);
    auto* boxSizer = new wxBoxSizer(wxVERTICAL);
    noBodiesLabel = Label(bodiesBox, "No bodies generated", kThemeTextMuted, ThemeFont(9, 400, true));
    boxSizer->Add(noBodiesLabel, 0, wxALL, 10);
    bodiesBox->SetSizer(boxSizer);
    sizer->Add(bodiesBox, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    sizer->Add(Separator(inner, wxSize(-1, 1)), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    sizer->Add(Label(inner, "SIMULATIONS", kThemeText, ThemeFont(7, 700)), 0, wxLEFT | wxTOP, 12);
    sizer->AddSpacer(8);
    cardList = new wxScrolledWindow(inner, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE);
    // A horizontal rate of 0 turns sideways scrolling off; vertically one scroll unit is 8 pixels.
    cardList->SetScrollRate(0, 8);
    cardList->SetBackgroundColour(kThemeWindowBg);
    auto* listSizer = new wxBoxSizer(wxVERTICAL);
    listSizer->AddSpacer(4);
    // Must be set before the first BuildSimCard call, which adds its card through
    // cardList->GetSizer().
    cardList->SetSizer(listSizer);
    sizer->Add(cardList, 1, wxEXPAND);
    inner->SetSizer(sizer);

    // Title and settings builder have to match in each of these calls. Their order also fixes the
    // indices in cardToggles and cardBodies: 0 is the draft card, 3 the 3D flow card.
    BuildSimCard(kSimCardTitles[0], [this](wxWindow* b, wxSizer* s) { BuildDraftCheckSettings(b, s); });
    BuildSimCard(kSimCardTitles[1], [this](wxWindow* b, wxSizer* s) { BuildSeparationSettings(b, s); });
    BuildSimCard(kSimCardTitles[2], [this](wxWindow* b, wxSizer* s) { BuildFlowSettings(b, s); });
    BuildSimCard(kSimCardTitles[3], [this](wxWindow* b, wxSizer* s) { BuildFlow3DSettings(b, s); });
    listSizer->AddSpacer(12);
    // Works out the scrollable height from the cards, so it comes after the last one has been
    // added.
    cardList->FitInside();
    ScrollListOnWheel(cardList);
    return outer;
}

// Makes a collapsible card that starts expanded. The body callback runs before this method returns
// and receives the panel to use as parent and the sizer to fill, so control pointers it stores in
// members can be used straight afterwards.
void PreviewPanel::BuildSimCard(const wxString& title, const std::function<void(wxWindow*, wxSizer*)>& body) {
    auto* card = new wxPanel(cardList);
    card->SetBackgroundColour(kThemePanelBg);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* toggle = new wxToggleButton(card, wxID_ANY, title, wxDefaultPosition, wxSize(-1, 28), wxBORDER_NONE | wxBU_LEFT);
    toggle->SetValue(true);
    toggle->SetBackgroundColour(kThemePanelBg);
    toggle->SetForegroundColour(*wxWHITE);
    toggle->SetFont(ThemeFont(9, 700));
    SetCardChevron(toggle, true);
    sizer->Add(toggle, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    auto* bodyPanel = new wxPanel(card);
    bodyPanel->SetBackgroundColour(kThemePanelBg);
    auto* bodySizer = new wxBoxSizer(wxVERTICAL);
    body(bodyPanel, bodySizer);
    bodyPanel->SetSizer(bodySizer);
    sizer->Add(bodyPanel, 0, wxEXPAND);
    card->SetSizer(sizer);
    cardList->GetSizer()->Add(card, 0, wxEXPAND | wxTOP, 8);
    // The two vectors grow together, so one index gives a card's toggle and its body.
    cardToggles.push_back(toggle);
    cardBodies.push_back(bodyPanel);
    // Hiding the body changes the card's height, so the layout goes from the inside out: the card,
    // then the list, then the scroll range. Without FitInside the scrollbar would keep the range
    // of the old height.
    toggle->Bind(wxEVT_TOGGLEBUTTON, [this, toggle, bodyPanel, card](wxCommandEvent&) {
        const bool expanded = toggle->GetValue();
        SetCardChevron(toggle, expanded);
        bodyPanel->Show(expanded);
        card->Layout();
        cardList->Layout();
        cardList->FitInside();
    });
}

void PreviewPanel::BuildStartButton(wxWindow* parent, wxSizer* sizer, const wxString& cardTitle) {
    auto* start = new RoundedButton(parent, wxID_ANY, "Start", wxDefaultPosition, wxSize(-1, 32));
    start->SetBackgroundColour(kThemeButtonAccent);
    start->SetForegroundColour(*wxWHITE);
    start->SetFont(ThemeFont(9, 600));
    sizer->Add(start, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    sizer->AddSpacer(6);
    // The title is captured by value, because the reference parameter may be gone by the time the
    // button is clicked.
    start->Bind(wxEVT_BUTTON, [this, cardTitle](wxCommandEvent&) { StartSimulation(cardTitle); });
    startButtons.push_back(start);
}

// The card title is the key that selects the run, so the title given to BuildStartButton must be
// one RunForCardTitle knows. For a value without a case here, the user gets the "not implemented"
// message instead of a run.
void PreviewPanel::StartSimulation(const wxString& cardTitle) {
    switch (RunForCardTitle(ToUtf8(cardTitle))) {
        case SimulationRun::Draft: RunDraftCheck(); break;
        case SimulationRun::Separation: RunSeparationTest(); break;
        case SimulationRun::Flow: RunFlowCheck(); break;
        case SimulationRun::Flow3D: Run3DFlowAnalysis(); break;
        default: ShowNotImplemented(cardTitle); break;
    }
}

void PreviewPanel::ShowNotImplemented(const wxString& cardTitle) {
    prompts->Message(AnalysisIcon::Information, "Simulation", ToUtf8(cardTitle) + " is not implemented yet.");
}

// ---------------------------------------------------------------- right column

wxWindow* PreviewPanel::BuildInfoPanel(wxWindow* parent) {
    infoPanel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(240, -1));
    infoPanel->SetBackgroundColour(kThemeWindowBg);
    infoPanel->SetMinSize(wxSize(240, -1));
    auto* outer = new wxBoxSizer(wxHORIZONTAL);
    outer->Add(Separator(infoPanel, wxSize(1, -1)), 0, wxEXPAND);
    auto* content = new wxPanel(infoPanel);
    content->SetBackgroundColour(kThemeWindowBg);
    outer->Add(content, 1, wxEXPAND);
    infoPanel->SetSizer(outer);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto heading = [&](const wxString& text) {
        sizer->Add(Label(content, text, kThemeText, ThemeFont(7, 700)), 0, wxLEFT | wxRIGHT | wxTOP, 12);
    };
    // Returns a panel that already has its sizer, so callers append through GetSizer(). An empty
    // title adds no heading, as for the shot volume card.
    auto card = [&](const wxString& title) {
        auto* panel = new wxPanel(content);
        panel->SetBackgroundColour(kThemePanelBg);
        auto* s = new wxBoxSizer(wxVERTICAL);
        if (!title.empty()) s->Add(Label(panel, title, *wxWHITE, ThemeFont(9, 700)), 0, wxLEFT | wxRIGHT | wxTOP, 10);
        panel->SetSizer(s);
        sizer->Add(panel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
        return panel;
    };
    heading("INFORMATION");
    wxPanel* info = card("");
    info->GetSizer()->Add(Label(info, "Shot Volume", kThemeHeading, ThemeFont(8)), 0, wxLEFT | wxRIGHT | wxTOP, 10);
    shotVolumeText = Label(info, "", kThemeText, ThemeFont(13, 700));
    info->GetSizer()->Add(shotVolumeText, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    shotVolumeInchText = Label(info, "", kThemeTextMuted, ThemeFont(9));
    info->GetSizer()->Add(shotVolumeInchText, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
    heading("RESULTS");
    // The loop index is the report slot used throughout the page: row titles, status labels,
    // buttons, stored reports and details dialogs share it, and it has to agree with ReportSlot.
    for (int slot = 0; slot < 4; ++slot) {
        wxPanel* rowCard = card(kResultRowTitles[size_t(slot)]);
        resultStatus[size_t(slot)] = Label(rowCard, "Not run", kThemeTextMuted, ThemeFont(11, 700));
        rowCard->GetSizer()->Add(resultStatus[size_t(slot)], 0, wxLEFT | wxRIGHT | wxTOP, 10);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto make = [&](const wxString& label, const wxString& tip) {
            auto* b = new RoundedButton(rowCard, wxID_ANY, label, wxDefaultPosition, wxSize(-1, 24));
            b->SetBackgroundColour(kThemeCardBg);
            b->SetForegroundColour(kThemeText);
            b->SetFont(ThemeFont(8, 600));
            b->SetToolTip(tip);
            // Both buttons stay disabled until SetAnalysisReport receives a report with hasResults
            // set.
            b->Disable();
            return b;
        };
        detailsButtons[size_t(slot)] = make("Details", "Open the numerical results of the last run");
        exportButtons[size_t(slot)] = make("Export", "Save the numerical results of the last run as CSV");
        buttons->Add(detailsButtons[size_t(slot)], 1, wxRIGHT, 6);
        buttons->Add(exportButtons[size_t(slot)], 1);
        rowCard->GetSizer()->Add(buttons, 0, wxEXPAND | wxALL, 10);
        // The slot is captured by value because the loop variable no longer exists when a click
        // arrives.
        detailsButtons[size_t(slot)]->Bind(wxEVT_BUTTON, [this, slot](wxCommandEvent&) { ShowResultsDetails(slot); });
        exportButtons[size_t(slot)]->Bind(wxEVT_BUTTON, [this, slot](wxCommandEvent&) { ExportResults(slot); });
    }
    content->SetSizer(sizer);
    return infoPanel;
}

void PreviewPanel::ResetInfoPanel() {
    const auto [cm3, in3] = ShotVolumeLines(state.hasShot, state.shotVolume);
    if (shotVolumeText) {
        shotVolumeText->SetLabel(FromUtf8(cm3));
        shotVolumeText->SetForegroundColour(state.hasShot ? kThemeText : kThemeTextMuted);
    }
    if (shotVolumeInchText) shotVolumeInchText->SetLabel(FromUtf8(in3));
    for (wxStaticText* status : resultStatus)
        if (status) {
            status->SetLabel("Not run");
            status->SetForegroundColour(kThemeTextMuted);
        }
    // Going through SetAnalysisReport, rather than writing the state directly, also updates the
    // buttons and any details dialog already created, so neither keeps showing the previous run.
    for (int slot = 0; slot < 4; ++slot) SetAnalysisReport(slot, EmptySlotReport(static_cast<ReportSlot>(slot)));
    if (infoPanel) infoPanel->Layout();
}

// ---------------------------------------------------------------- reports

void PreviewPanel::SetAnalysisReport(int slot, const AnalysisReport& report) {
    // A refused report changes nothing on the page. The slot indexes arrays of four right after
    // this, so StoreReport has to refuse values outside 0 to 3.
    if (!state.StoreReport(slot, report)) return;
    const size_t s = size_t(slot);
    for (RoundedButton* b : {detailsButtons[s], exportButtons[s]})
        if (b) {
            b->Enable(report.hasResults);
            b->Refresh();
        }
    // Only a dialog that already exists is updated here; one created later reads the stored report
    // in ShowResultsDetails.
    if (detailsDialogs[s]) detailsDialogs[s]->SetReport(state.reports[s]);
}

void PreviewPanel::ShowResultsDetails(int slot) {
    if (slot < 0 || slot > 3) return;
    const size_t s = size_t(slot);
    // Each slot gets one dialog, created on first use and then reused. Later reports reach it
    // through SetAnalysisReport, so reopening needs no new SetReport.
    if (!detailsDialogs[s]) {
        wxWindow* top = wxGetTopLevelParent(this);
        auto* dialog = new ResultsDetailsDialog(top ? top : this, FromUtf8(state.reports[s].title));
        // The page is switched to Preview before the view opens, if the owner has set
        // onShowPreview.
        dialog->onOpenView = [this, slot](int view) {
            if (onShowPreview) onShowPreview();
            OpenResultsView(slot, view);
        };
        dialog->SetReport(state.reports[s]);
        dialog->CentreOnParent(wxBOTH);
        // Staggers the dialogs so that they do not cover one another exactly: slot 2 moves 56
        // device-independent pixels right and down from the centre, slot 0 stays there.
        if (slot > 0) dialog->Move(dialog->GetPosition() + wxPoint(FromDIP(28 * slot), FromDIP(28 * slot)));
        detailsDialogs[s] = dialog;
    }
    detailsDialogs[s]->Show();
    // Show does nothing for a dialog that is already visible, so Raise brings it forward from
    // behind other windows.
    detailsDialogs[s]->Raise();
}

void PreviewPanel::ExportResults(int slot) {
    if (slot < 0 || slot > 3) return;
    const AnalysisReport& report = state.reports[size_t(slot)];
    // The disabled button already prevents this by mouse, but the method is public and can be
    // called for a slot without results.
    if (report.hasResults) report.ExportCsv(*prompts);
}

void PreviewPanel::OpenResultsView(int slot, int view) {
    // Deferred until the current event has been handled, so the dialog's own click handler
    // finishes first. Slot and view are copied for that reason.
    CallAfter([this, slot, view] {
        ShowOnlyShot();
        if (slot == int(ReportSlot::Separation)) {
            // SetValue sends no event, so the overlay is applied explicitly below. Both boxes are
            // also cleared when no interference was found, which overrides what the user had
            // ticked.
            if (mouldOverlayCheck) mouldOverlayCheck->SetValue(state.interferenceFound);
            if (wireframeCheck) wireframeCheck->SetValue(state.interferenceFound);
            ApplyMouldOverlay();
        }
        // An index outside the list, such as -1, keeps the current selection; the redraw below
        // still runs.
        if (simViewerChoice && view >= 0 && view < int(simViewerChoice->GetCount())) simViewerChoice->SetSelection(view);
        UpdateDraftOverlay();
        if (previewCanvas) previewCanvas->Refresh(true);
        if (wxWindow* top = wxGetTopLevelParent(this)) top->Raise();
    });
}

void PreviewPanel::ShowRunCompleteMessage(const wxString& runName, const wxString& rowName, wxStaticText* statusText,
                                          bool cancelled) {
    // Text and colour are read back from the results row, so a run must update its status label
    // before calling this. Without a label the text stays empty, and the first argument of
    // RunCompleteIcon tells it that the colour carries no result.
    const std::string label = statusText ? ToUtf8(statusText->GetLabel()) : std::string();
    ReportColour colour;
    if (statusText) {
        const wxColour c = statusText->GetForegroundColour();
        colour = {c.Red(), c.Green(), c.Blue()};
    }
    prompts->Message(RunCompleteIcon(statusText != nullptr, colour), ToUtf8(runName),
                     RunCompleteText(ToUtf8(runName), ToUtf8(rowName), label, cancelled));
}
