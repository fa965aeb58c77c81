// The visible faces of the page's tet mesh in colour groups, with the legend and timeline.
#include "analysis/Flow3DViews.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/Flow3DDriver.h"
#include "analysis/PreviewState.h"

namespace {

ResultGroup Group(float r, float g, float b, bool flat) {
    ResultGroup gr;
    gr.colour = {r, g, b};
    gr.flat = flat;
    return gr;
}

ReportColour ToColour(const ResultGroup& g) { return ColourFromRgb01(g.colour.x, g.colour.y, g.colour.z); }

// Clamping twice matters at the top end: q = 1.0 floors to 12 and the outer clamp brings it back
// to 11, while q = 0.5 gives 6. The result indexes the groups of RampGroups directly.
int Bin12(double q) { return std::clamp(static_cast<int>(std::floor(std::clamp(q, 0.0, 1.0) * 12.0)), 0, 11); }

// Each band takes the ramp colour at its centre, so band 0 samples 0.5 / 12 = 0.042 and band 11
// samples 0.958. The push order is the index Bin12 returns.
std::vector<ResultGroup> RampGroups() {
    std::vector<ResultGroup> groups;
    for (int k = 0; k < 12; ++k) {
        const Rgb01 c = RampColour((k + 0.5f) / 12.0f);
        groups.push_back(Group(c.r, c.g, c.b, true));
    }
    return groups;
}

// Node values to draw plus the range that maps onto the twelve bands. A face with a node below
// `threshold` gets no band and keeps the grey group. `field` is borrowed from the state's result
// and must not outlive it.
struct FieldScale {
    const std::vector<float>* field = nullptr;
    float min = 0.0f, max = 1.0f, threshold = 0.0f;
    const char* title = "";
    const char* unit = "";
};

// Picks field, range and legend text for result entries 18 to 24. The snapshot cases take the
// address of what FindFrameSnapshot returns, which works because that function hands back a
// reference into the result and not a copy.
FieldScale ScaleFor(const PreviewState& s, int entry, int frame) {
    const Fill3DResult& r = s.flow3dResult;
    FieldScale f;
    switch (entry) {
        case 18:
            // The floor of 1e-6 keeps the range above zero when the fill duration is zero.
            f = {&r.fillTime, 0.0f, float(std::max(r.fillDuration, 1e-6)), 0.0f, "3D fill time", "s"};
            break;
        case 19:
            f = {&FindFrameSnapshot(r.pressureFrames, r.pressure, r.packed, frame, r.timeline), 0.0f,
                 s.flow3d.pressureMax, 0.0f, "3D pressure", "MPa"};
            break;
        case 20:
            // A threshold of -999 instead of 0 lets melt temperatures below 0 °C keep their colour
            // band.
            f = {&FindFrameSnapshot(r.temperatureFrames, r.meltTemperature, r.packed, frame, r.timeline),
                 s.flow3d.tempMin, s.flow3d.tempMax, -999.0f, "3D melt temperature", "\u00b0C"};
            break;
        case 21:
            f = {&r.frontTemperature, s.flow3d.tempMin, s.flow3d.tempMax, -999.0f, "3D front temperature",
                 "\u00b0C"};
            break;
        case 22: {
            // For a packed result the maximum runs over every saved frame, not just the one on
            // show, so a colour means the same thickness while the timeline moves. Values from 1e6
            // up are left out because they mark frozen-through nodes and would flatten the scale.
            double mx = r.thickestSkin;
            if (r.packed)
                for (const auto& frameValues : r.frozenSkinFrames)
                    for (float v : frameValues)
                        if (v < 1e6f) mx = std::max(mx, double(v));
            f = {&FindFrameSnapshot(r.frozenSkinFrames, r.frozenSkin, r.packed, frame, r.timeline), 0.0f,
                 float(std::max(mx, 0.05)), 0.0f, "3D frozen skin", "mm"};
            break;
        }
        case 23:
            // Shrinkage may be negative, hence the very low threshold. The maximum stays at least
            // 0.01 above the minimum so that the range has a width.
            f = {&r.shrinkage, float(r.shrinkageMin), float(std::max(r.shrinkageMax, r.shrinkageMin + 0.01)), -1e9f,
                 "3D volumetric shrinkage", "%"};
            break;
        // Reached for entry 24. Negative times are skipped here and also fall below the threshold
        // of 0, so their faces show as "Not reached".
        default: {
            float lo = 1e30f, hi = -1e30f;
            bool any = false;
            for (float v : r.ejectionTimes) {
                if (v < 0.0f) continue;
                any = true;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            // Without two different times there is no range to spread the colours over, so it
            // starts at 0 and ends at 1 or later: all nodes at 4.2 s give 0 to 4.2, all at 0.3 s
            // give 0 to 1.
            if (!any || !(lo < hi)) {
                lo = 0.0f;
                hi = std::max(any ? hi : 0.0f, 1.0f);
            }
            f = {&r.ejectionTimes, lo, hi, 0.0f, "3D time to ejection temperature (from injection start)", "s"};
            break;
        }
    }
    return f;
}

}  // namespace

// Walks back from `frame` until a timeline entry names a saved snapshot. With fieldFrame values 0,
// -1, -1, 1, frame 2 shows snapshot 0 and frame 3 shows snapshot 1. Frame -1 skips the loop and
// gives the end state. The reference points into one of the arguments, so pass no temporaries.
const std::vector<float>& FindFrameSnapshot(const std::vector<std::vector<float>>& snapshots,
                                            const std::vector<float>& fallback, bool packed, int frame,
                                            const std::vector<Fill3DFrame>& timeline) {
    // The minimum caps a frame beyond the timeline at its last entry; an empty timeline starts at
    // -1 and goes straight to the fallback.
    for (int i = std::min(frame, static_cast<int>(timeline.size()) - 1); i >= 0; --i) {
        const int32_t k = timeline[i].fieldFrame;
        if (k >= 0 && size_t(k) < snapshots.size()) return snapshots[k];
    }
    return packed && !snapshots.empty() ? snapshots.back() : fallback;
}

FlowTimeline BuildFlow3DTimeline(const PreviewState& s) {
    const Fill3DResult& r = s.flow3dResult;
    FlowTimeline t;
    // The offset keeps these ids apart from flowTimelineId, which counts up from 0 for the 2.5D
    // results on the same bar.
    t.id = s.flow3dRunCounter + 1000000000;
    for (const Fill3DFrame& f : r.timeline) {
        t.frameTimes.push_back(f.time);
        t.fillPercent.push_back(f.filledPercent);
        t.pressureMPa.push_back(f.inletPressure);
        t.phases.push_back(f.phase);
        t.curveTimes.push_back(f.time);
        t.curveValues.push_back(f.inletPressure);
    }
    t.endTime = static_cast<float>(r.packed ? r.packEndTime : r.fillDuration);
    // A short shot takes precedence over packing, so its label appears even when `packed` is set.
    t.endLabel = r.shortShot ? "End (short shot)" : r.packed ? (r.ejectable ? "Ejectable" : "End") : "End of fill";
    return t;
}

// Works in steps that depend on each other: reject views without data, mark the tets the section
// keeps, fix the shown frame, create the colour groups, sort the exposed faces into them, then
// build the legend from the same groups. Group numbers are positions in `view.groups`, so the
// three switches on `col` must agree on their order.
Flow3DView BuildFlow3DView(const PreviewState& s, const Flow3DViewControls& c, bool wireframe) {
    Flow3DView view;
    const VolumeMesh& m = s.volumeMesh;
    const Fill3DResult& r = s.flow3dResult;
    const int e = c.entry;
    const bool result = e >= 18 && e <= 24;
    // Each early return hands back the default view with `drawn` false. Melt, front and frozen
    // skin views need a thermal run; shrinkage and ejection views need a packed one.
    if (!c.hasShotOverlay || !m.IsValid() || !IsFlow3DView(e)) return view;
    if (result && !s.flow3dResultValid) return view;
    if (e >= 20 && e <= 22 && !r.thermal) return view;
    if (e >= 23 && !r.packed) return view;
    view.drawn = true;

    const bool tagged = !m.boundaryTags.faceTags.empty();
    // Mesh is also the fallback for a missing choice (-1) and for "Boundary" on a mesh without
    // face tags.
    Flow3DColouring col = Flow3DColouring::Mesh;
    if (result)
        col = Flow3DColouring::Result;
    else if (c.colourChoice == 1)
        col = Flow3DColouring::Quality;
    else if (c.colourChoice == 2 && tagged)
        col = Flow3DColouring::Boundary;
    view.colouring = col;

    // Section: a tet stays when its node mean lies on the kept side of the plane.
    const size_t tetCount = m.TetCount();
    // Turns choices 1 to 3 into coordinate index 0 to 2; "Off" and a missing choice both become
    // -1, which leaves every tet visible.
    const int axis = c.sectionAxis >= 1 && c.sectionAxis <= 3 ? c.sectionAxis - 1 : -1;
    std::vector<uint8_t> visible(tetCount, 1);
    if (axis >= 0) {
        // Slider 250 on bounds from 10 to 50 puts the plane at 10 + 40 * 0.25 = 20.
        const double sFrac = c.slider >= 0 ? c.slider / 1000.0 : 0.5;
        const double plane = m.boundsMin[axis] + (m.boundsMax[axis] - m.boundsMin[axis]) * sFrac;
        for (size_t t = 0; t < tetCount; ++t) {
            double mean = 0.0;
            for (int k = 0; k < 4; ++k) mean += m.nodes[3 * size_t(m.tets[4 * t + k]) + axis];
            mean *= 0.25;
            // Tets are kept or dropped whole, so the cut follows element faces and is not planar.
            // A mean exactly on the plane stays visible on either setting of `flip`.
            visible[t] = c.flip ? mean >= plane : mean <= plane;
        }
    }

    // Shown time and frame of the evolving fields.
    if (e >= 18 && e <= 22) {
        view.timeline = true;
        // The position equal to the frame count, like -1, fails this range test and keeps the
        // defaults: frame -1 and an infinite time, which hides no filled node.
        const int p = c.barPosition;
        if (p >= 0 && p < static_cast<int>(r.timeline.size())) {
            view.shownFrame = p;
            view.shownTime = r.timeline[p].time;
        }
    }

    FieldScale scale;
    if (col == Flow3DColouring::Result) scale = ScaleFor(s, e, view.shownFrame);
    const std::vector<float>* field = scale.field;
    const size_t nodeCount = m.NodeCount();
    // Both arrays are read by node index in the face loop, so either one with a different length
    // would be read out of bounds or mismatched. When this is false, every face of a result view
    // stays grey.
    const bool fieldUsable = field && field->size() == nodeCount && r.fillTime.size() == nodeCount;

    // Result groups are bands 0 to 11, then 12 for unfilled and 13 for frozen through. Boundary
    // groups 0 to 3 equal the tag values and 4 is the section.
    switch (col) {
        case Flow3DColouring::Result:
            view.groups = RampGroups();
            view.groups.push_back(Group(0.55f, 0.55f, 0.58f, false));
            view.groups.push_back(Group(0.93f, 0.95f, 1.0f, true));
            break;
        case Flow3DColouring::Quality:
            view.groups = RampGroups();
            break;
        case Flow3DColouring::Boundary:
            view.groups = {Group(0.58f, 0.63f, 0.70f, false), Group(1.0f, 0.85f, 0.10f, true),
                           Group(0.10f, 0.92f, 0.25f, true), Group(0.10f, 0.40f, 0.95f, true),
                           Group(0.85f, 0.80f, 0.70f, false)};
            break;
        case Flow3DColouring::Mesh:
            view.groups = {Group(0.46f, 0.62f, 0.80f, false), Group(0.93f, 0.72f, 0.38f, false)};
            break;
    }
    // A face takes 18 floats, three vertices of six. The extra 18432 leaves room for 1024 section
    // faces before the vector has to grow.
    view.vertices.reserve(18 * m.quality.boundaryFaceCount + 18432);

    for (size_t t = 0; t < tetCount; ++t) {
        if (!visible[t]) continue;
        for (int f = 0; f < 4; ++f) {
            const int32_t nb = m.neighbours[4 * t + f];
            const bool boundary = nb < 0;
            // A face between two visible tets cannot be seen. Hidden tets are skipped above, so a
            // face on the cut is emitted once, from its visible side.
            if (!boundary && visible[size_t(nb)]) continue;
            int32_t n[3];
            // `neighbours`, `kTetFaces` and `faceTags` share the local face number f; renumbering
            // one of them alone would pair faces with the wrong neighbour or tag.
            for (int k = 0; k < 3; ++k) n[k] = m.tets[4 * t + kTetFaces[f][k]];
            const double* A = &m.nodes[3 * size_t(n[0])];
            const double* B = &m.nodes[3 * size_t(n[1])];
            const double* C = &m.nodes[3 * size_t(n[2])];
            const double u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
            const double w[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
            double nx = u[1] * w[2] - u[2] * w[1], ny = u[2] * w[0] - u[0] * w[2], nz = u[0] * w[1] - u[1] * w[0];
            const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
            // The cross product of a zero-area face has no direction; a fixed unit normal avoids
            // dividing by zero.
            if (len > 0.0) {
                nx /= len;
                ny /= len;
                nz /= len;
            } else {
                nx = 0.0;
                ny = 1.0;
                nz = 0.0;
            }
            int group = 0;
            switch (col) {
                case Flow3DColouring::Result: {
                    // Grey stays in force whenever one of the checks below breaks out of the
                    // switch or no branch assigns a band.
                    group = 12;
                    if (!fieldUsable) break;
                    bool reached = true;
                    float v[3];
                    for (int k = 0; k < 3; ++k) {
                        const float ft = r.fillTime[size_t(n[k])];
                        // All three nodes must be filled by the shown time, so a face the front
                        // has only partly crossed still counts as unfilled. A negative fill time
                        // marks a node that never filled.
                        reached = reached && ft >= 0.0f && ft <= view.shownTime;
                        v[k] = (*field)[size_t(n[k])];
                    }
                    if (!reached) break;
                    // One frozen-through node is enough for the whole face, and this test must
                    // come before the averaging, where a value of 1e6 would swamp the mean.
                    if (e == 22 && (v[0] >= 1e6f || v[1] >= 1e6f || v[2] >= 1e6f)) {
                        group = 13;
                    } else if (v[0] >= scale.threshold && v[1] >= scale.threshold && v[2] >= scale.threshold) {
                        // One colour per face, from the mean of its nodes: 20, 30 and 40 MPa on a
                        // 0 to 60 scale average 30, a fraction of 0.5, which is band 6.
                        const double mean = (double(v[0]) + v[1] + v[2]) / 3.0;
                        group = Bin12((mean - scale.min) / std::max(double(scale.max) - scale.min, 1e-12));
                    }
                    break;
                }
                case Flow3DColouring::Quality:
                    // The scale is inverted: 70° and above lands in band 0, 35° in band 6 and 0°
                    // in band 11. A tet without a stored angle counts as 0°, the worst band.
                    group = Bin12(1.0 - (t < m.tetMinDihedral.size() ? m.tetMinDihedral[t] : 0.0f) / 70.0);
                    break;
                case Flow3DColouring::Boundary: {
                    group = 4;
                    // Only outer faces have a meaningful tag; faces exposed by the cut keep group
                    // 4, as do tags above 3.
                    if (boundary && 4 * t + f < m.boundaryTags.faceTags.size()) {
                        const uint8_t tag = m.boundaryTags.faceTags[4 * t + f];
                        group = tag <= 3 ? tag : 4;
                    }
                    break;
                }
                case Flow3DColouring::Mesh:
                    group = boundary ? 0 : 1;
                    break;
            }
            // Taken before the insert, so it is the number of the first of the three new vertices.
            // All groups index this one shared vertex array.
            const uint32_t first = static_cast<uint32_t>(view.vertices.size() / 6);
            for (const double* P : {A, B, C})
                view.vertices.insert(view.vertices.end(), {float(P[0]), float(P[1]), float(P[2]), float(nx), float(ny),
                                                           float(nz)});
            auto& idx = view.groups[size_t(group)].indices;
            idx.insert(idx.end(), {first, first + 1, first + 2});
            ++view.faceCount;
        }
    }
    if (view.faceCount == 0) {
        // One empty triangle, so the canvas takes the upload and shows nothing.
        view.vertices.assign(18, 0.0f);
        for (ResultGroup& g : view.groups) g.indices.clear();
    }
    view.edges = col != Flow3DColouring::Result && !wireframe;

    LegendSpec& L = view.legend;
    L.visible = true;
    switch (col) {
        case Flow3DColouring::Result:
            L.title = scale.title;
            L.unit = scale.unit;
            L.minValue = scale.min;
            L.maxValue = scale.max;
            L.decimals = -1;
            L.gradient = true;
            L.entries.push_back({e == 24 ? "Not reached" : "Unfilled", ToColour(view.groups[12])});
            if (e == 22) L.entries.push_back({"Frozen through", ToColour(view.groups[13])});
            break;
        case Flow3DColouring::Quality:
            L.title = "Min dihedral angle";
            L.unit = "\u00b0";
            // Minimum above maximum is deliberate: it matches the inverted binning, with 70° at
            // the band 0 end.
            L.minValue = 70.0f;
            L.maxValue = 0.0f;
            L.decimals = 0;
            L.gradient = true;
            break;
        case Flow3DColouring::Boundary: {
            // These count tagged regions, not faces; each comparison adds 0 or 1.
            int inlets = 0, vents = 0;
            for (const BoundaryRegion& reg : m.boundaryTags.regions) {
                inlets += reg.kind == static_cast<uint8_t>(BoundaryTag::Inlet);
                vents += reg.kind == static_cast<uint8_t>(BoundaryTag::Vent);
            }
            L.title = "Boundary conditions";
            L.gradient = false;
            L.entries.push_back({"Inlet (" + std::to_string(inlets) + ")", ToColour(view.groups[1])});
            L.entries.push_back({"Vent (" + std::to_string(vents) + ")", ToColour(view.groups[2])});
            L.entries.push_back({"Parting line", ToColour(view.groups[3])});
            L.entries.push_back({"Wall", ToColour(view.groups[0])});
            if (axis >= 0) L.entries.push_back({"Section", ToColour(view.groups[4])});
            break;
        }
        case Flow3DColouring::Mesh:
            L.title = "3D mesh: " + FormatCount(double(m.quality.tetCount)) + " elements";
            L.gradient = false;
            L.entries.push_back({"Mesh surface", ToColour(view.groups[0])});
            if (axis >= 0) L.entries.push_back({"Section", ToColour(view.groups[1])});
            break;
    }
    return view;
}

// The slider needs a chosen axis, so both "Off" and -1 disable it. The colour choice applies to
// the 3D mesh entry alone, since BuildFlow3DView ignores it for results.
Flow3DSectionState Flow3DSectionControls(int simView, bool meshUsable, int sectionAxis) {
    Flow3DSectionState st;
    st.shown = IsFlow3DView(simView);
    st.panelEnabled = meshUsable;
    st.sliderEnabled = meshUsable && sectionAxis > 0;
    st.colourEnabled = meshUsable && simView == kFirst3DView;
    return st;
}
