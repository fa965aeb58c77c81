/*
 * Keeps the preview page's data from one mould generation to the next. SetGenerationResult copies
 * the bodies, clears the old results and fixes overlay indices in the order halves, shot, inserts,
 * markers; BodyList and PlanUpload rely on that same order. PlanUpload hands out pointers to the
 * copies, so it must run before FinishUpload frees them. The material methods turn list selections
 * into simulation inputs, and the free functions produce labels, messages and icons.
 */
#include "analysis/PreviewState.h"

#include "analysis/FormatText.h"

#include <cstdio>

#include "materials/MaterialDerivation.h"
#include "materials/MaterialFile.h"

namespace {

// The search resumes after the inserted text, so a replacement that itself contains a newline
// cannot loop forever.
std::string ReplaceNewlines(std::string text, const std::string& by) {
    for (size_t pos = 0; (pos = text.find('\n', pos)) != std::string::npos; pos += by.size())
        text.replace(pos, 1, by);
    return text;
}

}  // namespace

// The order must follow SimulationRun, because RunForCardTitle casts the matching index to it. The
// third title differs from the one in kResultRowTitles, so a results row title cannot stand in for
// a card title.
const std::array<const char*, 4> kSimCardTitles = {"Draft Angle Checks", "Separation Test", "Hele-Shaw 2.5D Flow",
                                                   "3D Flow Analysis"};
const std::array<const char*, 4> kResultRowTitles = {"Draft Angle Checks", "Separation Test", "Flow Analysis",
                                                     "3D Flow Analysis"};
// The position is the entry number: "3D mesh" at 17 must stay equal to kFirst3DView and the last
// name at 24 to kLast3DView.
const std::array<const char*, 25> kSimViewNames = {
    "None", "Draft (ray)", "Travel volume A (+draw)", "Travel volume B (-draw)", "Flow (thickness)",
    "Flow network", "Flow midplane", "Flow fill time", "Flow pressure", "Flow front temp", "Flow frozen layer",
    "Flow melt temp", "Flow welds & air traps", "Pack: shrinkage", "Cooling: time to eject",
    "Warp: deflection", "Warp: shape change", "3D mesh", "3D fill time", "3D pressure",
    "3D melt temperature", "3D front temperature", "3D frozen layer", "3D pack: shrinkage",
    "3D cooling: time to eject"};

SimulationRun RunForCardTitle(const std::string& title) {
    for (size_t i = 0; i < kSimCardTitles.size(); ++i)
        if (title == kSimCardTitles[i]) return static_cast<SimulationRun>(i);
    return SimulationRun::Unknown;
}

std::string HalfLabel(int index) {
    if (index >= 0 && index <= 25) return std::string("Half ") + char('A' + index);
    return "Half " + std::to_string(index + 1);
}

// A cubic inch is 25.4³ = 16387.064 mm³, so 50000 mm³ reads 50.000 cm³ and 3.0512 in³.
std::pair<std::string, std::string> ShotVolumeLines(bool hasShot, double volumeMm3) {
    if (!hasShot) return {"No shot model", ""};
    return {FormatText("%.3f ", volumeMm3 / 1000.0) + "cm\u00b3", FormatText("%.4f ", volumeMm3 / 16387.064) + "in\u00b3"};
}

// A status label of several lines is joined with commas to fit one "Result:" line; an empty label
// drops that paragraph.
std::string RunCompleteText(const std::string& runName, const std::string& rowName, const std::string& statusLabel,
                            bool cancelled) {
    const std::string text = ReplaceNewlines(statusLabel, ", ");
    std::string message = runName + (cancelled ? " was cancelled." : " is complete.");
    if (!text.empty()) message += "\n\nResult: " + text;
    message += "\n\nFor the full results, click Details on the " + rowName + " card.";
    return message;
}

// The colour must equal the fail or warn colour exactly; any other colour, or no status at all,
// gives the information icon.
AnalysisIcon RunCompleteIcon(bool hasStatus, ReportColour c) {
    if (!hasStatus) return AnalysisIcon::Information;
    if (c == kFailColour) return AnalysisIcon::Error;
    if (c == kWarnColour) return AnalysisIcon::Warning;
    return AnalysisIcon::Information;
}

// With 40 frames, positions 0 to 39 pass through and 40 becomes -1.
int OverlayFrameFromBar(int frame, int frameCount) { return frame >= frameCount ? -1 : frame; }

// ---------------------------------------------------------------- state

PreviewState::PreviewState() {
    flowRanges.fill({0.0f, 1.0f});
    ResetReports();
}

// Also clears hasShot and shotVolume, so SetGenerationResult has to call it before it takes over
// the new shot. The meshes, the reports, the material choice and the run and timeline counters
// keep their values.
void PreviewState::ResetAnalysisResults() {
    draftCaches = {};
    draftSummary = DraftCheckSummary();
    separation = SeparationTestResult();
    shotFlowMesh = Flow::FlowMesh();
    shotFlowStats = Flow::FlowMeshStats();
    hasShotFlowMesh = false;
    feedNetwork = FeedNetwork();
    hasFeedNetwork = false;
    feedResult = FeedNetworkResult();
    feedSolved = false;
    parts.clear();
    midplanes.clear();
    midplaneTargetArea = -1.0f;
    flowResult = FlowResult();
    flowResultValid = false;
    // Without a valid flow result the ranges, features and warpage go too.
    flowRanges.fill({0.0f, 1.0f});
    flowFeatures = FlowFeatureSet();
    warpage = WarpageResult();
    currentFrame = -1;
    volumeMesh = VolumeMesh();
    thinWallCache = {-1.0, -1.0};
    medianWallCache = {-1.0, -1.0};
    flow3dResult = Fill3DResult();
    flow3dResultValid = false;
    flow3d = Flow3DRunRecord();
    hasShot = false;
    shotVolume = 0.0;
}

// The order of steps is binding: old results go first, then the shot, feed network and parts are
// copied in, and only then can the overlay indices be worked out from the new counts. Pointers in
// `view` are read here and not kept.
void PreviewState::SetGenerationResult(const std::vector<TriMesh>& halfMeshes, const GenerationResultView& view,
                                       const std::vector<TriMesh>& insertMeshes) {
    halves = halfMeshes;
    insertGroup.meshes = insertMeshes;
    markerGroup.meshes.clear();
    // Markers without triangles or render data are left out before counting, so the group's count
    // matches the overlays PlanUpload adds.
    if (view.embedMarkers)
        for (const TriMesh& m : *view.embedMarkers)
            if (!m.indices.empty() && !m.vertexData.empty()) markerGroup.meshes.push_back(m);

    shotMesh = TriMesh();
    halfPositions.clear();
    halfIndices.clear();
    ResetAnalysisResults();

    // Positions from the vertex array in force: a half may carry positions only.
    for (const TriMesh& h : halfMeshes) {
        // VertexArray reports the stride of the array it returns; 6 means the interleaved
        // `vertexData`, otherwise the bare `positions` are read.
        size_t stride = 3;
        const float* v = h.VertexArray(stride);
        std::vector<float> xyz;
        const size_t count = h.VertexCount();
        const size_t floats = stride == 6 ? h.vertexData.size() : h.positions.size();
        xyz.reserve(count * 3);
        // Stops before a read past the end: at stride 6 with 12 floats, vertex 1 reads floats 6 to
        // 8 and vertex 2 is refused. A null array gives an empty list, which is still pushed so
        // that halfPositions and halfIndices stay in step with the halves.
        for (size_t i = 0; v && i < count && i * stride + 2 < floats; ++i) {
            xyz.push_back(v[i * stride]);
            xyz.push_back(v[i * stride + 1]);
            xyz.push_back(v[i * stride + 2]);
        }
        halfPositions.push_back(std::move(xyz));
        halfIndices.push_back(h.indices);
    }
    if (view.shotMesh) {
        shotMesh = *view.shotMesh;
        shotVolume = view.shotVolume;
        hasShot = true;
    }
    if (view.feedNetwork && !view.feedNetwork->nodes.empty()) {
        feedNetwork = *view.feedNetwork;
        hasFeedNetwork = true;
    }
    if (view.parts) parts = *view.parts;

    // HalfCount reads halfIndices, so this has to follow the loop that fills it.
    const int H = HalfCount();
    const int S = hasShot ? 1 : 0;
    const int I = static_cast<int>(insertGroup.meshes.size());
    const int M = static_cast<int>(markerGroup.meshes.size());
    // Two halves, a shot, three inserts and one marker give halves 0 and 1, shot 2, inserts from 3
    // and the marker at 6. An absent body or group gets -1 and takes up no index.
    shotOverlay = hasShot ? H : -1;
    insertGroup.count = I;
    insertGroup.firstOverlay = I > 0 ? H + S : -1;
    markerGroup.count = M;
    markerGroup.firstOverlay = M > 0 ? H + S + I : -1;
    interferenceFound = false;
    ResetReports();
    previewDirty = true;
}

// Built from counts and indices rather than meshes, so it still works after FinishUpload. Each id
// is the base plus the entry's first overlay, which keeps ids unique; a group is one box covering
// `count` overlays.
std::vector<BodyListEntry> PreviewState::BodyList() const {
    std::vector<BodyListEntry> list;
    const int H = HalfCount();
    for (int i = 0; i < H; ++i) {
        BodyListEntry e;
        e.id = kBodyCheckIdBase + i;
        e.label = HalfLabel(i);
        e.tooltip = "Show / hide " + e.label;
        // The first half starts unticked; the other boxes start ticked.
        e.ticked = i != 0;
        e.firstOverlay = i;
        list.push_back(e);
    }
    if (hasShot) {
        BodyListEntry e;
        e.id = kBodyCheckIdBase + H;
        e.label = "Shot";
        e.tooltip = "Show / hide the shot model (part + feed system)";
        e.firstOverlay = H;
        list.push_back(e);
    }
    if (insertGroup.count > 0) {
        BodyListEntry e;
        e.id = kBodyCheckIdBase + insertGroup.firstOverlay;
        e.label = "Inserts";
        e.tooltip = "Show / hide all inserts";
        e.firstOverlay = insertGroup.firstOverlay;
        e.count = insertGroup.count;
        e.group = true;
        list.push_back(e);
    }
    if (markerGroup.count > 0) {
        BodyListEntry e;
        e.id = kBodyCheckIdBase + markerGroup.firstOverlay;
        e.label = FormatText("Embed warnings (%d)", markerGroup.count);
        e.tooltip =
            "Show / hide the red markers on gates / vents that Auto-embed couldn't fully seat in the part "
            "(see the Generate warning)";
        e.firstOverlay = markerGroup.firstOverlay;
        e.count = markerGroup.count;
        e.group = true;
        e.warningColour = true;
        list.push_back(e);
    }
    return list;
}

// Entries must come out in the order of the indices fixed by SetGenerationResult, or the check
// boxes would switch the wrong bodies. Markers are drawn at 0.35 opacity so the bodies show
// through them.
std::vector<OverlayUpload> PreviewState::PlanUpload() const {
    std::vector<OverlayUpload> plan;
    for (size_t i = 0; i < halves.size(); ++i) plan.push_back({&halves[i], HalfLabel(int(i)), {0.8f, 0.8f, 0.85f}, 1.0f});
    if (hasShot) plan.push_back({&shotMesh, "Shot", {0.85f, 0.5f, 0.2f}, 1.0f});
    for (size_t i = 0; i < insertGroup.meshes.size(); ++i)
        plan.push_back({&insertGroup.meshes[i], "Insert " + std::to_string(i + 1), {0.82f, 0.62f, 0.28f}, 1.0f});
    for (size_t j = 0; j < markerGroup.meshes.size(); ++j)
        plan.push_back(
            {&markerGroup.meshes[j], "Embed warning " + std::to_string(j + 1), {0.95f, 0.12f, 0.12f}, 0.35f});
    return plan;
}

// Swapping with an empty vector gives the memory back, which clear() would not promise. The group
// counts and halfPositions stay, as BodyList and later reads of the half geometry depend on them.
void PreviewState::FinishUpload() {
    std::vector<TriMesh>().swap(halves);
    std::vector<TriMesh>().swap(insertGroup.meshes);
    std::vector<TriMesh>().swap(markerGroup.meshes);
    previewDirty = false;
}

bool PreviewState::StoreReport(int slot, const AnalysisReport& report) {
    if (slot < 0 || slot > 3) return false;
    reports[size_t(slot)] = report;
    return true;
}

void PreviewState::ResetReports() {
    for (int s = 0; s < 4; ++s) reports[size_t(s)] = EmptySlotReport(static_cast<ReportSlot>(s));
}

int PreviewState::SelectionForFound(int found, size_t listSize) {
    if (listSize == 0) return -1;
    return found < 1 ? 0 : found;
}

// The id is recorded before the values are returned, so each change of material yields its
// temperatures once; asking again with the same selection, or with one outside the list, returns
// nothing.
std::optional<std::pair<std::string, std::string>> PreviewState::TemperaturesToApply(int selection) {
    if (selection < 0 || size_t(selection) >= materials.injectionEntries.size()) return std::nullopt;
    const InjectionLibraryEntry& entry = materials.injectionEntries[size_t(selection)];
    const std::string id = entry.Id();
    if (id == appliedInjectionId) return std::nullopt;
    appliedInjectionId = id;
    const InjectionInputs in = DeriveInjectionInputs(entry.material);
    return std::make_pair(FormatText("%g", in.material.melt_temp), FormatText("%g", in.material.mould_temp));
}

std::string PreviewState::LibraryWarningTooltip() const {
    if (materials.problems.empty()) return "";
    std::string text = FormatText("%d material library file(s) couldn't be listed:\n", int(materials.problems.size()));
    for (const std::string& p : materials.problems) text += "\n" + p;
    return text;
}

std::string PreviewState::MaterialReadErrorText(const std::string& kindWord, const std::string& entryName,
                                                const std::string& error) {
    return "Couldn't read the " + kindWord + " material \"" + entryName + "\":\n\n" + error +
           "\n\nIt may have been moved, renamed or deleted. Pick another material, or put the file back and "
           "generate again to rescan the library.";
}

// `injection` and `mould` are written only after both files have loaded, so a failed call leaves
// them as they were. `warnings` may already hold the injection material's lines when the mould
// material fails.
bool PreviewState::GetSelectedMaterials(int injectionSelection, int mouldSelection, InjectionInputs& injection,
                                        MouldInputs& mould, std::vector<std::string>& warnings,
                                        AnalysisPrompts& prompts) const {
    const auto& inj = materials.injectionEntries;
    const auto& mld = materials.mouldEntries;
    if (inj.empty() || mld.empty()) return false;
    // A selection of -1 falls back to the first entry and one past the end to the last: with three
    // entries, 7 becomes 2. The empty check above is needed for this clamp, whose upper bound
    // would otherwise be -1.
    const size_t i = size_t(std::clamp(injectionSelection, 0, int(inj.size()) - 1));
    const size_t m = size_t(std::clamp(mouldSelection, 0, int(mld.size()) - 1));
    InjectionMaterial injectionMaterial;
    std::string error;
    std::vector<std::string> readWarnings;
    if (!inj[i].LoadMaterial(injectionMaterial, error, &readWarnings)) {
        prompts.Message(AnalysisIcon::Error, "Materials", MaterialReadErrorText("injection", inj[i].name, error));
        return false;
    }
    for (const std::string& w : readWarnings) warnings.push_back(inj[i].name + ": " + w);
    // Without this the injection warnings could be listed a second time under the mould material's
    // name.
    readWarnings.clear();
    MouldMaterial mouldMaterial;
    if (!mld[m].LoadMaterial(mouldMaterial, error, &readWarnings)) {
        prompts.Message(AnalysisIcon::Error, "Materials", MaterialReadErrorText("mould", mld[m].name, error));
        return false;
    }
    for (const std::string& w : readWarnings) warnings.push_back(mld[m].name + ": " + w);
    injection = DeriveInjectionInputs(injectionMaterial);
    // The library entry's name replaces whatever name the derivation set, so it has to be assigned
    // after it.
    injection.name = inj[i].name;
    mould = DeriveMouldInputs(mouldMaterial);
    mould.name = mld[m].name;
    return true;
}
