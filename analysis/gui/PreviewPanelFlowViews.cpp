// The 2.5D result views on the page: the drawing records of analysis/Flow25Views handed
// to the preview canvas and the results bar.
#include "viewport/GLCanvas.h"  // epoxy before any toolkit GL header

#include "analysis/gui/PreviewPanel.h"

#include <wx/utils.h>

#include "analysis/Flow25Prepare.h"
#include "analysis/Flow25Views.h"
#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/WxAnalysisPrompts.h"

std::optional<std::string> PreviewPanel::MidplaneAreaText() const {
    // The flow card's "Mesh tri area:" field; the views build the midplanes the run would.
    if (!flowMeshAreaField) return std::nullopt;
    return ToUtf8(flowMeshAreaField->GetValue());
}

void PreviewPanel::ShowMidplaneView(int view, bool wireframe) {
    if (!previewCanvas) return;
    bool ready = false;
    {
        const std::optional<std::string> area = MidplaneAreaText();
        std::optional<wxBusyCursor> busy;
        if (state.shotOverlay >= 0 && MidplanesWouldRebuild(state, area)) busy.emplace();
        ready = PrepareMidplaneView(state, view, area);
    }
    if (!ready) {
        previewCanvas->ClearResultView();
        previewCanvas->SetResultWireframe(false);
        previewCanvas->HidePolylineSets();
        ResetResultsBar();
        return;
    }
    // The bar keeps its position when the same result comes again; the view follows it.
    const bool plays = MidplaneViewPlays(state, view) && resultsBar;
    if (plays) {
        resultsBar->SetTimeline(BuildFlow25Timeline(state, view));
        state.currentFrame = OverlayFrameFromBar(resultsBar->playback.Position(), resultsBar->playback.FrameCount());
    } else {
        state.currentFrame = -1;  // the bar is reset below
    }
    const MidplaneView v = BuildMidplaneView(state, view);
    previewCanvas->SetResultMesh(state.shotOverlay, v.mesh.vertices, v.mesh.groups);
    previewCanvas->SetResultWireframe(wireframe);
    if (v.polylines.empty())
        previewCanvas->HidePolylineSets();
    else
        previewCanvas->SetPolylineSets(v.polylines);
    if (resultsBar) {
        resultsBar->SetLegend(v.legend);
        if (!plays) resultsBar->Reset();
    }
}

void PreviewPanel::SetFlowResultForViews(const FlowResult& result, bool valid, const WarpageResult& warpage) {
    state.flowResult = result;
    state.flowResultValid = valid;
    UpdateFlowResultRanges(state, state.flowTimelineId);
    state.warpage = warpage;
    if (resultsBar) resultsBar->Reset();
    UpdateDraftOverlay();
}
