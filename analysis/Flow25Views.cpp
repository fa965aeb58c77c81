/*
 * Turns the state's midplanes, flow result and warpage into drawing records. PrepareMidplaneView
 * comes first because it may rebuild the midplanes; BuildMidplaneView then picks, per view, a
 * value getter, the node tests and an optional range, and hands them to BuildMidplaneResultMesh.
 * FlowMomentAt fixes the moment that field selection, the reached test and the weld features
 * share, so colours and overlays agree on time. The warp views take their positions from
 * WarpedPositions instead, at a scale from WarpDrawScale. Value lists travel as pointers into the
 * state, so the state must stay unchanged while a view is being built.
 */
#include "analysis/Flow25Views.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <glm/geometric.hpp>

#include "analysis/Flow25Prepare.h"
#include "analysis/PreviewState.h"
#include "analysis/SimViews.h"

namespace {

// The byte form of group 13's colour in BuildMidplaneResultMesh (0.55, 0.55, 0.58), so the legend
// entry matches the triangles drawn as not shown; change both together.
const ReportColour kGreyEntry{140, 140, 148};

// A list of another length is treated like no list, which lets later code index it by node without
// further checks.
bool Usable(const std::vector<float>* values, const Midplane& m) {
    return values && values->size() == m.nodes.size();
}

const FlowPartResult* FedPart(const FlowResult& r, size_t part) {
    if (part >= r.parts.size() || !r.parts[part].fed) return nullptr;
    return &r.parts[part];
}

// The pointer refers to the caller's list, so that list must outlive it; a temporary must not be
// passed.
const std::vector<float>* NonEmpty(const std::vector<float>& v) { return v.empty() ? nullptr : &v; }

// Components are interleaved per node: node 2 reads entries 6, 7 and 8. There is no bounds check
// here, so the caller compares the list's size with three times the node count first.
glm::vec3 Vec3At(const std::vector<float>& xyz, size_t node) {
    return {xyz[3 * node], xyz[3 * node + 1], xyz[3 * node + 2]};
}

}  // namespace

// A frame that is negative or past the last one leaves the defaults, the end state with infinite
// time, so ReachedAt then accepts any node with a fill time of zero or more.
FlowMoment FlowMomentAt(const FlowResult& result, int currentFrame) {
    FlowMoment m;
    // Without frames a packed result counts as unpacked, because SelectFrameField takes the packed
    // end state from the last frame and would otherwise find nothing.
    m.packed = result.packed && !result.frames.empty();
    if (currentFrame >= 0 && size_t(currentFrame) < result.frames.size()) {
        m.frame = currentFrame;
        m.time = result.frames[size_t(currentFrame)].time;
    }
    return m;
}

// Works in two passes. The first writes the vertices, measures the range over nodes that are both
// shown and in range, and collects triangles with their mean value; the second sorts the triangles
// into groups once the range is final. Midplanes without triangles add no vertices.
MidplaneResultMesh BuildMidplaneResultMesh(const std::vector<Midplane>& midplanes, const MidplaneValueGetter& getValues,
                                           const MidplaneNodeTest& shown, const MidplaneNodeTest& inRange,
                                           bool steepWalls, std::optional<std::pair<float, float>> fixedRange,
                                           std::optional<Rgb01> fixedColour,
                                           const std::vector<std::vector<glm::vec3>>* positions) {
    MidplaneResultMesh out;
    // Triangles wait for the range before they get their groups.
    struct Tri {
        uint32_t a, b, c;
        // Average of the three corner values; it alone chooses the ramp group, so a triangle has
        // one flat colour.
        float mean;
        // One corner that is not shown is enough to keep the whole triangle off the ramp.
        bool allShown, steep;
    };
    std::vector<Tri> tris;
    float lo = 1e30f, hi = -1e30f;
    size_t total = 0;
    // Counts only midplanes that pass the same empty-triangles test as the main loop; each node
    // takes six floats.
    for (const Midplane& m : midplanes) total += m.triangles.empty() ? 0 : m.nodes.size();
    out.vertices.reserve(total * 6);
    std::vector<float> value;
    std::vector<uint8_t> isShown;
    std::vector<glm::vec3> normals;
    for (size_t i = 0; i < midplanes.size(); ++i) {
        const Midplane& m = midplanes[i];
        if (m.triangles.empty()) continue;
        const size_t n = m.nodes.size();
        const std::vector<float>* values = getValues ? getValues(i) : nullptr;
        const bool usable = Usable(values, m);
        // Replacement positions are taken only when their count matches the nodes, since triangle
        // indices address both lists alike.
        const std::vector<glm::vec3>& pos =
            positions && i < positions->size() && (*positions)[i].size() == n ? (*positions)[i] : m.nodes;
        normals.assign(n, glm::vec3(0.0f));
        for (const auto& t : m.triangles) {
            // Triangles with an index outside the node list are skipped here and again when they
            // are collected; both tests must stay the same.
            if (t[0] < 0 || t[1] < 0 || t[2] < 0 || size_t(t[0]) >= n || size_t(t[1]) >= n || size_t(t[2]) >= n)
                continue;
            // The cross product is left unnormalised: its length is twice the triangle's area, so
            // larger triangles weigh more in the node normal.
            const glm::vec3 c = glm::cross(pos[size_t(t[1])] - pos[size_t(t[0])], pos[size_t(t[2])] - pos[size_t(t[0])]);
            for (int k = 0; k < 3; ++k) normals[size_t(t[size_t(k)])] += c;
        }
        value.assign(n, 0.0f);
        isShown.assign(n, 0);
        // Index of this midplane's first vertex in the shared array. It must be read before the
        // nodes are appended, as it turns local node indices into global ones.
        const uint32_t base = uint32_t(out.vertices.size() / 6);
        for (size_t j = 0; j < n; ++j) {
            glm::vec3 nrm = normals[j];
            const float len = glm::length(nrm);
            // A node with no triangle, or whose triangle normals cancel out, gets the straight-up
            // normal instead of a division by almost zero.
            nrm = len > 1e-12f ? nrm / len : glm::vec3(0.0f, 1.0f, 0.0f);
            if (nrm.y < 0.0f) nrm = -nrm;  // up the pull axis
            out.vertices.insert(out.vertices.end(), {pos[j].x, pos[j].y, pos[j].z, nrm.x, nrm.y, nrm.z});
            // The vertex is already written at this point, so indices stay aligned; without usable
            // values the node remains not shown and its triangles go to group 13 or to the steep
            // walls.
            if (!usable) continue;
            value[j] = (*values)[j];
            // An empty test function shows no node, and an empty inRange leaves the range
            // unmeasured.
            isShown[j] = shown && shown(i, j);
            if (isShown[j] && inRange && inRange(i, j)) {
                lo = std::min(lo, value[j]);
                hi = std::max(hi, value[j]);
            }
        }
        // Runs by index because stepTriangles is parallel to the full triangle list; skipped
        // triangles still advance k, which keeps the two in step.
        for (size_t k = 0; k < m.triangles.size(); ++k) {
            const auto& t = m.triangles[k];
            if (t[0] < 0 || t[1] < 0 || t[2] < 0 || size_t(t[0]) >= n || size_t(t[1]) >= n || size_t(t[2]) >= n)
                continue;
            const size_t a = size_t(t[0]), b = size_t(t[1]), c = size_t(t[2]);
            tris.push_back({base + uint32_t(a), base + uint32_t(b), base + uint32_t(c),
                            (value[a] + value[b] + value[c]) / 3.0f, isShown[a] && isShown[b] && isShown[c],
                            k < m.stepTriangles.size() && m.stepTriangles[k] != 0});
        }
    }
    if (fixedRange) std::tie(lo, hi) = *fixedRange;
    // With no node in range, lo is still 1e30 and hi -1e30, and the range falls back to 0..1. The
    // negated comparison also catches NaN limits.
    if (!(lo <= hi)) lo = 0.0f, hi = 1.0f;
    // Widens a range too narrow to divide by: if all values are 20 it becomes 19.5..20.5, and they
    // land in the middle of the ramp.
    if (hi - lo < std::max(std::fabs(hi), 1.0f) * 1e-6f) lo -= 0.5f, hi += 0.5f;
    out.lo = lo;
    out.hi = hi;

    // All fourteen groups exist even when empty, so a group's index keeps its meaning.
    out.groups.resize(14);
    for (int g = 0; g < 12; ++g) {
        // Samples the ramp at the middle of each band: group 5 takes it at 5.5 / 12, about 0.458.
        const Rgb01 c = RampColour((float(g) + 0.5f) / 12.0f);
        out.groups[size_t(g)].colour = {c.r, c.g, c.b};
        out.groups[size_t(g)].flat = true;
    }
    out.groups[12].colour = {0.55f, 0.30f, 0.30f};
    out.groups[13].colour = {0.55f, 0.55f, 0.58f};
    if (fixedColour) {
        out.groups[0].colour = {fixedColour->r, fixedColour->g, fixedColour->b};
        out.groups[0].flat = false;
    }
    const double span = double(hi) - double(lo);
    for (const Tri& t : tris) {
        size_t g = 13;
        // Steep walls win over the ramp, even where all corners have values.
        if (steepWalls && t.steep) {
            g = 12;
        } else if (t.allShown) {
            if (fixedColour) {
                g = 0;
            } else {
                // With a range of 0..60, a mean of 25 gives 25 / 60 * 12 = 5, so group 5. A mean
                // of 60 gives 12, which the clamp brings back to 11; means outside a fixed range
                // go to the end groups.
                const double s = std::floor((double(t.mean) - lo) / span * 12.0);
                // A NaN or infinite mean goes to group 0, as it cannot be converted to an index.
                g = std::isfinite(s) ? size_t(std::clamp(s, 0.0, 11.0)) : 0;
            }
        }
        out.groups[g].indices.insert(out.groups[g].indices.end(), {t.a, t.b, t.c});
    }
    return out;
}

// The member pointers choose the quantity, so one function serves pressure, frozen layer and
// temperature. The returned list belongs to the result; its length is not compared with the node
// count here but in BuildMidplaneResultMesh.
const std::vector<float>* SelectFrameField(const FlowResult& result, const FlowMoment& moment, size_t part,
                                           std::vector<std::vector<float>> FlowPartResult::*frameLists,
                                           std::vector<float> FlowPartResult::*finalList) {
    const FlowPartResult* p = FedPart(result, part);
    if (!p) return nullptr;
    const std::vector<std::vector<float>>& frames = p->*frameLists;
    if (moment.EndState()) {
        if (moment.packed) return frames.empty() ? nullptr : &frames.back();
        return NonEmpty(p->*finalList);
    }
    // Checked against this part's own lists, which may be fewer than the result's frames.
    return size_t(moment.frame) < frames.size() ? &frames[size_t(moment.frame)] : nullptr;
}

// A negative fill time never counts as reached, whatever t is; a NaN one fails both comparisons.
bool ReachedAt(const FlowResult& result, size_t part, size_t node, float t) {
    if (part >= result.parts.size()) return false;
    const std::vector<float>& ft = result.parts[part].fillTimes;
    return node < ft.size() && ft[node] >= 0.0f && ft[node] <= t;
}

// ---------------------------------------------------------------- warp

const WarpagePart* ValidWarpagePart(const WarpageResult& warpage, const std::vector<Midplane>& midplanes, size_t part) {
    if (part >= warpage.parts.size() || part >= midplanes.size() || !warpage.parts[part].ok) return nullptr;
    return &warpage.parts[part];
}

// Example: a largest extent of 200 and a largest displacement of 0.35 give f = 200 * 0.06 / 0.35 =
// 34.3, so e = 10, m = 3.43, step 2 and a scale of 20. All valid parts share this one scale, which
// keeps them comparable.
float WarpDrawScale(const WarpageResult& warpage, const std::vector<Midplane>& midplanes, bool shapeChange) {
    double L = 1.0, M = 0.0;
    for (size_t i = 0; i < midplanes.size(); ++i) {
        const WarpagePart* w = ValidWarpagePart(warpage, midplanes, i);
        if (!w) continue;
        for (float e : w->sizeBefore) L = std::max(L, double(e));
        M = std::max(M, double(shapeChange ? w->maxWarp : w->maxDeflection));
    }
    // Almost no displacement would make the quotient explode, so the scale stays at 1.
    const double f = M > 1e-9 ? L * 0.06 / M : 1.0;
    const double e = std::pow(10.0, std::floor(std::log10(f)));
    const double m = f / e;
    // The quotient of an exact power can land a hair below the step.
    const double step = m >= 5.0 - 1e-9 ? 5.0 : m >= 2.0 - 1e-9 ? 2.0 : 1.0;
    // Large displacements are drawn at true size, not shrunk: f = 0.3 would give 0.2 and is raised
    // to 1.
    return float(std::max(e * step, 1.0));
}

// Returns one list per midplane, in the same order; midplanes without a usable record keep their
// plain nodes, so the result can be passed whole to BuildMidplaneResultMesh.
std::vector<std::vector<glm::vec3>> WarpedPositions(const WarpageResult& warpage, const std::vector<Midplane>& midplanes,
                                                    bool shapeChange, float scale) {
    std::vector<std::vector<glm::vec3>> out(midplanes.size());
    for (size_t i = 0; i < midplanes.size(); ++i) {
        const Midplane& m = midplanes[i];
        out[i] = m.nodes;
        const WarpagePart* w = ValidWarpagePart(warpage, midplanes, i);
        if (!w) continue;
        const std::vector<float>& d = shapeChange ? w->warp : w->deflection;
        if (d.size() != 3 * m.nodes.size()) continue;
        for (size_t j = 0; j < m.nodes.size(); ++j) out[i][j] += scale * Vec3At(d, j);
    }
    return out;
}

// Counts how many triangles use each edge and keeps those used once. For triangles (0,1,2) and
// (0,2,3) the edge 0-2 counts twice and drops out, leaving the four outer edges as eight points.
PolylineSet BuildMidplaneOutlines(const std::vector<Midplane>& midplanes) {
    PolylineSet set;
    set.points = false;
    set.colour = {0.9f, 0.9f, 0.9f};
    set.size = 1.5f;
    for (const Midplane& m : midplanes) {
        // Ordered map: the outline comes out the same on every call.
        std::map<std::pair<int32_t, int32_t>, int> uses;
        for (const auto& t : m.triangles)
            for (int k = 0; k < 3; ++k) {
                const int32_t a = t[size_t(k)], b = t[size_t((k + 1) % 3)];
                // The smaller index goes first, so neighbours that run along a shared edge in
                // opposite directions count the same edge.
                ++uses[{std::min(a, b), std::max(a, b)}];
            }
        for (const auto& [edge, count] : uses) {
            // The key is sorted, so testing the smaller index against zero and the larger against
            // the node count covers both ends.
            if (count != 1 || edge.first < 0 || size_t(edge.second) >= m.nodes.size()) continue;
            for (int32_t v : {edge.first, edge.second}) {
                const glm::vec3& p = m.nodes[size_t(v)];
                set.vertices.insert(set.vertices.end(), {p.x, p.y, p.z});
            }
        }
    }
    return set;
}

std::vector<PolylineSet> BuildFlowFeaturePolylines(const FlowFeatureSet& features, const std::vector<Midplane>& midplanes,
                                                   float t) {
    struct Style {
        bool points;
        glm::vec3 colour;
        float size;
    };
    // Indexed by kind: meld, weld, unvented last fill, vented last fill, air trap. The colours are
    // repeated in the WeldsAirTraps legend in BuildMidplaneView and must change together with it.
    const Style styles[5] = {{false, {0.45f, 0.22f, 0.70f}, 3},
                             {false, {0.08f, 0.08f, 0.10f}, 4},
                             {true, {1.00f, 0.72f, 0.10f}, 12},
                             {true, {0.30f, 0.90f, 0.40f}, 12},
                             {true, {1.00f, 0.15f, 0.15f}, 16}};
    std::vector<PolylineSet> sets(5);
    for (size_t i = 0; i < 5; ++i) {
        sets[i].points = styles[i].points;
        sets[i].colour = styles[i].colour;
        sets[i].size = styles[i].size;
    }
    auto add = [](PolylineSet& s, float x, float y, float z) { s.vertices.insert(s.vertices.end(), {x, y, z}); };
    for (const WeldLine& w : features.weldLines) {
        // Written as a negation so that a NaN meeting time is skipped too.
        if (w.part < 0 || size_t(w.part) >= midplanes.size() || !(w.meetTime <= t)) continue;
        const Midplane& m = midplanes[size_t(w.part)];
        PolylineSet& s = sets[w.isWeld ? 1 : 0];
        for (const auto& [a, b] : w.segments) {
            if (a < 0 || b < 0 || size_t(a) >= m.nodes.size() || size_t(b) >= m.nodes.size()) continue;
            add(s, m.nodes[size_t(a)].x, m.nodes[size_t(a)].y, m.nodes[size_t(a)].z);
            add(s, m.nodes[size_t(b)].x, m.nodes[size_t(b)].y, m.nodes[size_t(b)].z);
        }
    }
    for (const LastFillPoint& p : features.lastFillPoints)
        if (p.fillTime <= t) add(sets[p.insideVent ? 3 : 2], p.x, p.y, p.z);
    for (const AirTrap& a : features.airTraps)
        if (a.sealTime <= t) add(sets[4], a.x, a.y, a.z);
    std::vector<PolylineSet> out;
    // Dropping empty sets shifts the later ones, so a position in the returned list does not tell
    // which kind a set holds.
    for (PolylineSet& s : sets)
        if (!s.vertices.empty()) out.push_back(std::move(s));
    return out;
}

// ---------------------------------------------------------------- views

bool MidplaneViewHasResult(const PreviewState& s, int view) {
    if (!IsMidplaneView(view)) return false;
    // The gap is a property of the midplanes themselves, so this view is accepted before the flow
    // result is looked at.
    if (view == int(SimView::MidplaneGap)) return true;
    const FlowResult& r = s.flowResult;
    if (!s.flowResultValid) return false;
    // These range tests depend on the order of the SimView values. They also add up: a warp view
    // lies past PackShrinkage, so it needs a packed result as well as a warpage status other than
    // 0.
    if (view >= int(SimView::FrontTemp) && view <= int(SimView::MeltTemp) && !r.thermal) return false;
    if (view >= int(SimView::PackShrinkage) && !r.packed) return false;
    if (view >= int(SimView::WarpDeflection) && s.warpage.status == 0) return false;
    return true;
}

bool MidplanesWouldRebuild(const PreviewState& s, const std::optional<std::string>& areaText) {
    if (s.parts.empty()) return false;
    const float target = MidplaneTargetArea(areaText);
    // The tolerance is relative, with a floor: a target of 500 tolerates a difference of 0.0005,
    // and targets below 1 tolerate 0.000001.
    return s.midplanes.empty() ||
           std::fabs(double(target) - double(s.midplaneTargetArea)) > std::max(double(target), 1.0) * 1e-6;
}

bool PrepareMidplaneView(PreviewState& s, int view, const std::optional<std::string>& areaText) {
    // Tested before BuildMidplanes, so a refused view leaves the state untouched.
    if (!IsMidplaneView(view) || s.shotOverlay < 0) return false;
    // A new target area rebuilds the midplanes and drops the result, so test it after.
    if (!BuildMidplanes(s, areaText, s.flowTimelineId)) return false;
    return MidplaneViewHasResult(s, view);
}

bool MidplaneViewPlays(const PreviewState& s, int view) {
    return view >= int(SimView::FillTime) && view <= int(SimView::WeldsAirTraps) && s.flowResultValid &&
           !s.flowResult.frames.empty();
}

// Frame times, fill percentages, pressures and phases are filled in step, one entry per frame; the
// curve comes from the result's separate time series and may have another length.
FlowTimeline BuildFlow25Timeline(const PreviewState& s, int view) {
    const FlowResult& r = s.flowResult;
    const bool packed = r.packed && !r.frames.empty();
    FlowTimeline t;
    t.id = s.flowTimelineId;
    for (const FlowFrame& f : r.frames) {
        t.frameTimes.push_back(f.time);
        t.fillPercent.push_back(f.fillFraction * 100.0f);
        t.pressureMPa.push_back(f.inletPressureMPa);
        t.phases.push_back(f.phase);
    }
    // The end matches FlowMoment's end state: ejection for a packed result with frames, otherwise
    // the end of fill.
    t.endTime = packed ? r.endTime : r.fillTime;
    t.curveTimes = r.seriesTime;
    t.curveValues = r.seriesPressureMPa;
    t.endLabel = !packed ? "End of fill" : r.ejectable ? "Ejectable" : "End";
    const char* when = packed ? "at ejection" : "at end of fill";
    switch (SimView(view)) {
        case SimView::Pressure: t.endNote = packed ? "residual cavity pressure" : "pressure at V/P switchover"; break;
        case SimView::FrozenLayer: t.endNote = std::string("frozen layer ") + when; break;
        case SimView::MeltTemp: t.endNote = std::string("melt temperature ") + when; break;
        default: break;
    }
    return t;
}

MidplaneView BuildMidplaneView(const PreviewState& s, int view) {
    MidplaneView out;
    const FlowResult& r = s.flowResult;
    const std::vector<Midplane>& mids = s.midplanes;
    const FlowMoment moment = FlowMomentAt(r, s.currentFrame);
    out.moment = moment;
    const float t = moment.time;

    LegendSpec& legend = out.legend;
    legend.visible = true;
    legend.decimals = -1;
    legend.gradient = true;
    const std::vector<LegendEntry> unfilled{{"Unfilled", kGreyEntry}};

    MidplaneValueGetter values;
    // At the end state t is infinite, so this shows every node that ever fills; at a frame it
    // shows only those filled so far.
    MidplaneNodeTest reached = [&r, t](size_t i, size_t j) { return ReachedAt(r, i, j, t); };
    MidplaneNodeTest every = [](size_t, size_t) { return true; };
    MidplaneNodeTest shown = reached, inRange = reached;
    // When set, it replaces the range measured from the shown nodes, which would otherwise shift
    // as more nodes fill from frame to frame.
    std::optional<std::pair<float, float>> fixedRange;
    std::optional<Rgb01> fixedColour;
    bool steep = false;
    // Declared outside the switch because the mesh is built from it afterwards; left empty, it
    // means the undeformed nodes are drawn.
    std::vector<std::vector<glm::vec3>> warped;
    const bool shape = view == int(SimView::WarpShape);
    auto frameField = [&](std::vector<std::vector<float>> FlowPartResult::*frames,
                          std::vector<float> FlowPartResult::*final) {
        // The member pointers and the moment are captured by value, since the returned getter
        // outlives this helper's parameters.
        return [&r, moment, frames, final](size_t i) { return SelectFrameField(r, moment, i, frames, final); };
    };
    auto partList = [&r](std::vector<float> FlowPartResult::*list, bool needEntries) {
        return [&r, list, needEntries](size_t i) -> const std::vector<float>* {
            const FlowPartResult* p = FedPart(r, i);
            if (!p) return nullptr;
            return needEntries ? NonEmpty(p->*list) : &(p->*list);
        };
    };

    switch (SimView(view)) {
        case SimView::MidplaneGap:
            values = [&mids](size_t i) { return &mids[i].thickness; };
            shown = every;
            // Nodes with bit 2 set do not stretch the range but are still coloured; values beyond
            // it are clamped to the ramp's end groups.
            inRange = [&mids](size_t i, size_t j) {
                const auto& f = mids[i].nodeFlags;
                return !(j < f.size() && (f[j] & 2u));
            };
            steep = true;
            legend.title = "Midplane gap";
            legend.unit = "mm";
            legend.entries = {{"Wall (steep)", {140, 77, 77}}};
            break;
        case SimView::FillTime:
            values = partList(&FlowPartResult::fillTimes, false);
            fixedRange = s.flowRanges[0];
            legend.title = "Fill time";
            legend.unit = "s";
            legend.entries = unfilled;
            break;
        case SimView::Pressure:
            values = frameField(&FlowPartResult::framePressureMPa, &FlowPartResult::pressuresMPa);
            fixedRange = s.flowRanges[1];
            legend.title = !moment.EndState() ? "Pressure"
                           : moment.packed    ? "Pressure at ejection"
                                              : "Pressure at V/P switchover";
            legend.unit = "MPa";
            legend.entries = unfilled;
            break;
        case SimView::FrontTemp:
            values = partList(&FlowPartResult::frontTemperaturesC, true);
            fixedRange = s.flowRanges[2];
            legend.title = "Melt-front temperature";
            legend.unit = "\u00b0C";
            legend.entries = unfilled;
            break;
        case SimView::FrozenLayer:
            values = frameField(&FlowPartResult::frameFrozenPercent, &FlowPartResult::frozenPercents);
            fixedRange = s.flowRanges[3];
            legend.title = "Frozen layer";
            legend.unit = "% of wall";
            legend.entries = unfilled;
            break;
        case SimView::MeltTemp:
            values = frameField(&FlowPartResult::frameTemperatureC, &FlowPartResult::meanTemperaturesC);
            fixedRange = s.flowRanges[4];
            legend.title = "Melt temperature, through-wall average";
            legend.unit = "\u00b0C";
            legend.entries = unfilled;
            break;
        case SimView::WeldsAirTraps:
            values = partList(&FlowPartResult::fillTimes, false);
            // Fill times still decide which triangles count as reached, but their size does not
            // affect the colour.
            fixedColour = Rgb01{0.72f, 0.76f, 0.82f};
            legend.title = "Weld lines & air traps";
            legend.gradient = false;
            legend.entries = {{"Weld line", ColourFromRgb01(0.08f, 0.08f, 0.10f)},
                              {"Meld line", ColourFromRgb01(0.45f, 0.22f, 0.70f)},
                              {"Air trap", ColourFromRgb01(1.00f, 0.15f, 0.15f)},
                              {"Fills last: vent", ColourFromRgb01(1.00f, 0.72f, 0.10f)},
                              {"Vented", ColourFromRgb01(0.30f, 0.90f, 0.40f)},
                              {"Unfilled", kGreyEntry}};
            break;
        case SimView::PackShrinkage:
            values = partList(&FlowPartResult::shrinkagePercents, true);
            shown = inRange = every;
            legend.title = "Volumetric shrinkage, cooled to room temp";
            legend.unit = "%";
            break;
        case SimView::CoolingEject: {
            values = partList(&FlowPartResult::ejectionTimes, true);
            // A negative ejection time marks a node as not reached: it is drawn grey and kept out
            // of the range.
            shown = inRange = [&r](size_t i, size_t j) {
                const FlowPartResult* p = FedPart(r, i);
                return p && j < p->ejectionTimes.size() && p->ejectionTimes[j] >= 0.0f;
            };
            legend.title = "Time to ejection temperature (from injection start)";
            legend.unit = "s";
            legend.entries = {{"Not reached", kGreyEntry}};
            break;
        }
        case SimView::WarpDeflection:
        case SimView::WarpShape: {
            const WarpageResult& w = s.warpage;
            const float scale = WarpDrawScale(w, mids, shape);
            warped = WarpedPositions(w, mids, shape, scale);
            // The colours use the unscaled magnitudes, so the legend reads true millimetres while
            // only the drawn positions are exaggerated.
            values = [&w, &mids, shape](size_t i) -> const std::vector<float>* {
                const WarpagePart* p = ValidWarpagePart(w, mids, i);
                if (!p) return nullptr;
                return shape ? &p->warpMagnitude : &p->deflectionMagnitude;
            };
            shown = inRange = [&w, &mids](size_t i, size_t) { return ValidWarpagePart(w, mids, i) != nullptr; };
            char suffix[48];
            // The scale is 1, 2 or 5 times a power of ten and at least 1, so printing it without
            // decimals loses nothing.
            std::snprintf(suffix, sizeof suffix, ", drawn x%.0f", double(scale));
            legend.title = std::string(shape ? "Warp (shape change)" : "Deflection (rigid motion removed)") + suffix;
            legend.unit = "mm";
            legend.entries = {{"As moulded", {230, 230, 230}}};
            break;
        }
        default: return out;
    }
    out.mesh = BuildMidplaneResultMesh(mids, values, shown, inRange, steep, fixedRange, fixedColour,
                                       warped.empty() ? nullptr : &warped);
    // Read back from the mesh, since the range may have been measured, defaulted or widened there.
    legend.minValue = out.mesh.lo;
    legend.maxValue = out.mesh.hi;

    if (MidplaneViewPlays(s, view)) {
        out.timeline = true;
        out.timelineSpec = BuildFlow25Timeline(s, view);
    }

    // The outline is built from the undeformed nodes and serves as the "As moulded" reference
    // behind the exaggerated shape.
    if (view == int(SimView::WarpDeflection) || shape) {
        PolylineSet outline = BuildMidplaneOutlines(mids);
        if (!outline.vertices.empty()) out.polylines.push_back(std::move(outline));
    } else {
        // This assigns the whole list, so the weld and air trap sets have to be appended after it.
        if (s.hasFeedNetwork && !s.feedNetwork.nodes.empty())
            out.polylines = BuildFeedNetworkPolylines(s.feedNetwork, s.feedSolved ? &s.feedResult.nodePressureMPa : nullptr);
        if (view == int(SimView::WeldsAirTraps))
            for (PolylineSet& p : BuildFlowFeaturePolylines(s.flowFeatures, mids, t)) out.polylines.push_back(std::move(p));
    }
    return out;
}
