/*
 * Tests whether each mould half can leave the shot along y, and turns the outcome into a verdict
 * and a report. RunSeparation sorts the halves into two sides, sweeps each side's leading facets
 * into closed solids, unites these and intersects them with that side's halves. Overlap components
 * at or above the noise floor gather in one SeparationRun that both sides share. A failed step
 * leaves a cause, which decides the side's result only if no collision was found. ExtrudeFacePatch
 * does the sweeping, also for BuildTravelVolume. The draft cache has to be prepared before either
 * is run.
 */
#include "analysis/SeparationTest.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <unordered_map>

#include "analysis/PreviewState.h"
#include "geometry/MeshBooleans.h"

namespace {

// Facets leaning below this (degrees) lead in their side's draw direction; vertical
// walls read a hair off zero from rounding and must not count.
constexpr float kLeadingDraftDeg = -0.01f;

// The booleans' text for an intersection that is merely empty, as opposed to refused.
bool IsEmptyIntersection(const std::string& message) { return message.rfind("Intersection is empty", 0) == 0; }

// Disjoint sets over the indices 0 to n - 1, used to group triangles into patches; each index
// starts as its own root.
struct Sets {
    std::vector<size_t> parent;
    explicit Sets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), size_t(0)); }
    size_t Find(size_t x) {
        while (parent[x] != x) {
            // Points x at its grandparent on the way up, which shortens later searches: in the
            // chain 3, 2, 1, 0, Find(3) links 3 straight to 1 and returns 0.
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    // Both arguments are replaced by their roots first, since relinking a mere member would tear
    // it from the rest of its set.
    void Join(size_t a, size_t b) {
        a = Find(a);
        b = Find(b);
        if (a != b) parent[b] = a;
    }
};

// One key for an edge in either direction, with the smaller index in the high 32 bits: (5, 2) and
// (2, 5) both give 2 * 2^32 + 5. Two triangles that walk a shared edge in opposite directions
// therefore meet at the same key.
uint64_t EdgeKey(uint32_t a, uint32_t b) {
    if (a > b) std::swap(a, b);
    return (uint64_t(a) << 32) | b;
}

// Largest |y| over the vertices of the side's halves.
float SideTravel(const PreviewState& state, const std::vector<int32_t>& sides, int side) {
    // Stays 0 when no half lies on the side, which the callers treat as no travel. Half vertices
    // are three floats, so y sits at 1, 4, 7 and so on.
    float t = 0.0f;
    for (size_t h = 0; h < sides.size(); ++h) {
        if (sides[h] != side) continue;
        const std::vector<float>& p = state.halfPositions[h];
        for (size_t i = 1; i < p.size(); i += 3) t = std::max(t, std::fabs(p[i]));
    }
    return t;
}

// The draw direction of a side scaled: the shot leaves half A downwards.
std::array<float, 3> Along(int side, float length) { return {0.0f, side == 0 ? -length : length, 0.0f}; }

// The side's leading facets as patches joined through shared edges, each welded by
// position (a crease-split render array repeats positions) and extruded into a solid.
// False when one of them is no closed solid; `solids` then holds the good ones.
bool LeadingPatchSolids(const DraftDataCache& cache, int side, const std::array<float, 3>& sweep,
                        const std::array<float, 3>& offset, std::vector<IndexedMesh>& solids) {
    const size_t vertexCount = cache.vertices.size() / 6;
    const size_t T = cache.triangles.size() / 3;
    std::vector<size_t> chosen;
    for (const DraftFacet& f : cache.facets) {
        // Facet keys are triangle numbers counted from 1, so key 1 is triangle 0. The negated
        // comparison also drops an angle that is not a number.
        if (f.half != side || !(f.angleDeg < kLeadingDraftDeg) || f.key < 1 || size_t(f.key) > T) continue;
        const size_t t = size_t(f.key - 1);
        const uint32_t* idx = &cache.triangles[3 * t];
        if (idx[0] >= vertexCount || idx[1] >= vertexCount || idx[2] >= vertexCount) continue;
        chosen.push_back(t);
    }
    // Several facets can name the same triangle. A repeat would use each of its edges twice and
    // cost the patch its walls, so each triangle is kept once.
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    // Having no leading facet is a success with no solids: the side can still come out clear.
    if (chosen.empty()) return true;

    // Weld by exact position.
    std::map<std::array<float, 3>, uint32_t> weldOf;
    std::vector<std::array<float, 3>> welded;
    std::vector<std::array<uint32_t, 3>> tris;
    for (size_t t : chosen) {
        std::array<uint32_t, 3> w{};
        for (int k = 0; k < 3; ++k) {
            const float* p = &cache.vertices[6 * cache.triangles[3 * t + size_t(k)]];
            const std::array<float, 3> key{p[0], p[1], p[2]};
            // emplace keeps the first index given to a position, so a repeated position gets the
            // same number and the triangles on both sides of a crease share their edge.
            const auto [it, added] = weldOf.emplace(key, uint32_t(welded.size()));
            if (added) welded.push_back(key);
            w[size_t(k)] = it->second;
        }
        // Welding can collapse a triangle, for example to corners 4, 4, 7. It has no area, and its
        // edge 4-7, walked twice, would upset the edge counts from which the extrusion builds its
        // walls.
        if (w[0] == w[1] || w[1] == w[2] || w[0] == w[2]) continue;
        tris.push_back(w);
    }
    Sets sets(tris.size());
    std::unordered_map<uint64_t, size_t> firstOfEdge;
    for (size_t i = 0; i < tris.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            // The first triangle on an edge is remembered and each later one joins it, so an edge
            // with three triangles still gives one patch. A shared corner alone joins nothing.
            const auto [it, added] = firstOfEdge.emplace(EdgeKey(tris[i][size_t(k)], tris[i][size_t((k + 1) % 3)]), i);
            if (!added) sets.Join(it->second, i);
        }
    // Keyed by root and filled in ascending triangle order, so the order of the patches and of
    // their members does not depend on hashing.
    std::map<size_t, std::vector<size_t>> patches;
    for (size_t i = 0; i < tris.size(); ++i) patches[sets.Find(i)].push_back(i);

    bool allClosed = true;
    for (const auto& [root, members] : patches) {
        std::unordered_map<uint32_t, uint32_t> local;
        std::vector<float> vertices;
        std::vector<uint32_t> triangles;
        for (size_t i : members)
            for (uint32_t w : tris[i]) {
                // Renumbers the welded vertices from 0 for this patch alone. The three zeros fill
                // up the six-float layout ExtrudeFacePatch expects; it reads the positions only.
                const auto [it, added] = local.emplace(w, uint32_t(vertices.size() / 6));
                if (added) vertices.insert(vertices.end(), {welded[w][0], welded[w][1], welded[w][2], 0.0f, 0.0f, 0.0f});
                triangles.push_back(it->second);
            }
        const IndexedMesh solid =
            ExtrudeFacePatch(vertices, triangles, std::vector<uint8_t>(members.size(), 1), sweep, offset);
        WatertightResult closed = CheckWatertight(solid);
        if (!closed.ok) {
            // The patch is reported through the return value while the others go on, since a
            // collision found with one of them counts by itself.
            allClosed = false;
            continue;
        }
        solids.push_back(std::move(closed.mesh));
    }
    return allClosed;
}

// Axis-aligned box that spares the booleans between solids that cannot meet. Equal limits count as
// contact, so solids whose faces lie on each other still go to the union.
struct Box3 {
    glm::vec3 lo{0.0f}, hi{0.0f};
    bool Touches(const Box3& o) const {
        return lo.x <= o.hi.x && o.lo.x <= hi.x && lo.y <= o.hi.y && o.lo.y <= hi.y && lo.z <= o.hi.z && o.lo.z <= hi.z;
    }
};
Box3 BoxOf(const IndexedMesh& m) {
    Box3 b;
    m.ComputeBounds(b.lo, b.hi);
    return b;
}

// The patch solids united into as few solids as the kernel allows, no two sharing
// volume. Solids that only touch along an edge or at a point (facets of a tessellated
// band meeting at corners) make a non-manifold union, which the kernel refuses: they
// stay apart, which is exact since they share no volume. A solid that shares volume
// with a group it cannot join, or whose overlap cannot be told, sets `broken`; it is
// left out unless it already joined another group (its overlap there then counts).
std::vector<IndexedMesh> UniteSweeps(std::vector<IndexedMesh> solids, bool& broken) {
    std::vector<IndexedMesh> groups;
    std::string message;
    // One union of everything is the short way. If it is refused, the solids are added one by one
    // below, so that a single bad contact does not keep all the others apart.
    if (solids.size() > 1) {
        IndexedMesh all;
        if (MeshUnion(solids, all, message)) return {all};
    }
    std::vector<Box3> boxes;
    for (IndexedMesh& solid : solids) {
        const Box3 box = BoxOf(solid);
        int joined = -1;  // the group the solid went into
        bool dropped = false;
        for (size_t g = 0; g < groups.size() && !dropped;) {
            // The box stays that of the solid alone even after a join. That is enough, because the
            // groups share no volume with each other and only the new solid can bring an overlap.
            if (!boxes[g].Touches(box)) {
                ++g;
                continue;
            }
            // After the first join the solid lives inside a group, so further groups are merged
            // with that group. This is how one solid can bridge two groups.
            const IndexedMesh& mine = joined < 0 ? solid : groups[size_t(joined)];
            IndexedMesh united;
            if (MeshUnion({mine, groups[g]}, united, message)) {
                if (joined < 0) {
                    groups[g] = std::move(united);
                    boxes[g] = BoxOf(groups[g]);
                    joined = int(g);
                    ++g;
                } else {
                    groups[size_t(joined)] = std::move(united);
                    boxes[size_t(joined)] = BoxOf(groups[size_t(joined)]);
                    // g is not advanced here, because the next group slides into its slot: with
                    // groups 0 to 3, joined 0 and g 2, the old group 3 is now group 2.
                    groups.erase(groups.begin() + std::ptrdiff_t(g));
                    boxes.erase(boxes.begin() + std::ptrdiff_t(g));
                    if (int(g) < joined) --joined;
                }
                continue;
            }
            IndexedMesh shared;
            // The union was refused, so the intersection has to tell why. Only the message for an
            // empty one shows that the two are apart and lets the loop go on.
            if (MeshIntersection(mine, groups[g], shared, message) || !IsEmptyIntersection(message)) {
                broken = true;
                dropped = joined < 0;
                if (!dropped) break;
            }
            ++g;
        }
        if (joined < 0 && !dropped) {
            groups.push_back(std::move(solid));
            boxes.push_back(box);
        }
    }
    return groups;
}

// Splits one overlap into connected parts and measures each against the floor, so that many specks
// do not add up to a collision. With a floor of 0.5 mm³, a part of 0.5 is kept, one of 0.2 is
// counted as ignored, and one of 0 or less is passed over.
void AddComponents(SeparationRun& run, const IndexedMesh& overlap, int side, double floor) {
    std::vector<IndexedMesh> parts;
    std::string message;
    // If the splitting fails, the whole overlap stands as one part, so its volume is not lost.
    if (!SplitMeshComponents(overlap, parts, message) || parts.empty()) parts = {overlap};
    for (const IndexedMesh& part : parts) {
        const double v = MeshVolume(part);
        if (v >= floor)
            AddInterferenceRegion(run, part, side, v);
        else if (v > 0.0)
            ++run.result.ignoredRegions[size_t(side)];
    }
}

}  // namespace

std::vector<int32_t> HalfSides(const std::vector<std::vector<float>>& halfPositions,
                               const std::vector<std::vector<uint32_t>>& halfIndices) {
    // The two arrays are read in parallel. A surplus entry in the longer one gets no side, so a
    // loop over the result stays within both.
    const size_t H = std::min(halfPositions.size(), halfIndices.size());
    std::vector<int32_t> sides(H, 0);
    for (size_t h = 0; h < H; ++h) {
        const std::vector<float>& p = halfPositions[h];
        const size_t n = p.size() / 3;
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i) sum += p[3 * i + 1];
        // Vertex y values of -1, 0 and 4 have the mean 1 and give side 0. The test for n == 0
        // comes first and keeps the division from running without vertices.
        sides[h] = n == 0 || sum / double(n) >= 0.0 ? 0 : 1;
    }
    return sides;
}

IndexedMesh ExtrudeFacePatch(const std::vector<float>& vertices, const std::vector<uint32_t>& triangles,
                             const std::vector<uint8_t>& selected, const std::array<float, 3>& sweep,
                             const std::array<float, 3>& startOffset) {
    IndexedMesh out;
    const size_t vertexCount = vertices.size() / 6;
    if (vertexCount == 0 || triangles.size() < 3) return out;
    std::unordered_map<uint32_t, uint32_t> startOf;  // input vertex -> its start vertex; end follows it
    auto outVertex = [&](uint32_t v) {
        // Each input vertex in use yields two output vertices in a row, start then end, so index s
        // has its partner at s + 1. The caps and walls below rely on this pairing.
        const auto [it, added] = startOf.emplace(v, uint32_t(out.vertices.size() / 3));
        if (added) {
            const float* p = &vertices[6 * size_t(v)];
            out.vertices.insert(out.vertices.end(), {p[0] + startOffset[0], p[1] + startOffset[1],
                                                     p[2] + startOffset[2], p[0] + sweep[0], p[1] + sweep[1],
                                                     p[2] + sweep[2]});
        }
        return it->second;
    };
    // How many times the selected triangles use an edge, and the direction in which the first of
    // them walks it.
    struct EdgeUse {
        int count = 0;
        uint32_t from = 0, to = 0;
    };
    std::unordered_map<uint64_t, EdgeUse> edges;
    const size_t T = triangles.size() / 3;
    for (size_t t = 0; t < T; ++t) {
        // A selection shorter than the triangle list leaves the remaining triangles out.
        if (t >= selected.size() || !selected[t]) continue;
        const uint32_t a = triangles[3 * t], b = triangles[3 * t + 1], c = triangles[3 * t + 2];
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
        const uint32_t sa = outVertex(a), sb = outVertex(b), sc = outVertex(c);
        // The start cap keeps the input winding and the end cap reverses it, so both face outwards
        // or both inwards; the sign of the volume settles which.
        out.indices.insert(out.indices.end(), {sa, sb, sc, sa + 1, sc + 1, sb + 1});
        for (auto [u, v] : {std::pair{sa, sb}, {sb, sc}, {sc, sa}}) {
            EdgeUse& e = edges[EdgeKey(u, v)];
            if (e.count++ == 0) {
                e.from = u;
                e.to = v;
            }
        }
    }
    for (const auto& [key, e] : edges) {
        // A single use marks the rim of the selection. An edge between two selected triangles lies
        // inside the cap, and a wall there would cut through the solid.
        if (e.count != 1) continue;
        const uint32_t u = e.from, v = e.to;
        // Two triangles close the gap between the caps. They walk the edge from v to u, against
        // the start cap's u to v, so that neighbouring faces agree in orientation.
        out.indices.insert(out.indices.end(), {v, u, u + 1, v, u + 1, v + 1});
    }
    // The sum of p · (q × r) over the triangles is six times the signed volume. The triangle
    // (0,0,0), (1,0,0), (0,0,1) swept by (0,-2,0) with no start offset gives -6, a volume of 1
    // facing inwards; swapping two corners of each triangle turns it into +6.
    double det = 0.0;
    for (size_t t = 0; t + 2 < out.indices.size(); t += 3) {
        const float* p = &out.vertices[3 * size_t(out.indices[t])];
        const float* q = &out.vertices[3 * size_t(out.indices[t + 1])];
        const float* r = &out.vertices[3 * size_t(out.indices[t + 2])];
        det += double(p[0]) * (double(q[1]) * r[2] - double(q[2]) * r[1]) -
               double(p[1]) * (double(q[0]) * r[2] - double(q[2]) * r[0]) +
               double(p[2]) * (double(q[0]) * r[1] - double(q[1]) * r[0]);
    }
    if (det < 0.0)
        for (size_t t = 0; t + 2 < out.indices.size(); t += 3) std::swap(out.indices[t + 1], out.indices[t + 2]);
    return out;
}

IndexedMesh BuildTravelVolume(const PreviewState& state, int side, float startEpsilon, bool cavityOnly) {
    // Cache 1 holds the facets of the cavity mode and cache 0 those of the whole shot;
    // RunSeparation picks in the same way.
    const DraftDataCache& cache = state.draftCaches[cavityOnly ? 1 : 0];
    if (cache.facets.empty() || cache.triangles.size() < 3 || (side != 0 && side != 1)) return {};
    const std::vector<int32_t> sides = HalfSides(state.halfPositions, state.halfIndices);
    const float t = SideTravel(state, sides, side);
    // Without a half on the side, or with halves lying flat at y = 0, there is no length to sweep
    // over.
    if (!(t > 0.0f)) return {};
    const size_t T = cache.triangles.size() / 3;
    std::vector<uint8_t> selected(T, 0);
    bool any = false;
    for (const DraftFacet& f : cache.facets)
        if (f.key >= 1 && size_t(f.key) <= T && f.half == side) selected[size_t(f.key - 1)] = any = true;
    if (!any) return {};
    // The offset is held between 0 and half the travel, so the start cap cannot reach the end cap:
    // 0.05 stands for a travel of 40 but becomes 0.03 for a travel of 0.06.
    const float eps = std::min(std::max(startEpsilon, 0.0f), t / 2.0f);
    return ExtrudeFacePatch(cache.vertices, cache.triangles, selected, Along(side, t), Along(side, eps));
}

void AddInterferenceRegion(SeparationRun& run, const IndexedMesh& component, int side, double volume) {
    // The totals have two slots, so a side other than 1 is booked in slot 0, while region.side
    // keeps the value as given.
    const size_t s = side == 1 ? 1 : 0;
    run.result.overlapVolume[s] += volume;
    InterferenceRegion region;
    region.side = side;
    region.volume = volume;
    glm::vec3 lo, hi;
    if (component.ComputeBounds(lo, hi)) {
        region.boundsMin = {lo.x, lo.y, lo.z};
        region.boundsMax = {hi.x, hi.y, hi.z};
    }
    run.result.regions.push_back(region);
    ++run.result.keptRegions[s];
    // Has to be taken before the append: with 8 vertices already stored, the component's index 0
    // becomes 8. Copying only whole triples of floats keeps later bases exact.
    const uint32_t base = uint32_t(run.interference.vertices.size() / 3);
    run.interference.vertices.insert(run.interference.vertices.end(), component.vertices.begin(),
                                     component.vertices.begin() + std::ptrdiff_t(component.vertices.size() / 3 * 3));
    for (uint32_t i : component.indices) run.interference.indices.push_back(i + base);
}

SeparationRun RunSeparation(const PreviewState& state, bool cavityOnly, double startEpsilon, double noiseFloor) {
    SeparationRun run;
    SeparationTestResult& r = run.result;
    r.cavityOnly = cavityOnly ? 1 : 0;
    r.startEpsilon = float(std::max(startEpsilon, 0.0));
    r.noiseFloor = float(std::max(noiseFloor, 0.0));
    const DraftDataCache& cache = state.draftCaches[cavityOnly ? 1 : 0];
    for (const DraftFacet& f : cache.facets) {
        // A facet with another half value belongs to neither side. One facet is enough to make a
        // side owned.
        if (f.half != 0 && f.half != 1) continue;
        r.owned[size_t(f.half)] = true;
        ++r.ownedFacets[size_t(f.half)];
        r.ownedArea[size_t(f.half)] += f.area;
    }
    const std::vector<int32_t> sides = HalfSides(state.halfPositions, state.halfIndices);
    for (int side = 0; side < 2; ++side) {
        const size_t s = size_t(side);
        // A side without facets keeps its default result, clear; the owned flag tells it from a
        // side that was tested.
        if (!r.owned[s]) continue;
        const float t = SideTravel(state, sides, side);
        const float eps = std::min(r.startEpsilon, t / 2.0f);
        std::vector<IndexedMesh> solids;
        std::string& cause = r.notEvaluableCause[s];
        const auto fail = [&cause](std::string why) {
            if (cause.empty()) cause = std::move(why);
        };
        if (!LeadingPatchSolids(cache, side, Along(side, t), Along(side, eps), solids))
            fail("its leading faces do not sweep into a closed solid");
        // Without travel the sweep has no length, so leading facets cannot be judged. A side that
        // has no leading facets shows neither a cause nor a solid here and goes on to end clear.
        if (!(t > 0.0f) && (!cause.empty() || !solids.empty())) {
            r.result[s] = kSideNotEvaluable;  // leading facets but no half on this side to test
            cause = "no mould half on its side";
            continue;
        }
        bool unbuilt = false;
        const std::vector<IndexedMesh> sweeps = UniteSweeps(std::move(solids), unbuilt);
        if (unbuilt) fail("the boolean joining its swept faces was refused");
        if (!sweeps.empty()) {
            // A union of sweeps touching along an edge comes back as solids that share no vertex:
            // each is closed, the whole is not, so each meets the half alone.
            std::vector<IndexedMesh> pieces;
            for (const IndexedMesh& united : sweeps) {
                std::vector<IndexedMesh> split;
                std::string splitMessage;
                if (SplitMeshComponents(united, split, splitMessage) && split.size() > 1)
                    for (IndexedMesh& piece : split) pieces.push_back(std::move(piece));
                else
                    pieces.push_back(united);
            }
            for (size_t h = 0; h < sides.size(); ++h) {
                if (sides[h] != side) continue;
                IndexedMesh half;
                half.vertices = state.halfPositions[h];
                half.indices = state.halfIndices[h];
                const WatertightResult closed = CheckWatertight(half);
                if (!closed.ok) {
                    // Only this half is skipped; the side's other halves are still tested.
                    fail("its mould half is not a closed solid");
                    continue;
                }
                for (const IndexedMesh& sweep : pieces) {
                    IndexedMesh overlap;
                    std::string message;
                    // A false return covers both an empty intersection and a refusal. The message
                    // separates them, and only a refusal leaves a cause.
                    if (MeshIntersection(sweep, closed.mesh, overlap, message)) {
                        if (!overlap.IsEmpty()) AddComponents(run, overlap, side, r.noiseFloor);
                    } else if (!IsEmptyIntersection(message)) {
                        fail("the boolean with its mould half was refused" +
                             (message.empty() ? std::string() : " (" + message + ")"));
                    }
                }
            }
        }
        const bool broken = !cause.empty();
        // A kept overlap proves a collision even if another step failed. Without one, a failure
        // means the side cannot be cleared. Ignored regions do not add to overlapVolume, so a side
        // that has only those and no failure ends clear.
        r.result[s] = r.overlapVolume[s] > 0.0 ? kSideCollision : broken ? kSideNotEvaluable : kSideClear;
        // A failure that a collision outranks loses its text, so a cause stands only beside a not
        // evaluable result.
        if (r.result[s] != kSideNotEvaluable) cause.clear();
    }
    return run;
}

std::pair<std::string, ReportColour> SeparationVerdict(const SeparationTestResult& r) {
    // The order ranks the outcomes: one collision fails the test whatever the other side gave, and
    // then a side that could not be judged blocks the pass. A single owned side that is clear is
    // enough for PASS.
    if (r.result[0] == kSideCollision || r.result[1] == kSideCollision) return {"FAIL", kFailColour};
    if (r.result[0] == kSideNotEvaluable || r.result[1] == kSideNotEvaluable) return {"INCONCLUSIVE", kWarnColour};
    // Nothing tested is no pass.
    if (!r.owned[0] && !r.owned[1]) return {"INCONCLUSIVE", kWarnColour};
    return {"PASS", kPassColour};
}

AnalysisReport BuildSeparationReport(const SeparationTestResult& r, const std::string& statusText,
                                     const ReportColour& statusColour) {
    AnalysisReport report;
    report.title = "Separation Test";
    report.status = statusText;
    report.statusColour = statusColour;
    report.hasResults = true;
    report.view = 0;
    std::vector<InterferenceRegion> regions = r.regions;
    // Sorts a copy, largest volume first, so the run's own order is untouched; equal volumes stay
    // in the order in which they were found.
    std::stable_sort(regions.begin(), regions.end(),
                     [](const InterferenceRegion& a, const InterferenceRegion& b) { return a.volume > b.volume; });
    int tested = 0, colliding = 0, notEvaluable = 0, kept = 0, ignored = 0;
    for (size_t s = 0; s < 2; ++s) {
        tested += r.owned[s] ? 1 : 0;
        colliding += r.result[s] == kSideCollision ? 1 : 0;
        notEvaluable += r.owned[s] && r.result[s] == kSideNotEvaluable ? 1 : 0;
        kept += r.keptRegions[s];
        ignored += r.ignoredRegions[s];
    }
    const double overlap = r.overlapVolume[0] + r.overlapVolume[1];
    const std::string mm3 = " mm\u00b3";

    ReportTable summary("Summary", {});
    summary.AddRow({"Mesh analysed", r.cavityOnly ? "Cavity only (part model meshes)"
                                                  : "Whole shot (parts + sprue, runners, gates)"},
                   ReportTone::None);
    summary.AddRow({"Halves tested", FormatInt(tested)}, ReportTone::None);
    summary.AddRow({"Halves colliding", FormatInt(colliding)}, colliding > 0 ? ReportTone::Fail : ReportTone::Pass);
    if (notEvaluable > 0) summary.AddRow({"Halves not evaluable", FormatInt(notEvaluable)}, ReportTone::Warn);
    for (size_t s = 0; s < 2; ++s)
        if (r.owned[s] && r.result[s] == kSideNotEvaluable)
            summary.AddRow({std::string("Half ") + (s == 0 ? "A" : "B") + " not evaluable",
                            r.notEvaluableCause[s].empty() ? std::string("cause unknown") : r.notEvaluableCause[s]},
                           ReportTone::Warn);
    // The tone follows the exact sum and not the printed one: an overlap of 0.0004 is shown with
    // three decimals as 0.000 but still gets the Fail tone.
    summary.AddRow({"Significant overlap", FormatFixed(overlap, 3) + mm3},
                   overlap > 0.0 ? ReportTone::Fail : ReportTone::Pass);
    summary.AddRow({"Regions kept / ignored", FormatInt(kept) + " / " + FormatInt(ignored)}, ReportTone::None);
    report.tables.push_back(summary);

    ReportTable halves("By half", {"Half", "Owned facets", "Owned area (mm\u00b2)", "Result", "Overlap (mm\u00b3)",
                                   "Regions", "Ignored"});
    for (size_t s = 0; s < 2; ++s) {
        // A side that owns no facet gets no row, since its stored result of clear does not come
        // from a test.
        if (!r.owned[s]) continue;
        const int32_t res = r.result[s];
        halves.AddRow({s == 0 ? "A" : "B", FormatInt(r.ownedFacets[s]), FormatFixed(r.ownedArea[s], 2),
                       res == kSideCollision ? "collision" : res == kSideNotEvaluable ? "not evaluable" : "clear",
                       FormatFixed(r.overlapVolume[s], 3), FormatInt(r.keptRegions[s]), FormatInt(r.ignoredRegions[s])},
                      res == kSideCollision ? ReportTone::Fail
                      : res == kSideNotEvaluable ? ReportTone::Warn
                                                 : ReportTone::Pass);
    }
    report.tables.push_back(halves);

    if (!regions.empty()) {
        ReportTable table("Interference", {"#", "Half", "Volume (mm\u00b3)", "Centre x, y, z (mm)",
                                           "Size x \u00d7 y \u00d7 z (mm)"});
        // No "-0.0": coordinates within 0.05 of zero print as 0.
        auto centre = [](float lo, float hi) {
            // Limits of -0.04 and 0.06 have their middle at 0.01, which is returned as 0.
            const double c = (double(lo) + double(hi)) / 2.0;
            return std::fabs(c) < 0.05 ? 0.0 : c;
        };
        for (size_t i = 0; i < regions.size(); ++i) {
            const InterferenceRegion& g = regions[i];
            const std::string c = FormatFixed(centre(g.boundsMin[0], g.boundsMax[0]), 1) + ", " +
                                  FormatFixed(centre(g.boundsMin[1], g.boundsMax[1]), 1) + ", " +
                                  FormatFixed(centre(g.boundsMin[2], g.boundsMax[2]), 1);
            // Numbered from 1 in sorted order, so row 1 is the largest region.
            table.AddRow({FormatInt(int64_t(i + 1)), g.side == 0 ? "A" : g.side == 1 ? "B" : "none",
                          FormatFixed(g.volume, 3), c,
                          FormatSizeXYZ({g.boundsMax[0] - g.boundsMin[0], g.boundsMax[1] - g.boundsMin[1],
                                         g.boundsMax[2] - g.boundsMin[2]})},
                         ReportTone::Fail);
        }
        report.tables.push_back(table);
    }
    return report;
}
