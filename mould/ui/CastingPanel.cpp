/*
 * Builds the cast settings and the list of cast bodies beside a preview canvas, and runs cast
 * generation from them. SetShotData copies the shot and marks the panel dirty; Flush later puts
 * the shot on the canvas, and GenerateMouldCasts adds the casts behind it. The order of the canvas
 * overlays ties these steps together: the shot, if there is one, is overlay 0 and the casts start
 * at firstCastOverlay. The visibility boxes hold such positions, so overlays and boxes have to be
 * replaced together. Exported casts are also kept in castBodies, which CastBodiesForExport can
 * turn back into pieces.
 */
#include "viewport/GLCanvas.h"  // epoxy before any toolkit GL header

#include "mould/ui/CastingPanel.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/progdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include "ui/Theme.h"
#include "ui/ToolkitLayout.h"
#include "ui/WheelScroll.h"
#include "viewport/CanvasHost.h"

namespace {

constexpr int kSidePanelWidth = 280;
// Shortest time between two accepted clicks on a settings toggle; see OnSettingsToggle.
constexpr long long kSettingsClickGuardMs = 200;
const glm::vec3 kShotColour{0.85f, 0.5f, 0.2f};

// The steady clock does not jump when the system time is changed. Its start is arbitrary, so just
// differences between two readings mean anything.
long long SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

wxStaticText* Heading(wxWindow* parent, const wxString& text) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetForegroundColour(kThemeText);
    label->SetFont(ThemeFont(7, 700));
    return label;
}

// A separator is a plain panel one pixel thick; the direction given as -1 is stretched by the
// sizer through wxEXPAND.
wxPanel* Line(wxWindow* parent, const wxSize& size) {
    auto* p = new wxPanel(parent, wxID_ANY, wxDefaultPosition, size);
    p->SetBackgroundColour(kThemeSectionBg);
    return p;
}

// The box starts ticked. SetValue sends no checkbox event, so setting it here or later never runs
// a handler.
wxCheckBox* ListCheckBox(wxWindow* parent, int id, const wxString& label, const wxString& tip) {
    auto* box = new wxCheckBox(parent, id, label);
    box->SetForegroundColour(kThemeText);
    box->SetBackgroundColour(kThemePanelBg);
    box->SetValue(true);
    if (!tip.empty()) box->SetToolTip(tip);
    return box;
}

// A missing field reads as 0, so a card built without the tongue rows can be read like one that
// has them.
double FieldNumber(const wxTextCtrl* field) {
    return field ? ParseCastNumber(field->GetValue().utf8_string()) : 0.0;
}

// Relies on BuildNumberRow adding "mm" first and "in" second. No selection, or no choice at all,
// counts as millimetres.
bool InInches(const wxChoice* unit) { return unit && unit->GetSelection() == 1; }

PromptIcon ToPromptIcon(CastMessageIcon icon) {
    return icon == CastMessageIcon::Warning ? PromptIcon::Warning : PromptIcon::Information;
}

}  // namespace

// Keeps the order of the bodies and copies their geometry. Label, colour and description are not
// stored in a CastBody and stay at their defaults in the pieces.
std::vector<CastPiece> CastBodiesForExport(const std::vector<CastBody>& bodies) {
    std::vector<CastPiece> pieces;
    pieces.reserve(bodies.size());
    for (const CastBody& body : bodies) {
        CastPiece piece;
        piece.key = body.key;
        piece.exported = true;
        piece.mesh = body.mesh;
        piece.solid = body.shape;
        // The flag alone is not enough: without a shape the piece is passed on as a mesh, so that
        // nobody reaches for a null solid.
        piece.isBrep = body.isBrep && !body.shape.IsNull();
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Zero, negative numbers and NaN all fail the comparison and give 0.
double ParsePositiveDouble(const wxTextCtrl* field) {
    const double value = FieldNumber(field);
    return value > 0.0 ? value : 0.0;
}

// The fixed width of 78 lines the fields up in one column, whatever the label's length.
wxStaticText* MakeThemedLabel(wxWindow* parent, const wxString& text) {
    auto* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxSize(78, -1));
    label->SetForegroundColour(kThemeTextMuted);
    label->SetFont(ThemeFont(8, 400));
    return label;
}

// ---------------------------------------------------------------- layout

CastingPanel::CastingPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE) {
    SetBackgroundColour(kThemeWindowBg);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // Proportion 0 keeps the side panel at its own width, while the canvas with proportion 1 takes
    // the remaining space.
    row->Add(BuildUi(this), 0, wxEXPAND);
    canvas = new GLCanvas(this);
    canvas->previewCanvas = true;
    row->Add(canvas, 1, wxEXPAND);
    SetSizer(row);
    // The input controls are created enabled but the enable boxes start unticked, so both cards
    // have to be brought into line once.
    EnablePartControls(baseUi);
    EnablePartControls(wallsUi);
}

CastingPanel::~CastingPanel() = default;

// Creates castList and noBodiesLabel, which the list methods use without a null check, so it has
// to run before any of them. The constructor does so first.
wxPanel* CastingPanel::BuildUi(wxWindow* parent) {
    auto* side = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(kSidePanelWidth, -1));
    side->SetBackgroundColour(kThemeWindowBg);
    side->SetMinSize(wxSize(kSidePanelWidth, -1));
    auto* outer = new wxBoxSizer(wxHORIZONTAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(Heading(side, "CAST TOOL SETTINGS"), 0, wxTOP | wxLEFT, 12);
    column->AddSpacer(8);

    scroll = new wxScrolledWindow(side, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE);
    // A horizontal rate of 0 rules out sideways scrolling.
    scroll->SetScrollRate(0, 8);
    scroll->SetBackgroundColour(kThemeWindowBg);
    auto* content = new wxBoxSizer(wxVERTICAL);
    content->AddSpacer(4);
    // The card fills baseUi with its controls and its handlers keep a reference to it, which is
    // why a member is passed.
    content->Add(BuildPartCard(scroll, "Base", {"Flange"}, 5, "Extra Flange:", 10, false, baseUi), 0,
                 wxEXPAND | wxTOP, 8);
    content->Add(BuildPartCard(scroll, "Walls", {"Clover"}, 5, "Extra Wall:", 5, true, wallsUi), 0,
                 wxEXPAND | wxTOP, 8);
    content->Add(Line(scroll, wxSize(-1, 1)), 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 12);
    content->Add(Heading(scroll, "CAST BODIES"), 0, wxTOP | wxLEFT, 12);
    content->AddSpacer(6);
    castList = new wxPanel(scroll, wxID_ANY);
    castList->SetBackgroundColour(kThemePanelBg);
    auto* listSizer = new wxBoxSizer(wxVERTICAL);
    noBodiesLabel = new wxStaticText(castList, wxID_ANY, "No bodies generated");
    noBodiesLabel->SetForegroundColour(kThemeTextMuted);
    noBodiesLabel->SetFont(ThemeFont(9, 400, true));
    listSizer->Add(noBodiesLabel, 0, wxALL, 10);
    castList->SetSizer(listSizer);
    content->Add(castList, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    content->AddSpacer(12);
    scroll->SetSizer(content);
    ScrollListOnWheel(scroll);
    column->Add(scroll, 1, wxEXPAND);

    outer->Add(column, 1, wxEXPAND);
    outer->Add(Line(side, wxSize(1, -1)), 0, wxEXPAND);
    side->SetSizer(outer);
    return side;
}

// Builds one card with a collapsible settings block and stores its controls in ui. The event
// handlers capture ui by reference, so it must live as long as the card. Without withTongue the
// tongue and groove pointers are left untouched, and the methods reading them allow for null.
wxPanel* CastingPanel::BuildPartCard(wxWindow* parent, const wxString& title, const std::vector<wxString>& types,
                                     double defaultThickness, const wxString& extraLabel, double defaultExtra,
                                     bool withTongue, PartUI& ui) {
    auto* card = new wxPanel(parent, wxID_ANY);
    card->SetBackgroundColour(kThemePanelBg);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* titleText = new wxStaticText(card, wxID_ANY, title);
    titleText->SetForegroundColour(*wxWHITE);
    titleText->SetFont(ThemeFont(9, 700));
    sizer->Add(titleText, 0, wxTOP | wxLEFT, 12);
    sizer->AddSpacer(6);

    ui.enableBox = new wxCheckBox(card, wxID_ANY, "Enable Generation");
    ui.enableBox->SetForegroundColour(kThemeText);
    ui.enableBox->SetBackgroundColour(kThemePanelBg);
    ui.enableBox->SetValue(false);
    ui.enableBox->Bind(wxEVT_CHECKBOX, [this, &ui](wxCommandEvent&) { EnablePartControls(ui); });
    sizer->Add(ui.enableBox, 0, wxTOP | wxLEFT | wxRIGHT, 12);
    sizer->AddSpacer(8);

    auto* toggle = new wxToggleButton(card, wxID_ANY, "Settings", wxDefaultPosition, wxSize(-1, 22),
                                      wxBU_LEFT | wxBORDER_NONE);
    toggle->SetValue(false);
    toggle->SetBackgroundColour(kThemePanelBg);
    toggle->SetForegroundColour(kThemeHeading);
    toggle->SetFont(ThemeFont(9, 400));
    SetCardChevron(toggle, false);
    sizer->Add(toggle, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    ui.settingsToggle = toggle;

    auto* settings = new wxPanel(card, wxID_ANY);
    settings->SetBackgroundColour(kThemePanelBg);
    auto* fields = new wxBoxSizer(wxVERTICAL);
    auto* typeRow = new wxBoxSizer(wxHORIZONTAL);
    typeRow->Add(MakeThemedLabel(settings, "Type:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    ui.typeChoice = new wxChoice(settings, wxID_ANY, wxDefaultPosition, wxSize(128, -1));
    for (const wxString& type : types) ui.typeChoice->Append(type);
    // A new wxChoice has nothing selected; without this ReadPartSettings would find no type to
    // read.
    ui.typeChoice->SetSelection(0);
    ui.typeChoice->SetBackgroundColour(kThemeCardBg);
    ui.typeChoice->SetForegroundColour(kThemeTextMuted);
    typeRow->Add(ui.typeChoice, 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(typeRow, 0, wxTOP | wxLEFT | wxRIGHT, 10);
    // FromCDouble writes a decimal point whatever the locale, in keeping with the literal defaults
    // such as "0.1" below.
    BuildNumberRow(settings, fields, "Thickness:", wxString::FromCDouble(defaultThickness), ui.thicknessField,
                   ui.thicknessUnit);
    BuildNumberRow(settings, fields, extraLabel, wxString::FromCDouble(defaultExtra), ui.extraField, ui.extraUnit);
    if (withTongue) {
        BuildNumberRow(settings, fields, "Tongue Width:", "2", ui.tongueWidthField, ui.tongueWidthUnit);
        BuildNumberRow(settings, fields, "Tongue Thick:", "2", ui.tongueThickField, ui.tongueThickUnit);
        BuildNumberRow(settings, fields, "Groove Tol:", "0.1", ui.grooveTolField, ui.grooveTolUnit);
    }
    fields->AddSpacer(6);
    settings->SetSizer(fields);
    // Closed at first, to agree with the toggle's value and chevron set above.
    settings->Hide();
    sizer->Add(settings, 0, wxEXPAND);
    ui.settingsPanel = settings;
    card->SetSizer(sizer);

    toggle->Bind(wxEVT_TOGGLEBUTTON, [this, &ui, card](wxCommandEvent&) { OnSettingsToggle(ui, card); });
    return card;
}

// Hands the two new controls back through the pointer references. Millimetres are preselected, so
// the default texts are meant in that unit.
void CastingPanel::BuildNumberRow(wxWindow* parent, wxSizer* sizer, const wxString& label,
                                  const wxString& defaultText, wxTextCtrl*& field, wxChoice*& unit) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(MakeThemedLabel(parent, label), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    field = new wxTextCtrl(parent, wxID_ANY, defaultText, wxDefaultPosition, wxSize(74, -1));
    field->SetBackgroundColour(kThemeCardBg);
    field->SetForegroundColour(kThemeText);
    row->Add(field, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    unit = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxSize(48, -1));
    unit->Append("mm");
    unit->Append("in");
    unit->SetSelection(0);
    // GTK draws a choice's arrow and padding wider than 48 px; "mm" must stay readable.
    const int unitWidth = std::max(48, unit->GetBestSize().x);
    // The minimum size holds the width when the sizer lays the row out again; SetSize applies it
    // at once.
    unit->SetMinSize(wxSize(unitWidth, -1));
    unit->SetSize(wxSize(unitWidth, -1));
    unit->SetBackgroundColour(kThemeCardBg);
    unit->SetForegroundColour(kThemeTextMuted);
    row->Add(unit, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxTOP | wxLEFT | wxRIGHT, 8);
}

// Opens or closes a card's settings. Both cards share lastSettingsClick, so a quick click on one
// also blocks the other.
void CastingPanel::OnSettingsToggle(PartUI& ui, wxPanel* card) {
    auto* toggle = static_cast<wxToggleButton*>(ui.settingsToggle);
    // clockMs, when set, replaces the real clock, so the time between clicks can be controlled
    // from outside.
    const long long now = clockMs ? clockMs() : SteadyMs();
    // A second click right after the first (either card) is the toolkit's double click.
    if (now - lastSettingsClick < kSettingsClickGuardMs) {
        // The button has already flipped itself when the event arrives, so it is flipped back to
        // match the unchanged panel. After a click accepted at 1000 ms, one at 1150 is undone and
        // one at 1200 counts, since 200 is not below the limit.
        toggle->SetValue(!toggle->GetValue());
        return;
    }
    // Set for accepted clicks alone: a run of rejected ones does not prolong the wait.
    lastSettingsClick = now;
    const bool open = toggle->GetValue();
    SetCardChevron(toggle, open);
    ui.settingsPanel->Show(open);
    card->Layout();
    // The card's height has changed, so the layout is redone from the inside out: card, its
    // parent, then the scroll range. Without FitInside the lower rows could end up out of the
    // scrollbar's reach.
    if (wxWindow* parent = card->GetParent()) {
        parent->Layout();
        if (parent == scroll) scroll->FitInside();
    }
    QueueToolkitRelayout(card);
}

// Greys the inputs out without clearing them, so the values are still there when generation is
// ticked again. The settings toggle is not in the list and keeps working on a disabled card.
void CastingPanel::EnablePartControls(const PartUI& ui) {
    const bool on = ui.enableBox && ui.enableBox->GetValue();
    // The list holds null for rows the card was built without, hence the test before each call.
    for (wxWindow* w : std::initializer_list<wxWindow*>{
             ui.typeChoice, ui.thicknessField, ui.thicknessUnit, ui.extraField, ui.extraUnit, ui.tongueWidthField,
             ui.tongueWidthUnit, ui.tongueThickField, ui.tongueThickUnit, ui.grooveTolField, ui.grooveTolUnit})
        if (w) w->Enable(on);
}

// ---------------------------------------------------------------- reading

CastPartSettings CastingPanel::ReadPartSettings(const PartUI& ui) const {
    // Numbers are taken as typed and the unit goes along as a flag; nothing is converted here.
    // Thickness is passed on unclamped, so a negative entry stays visible to the later check,
    // while the other numbers are raised to at least 0.
    CastPartSettings s;
    s.enabled = ui.enableBox && ui.enableBox->GetValue();
    // With nothing selected the type keeps the default of CastPartSettings.
    if (ui.typeChoice && ui.typeChoice->GetSelection() != wxNOT_FOUND)
        s.type = ui.typeChoice->GetStringSelection().ToStdString();
    s.thickness = FieldNumber(ui.thicknessField);
    s.extra = std::max(0.0, FieldNumber(ui.extraField));
    s.tongueWidth = ParsePositiveDouble(ui.tongueWidthField);
    s.tongueThick = ParsePositiveDouble(ui.tongueThickField);
    s.grooveTol = std::max(0.0, FieldNumber(ui.grooveTolField));
    s.thicknessInInches = InInches(ui.thicknessUnit);
    s.extraInInches = InInches(ui.extraUnit);
    s.tongueWidthInInches = InInches(ui.tongueWidthUnit);
    s.tongueThickInInches = InInches(ui.tongueThickUnit);
    s.grooveTolInInches = InInches(ui.grooveTolUnit);
    return s;
}

CastSettings CastingPanel::GetCastSettings() const {
    CastSettings s;
    s.base = ReadPartSettings(baseUi);
    s.walls = ReadPartSettings(wallsUi);
    return s;
}

// ---------------------------------------------------------------- hand-over and flush

void CastingPanel::SetShotData(const CastShotInput& input) {
    // Takes copies of whatever the input points to, so the caller need not keep it alive. Mesh and
    // solid are taken independently: either may be present without the other.
    fixtureKind = input.fixtureKind;
    meshOnly = input.meshOnly;
    // The previous shot is dropped first; otherwise an input without a body would leave the old
    // one in use.
    shotMesh = TriMesh();
    shotShape.Nullify();
    hasShot = hasShotShape = false;
    // A mesh without vertices or without triangles counts as no shot.
    if (input.body && !input.body->vertexData.empty() && !input.body->indices.empty()) {
        shotMesh = *input.body;
        hasShot = true;
    }
    if (input.bodyShape && !input.bodyShape->IsNull()) {
        shotShape = *input.bodyShape;
        hasShotShape = true;
    }
    halvesMin = halvesMax = glm::vec3(0.0f);
    // Tells real bounds from the zeros just set: without a list of halves it stays false.
    halvesBoundsValid = false;
    if (input.halves)
        for (const TriMesh& half : *input.halves) half.ExpandBounds(halvesMin, halvesMax, halvesBoundsValid);
    indexers = input.indexers ? *input.indexers : std::vector<glm::vec3>{};
    // Overlay 0 is reserved for the shot even before Flush has added it.
    firstCastOverlay = hasShot ? 1 : 0;
    if (canvas) canvas->ClearOverlayMeshes();
    ClearCastList();
    BuildVisibilityChecks(hasShot);
    // The shot is not drawn here but in a deferred Flush, and just if the panel is on screen. A
    // hidden panel stays dirty until FlushIfDirty is called while it is visible.
    dirty = true;
    if (canvas && IsShownOnScreen()) CallAfter([this] { Flush(); });
}

// For the moment the panel becomes visible. Calling it repeatedly does no harm, since a queued
// Flush that finds the panel no longer dirty returns at once.
void CastingPanel::FlushIfDirty() {
    if (dirty && canvas && IsShownOnScreen()) CallAfter([this] { Flush(); });
}

void CastingPanel::Flush() {
    // Several calls may be queued, or GenerateMouldCasts may have flushed already; the flag
    // ensures that the shot is added once.
    if (!dirty || !canvas) return;
    if (hasShot) {
        canvas->AddOverlayMesh(shotMesh, "Cast Shot Body", kShotColour, 1.0f);
        // The user may have unticked the box while the shot was waiting, so its state is applied
        // now. Index 0 is right because SetShotData emptied the overlays and generation flushes
        // before it adds casts.
        if (shotCheckBox && !shotCheckBox->GetValue()) canvas->overlays[0].visible = false;
    }
    canvas->Refresh(false);
    dirty = false;
}

// ---------------------------------------------------------------- the list

void CastingPanel::RelayoutList() {
    // Needed after each change to the rows: lays out the list, then its parent, and renews the
    // scroll range.
    castList->Layout();
    if (wxWindow* parent = castList->GetParent()) {
        parent->Layout();
        if (parent == scroll) scroll->FitInside();
    }
    QueueToolkitRelayout(castList);
}

// Expects the list to have been cleared: shotCheckBox is simply reset, so an older box would stay
// in the sizer with nothing pointing to it.
void CastingPanel::BuildVisibilityChecks(bool withShot) {
    noBodiesLabel->Show(!withShot);
    shotCheckBox = nullptr;
    if (withShot) {
        shotCheckBox = ListCheckBox(castList, kCastCheckIdBase, "Cast Shot Body", "Show / hide the casting shot body");
        // The handler captures the box itself and not the member, which ClearCastList sets to
        // null.
        wxCheckBox* box = shotCheckBox;
        box->Bind(wxEVT_CHECKBOX, [this, box](wxCommandEvent&) {
            // Until the shot is flushed there is no overlay to switch. The click then changes the
            // box alone, and Flush reads it later.
            if (!canvas || canvas->overlays.empty()) return;
            canvas->overlays[0].visible = box->GetValue();
            canvas->Refresh(false);
        });
        castList->GetSizer()->Add(shotCheckBox, 0, wxEXPAND | wxALL, 6);
    }
    RelayoutList();
}

void CastingPanel::ClearVisibilityChecks() {
    // Removes the cast groups and leaves the shot's row in place. Destroying a panel destroys the
    // boxes inside it, so bodyCheckBoxes would dangle if it were not cleared as well. castBodies
    // goes too, so no export can use casts that are no longer listed.
    for (wxPanel* panel : groupPanels) {
        castList->GetSizer()->Detach(panel);
        panel->Destroy();
    }
    bodyCheckBoxes.clear();
    groupPanels.clear();
    castBodies.clear();
}

// Empties the list completely, shot row included, and shows the placeholder again. The canvas
// overlays are not touched; SetShotData clears them just before.
void CastingPanel::ClearCastList() {
    if (shotCheckBox) {
        castList->GetSizer()->Detach(shotCheckBox);
        shotCheckBox->Destroy();
        shotCheckBox = nullptr;
    }
    ClearVisibilityChecks();
    noBodiesLabel->Show();
    RelayoutList();
}

// Adds one collapsible group and, for each child, an overlay on the canvas plus a box that
// switches it. An empty group is left out. The caller lays the list out afterwards.
void CastingPanel::AddCastGroup(const wxString& name, const std::vector<CastChild>& children) {
    if (!castList || children.empty()) return;
    noBodiesLabel->Hide();
    auto* group = new wxPanel(castList, wxID_ANY);
    group->SetBackgroundColour(kThemePanelBg);
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    auto* header = new wxBoxSizer(wxHORIZONTAL);
    wxCheckBox* groupBox = ListCheckBox(group, wxID_ANY, name, "Show / hide the whole " + name);
    groupBox->SetName("castGroupCheck");
    header->Add(groupBox, 1, wxALIGN_CENTER_VERTICAL);
    auto* expand = new wxButton(group, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(22, 22),
                                wxBU_EXACTFIT | wxBORDER_NONE);
    expand->SetName("castGroupExpand");
    expand->SetBackgroundColour(kThemePanelBg);
    SetCardChevron(expand, false);
    expand->SetToolTip("Show / hide the individual bodies");
    header->Add(expand, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(header, 0, wxEXPAND | wxALL, 6);

    auto* bodies = new wxPanel(group, wxID_ANY);
    bodies->SetName("castGroupBodies");
    bodies->SetBackgroundColour(kThemePanelBg);
    auto* bodySizer = new wxBoxSizer(wxVERTICAL);
    std::vector<std::pair<wxCheckBox*, int>> members;
    for (const CastChild& child : children) {
        // Stays -1 without a canvas; the boxes are still made, and their handlers ignore the
        // index.
        int index = -1;
        if (canvas) {
            // The size before adding is the position the new overlay will get. With the shot at 0
            // and two top casts, those take 1 and 2 and the first bottom cast takes 3.
            index = static_cast<int>(canvas->overlays.size());
            canvas->AddOverlayMesh(child.mesh, child.label.utf8_string(), child.colour, 1.0f);
        }
        // Ids follow the overlay position, with the base itself belonging to overlay 0, the place
        // of the shot when there is one.
        wxCheckBox* box = ListCheckBox(bodies, kCastCheckIdBase + index, child.label, child.description);
        box->Bind(wxEVT_CHECKBOX, [this, box, index](wxCommandEvent&) {
            // The sign is tested before the cast, because -1 as a size_t would be a huge number.
            if (!canvas || index < 0 || static_cast<size_t>(index) >= canvas->overlays.size()) return;
            canvas->overlays[size_t(index)].visible = box->GetValue();
            canvas->Refresh(false);
        });
        bodySizer->Add(box, 0, wxEXPAND | wxTOP | wxLEFT, 10);
        bodyCheckBoxes.push_back(box);
        members.emplace_back(box, index);
    }
    bodySizer->AddSpacer(4);
    bodies->SetSizer(bodySizer);
    bodies->Hide();
    sizer->Add(bodies, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    group->SetSizer(sizer);

    // The handler keeps its own copy of members, as the local vector is gone when the click comes.
    // Since SetValue sends no event, the children's handlers do not run and their overlays have to
    // be switched here. It works one way: clicking a child does not change the group's box.
    groupBox->Bind(wxEVT_CHECKBOX, [this, groupBox, members](wxCommandEvent&) {
        const bool on = groupBox->GetValue();
        for (const auto& [box, index] : members) {
            box->SetValue(on);
            if (canvas && index >= 0 && static_cast<size_t>(index) < canvas->overlays.size())
                canvas->overlays[size_t(index)].visible = on;
            if (canvas) canvas->Refresh(false);
        }
    });
    expand->Bind(wxEVT_BUTTON, [this, expand, bodies](wxCommandEvent&) {
        // The panel's own visibility serves as the state, so there is no separate flag to keep in
        // step with the chevron.
        const bool open = !bodies->IsShown();
        bodies->Show(open);
        SetCardChevron(expand, open);
        RelayoutList();
    });

    castList->GetSizer()->Add(group, 0, wxEXPAND | wxALL, 4);
    // Remembered so that ClearVisibilityChecks can remove the group before the next generation.
    groupPanels.push_back(group);
}

// ---------------------------------------------------------------- generation

void CastingPanel::GenerateMouldCasts() {
    // Checks the input, clears the old casts, generates new ones and lists them. The input points
    // to shotMesh and shotShape without copying them, which works because the generation runs to
    // its end within this call.
    CastGenerationInput input;
    input.settings = GetCastSettings();
    input.halvesMin = halvesMin;
    input.halvesMax = halvesMax;
    input.halvesBoundsValid = halvesBoundsValid;
    input.shotMesh = hasShot ? &shotMesh : nullptr;
    input.shotShape = hasShotShape ? &shotShape : nullptr;
    input.indexers = indexers;
    // Without a host the fixed radius 3.0 and extra tolerance 0.1 stand in for its settings.
    input.indexerRadius = host ? host->GetIndexerRadius() : 3.0f;
    input.indexerExtraTolerance = host ? host->GetIndexerExtraTolerance() : 0.1f;
    input.meshOnly = meshOnly;
    input.fixtureKind = fixtureKind;
    input.hasCanvas = canvas != nullptr;

    const wxString title = "Generate Mould Casts";
    const CastGenerationResult check = CheckCastGenerationInput(input);
    // Refused before anything is removed, so the casts of the previous run stay on the canvas and
    // in the list.
    if (check.refused) {
        prompts.Message(this, ToPromptIcon(check.icon), title, wxString::FromUTF8(check.message));
        return;
    }

    // A shot overlay still waiting for its deferred flush would land after the casts
    // and the shot box would then hide a cast: put it in place first.
    if (dirty) Flush();
    // Cuts the overlays back to the shot, if any, so the new casts start at firstCastOverlay
    // again. The old boxes go with them, as their stored positions would otherwise switch the new
    // casts.
    canvas->RemoveOverlayMeshesFrom(firstCastOverlay);
    ClearVisibilityChecks();

    std::unique_ptr<wxProgressDialog> dialog;
    // With showProgress off no dialog exists, and the callback below tests for that.
    if (prompts.showProgress)
        dialog = std::make_unique<wxProgressDialog>(
            "Generating Mould Casts", "Initialising...", CastProgressMaximum(input.settings, !indexers.empty()),
            wxGetTopLevelParent(this), wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_SMOOTH);
    // The leading :: is needed: inside this method the plain name would find the member function,
    // which takes no arguments. The dialog has no abort option, so the result of Update is not
    // looked at.
    const CastGenerationResult result = ::GenerateMouldCasts(input, [&](int step, const std::string& message) {
        if (dialog) dialog->Update(step, wxString::FromUTF8(message));
    });

    std::vector<CastChild> top, bottom;
    for (const CastPiece& piece : result.pieces) {
        CastChild child;
        child.mesh = piece.mesh;
        child.label = wxString::FromUTF8(piece.label);
        child.colour = piece.colour;
        child.description = wxString::FromUTF8(piece.description);
        (piece.inTopList ? top : bottom).push_back(std::move(child));
        // Every piece is listed and drawn, but just those marked as exported are kept for later
        // use.
        if (piece.exported) castBodies.push_back(CastBody{piece.key, piece.mesh, piece.solid, piece.isBrep});
    }
    // The order decides the overlay positions: top casts come first and bottom casts follow. A
    // half without pieces adds no group.
    AddCastGroup("Top Cast", top);
    AddCastGroup("Bottom Cast", bottom);
    // The dialog is application modal, so it is closed before the result message asks for the
    // user's attention.
    dialog.reset();
    RelayoutList();
    canvas->Refresh(false);
    prompts.Message(this, ToPromptIcon(result.icon), title, wxString::FromUTF8(result.message));
}
