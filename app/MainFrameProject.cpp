// Fixture and project commands of the main window: installing a fixture and its
// card defaults, New, Open and Save, and the question before unsaved work is dropped.

#include "app/MainFrame.h"

#include <cstdio>

#include <wx/choice.h>
#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/textctrl.h>

#include "app/FeatureSettingRules.h"
#include "documents/FixtureFile.h"
#include "documents/Settings.h"
#include "scene/FixtureOutline.h"
#include "viewport/GLCanvas.h"

namespace {

// Turns the stored millimetres into the inches shown: 5 mm times this factor is 0.19685, which
// FormatG4 prints as 0.1969.
constexpr float kInchFactor = 0.03937008f;  // 1 / 25.4 in single precision
constexpr const char* kProjectWildcard = "Plenvox Project (*.kxd)|*.kxd|All files (*.*)|*.*";

// Keeps four significant digits, not four decimals: 12.3456 becomes 12.35 and 12346 becomes
// 1.235e+04. A value that goes through a text field and back is therefore rounded, which matters
// wherever a record built from the fields is compared with a loaded one.
wxString FormatG4(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", double(value));
    return text;
}

// A card without this control is skipped. SetValue raises a text event just as typing does, so
// handlers bound to the field run here too.
void SetFieldValue(wxTextCtrl* field, float value) {
    if (field) field->SetValue(FormatG4(value));
}

// An absent value leaves the field as the user had it, so a fixture overrides just what it states.
// `value` is in millimetres and `factor` turns it into the unit shown.
void ApplyLengthDefault(float factor, wxTextCtrl* field, const std::optional<float>& value) {
    if (field && value) field->SetValue(FormatG4(factor * *value));
}

// Angles are the same in both unit systems, hence the factor of 1.
void ApplyAngleDefault(wxTextCtrl* field, const std::optional<float>& value) { ApplyLengthDefault(1.0f, field, value); }

/// Index of the item whose text matches ignoring case, or -1.
int FindItemNoCase(const wxChoice* choice, const wxString& text) {
    // A missing control gives -1 like a missing text, so callers need a single test. With
    // duplicate items the first one wins.
    if (!choice) return -1;
    for (unsigned i = 0; i < choice->GetCount(); ++i)
        if (choice->GetString(i).IsSameAs(text, false)) return int(i);
    return -1;
}

/// Selects the matching item and runs the card's choice handler, as a user's pick would.
void ApplyChoiceDefault(wxChoice* choice, const std::optional<std::string>& text) {
    if (!choice || !text) return;
    const int index = FindItemNoCase(choice, wxString::FromUTF8(*text));
    // An unknown text changes nothing, and picking the item already selected would run the card's
    // handler for no change.
    if (index < 0 || index == choice->GetSelection()) return;
    choice->SetSelection(index);
    // SetSelection raises no event in wxWidgets, so the event is built by hand; without it the
    // card would show the new type while its handler never heard of it.
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    choice->GetEventHandler()->ProcessEvent(event);
}

/// A loaded choice value: the matching item, else `fallbackIndex`; no event.
void RestoreChoice(wxChoice* choice, const std::string& text, int fallbackIndex) {
    if (!choice) return;
    // A fallback outside the list, or an empty list, leaves the selection as it was. Callers must
    // refresh dependent fields themselves, since no handler runs.
    const int index = FindItemNoCase(choice, wxString::FromUTF8(text));
    if (index >= 0)
        choice->SetSelection(index);
    else if (fallbackIndex >= 0 && fallbackIndex < int(choice->GetCount()))
        choice->SetSelection(fallbackIndex);
}

/// Selects the item when the choice has it; no event.
void SelectIfPresent(wxChoice* choice, const char* text) {
    // Takes a null choice too, as FindItemNoCase answers -1 for it.
    const int index = FindItemNoCase(choice, text);
    if (index >= 0) choice->SetSelection(index);
}

// These words go into the project record and are looked up among the choice items on loading, so
// they must match the item texts apart from case. Numbers other than 1 and 2 count as both sides.
const char* SideText(int side) { return side == 1 ? "A side" : side == 2 ? "B side" : "Both"; }
const char* GateShapeText(int shape) { return shape == 1 ? "Tab" : shape == 2 ? "Fan" : "Tapered Cylinder"; }

// The fallback stands in for a missing control only; a control with nothing selected gives an
// empty string.
std::string SelectedText(const wxChoice* choice, const char* fallback) {
    return choice ? choice->GetStringSelection().utf8_string() : std::string(fallback);
}

// Hands a control's text to parsers that take a pointer, where null means that the control does
// not exist and an empty string means that it is blank. `ptr` points into the object's own
// `value`, so a copy would still point at the original; use it in place, as in `Text(field).ptr`,
// where the temporary lives until the call has finished.
struct Text {
    std::string value;
    const std::string* ptr = nullptr;
    explicit Text(const wxTextCtrl* c) {
        if (c) {
            value = c->GetValue().utf8_string();
            ptr = &value;
        }
    }
    explicit Text(const wxChoice* c) {
        if (c) {
            value = c->GetStringSelection().utf8_string();
            ptr = &value;
        }
    }
};

// Shows the name without folder or extension: "parts/lid.kxd" gives "Plenvox - lid".
wxString TitleFor(const wxString& path) { return "Plenvox - " + wxFileName(path).GetName(); }

// Nodes and smoothing are stored for complex paths alone; for another kind the entry keeps its
// defaults and the loader builds a plain runner from the point.
ProjectRunnerEntry RunnerEntry(const glm::vec3& point, const FeedPath& path) {
    ProjectRunnerEntry e;
    e.point = point;
    if (path.kind == FeedPathKind::Complex) {
        e.complex = true;
        e.smooth = path.smooth;
        e.nodes = path.nodes;
    }
    return e;
}

// Stores the place twice, in world coordinates and relative to the host part. `parent` is an index
// into the saved object list, so it has a meaning only together with the order of that list.
ProjectPartFeatureEntry PartFeatureEntry(const SurfacePoint& point, int32_t parent, const glm::vec3& localPos,
                                         const glm::vec3& localNormal, const FeedPath& path) {
    ProjectPartFeatureEntry e;
    e.pos = point.worldPos;
    e.normal = point.worldNormal;
    e.parentIndex = parent;
    e.localPos = localPos;
    e.localNormal = localNormal;
    if (path.kind == FeedPathKind::Complex) {
        e.complex = true;
        e.smooth = path.smooth;
        e.nodes = path.nodes;
    }
    return e;
}

}  // namespace

// ---------------------------------------------------------------- fixtures

void MainFrame::ApplyFixtureFeatureDefaults(const FixtureDefinition& fd) {
    // Fixture files give lengths in millimetres while the cards show the current unit, so lengths
    // take this factor and angles do not.
    const float f = imperialUnits ? kInchFactor : 1.0f;
    const CardControls& c = cards;
    // The type is applied before the sizes of its card, because it runs the card's choice handler;
    // whatever that does to the fields, the fixture's own values are written afterwards and win.
    // The other cards follow the same order.
    ApplyChoiceDefault(c.ventType, fd.vent.type);
    ApplyLengthDefault(f, c.ventLength, fd.vent.length);
    ApplyLengthDefault(f, c.ventWidth, fd.vent.width);
    ApplyLengthDefault(f, c.ventOverrunStart, fd.vent.overrun_start);
    ApplyLengthDefault(f, c.ventOverrunEnd, fd.vent.overrun_end);
    ApplyChoiceDefault(c.sprueType, fd.sprue.type);
    ApplyLengthDefault(f, c.sprueDiameter, fd.sprue.diameter);
    ApplyAngleDefault(c.sprueDraftAngle, fd.sprue.draft_angle);
    ApplyLengthDefault(f, c.sprueColdSlug, fd.sprue.cold_slug_length);
    ApplyLengthDefault(f, c.sprueLength, fd.sprue.length);
    ApplyLengthDefault(f, c.sprueOverrun, fd.sprue.overrun);
    ApplyChoiceDefault(c.runnerType, fd.runner.type);
    ApplyLengthDefault(f, c.runnerDiameter, fd.runner.diameter);
    ApplyLengthDefault(f, c.runnerColdSlug, fd.runner.cold_slug_length);
    ApplyLengthDefault(f, c.runnerWidth, fd.runner.width);
    ApplyLengthDefault(f, c.runnerHeight, fd.runner.height);
    ApplyAngleDefault(c.runnerDraftAngle, fd.runner.draft_angle);
    ApplyChoiceDefault(c.runnerSide, fd.runner.side);
    ApplyChoiceDefault(c.gateType, fd.gate.type);
    ApplyLengthDefault(f, c.gateDiameter, fd.gate.diameter);
    ApplyAngleDefault(c.gateDraftAngle, fd.gate.draft_angle);
    ApplyLengthDefault(f, c.gateWidth, fd.gate.width);
    ApplyLengthDefault(f, c.gateHeight, fd.gate.height);
    ApplyLengthDefault(f, c.gateLength, fd.gate.length);
    ApplyAngleDefault(c.gateTaperAngle, fd.gate.taper_angle);
    ApplyChoiceDefault(c.gateSide, fd.gate.side);
    ApplyChoiceDefault(c.subRunnerType, fd.subRunner.type);
    ApplyLengthDefault(f, c.subRunnerDiameter, fd.subRunner.diameter);
    ApplyLengthDefault(f, c.subRunnerWidth, fd.subRunner.width);
    ApplyLengthDefault(f, c.subRunnerHeight, fd.subRunner.height);
    ApplyAngleDefault(c.subRunnerDraftAngle, fd.subRunner.draft_angle);
    ApplyChoiceDefault(c.subRunnerSide, fd.subRunner.side);
    ApplyChoiceDefault(c.ejectorType, fd.ejector.type);
    ApplyLengthDefault(f, c.ejectorDiameter, fd.ejector.diameter);
    ApplyLengthDefault(f, c.ejectorLength, fd.ejector.length);

    const GridDefaults& g = fd.grid;
    // Each grid value is optional on its own: a fixture that gives just a spacing changes the
    // spacing and keeps the rest of the current grid.
    if (g.shape) gridSettings.shape = g.IsCircular() ? 1 : 0;
    if (g.size_x) gridSettings.sizeX = *g.size_x;
    if (g.size_y) gridSettings.sizeY = *g.size_y;
    if (g.radius) gridSettings.radius = *g.radius;
    if (g.spokes) gridSettings.spokes = *g.spokes;
    if (g.spacing) gridSettings.spacing = *g.spacing;
    if (g.major_every) gridSettings.majorEvery = *g.major_every;
    // The canvas draws from its own copy, so it needs the new values and the dirty flag as well as
    // the repaint.
    if (canvas) {
        canvas->gridSettings = gridSettings;
        canvas->gridSettingsDirty = true;
        canvas->Refresh(false);
    }
}

// Keeps "lastFixture" pointing at something New can load. A path that loaded is stored; one that
// failed is cleared only if it was the remembered one, so a broken fixture B does not make the
// program forget a working A. A fixture without a path, such as a box given by its size, leaves
// the setting alone.
void MainFrame::RememberFixture(const FixtureDefinition& fd, bool loaded) {
    if (fd.fixturePath.empty()) return;
    if (loaded)
        SaveSetting("lastFixture", fd.fixturePath);
    else if (GetLastFixture() == fd.fixturePath)
        SaveSetting("lastFixture", "");
}

// Neither clears the old fixture from the canvas nor resets the mould state; the caller does both,
// as OnChangeFixture shows. The bodies are loaded before RememberFixture runs, since their result
// is its argument.
void MainFrame::InstallFixture(const FixtureDefinition& fd) {
    fixture = fd;
    RememberFixture(fd, LoadFixtureBodies(fd));
    ApplyFixtureToCanvas(fd);
    ApplyFixtureFeatureDefaults(fd);
}

void MainFrame::OnChangeFixture(wxCommandEvent&) {
    FixtureDefinition fd;
    if (!prompts.pickFixture || !prompts.pickFixture(this, GetLastFixture(), fd)) return;
    // Cleared only after a fixture has been picked, so a cancelled dialog leaves the scene as it
    // was.
    if (canvas) canvas->ClearFixtures();
    InstallFixture(fd);
    // The mould was made for the former fixture. NotGenerated makes MayExport refuse outright,
    // where Stale would still let the user export after a question.
    mouldGenerationState = NotGenerated;
}

void MainFrame::OnEditFixtureDimensions(wxCommandEvent&) {
    if (!canvas || !IsBoxFixture(fixture) || !prompts.editBoxFixture) return;
    // The dialog works on a copy, so Cancel needs no undoing. Just the four values below are taken
    // over from it; changes it might make elsewhere, such as to the kind or path, are dropped.
    FixtureDefinition edited = fixture;
    if (!prompts.editBoxFixture(this, edited)) return;
    fixture.size = edited.size;
    fixture.clearance = edited.clearance;
    fixture.topInjection = edited.topInjection;
    fixture.allowPerimeterInjection = edited.allowPerimeterInjection;
    // Must follow the assignments above, as the bodies are made from the new size and clearance.
    // The injection data is then copied to the canvas from `fixture`, not from `edited`.
    LoadFixtureBodies(fixture);
    canvas->injectionPoints = fixture.injectionPoints;
    canvas->allowPerimeterInjection = fixture.allowPerimeterInjection;
    canvas->topInjection = fixture.topInjection;
    canvas->Refresh(false);
    mouldGenerationState = NotGenerated;
}

void MainFrame::OnGridSettings(wxCommandEvent&) {
    // Edited as a copy, so a cancelled dialog leaves both the member and the canvas as they were.
    GridSettings edited = gridSettings;
    if (!prompts.editGrid || !prompts.editGrid(this, edited, imperialUnits)) return;
    gridSettings = edited;
    if (canvas) {
        canvas->gridSettings = gridSettings;
        canvas->gridSettingsDirty = true;
        canvas->Refresh(false);
    }
}

void MainFrame::OnCreateFixture(wxCommandEvent&) {
    if (prompts.createFixture) prompts.createFixture(this);
}

// ---------------------------------------------------------------- project record

ProjectData MainFrame::BuildProjectData() const {
    // This record serves two purposes: SaveProjectTo writes it, and ConfirmDiscardChanges compares
    // it with savedRecord. Something left out here is thus neither saved nor noticed as an unsaved
    // change.
    ProjectData r;
    r.fixturePath = fixture.fixturePath;
    r.fixtureKind = fixture.kind;
    r.fixtureSize = fixture.size;
    r.fixtureClearance = fixture.clearance;
    r.fixtureTopInjection = fixture.topInjection;
    r.fixturePerimeterInjection = fixture.allowPerimeterInjection;

    ProjectParameters& p = r.parameters;
    // Lengths in the record are millimetres whatever the cards show, so switching units does not
    // alter a project; ApplyProjectParameters converts them back for display.
    GetVentSettings(p.ventLength, p.ventWidth, p.ventOverrunStart, p.ventOverrunEnd);
    p.sprueDiameter = GetSprueDiameter();
    p.sprueDraftAngle = GetSprueDraftAngle();
    p.sprueColdSlugDepth = GetSprueColdSlugDepth();
    p.sprueLength = GetSprueLength();
    p.sprueOverrun = GetSprueOverrun();
    p.runnerDiameter = GetRunnerDiameter();
    p.runnerColdPlugDist = GetRunnerColdPlugDist();
    // The fallback word is used when the card does not exist, so that a record can be built
    // without the full set of controls.
    p.runnerType = SelectedText(cards.runnerType, "Cylindrical");
    const RunnerProfile runner = GetRunnerProfile();
    p.runnerWidth = runner.width;
    p.runnerHeight = runner.height;
    p.runnerDraftAngle = runner.draftAngleDeg;
    p.runnerSide = SideText(int(runner.side));
    p.subRunnerType = SelectedText(cards.subRunnerType, "Cylinder");
    p.subRunnerWidth = ParsePositiveLength(Text(cards.subRunnerWidth).ptr, 5.0f, imperialUnits);
    p.subRunnerHeight = ParsePositiveLength(Text(cards.subRunnerHeight).ptr, 3.5f, imperialUnits);
    p.subRunnerDraftAngle = ParseDraftAngle(Text(cards.subRunnerDraftAngle).ptr);
    p.subRunnerSide = SideText(ParseCutSideChoice(Text(cards.subRunnerSide).ptr));
    p.gateDiameter = GetGateDiameter();
    p.gateDraftAngle = GetGateDraftAngle();
    p.gateOverrun = GetGateOverrun();
    p.gateType = GateShapeText(GetGateType());
    p.gateWidth = GetGateWidth();
    p.gateHeight = GetGateHeight();
    p.gateLength = GetGateLength();
    p.gateTaperAngle = GetGateTaperAngle();
    p.gateSide = SideText(GetGateSide());
    // A missing checkbox counts as switched on.
    p.ventAutoEmbed = cards.ventAutoEmbed ? cards.ventAutoEmbed->GetValue() : true;
    p.gateAutoEmbed = cards.gateAutoEmbed ? cards.gateAutoEmbed->GetValue() : true;
    p.subRunnerDiameter = GetSubRunnerDiameter();
    p.ejectorDiameter = GetEjectorDiameter();
    p.ejectorLength = GetEjectorLength();
    p.indexerRadius = GetIndexerRadius();
    p.indexerExtraTolerance = GetIndexerExtraTolerance();

    // Without a canvas the record still carries the fixture and the parameters, with no scene
    // content.
    if (!canvas) return r;
    // The order must stay that of the canvas, because gates, vents and inserts refer to their host
    // by its index in this list.
    for (const SceneObject& body : canvas->objects) {
        ProjectObjectEntry e;
        // The object's name doubles as its file path: OpenProjectFrom passes this very string to
        // ImportModel.
        e.path = body.name;
        e.posX = body.position.x;
        e.posY = body.position.y;
        e.posZ = body.position.z;
        e.yaw = body.yawDeg;
        e.pitch = body.pitchDeg;
        e.roll = body.rollDeg;
        e.scale = body.scale;
        e.mirrorX = body.mirrorX;
        e.mirrorZ = body.mirrorZ;
        r.objects.push_back(e);
    }
    const SprueFeature& s = canvas->sprue;
    // The sprue fields are copied even without a sprue; `hasSprue` is what tells the loader
    // whether to use them.
    r.hasSprue = s.hasPoint;
    r.sprue.worldPos = s.worldPos;
    r.sprue.pathStart = s.pathStart;
    r.sprue.pathEnd = s.pathEnd;
    r.sprue.partingPos = s.partingPos;
    r.sprue.hasPartingPoint = s.hasPartingPoint;
    r.sprue.isDirectInjection = s.isDirectInjection;
    r.sprue.radius = s.radius;
    r.sprue.draftAngleDeg = s.draftAngleDeg;
    r.sprue.coldSlugDepth = s.coldSlugDepth;
    // With no active injection point the record keeps its default position.
    if (canvas->hasActiveInjectionPoint) r.sprue.injectionPoint = canvas->activeInjectionPoint;
    for (const RunnerFeature& run : canvas->runners) r.runners.push_back(RunnerEntry(run.point, run.path));
    for (const GateFeature& g : canvas->gates)
        r.gates.push_back(PartFeatureEntry(g.point, g.parentIndex, g.localPos, g.localNormal, g.subPath));
    for (const VentFeature& v : canvas->vents)
        r.vents.push_back(PartFeatureEntry(v.point, v.parentIndex, v.localPos, v.localNormal, v.path));
    for (const PointFeature& e : canvas->ejectors) r.ejectors.push_back(e.point);
    for (const PointFeature& i : canvas->indexers) r.indexers.push_back(i.point);
    for (const SceneInsert& insert : canvas->inserts) {
        ProjectInsertEntry e;
        e.path = insert.body.name;
        e.parent = insert.parentIndex;
        e.offX = insert.localOffset.x;
        e.offY = insert.localOffset.y;
        e.offZ = insert.localOffset.z;
        e.rotX = insert.localRotDeg.x;
        e.rotY = insert.localRotDeg.y;
        e.rotZ = insert.localRotDeg.z;
        e.scale = insert.localScale;
        r.inserts.push_back(e);
    }
    return r;
}

// Writes stored values into the cards, the reverse of the parameter part of BuildProjectData.
// Controls that do not exist are passed over.
void MainFrame::ApplyProjectParameters(const ProjectParameters& p) {
    const float f = imperialUnits ? kInchFactor : 1.0f;
    const CardControls& c = cards;
    SetFieldValue(c.ventWidth, f * p.ventWidth);
    SetFieldValue(c.ventLength, f * p.ventLength);
    SetFieldValue(c.ventOverrunStart, f * p.ventOverrunStart);
    SetFieldValue(c.ventOverrunEnd, f * p.ventOverrunEnd);
    SetFieldValue(c.sprueDiameter, f * p.sprueDiameter);
    SetFieldValue(c.sprueDraftAngle, p.sprueDraftAngle);
    SetFieldValue(c.sprueColdSlug, f * p.sprueColdSlugDepth);
    SetFieldValue(c.sprueLength, f * p.sprueLength);
    SetFieldValue(c.sprueOverrun, f * p.sprueOverrun);
    SetFieldValue(c.runnerDiameter, f * p.runnerDiameter);
    SetFieldValue(c.runnerColdSlug, f * p.runnerColdPlugDist);
    SetFieldValue(c.runnerWidth, f * p.runnerWidth);
    SetFieldValue(c.runnerHeight, f * p.runnerHeight);
    SetFieldValue(c.runnerDraftAngle, p.runnerDraftAngle);
    SetFieldValue(c.subRunnerWidth, f * p.subRunnerWidth);
    SetFieldValue(c.subRunnerHeight, f * p.subRunnerHeight);
    SetFieldValue(c.subRunnerDraftAngle, p.subRunnerDraftAngle);
    // A type the list does not know falls back to its first item, an unknown side to the second
    // one.
    RestoreChoice(c.runnerType, p.runnerType, 0);
    RestoreChoice(c.subRunnerType, p.subRunnerType, 0);
    RestoreChoice(c.runnerSide, p.runnerSide, 1);
    RestoreChoice(c.subRunnerSide, p.subRunnerSide, 1);
    // RestoreChoice raises no event, so the fields that depend on the runner type have to be
    // brought in line by hand, once both types are selected.
    UpdateRunnerTypeFields();
    SetFieldValue(c.gateDiameter, f * p.gateDiameter);
    SetFieldValue(c.gateDraftAngle, p.gateDraftAngle);
    SetFieldValue(c.gateOverrun, f * p.gateOverrun);
    SetFieldValue(c.gateWidth, f * p.gateWidth);
    SetFieldValue(c.gateHeight, f * p.gateHeight);
    SetFieldValue(c.gateLength, f * p.gateLength);
    SetFieldValue(c.gateTaperAngle, p.gateTaperAngle);
    if (c.gateType) {
        // The stored word goes through its number and back, so the lookup uses one of the three
        // labels of GateShapeText rather than the spelling in the file.
        SelectIfPresent(c.gateType, GateShapeText(ParseGateShape(p.gateType.c_str())));
        UpdateGateTypeFields();
    }
    if (c.gateSide) SelectIfPresent(c.gateSide, SideText(ParseFeedSide(p.gateSide.c_str())));
    if (c.ventAutoEmbed) c.ventAutoEmbed->SetValue(p.ventAutoEmbed);
    if (c.gateAutoEmbed) c.gateAutoEmbed->SetValue(p.gateAutoEmbed);
    SetFieldValue(c.subRunnerDiameter, f * p.subRunnerDiameter);
    SetFieldValue(c.ejectorDiameter, f * p.ejectorDiameter);
    SetFieldValue(c.ejectorLength, f * p.ejectorLength);
    SetFieldValue(c.indexerRadius, f * p.indexerRadius);
    SetFieldValue(c.indexerTolerance, f * p.indexerExtraTolerance);
}

// ---------------------------------------------------------------- project commands

void MainFrame::MarkProjectSaved() { savedRecord = BuildProjectData(); }

// Answers whether the caller may drop the current work. True comes from an unchanged project, from
// No, or from Yes followed by a save that succeeded; Cancel, an empty path or a failed write give
// false, and the caller must then stop without touching the scene.
bool MainFrame::ConfirmDiscardChanges() {
    if (BuildProjectData() == savedRecord) return true;
    switch (prompts.Ask(this, "Plenvox", "Save changes to the current project?", true)) {
        case ShellAnswer::No: return true;
        case ShellAnswer::Cancel: return false;
        case ShellAnswer::Yes: break;
    }
    FileRequest request{"Save Project", kProjectWildcard, "", "", true};
    if (!projectPath.empty()) {
        const wxFileName name(projectPath);
        request.defaultDir = name.GetPath();
        request.defaultName = name.GetFullName();
    }
    const wxString path = ProjectSavePath(prompts.ChooseFile(this, request));
    // The left side guards the save: a dismissed dialog, or a No to replacing a file, arrives here
    // as an empty path and must not count as saved.
    return !path.empty() && SaveProjectTo(path);
}

// Completes a name typed without an extension: "lid" becomes "lid.kxd", while "lid.v2" already has
// one and stays as typed. An empty result means that the save was called off, either in the dialog
// or at the replace question.
wxString MainFrame::ProjectSavePath(const wxString& chosen) {
    if (chosen.empty()) return chosen;
    wxFileName name(chosen);
    if (name.HasExt()) return chosen;
    // The GTK dialog keeps a name typed without its extension, and Open lists only .kxd files.
    name.SetExt("kxd");
    // The save dialog saw the name without the extension, so it cannot have asked about this file;
    // the question is put here before the file is replaced.
    const wxString path = name.GetFullPath();
    if (wxFileName::FileExists(path) &&
        prompts.Ask(this, "Save Project", name.GetFullName() + " already exists. Replace it?", false) !=
            ShellAnswer::Yes)
        return {};
    return path;
}

void MainFrame::OnSaveProject(wxCommandEvent&) {
    FileRequest request{"Save Project", kProjectWildcard, "", "", true};
    if (!projectPath.empty()) {
        const wxFileName name(projectPath);
        request.defaultDir = name.GetPath();
        request.defaultName = name.GetFullName();
    }
    const wxString path = ProjectSavePath(prompts.ChooseFile(this, request));
    if (!path.empty()) SaveProjectTo(path);
}

bool MainFrame::SaveProjectTo(const wxString& path) {
    // Built once, so what is written and what later counts as saved are the same record.
    const ProjectData record = BuildProjectData();
    std::string error;
    if (!SaveProjectFile(path.utf8_string(), record, error)) {
        prompts.Message(this, PromptIcon::Error, "Save Failed", wxString::FromUTF8(error));
        return false;
    }
    // Path, title and saved record change only after the write succeeded; after a failure the
    // project still counts as changed and keeps its former path.
    projectPath = path;
    SetTitle(TitleFor(path));
    savedRecord = record;
    return true;
}

void MainFrame::OnOpenProject(wxCommandEvent&) {
    // Asked before the file is chosen, and OpenProjectFrom does not ask again, so other callers
    // must do it themselves.
    if (!ConfirmDiscardChanges()) return;
    const wxString path = prompts.ChooseFile(this, {"Open Project", kProjectWildcard, "", "", false});
    if (!path.empty()) OpenProjectFrom(path);
}

// Uses the canvas without a null check, so the caller must have tested it. It ends in one of three
// ways: a fixture built from the stored sizes, one loaded from its file, or an empty one that
// keeps the project's path.
void MainFrame::InstallProjectFixture(const ProjectData& record) {
    const auto copyInjection = [this](const FixtureDefinition& fd) {
        canvas->injectionPoints = fd.injectionPoints;
        canvas->allowPerimeterInjection = fd.allowPerimeterInjection;
        canvas->topInjection = fd.topInjection;
        canvas->Refresh(false);
    };
    // A fixture that does not come from files is fully described by the record, so it is rebuilt
    // from there without reading a fixture file.
    if (record.fixtureKind != FixtureKind::Files) {
        FixtureDefinition fd;
        fd.kind = record.fixtureKind;
        fd.size = record.fixtureSize;
        fd.clearance = record.fixtureClearance;
        fd.topInjection = record.fixtureTopInjection;
        fd.allowPerimeterInjection = record.fixturePerimeterInjection;
        fixture = fd;
        canvas->BuildProceduralFixture(fd);
        UpdateCastingAvailability();
        if (record.hasSprue) canvas->SetActiveInjectionPoint(record.sprue.injectionPoint);
        copyInjection(fd);
        return;
    }
    FixtureDefinition fd;
    std::string error;
    // With an empty path the test stops before loading, and the warning further down is skipped as
    // well: a project that names no fixture is not an error.
    if (!record.fixturePath.empty() && LoadFixtureFile(record.fixturePath, fd, error)) {
        fixture = fd;
        // As a chosen fixture: remembered only when it loads.
        RememberFixture(fd, LoadFixtureBodies(fd));
        // The sprue's own injection point comes first; without a sprue the fixture's first point
        // is made active, if it has one.
        if (record.hasSprue)
            canvas->SetActiveInjectionPoint(record.sprue.injectionPoint);
        else if (!fd.injectionPoints.empty())
            canvas->SetActiveInjectionPoint(fd.injectionPoints.front());
        copyInjection(fd);
        // Sets the fixture's card defaults now; OpenProjectFrom then writes the project's own
        // parameters over them. The grid defaults stay in force, because the project parameters
        // carry no grid.
        ApplyFixtureFeatureDefaults(fd);
        return;
    }
    if (!record.fixturePath.empty())
        prompts.Message(this, PromptIcon::Warning, "Warning", "Could not load fixture:\n" + wxString::FromUTF8(error));
    // The project's own fixture choice, without halves: keeping the old fixture would
    // make the next save write a fixture this project never had.
    FixtureDefinition none;
    none.fixturePath = record.fixturePath;
    fixture = none;
    UpdateCastingAvailability();
    copyInjection(none);
}

// Reads the whole file into `record` before the scene is touched, so an unreadable project leaves
// the current one intact. After that, parts that cannot be used are reported and passed over while
// the rest still opens. The steps build on each other: fixture, parameters, parts, inserts, sprue,
// features, and last the saved state.
bool MainFrame::OpenProjectFrom(const wxString& path) {
    ProjectData record;
    std::string error;
    if (!LoadProjectFile(path.utf8_string(), record, error)) {
        prompts.Message(this, PromptIcon::Error, "Load Failed", wxString::FromUTF8(error));
        return false;
    }
    if (!canvas) return false;
    if (!record.warnings.empty()) {
        wxString text = "Some lines of the project were not used:\n";
        for (const std::string& w : record.warnings) text << "\n" << wxString::FromUTF8(w);
        prompts.Message(this, PromptIcon::Warning, "Open Project", text);
    }
    // From here on the old scene is gone and there is no way back to it.
    canvas->ResetScene();
    InstallProjectFixture(record);
    // Must come after the fixture, whose feature defaults would otherwise overwrite the values
    // stored in the project.
    ApplyProjectParameters(record.parameters);

    // Stored host indices name entries of the file; a part that fails to load must
    // not shift the features of the parts after it onto the wrong body.
    std::vector<int32_t> hostOf(record.objects.size(), -1);
    for (size_t i = 0; i < record.objects.size(); ++i) {
        const ProjectObjectEntry& e = record.objects[i];
        // Success is judged by the number of objects: if the import added none, the entry is
        // skipped and its host index stays -1.
        const size_t before = canvas->objects.size();
        canvas->ImportModel(e.path, false);
        if (canvas->objects.size() <= before) continue;
        // Used only within this round, as the next import may move the objects in memory.
        SceneObject& body = canvas->objects.back();
        body.position = {e.posX, e.posY, e.posZ};
        body.yawDeg = e.yaw;
        body.pitchDeg = e.pitch;
        body.rollDeg = e.roll;
        body.scale = e.scale;
        body.mirrorX = e.mirrorX;
        body.mirrorZ = e.mirrorZ;
        // For three stored parts of which the second fails, the table ends as 0, -1, 1: a gate
        // stored on part 2 is then put on body 1.
        hostOf[i] = int32_t(canvas->objects.size() - 1);
    }
    // Turns a host index from the file into one on the canvas. Negative and out-of-range indices,
    // and parts that failed to load, give -1, meaning no host.
    const auto mapHost = [&](int32_t stored) {
        return stored >= 0 && size_t(stored) < hostOf.size() ? hostOf[size_t(stored)] : int32_t(-1);
    };
    wxString skipped;
    for (const ProjectInsertEntry& e : record.inserts) {
        const int32_t host = mapHost(e.parent);
        // An insert stored without a parent has -1 here and still loads. One whose parent was lost
        // is skipped, since its offset and rotation are relative to that parent; gates and vents
        // also hold a world position and are kept without a host.
        if (e.parent >= 0 && host < 0) {
            skipped << "\n" << wxString::FromUTF8(e.path);
            continue;
        }
        canvas->LoadInsert(e.path, host, {e.offX, e.offY, e.offZ}, {e.rotX, e.rotY, e.rotZ}, e.scale);
    }
    if (!skipped.empty())
        prompts.Message(this, PromptIcon::Warning, "Open Project",
                        "These inserts were skipped because their part could not be loaded:\n" + skipped);
    // Placed after both loops, because the bodies get their final position, rotation and scale
    // there by plain assignment.
    canvas->UpdateDynamicFixture();

    if (record.hasSprue) {
        // OpenGL calls act on whichever context is current, so the canvas's own has to be selected
        // before the sprue mesh is rebuilt.
        canvas->MakeContextCurrent();
        canvas->activeInjectionPoint = record.sprue.injectionPoint;
        canvas->hasActiveInjectionPoint = true;
        SprueFeature& s = canvas->sprue;
        s.worldPos = record.sprue.worldPos;
        s.pathStart = record.sprue.pathStart;
        s.pathEnd = record.sprue.pathEnd;
        s.partingPos = record.sprue.partingPos;
        s.hasPartingPoint = record.sprue.hasPartingPoint;
        s.isDirectInjection = record.sprue.isDirectInjection;
        s.radius = record.sprue.radius;
        s.draftAngleDeg = record.sprue.draftAngleDeg;
        s.coldSlugDepth = record.sprue.coldSlugDepth;
        s.hasPoint = true;
        // Runs last, when the sprue's fields are complete, as the mesh is made from them.
        canvas->RebuildSprueMesh();
    }
    // A path far outside the fixture is no design: its nodes would make display and cut
    // geometry of any size.
    wxString farPaths;
    // Passes features without a complex path unchecked. A rejected one is noted with a number
    // counted from 1, so index 0 is reported as "Runner 1", and the caller leaves it out. The
    // entry type is generic because runners differ from gates and vents.
    const auto nearFixture = [&](const char* kind, size_t index, const auto& e) {
        if (!e.complex || PathNodesNearFixture(e.nodes, e.smooth, canvas->fixtureOutline, canvas->fixtureTopY)) return true;
        farPaths << "\n" << kind << " " << (index + 1);
        return false;
    };
    for (size_t i = 0; i < record.runners.size(); ++i) {
        const ProjectRunnerEntry& e = record.runners[i];
        if (!nearFixture("Runner", i, e)) continue;
        // A path needs at least two nodes to lead anywhere; a complex entry with one or none is
        // loaded as a plain runner at its point.
        if (e.complex && e.nodes.size() > 1) {
            canvas->AddRunnerFromProject(e.point, e.nodes, e.smooth);
        } else {
            RunnerFeature r;
            r.point = e.point;
            canvas->runners.push_back(r);
        }
    }
    for (size_t i = 0; i < record.gates.size(); ++i) {
        const ProjectPartFeatureEntry& e = record.gates[i];
        if (!nearFixture("Gate", i, e)) continue;
        // A gate whose part failed to load gets -1 and stays at its stored world position.
        const int32_t host = mapHost(e.parentIndex);
        if (e.complex && e.nodes.size() > 1) {
            canvas->AddGateFromProject(e.pos, e.normal, e.nodes, e.smooth, host, e.localPos, e.localNormal);
        } else {
            GateFeature g;
            g.point.worldPos = e.pos;
            g.point.worldNormal = e.normal;
            g.parentIndex = host;
            g.localPos = e.localPos;
            g.localNormal = e.localNormal;
            canvas->gates.push_back(g);
        }
    }
    // Vents take their sizes from the record, not from the card fields, so they are in millimetres
    // and free of the rounding that the fields bring.
    const ProjectParameters& p = record.parameters;
    for (size_t i = 0; i < record.vents.size(); ++i) {
        const ProjectPartFeatureEntry& e = record.vents[i];
        if (!nearFixture("Vent", i, e)) continue;
        const int32_t host = mapHost(e.parentIndex);
        if (e.complex && e.nodes.size() > 1)
            canvas->AddVentAlongPath(e.pos, e.normal, e.nodes, e.smooth, p.ventWidth, p.ventLength,
                                            p.ventOverrunStart, p.ventOverrunEnd, host, e.localPos, e.localNormal);
        else
            canvas->AddVentToPerimeter(e.pos, e.normal, p.ventWidth, p.ventLength,
                                              p.ventOverrunStart, p.ventOverrunEnd, host, e.localPos,
                                              e.localNormal);
    }
    for (const glm::vec3& point : record.ejectors) {
        PointFeature pin;
        pin.point = point;
        canvas->ejectors.push_back(pin);
    }
    for (const glm::vec3& point : record.indexers) {
        PointFeature indexer;
        indexer.point = point;
        canvas->indexers.push_back(indexer);
    }
    // Plain runners and gates, ejectors and indexers were pushed straight into the canvas's lists
    // above, so their display buffers are built here in one go.
    canvas->RebuildAllFeatureBuffers();
    if (!farPaths.empty())
        prompts.Message(this, PromptIcon::Warning, "Open Project",
                        "These features were left out: their paths run far outside the fixture." + farPaths);

    projectPath = path;
    SetTitle(TitleFor(path));
    // The record holds no mould, so it has to be generated again before an export is allowed.
    mouldGenerationState = NotGenerated;
    ResetHistory();
    // Taken from the fields and the canvas rather than from `record`. Parts may have been skipped,
    // and lengths are rounded by the cards: 5 mm shown as 0.1969 in reads back as about 5.001 mm.
    // Comparing with the file's own values would make a project just opened look changed.
    MarkProjectSaved();
    return true;
}

// Replaces the scene without asking, so callers settle unsaved work first, as OnNewProject does.
void MainFrame::StartNewProject(const FixtureDefinition& fd) {
    if (canvas) canvas->ResetScene();
    fixture = fd;
    RememberFixture(fd, LoadFixtureBodies(fd));
    ApplyFixtureToCanvas(fd);
    ApplyFixtureFeatureDefaults(fd);
    // With no path the next save starts from an empty dialog instead of offering the former
    // project's file.
    projectPath.clear();
    SetTitle("Plenvox - New Project");
    mouldGenerationState = NotGenerated;
    ResetHistory();
    // Must come last: the fixture's defaults have changed the cards by now, and an earlier record
    // would make the untouched new project ask to be saved.
    MarkProjectSaved();
}

void MainFrame::OnNewProject(wxCommandEvent&) {
    if (!ConfirmDiscardChanges()) return;
    const std::string last = GetLastFixture();
    FixtureDefinition fd;
    std::string error;
    // The remembered fixture is used without a question. The picker appears only when none is
    // remembered or its file no longer loads.
    if (last.empty() || !LoadFixtureFile(last, fd, error)) {
        // Starts the picker from a blank definition, free of anything a failed load may have left
        // behind.
        fd = FixtureDefinition();
        if (prompts.pickFixture) {
            // Cancelling here leaves the current project as it is, because nothing has been reset
            // yet.
            if (!prompts.pickFixture(this, last, fd)) return;
        } else {
            // Without the fixture picker in this build the fixture in force stays.
            fd = fixture;
        }
    }
    StartNewProject(fd);
}
