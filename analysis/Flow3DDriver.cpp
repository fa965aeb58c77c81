// The 3D flow driver: sizing, surface, mesh store, verdict and the Start action.
#include "analysis/Flow3DDriver.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "analysis/FormatText.h"
#include "analysis/PreviewState.h"
#include "analysis/SimViews.h"
#include "geometry/WeightedQuantile.h"
#include "flow3d/FillSolverProcess.h"
#include "flow3d/FreeResources.h"
#include "tetmesher/kxtetmesh.h"

namespace {

// Returns the text without leading and trailing white space; text that is all white space comes
// back empty, because b then meets e and the second loop has nothing to do. The casts matter:
// std::isspace is undefined for a negative char, which a byte above 127 can be.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

// Shortens a count for messages: 2340000 reads "2.3M", 48200 reads "48k" and 9999 stays "9999".
// Thousands start at 10000, so smaller counts keep all their digits.
std::string FormatCount(double x) {
    if (x >= 1000000.0) return FormatText("%.1fM", x / 1000000.0);
    if (x >= 10000.0) return FormatText("%.0fk", x / 1000.0);
    return FormatText("%.0f", x);
}

// Wall thickness over edge length, so a 1.5 mm wall with 0.5 mm edges gives 3. The edge measured
// at the thin walls is preferred, and the mean edge of the whole mesh stands in when that is not
// positive. A result of 0 means unknown.
double ElementsAcrossThinWall(const VolumeMesh& m) {
    const double edge = m.thinWallEdge > 0.0 ? m.thinWallEdge : m.quality.meanEdgeLength;
    return m.thinWall > 0.0 && edge > 0.0 ? m.thinWall / edge : 0.0;
}

// Empty text means there is nothing to say: no valid mesh, or no wall or edge to divide. The
// negated comparison turns away a NaN as well as 0.
std::string MeshAcrossText(const VolumeMesh& m) {
    const double across = ElementsAcrossThinWall(m);
    if (!m.IsValid() || !(across > 0.0)) return "";
    return FormatText("Last mesh: %.1f across the %.3g mm wall.", across, m.thinWall);
}

// The selection is clamped before it indexes the table, so -1 gives 2 and 9 gives 6 instead of a
// read outside the array.
int ElementsAcrossWall(int selection) {
    static const int kAcross[4] = {2, 3, 4, 6};
    return kAcross[std::clamp(selection, 0, 3)];
}

// Blank text and "auto" in any letter case mean automatic sizing. The value is set to 0 first and
// gets the typed number on the Explicit path alone, so a caller must look at the returned mode
// before using it.
EdgeLengthMode ParseEdgeLengthText(const std::string& text, double& value) {
    value = 0.0;
    std::string t = Trim(text);
    std::string lower = t;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t.empty() || lower == "auto") return EdgeLengthMode::Automatic;
    // A non-finite number would pass "greater than 0" and reach the mesher.
    const double v = ParseNumberOr(t, std::numeric_limits<double>::quiet_NaN());
    // The NaN handed over as the fallback makes text without a usable number fail here, and the
    // second test turns away zero and negative lengths.
    if (!std::isfinite(v) || !(v > 0.0)) return EdgeLengthMode::Invalid;
    value = v;
    return EdgeLengthMode::Explicit;
}


// Twice the section radius of the thinnest flow edge. Here 0 doubles as "none found yet", which is
// why sections without a positive radius are skipped: one of them would otherwise reset the
// search. A network without flow edges returns 0, and the sizing receives that same 0 when there
// is no channel to respect.
double NarrowestFeedChannel(const FeedNetwork& network) {
    double narrowest = 0.0;
    for (const FeedEdge& e : network.edges) {
        if (!e.IsFlowEdge()) continue;
        const double d = 2.0 * ChannelSectionRadius(e.section);
        if (d > 0.0 && (narrowest == 0.0 || d < narrowest)) narrowest = d;
    }
    return narrowest;
}

// Either limit is enough to ask, and a value exactly on a limit does not ask. The driver passes
// the meshing and the run added together as the seconds.
bool AskBeforeMeshing(double tets, double seconds) { return tets > kLargeMeshCount || seconds > kLongRunSeconds; }

// The units change at one and a half of the next one, so a minute figure starts at 2 and a
// singular "1 minutes" can't appear: 89 s reads "89 seconds", 100 s reads "2 minutes" and 5400 s
// reads "1.5 hours".
std::string DurationWords(double seconds) {
    if (seconds < 90.0) return FormatText("%.0f seconds", seconds);
    if (seconds < 90.0 * 60.0) return FormatText("%.0f minutes", seconds / 60.0);
    return FormatText("%.1f hours", seconds / 3600.0);
}

// Decimal units, with a floor of 1 MB so that a tiny estimate does not read as "0 MB": 2.5e9 bytes
// is "2.5 GB" and 300000 bytes is "1 MB".
std::string MemoryWords(double bytes) {
    if (bytes >= 1e9) return FormatText("%.1f GB", bytes / 1e9);
    return FormatText("%.0f MB", std::max(1.0, bytes / 1e6));
}

double MeanEdgeOfMesh(double volume, double tets) {
    // The mean edge e of the mesher's tets against the regular tet's e³ / (6√2): measured on a
    // uniform bowl, 1.2 times as much volume a tet.
    constexpr double kVolumePerRegularTet = 1.2;
    if (!(tets > 0.0) || !(volume > 0.0)) return 0.0;
    // Solves e³ / (6√2) = 1.2 · volume / tets for e. With 1000 mm³ and 10000 tets the right side
    // is 0.12, times 8.485 is 1.018, and the cube root gives a mean edge of about 1.006 mm.
    return std::cbrt(6.0 * std::sqrt(2.0) * kVolumePerRegularTet * volume / tets);
}

// Builds the whole text of the confirmation from figures already worked out. Each part appears if
// its figures are positive, so zero in a time or in the wall thickness means "not known" and drops
// the sentence.
std::string LargeMeshQuestion(const LargeMeshFacts& f) {
    // A uniform size is cut down on curved faces: the edge said is the one the mesh will have.
    const bool finer = !(f.coarseEdge > f.edgeLength) && f.meanEdge > 0.0 && f.meanEdge < 0.8 * f.edgeLength;
    // There are three ways to state the edges. A uniform mesh whose mean falls under 0.8 of the
    // request names both figures, as with 0.7 mm for 1 mm asked. A graded one gives a range such
    // as "0.5 to 2 mm edges", and the rest give the single length.
    std::string text = "This will make roughly " + FormatCount(f.tets) + " elements (" +
                       (finer ? FormatText("about %.2g mm edges on average, finer than the %.3g mm asked where the "
                                           "faces curve",
                                           f.meanEdge, f.edgeLength)
                              : FormatText("%.3g", f.edgeLength) +
                                    (f.coarseEdge > f.edgeLength ? FormatText(" to %.3g", f.coarseEdge) : std::string()) +
                                    " mm edges");
    // The count across the wall is mentioned for automatic sizing alone, since a typed edge length
    // was not derived from that wall.
    if (f.automatic && f.thinWall > 0.0) text += FormatText(", %d across a %.3g mm wall", f.across, f.thinWall);
    text += ").";
    if (f.automatic && f.thinWall > 0.0 && !f.thinWallPlace.empty())
        text += FormatText("\n\nThe %.3g mm wall that sets the size is on ", f.thinWall) + f.thinWallPlace + ".";
    const std::string cores = f.ranks > 1 ? FormatText("%d cores", f.ranks) : std::string("one core");
    const std::string run = DurationWords(f.runSeconds) + " on " + cores + ".";
    if (f.mesh.seconds > 0.0) {
        text += "\n\nMeshing would take about " + DurationWords(f.mesh.seconds) + " and " + MemoryWords(f.mesh.bytes) +
                " of memory" + (f.runSeconds > 0.0 ? ", the fill, packing and cooling about " + run : ".");
    } else if (f.runSeconds > 0.0) {
        text += "\n\nThe fill, packing and cooling would take about " + run;
    }
    // With the meshing's own figures stated, the rule of thumb would only contradict them.
    if (!(f.mesh.seconds > 0.0))
        text += "\n\nA mesh this size can take many minutes and several GB of memory, and the fill longer still.";
    // After the meshing estimate this starts a new paragraph; after the rule of thumb it carries
    // on in the same one, hence the single space. The std::string is needed because two character
    // pointers can't be added.
    text += (f.mesh.seconds > 0.0 ? "\n\n" : " ") +
            std::string("A coarser density or a larger edge length is quicker.\n\nMesh anyway?");
    return text;
}

std::string MeshTooLargeMessage(double tets, double bytes, double available) {
    return "This mesh would not fit in memory: making its roughly " + FormatCount(tets) + " elements takes about " +
           MemoryWords(bytes) + ", and " + MemoryWords(available) +
           " is free.\n\nA coarser density or a larger edge length makes a smaller mesh.";
}

namespace {

// Squared distance from p to the triangle abc (the closest point by its Voronoi regions).
double SquaredDistanceToTriangle(const double* p, const float* a, const float* b, const float* c) {
    // The float corners are widened to double before subtracting, so the differences don't suffer
    // a second rounding in float.
    double ab[3], ac[3], ap[3];
    for (int k = 0; k < 3; ++k) {
        ab[k] = double(b[k]) - a[k];
        ac[k] = double(c[k]) - a[k];
        ap[k] = p[k] - a[k];
    }
    auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    // Squared distance from p to the point a + v·ab + w·ac. Every region below reduces to picking
    // v and w: (0, 0) is corner a, (1, 0) is b and (0, 1) is c.
    auto at = [&](double v, double w) {
        double d = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double q = a[k] + v * ab[k] + w * ac[k] - p[k];
            d += q * q;
        }
        return d;
    };
    // Projections of p on the two edges leaving a. If neither is positive, p lies behind a along
    // both edges and the corner itself is closest.
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0) return at(0, 0);
    double bp[3], cp[3];
    for (int k = 0; k < 3; ++k) {
        bp[k] = p[k] - b[k];
        cp[k] = p[k] - c[k];
    }
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0.0 && d4 <= d3) return at(1, 0);
    const double vc = d1 * d4 - d3 * d2;
    // Edge ab: p projects between its ends and lies on its outer side. For a (0,0,0), b (1,0,0), c
    // (0,1,0) and p (0.5,-1,0), d1 is 0.5, d3 is -0.5 and vc is -1, so v is 0.5 / 1 and the
    // squared distance is 1.
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return at(d1 / (d1 - d3), 0);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0.0 && d5 <= d6) return at(0, 1);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return at(0, d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    // Edge bc, the one that doesn't touch a. Here w is the share of the way from b to c, so the
    // weights of b and c add up to 1 and a gets none.
    if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return at(1 - w, w);
    }
    // What remains is the inside of the triangle. The three products are barycentric weights
    // before scaling, so dividing by their sum gives v and w; a sum that is not positive falls
    // back to corner a rather than dividing by it.
    const double sum = va + vb + vc;
    return sum > 0.0 ? at(vb / sum, vc / sum) : at(0, 0);
}

}  // namespace

// Describes where the wall that set the size is, as a body name and a point. It reads the stored
// wall samples and does not measure, so GetThinWallThickness has to have run for the same mode. An
// empty result means no place can be named, and the question then leaves that sentence out.
std::string ThinWallPlace(const PreviewState& state, bool fullShot, double thinWall) {
    const std::vector<WallSample>& walls = state.wallProfile[fullShot ? 1 : 0];
    if (walls.empty() || !(thinWall > 0.0)) return {};
    // One face can be a needle: the largest of those as thin as the percentile stands for it.
    const WallSample* best = nullptr;
    // Samples within 10 % of the thin wall compete on area: for 1.5 mm those from 1.35 to 1.65 mm.
    for (const WallSample& w : walls) {
        if (!(w.thickness > 0.0) || std::abs(w.thickness - thinWall) > 0.1 * thinWall) continue;
        if (best == nullptr || w.area > best->area) best = &w;
    }
    // The percentile may fall between samples, leaving none within the 10 %. The sample closest in
    // thickness is then used, whatever its area.
    if (best == nullptr) {
        for (const WallSample& w : walls) {
            if (w.thickness > 0.0 && (best == nullptr || std::abs(w.thickness - thinWall) < std::abs(best->thickness - thinWall)))
                best = &w;
        }
    }
    if (best == nullptr) return {};
    const double* p = best->centre.data();
    std::string body;
    double nearest = std::numeric_limits<double>::infinity();
    // The samples carry no part name, so the body is found by measuring from the sample's centre
    // to every triangle of every part. Triangles with an index past the vertices are skipped, as
    // reading them would run off the array. On equal distances the earlier part keeps the name.
    for (const MouldedPart& part : state.parts) {
        const size_t nv = part.vertices.size() / 3;
        for (size_t t = 0; t + 2 < part.triangles.size(); t += 3) {
            const uint32_t ia = part.triangles[t], ib = part.triangles[t + 1], ic = part.triangles[t + 2];
            if (std::max({ia, ib, ic}) >= nv) continue;
            const double d = SquaredDistanceToTriangle(p, &part.vertices[3 * ia], &part.vertices[3 * ib],
                                                       &part.vertices[3 * ic]);
            if (d < nearest) {
                nearest = d;
                body = part.name;
            }
        }
    }
    // The shot's faces on a part lie on its triangles to within the float coordinates' rounding.
    const double tolerance = std::max(0.01, 1e-4 * (std::abs(p[0]) + std::abs(p[1]) + std::abs(p[2])));
    // Both sides are squared distances. A face of the shot that lies on no part belongs to the
    // feed, and so does every face when there are no parts, as nearest is then still infinite.
    if (fullShot && !(nearest <= tolerance * tolerance)) body = "the feed system";
    if (body.empty()) return {};
    return body + FormatText(", near (%.4g, %.4g, %.4g) mm", p[0], p[1], p[2]);
}

// Gives the worst finding on the mesh and the report row to look at. Verdict 2 is a failure and 1
// a warning; FilledStatus colours the row by them.
Flow3DMeshCheck CheckFlow3DMesh(const VolumeMesh& mesh) {
    const TetMeshQuality& q = mesh.quality;
    // Relative gap between the volume of the tets and that of the surface: 97 against 100 gives
    // 0.03. Without a surface volume the gap counts as 0, so it raises no finding.
    const double dV = mesh.surfaceVolume > 0.0 ? std::abs(q.volume / mesh.surfaceVolume - 1.0) : 0.0;
    const double s = q.tetCount > 0 ? double(q.sliverCount) / double(q.tetCount) : 0.0;
    const BoundaryRegion* fallback = nullptr;
    for (const BoundaryRegion& r : mesh.boundaryTags.regions)
        if (r.fallback && fallback == nullptr) fallback = &r;
    // The rows of the 3D report whose tones these thresholds are.
    if (q.invertedCount > 0) return {2, "QUALITY TAB: INVERTED ELEMENTS"};
    // The tests run from worst to mildest and the first hit wins. That is why the volume appears
    // twice: a gap of 0.06 fails here, while 0.03 gives way to slivers before it becomes a
    // warning.
    if (dV > 0.05) return {2, "MESH TAB: MESH VOLUME"};
    if (s > 0.001) return {1, "QUALITY TAB: SLIVERS"};
    if (dV > 0.02) return {1, "MESH TAB: MESH VOLUME"};
    if (fallback != nullptr) {
        std::string name = fallback->name;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return {1, "BOUNDARY TAB: " + name};
    }
    return {};
}

int Flow3DMeshVerdict(const VolumeMesh& mesh) { return CheckFlow3DMesh(mesh).verdict; }

// Composes the status from the fill result in three lines: the outcome, the time and pressure, and
// then either ejection and shrinkage or the element count. The outcome runs by priority, so a
// short shot hides a pressure limit, and both hide a doubtful mesh. A negative ejectTime means the
// shot can't be ejected.
Flow3DStatus FilledStatus(const Fill3DResult& r, int verdict, double ejectTime, size_t tetCount,
                          const std::string& meshWhere) {
    Flow3DStatus st;
    if (r.shortShot) {
        st.text = r.flowStopped ? "SHORT SHOT (FROZE OFF)" : "SHORT SHOT";
        st.colour = kFlow3DFail;
    } else if (r.pressureLimited) {
        st.text = "FILLED (PRESSURE LIMITED)";
        st.colour = kFlow3DWarn;
    } else if (verdict != 0) {
        st.text = meshWhere.empty() ? "FILLED (CHECK MESH)" : "FILLED (CHECK " + meshWhere + ")";
        st.colour = verdict == 2 ? kFlow3DFail : kFlow3DWarn;
    } else {
        st.text = "FILLED";
        st.colour = kFlow3DPass;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "\n%.2f s, %.1f MPa", r.fillDuration, r.peakInletPressure);
    st.text += buf;
    if (r.packed) {
        st.text += "\n" + (ejectTime >= 0.0 ? FormatText("EJECT %.1f s", ejectTime) : std::string("NOT EJECTABLE")) +
                   FormatText(", %.1f%% SHRINK", r.shrinkageMean);
        // Only a pass is lowered to a warning. Writing the colour without this test would soften a
        // failure that is already set.
        if (!r.ejectable && st.colour == kFlow3DPass) st.colour = kFlow3DWarn;
    } else {
        st.text += "\n" + FormatCount(double(tetCount)) + " ELEMENTS";
    }
    return st;
}

// The phase is recognised by comparing the pack message with kCancelledWhilePacking, so the text
// stored there has to be exactly that constant; anything else is reported as a cancelled fill.
std::string CancelledStatus(const Fill3DResult& r) {
    return r.packMessage == kCancelledWhilePacking ? "PACKING CANCELLED" : "FILL CANCELLED";
}

// The temperature at which melt and mould meet on first touch: the mean of both, each weighted by
// its thermal effusivity, √(k·ρ·c). If the mould weighs three times the melt, 40 °C and 240 °C
// give (3·40 + 240) / 4 = 90 °C. With both weights at zero the mould temperature is returned.
double ContactWallTemperature(const TestMaterial& melt, const TestMouldMaterial& mould, double meltC, double mouldC) {
    const double em = std::sqrt(std::max(0.0, melt.melt_conductivity * melt.melt_density * melt.melt_specific_heat));
    const double ew = SqrtProduct3(mould);
    if (!(ew + em > 0.0)) return mouldC;
    return (ew * mouldC + em * meltC) / (ew + em);
}

// ---------------------------------------------------------------- surface and thin wall

bool BuildMeshSurface(const PreviewState& state, bool fullShot, MeshSurface& surface, double& volume,
                      std::string& error) {
    // The outputs are cleared first, so a caller that gets false doesn't find the surface or
    // volume of an earlier call.
    surface = MeshSurface();
    volume = 0.0;
    error.clear();
    if (fullShot) {
        const TriMesh& shot = state.shotMesh;
        if (!state.hasShot || shot.vertexData.empty() || shot.indices.empty()) {
            error = "There is no shot to mesh. Generate the mould first.";
            return false;
        }
        // The shot's vertices have six floats each and the parts' have three, hence the different
        // strides and divisors in the two branches. Taking the absolute volume makes the result
        // independent of which way the faces wind.
        surface = WeldSurfaceMesh(shot.vertexData.data(), shot.vertexData.size() / 6, 6, shot.indices.data(),
                                  shot.indices.size());
        volume = std::abs(ClosedSurfaceVolume(surface));
    } else {
        for (const MouldedPart& part : state.parts) {
            if (part.vertices.size() < 9 || part.triangles.size() < 3) continue;
            const MeshSurface ps = WeldSurfaceMesh(part.vertices.data(), part.vertices.size() / 3, 3,
                                                   part.triangles.data(), part.triangles.size());
            // The indices are flat, three to a triangle, so 12 of them are four triangles: the
            // fewest that can close a volume. A part that welds down to less is left out.
            if (ps.triangles.size() < 12) continue;
            // Read before the part's points are appended, because its indices count from its own
            // first point. After a first part of 8 points, index 0 of the second becomes 8.
            const uint32_t offset = static_cast<uint32_t>(surface.xyz.size() / 3);
            surface.xyz.insert(surface.xyz.end(), ps.xyz.begin(), ps.xyz.end());
            for (uint32_t i : ps.triangles) surface.triangles.push_back(i + offset);
            // Each part's volume is made positive before adding. Summing first would let two parts
            // of opposite winding cancel each other.
            volume += std::abs(ClosedSurfaceVolume(ps));
        }
        if (surface.triangles.size() < 12) {
            error = state.parts.empty()
                        ? "There are no part cavities to mesh. Generate the mould first (or tick \"Simulate full "
                          "shot volume\" to mesh the shot)."
                        : "The part surfaces are empty.";
            surface = MeshSurface();
            volume = 0.0;
            return false;
        }
    }
    // This catches a shot that welded down to nothing; the parts branch has already returned in
    // that case.
    if (surface.triangles.size() < 12) {
        error = "The shot surface is empty.";
        return false;
    }
    return true;
}

namespace {

// The thin wall (5 % of the area) and the median of one measurement, which is kept.
void KeepWalls(std::vector<WallSample> walls, double& thin, double& median, std::vector<WallSample>& kept) {
    // The profile is taken while the samples are still here; the move on the last line empties
    // them.
    std::vector<std::pair<double, double>> profile = WallProfile(walls);
    thin = WeightedQuantile(profile, 0.05);
    median = WeightedQuantile(profile, 0.5);
    kept = std::move(walls);
}

// Both percentiles of one measurement of the mode's walls, into the two caches.
void MeasureWalls(PreviewState& state, bool fullShot) {
    // Slot 1 holds the full shot and slot 0 the parts, in all three arrays.
    double& entry = state.thinWallCache[fullShot ? 1 : 0];
    double& median = state.medianWallCache[fullShot ? 1 : 0];
    // Zero means "measured, nothing found", whereas the getters take a negative entry as "not
    // measured". Setting it before the work means that a failed measurement is remembered and not
    // repeated on each call.
    entry = 0.0;
    median = 0.0;
    state.wallProfile[fullShot ? 1 : 0].clear();
    if (fullShot) {
        if (EnsureShotFlowMesh(state)) KeepWalls(WallSamples(state.shotFlowMesh), entry, median, state.wallProfile[1]);
        return;
    }
    // A soup with flat normals: the walls of each part face out whatever the welding.
    std::vector<float> vertices;
    std::vector<uint32_t> triangles;
    for (const MouldedPart& part : state.parts) {
        const size_t nv = part.vertices.size() / 3;
        for (size_t t = 0; t + 2 < part.triangles.size(); t += 3) {
            const uint32_t ia = part.triangles[t], ib = part.triangles[t + 1], ic = part.triangles[t + 2];
            if (std::max({ia, ib, ic}) >= nv) continue;
            const float* a = &part.vertices[3 * ia];
            const float* b = &part.vertices[3 * ib];
            const float* c = &part.vertices[3 * ic];
            const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
            const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
            // The cross product of two edges is the face normal, with a length of twice the area.
            // A triangle of zero area has no direction to normalise and is dropped by the test
            // below.
            const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (!(len > 0.0)) continue;
            for (const float* p : {a, b, c}) {
                // Every corner gets a vertex of its own, with the face normal after the position,
                // so no normal is shared across an edge. The index is taken before the insert,
                // when the size still equals the number of earlier vertices.
                triangles.push_back(static_cast<uint32_t>(vertices.size() / 6));
                vertices.insert(vertices.end(), {p[0], p[1], p[2], float(n[0] / len), float(n[1] / len),
                                                 float(n[2] / len)});
            }
        }
    }
    if (triangles.empty()) return;
    Flow::FlowMeshParams params;
    params.rayOffset = 0.001f;
    params.oppositeCosine = 0.35f;
    params.maxThickness = 0.0f;
    params.minThickness = 0.0001f;
    Flow::FlowMesh mesh;
    if (Flow::BuildFlowMesh(vertices, triangles, params, mesh, nullptr))
        KeepWalls(WallSamples(mesh), entry, median, state.wallProfile[0]);
}

}  // namespace

// Returns the cached value unless it is negative. Measuring also fills the median and the wall
// samples of the same mode, which the driver, the mesh store and ThinWallPlace read afterwards.
double GetThinWallThickness(PreviewState& state, bool fullShot) {
    const double entry = state.thinWallCache[fullShot ? 1 : 0];
    if (entry >= 0.0) return entry;
    MeasureWalls(state, fullShot);
    return state.thinWallCache[fullShot ? 1 : 0];
}

double GetMedianWallThickness(PreviewState& state, bool fullShot) {
    const double entry = state.medianWallCache[fullShot ? 1 : 0];
    if (entry >= 0.0) return entry;
    // Measured again with the thin wall: both come out of the one flow mesh.
    const double thin = state.thinWallCache[fullShot ? 1 : 0];
    MeasureWalls(state, fullShot);
    // A thin wall that was already known is put back, so asking for the median can't change the
    // value that earlier sizing relied on.
    if (thin >= 0.0) state.thinWallCache[fullShot ? 1 : 0] = thin;
    return state.medianWallCache[fullShot ? 1 : 0];
}

void StoreVolumeMesh(PreviewState& state, const MeshJobResult& job, bool fullShot, double edgeLength, double envelope,
                     double thinWall, double surfaceVolume, size_t surfaceTriangles, double mesherSeconds,
                     double totalSeconds) {
    // Starting from an empty mesh also drops the old boundary tags, coarse edge and note, so the
    // driver sets or rebuilds these after this call. The fill result goes too, since its values
    // belong to the nodes and tets being replaced.
    state.volumeMesh = VolumeMesh();
    state.flow3dResult = Fill3DResult();
    state.flow3dResultValid = false;
    VolumeMesh& m = state.volumeMesh;
    m.nodes = job.xyz;
    m.tets = job.tets;
    // The nodes and tets have to be in place by now: the quality, angles, neighbours and thin-wall
    // edge are all derived from them.
    m.quality = TetMeshQualityReport(m.nodes, m.tets);
    m.tetMinDihedral = TetMinDihedralAngles(m);
    m.neighbours = TetNeighbours(m);
    m.fullShot = fullShot;
    m.edgeLength = edgeLength;
    m.envelope = envelope;
    m.thinWall = thinWall;
    // Uses the wall samples kept by the measurement of this mode, so the walls must be measured
    // before a mesh is stored.
    m.thinWallEdge = EdgeAtThinWalls(m.nodes, m.tets, state.wallProfile[fullShot ? 1 : 0], thinWall);
    m.surfaceVolume = surfaceVolume;
    m.surfaceTriangles = surfaceTriangles;
    m.mesherSeconds = mesherSeconds;
    m.totalSeconds = totalSeconds;
    // The mesher's word that its surface left the envelope goes beside the mesh's figures.
    if (job.message.find(KXTET_ENVELOPE_CAUTION) != std::string::npos) m.note = KXTET_ENVELOPE_CAUTION;
    // Started inside out, so the first node sets both ends on every axis.
    m.boundsMin = {1e300, 1e300, 1e300};
    m.boundsMax = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i + 2 < m.nodes.size(); i += 3) {
        for (int k = 0; k < 3; ++k) {
            m.boundsMin[k] = std::min(m.boundsMin[k], m.nodes[i + k]);
            m.boundsMax[k] = std::max(m.boundsMax[k], m.nodes[i + k]);
        }
    }
}

// Counts the axes from 1: extents of 80, 120 and 40 return 2. On a tie the lower axis stays, as
// the comparison is strict.
int LongestMeshAxis(const VolumeMesh& m) {
    int best = 0;
    for (int k = 1; k < 3; ++k) {
        if (m.boundsMax[k] - m.boundsMin[k] > m.boundsMax[best] - m.boundsMin[best]) best = k;
    }
    return best + 1;
}

// ---------------------------------------------------------------- mesher port

MeshWorkerResult WorkerMesherPort::Mesh(const MeshSurface& surface, const MeshJobParams& params,
                                        const std::string& title, AnalysisPrompts& prompts) {
    // Works on a copy of the launch settings. Wrapping the member's own pulse instead would add
    // another layer with each mesh.
    MeshWorkerLaunch l = launch;
    const auto outer = launch.pulse;
    l.pulse = [&prompts, outer](const std::string& message) {
        // The prompt is pulsed before the combination, and the outer callback stands left of the
        // &&, so both hear every message whatever the other answers. A false from either one asks
        // the worker to stop.
        const bool goOn = prompts.Pulse(message);
        return outer ? outer(message) && goOn : goOn;
    };
    prompts.BeginProgress(title, kMeshingMessage, 100);
    MeshWorkerResult r = RunMeshWorker(surface, params, l);
    prompts.EndProgress();
    return r;
}

// ---------------------------------------------------------------- status and driver

void SetFlow3DStatus(PreviewState& state, const std::string& text, ReportColour colour) {
    // The status text breaks its lines for the row, but the report wants one line: "FILLED\n2.50
    // s" becomes "FILLED, 2.50 s".
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            line += ", ";
        else
            line += text[i];
    }
    state.StoreReport(static_cast<int>(ReportSlot::Flow3D), BuildFlow3DReport(state, line, colour));
}

// Turns the card's texts into numbers the solver can take, with the material's or a fixed default
// where ParseNumberOr finds none. Out-of-range entries are pulled to the nearest limit without a
// message, so the values used can differ from those typed.
Flow3DResolvedInputs ResolveFlow3DInputs(const Flow3DCardInputs& card, const InjectionInputs& injection,
                                         const MouldInputs& mould) {
    const TestMaterial& m = injection.material;
    Flow3DResolvedInputs in;
    in.fillTime = std::max(ParseNumberOr(card.fillTime, 1.0), 0.01);
    in.meltTemp = ParseNumberOr(card.meltTemp, m.melt_temp);
    // Two separate tests stay defined even if a material's minimum lies above its maximum, where
    // std::clamp would not; the maximum then has the last word.
    if (in.meltTemp < m.melt_temp_min) in.meltTemp = m.melt_temp_min;
    if (in.meltTemp > m.melt_temp_max) in.meltTemp = m.melt_temp_max;
    in.pressureLimit = std::clamp(ParseNumberOr(card.pressure, 150.0), 1.0, 1000.0);
    in.mouldTemp = std::clamp(ParseNumberOr(card.mouldTemp, m.mould_temp), 10.0, 200.0);
    const bool thermal = card.thermal;
    // Packing needs the temperatures, so it is off whenever the thermal part is off, whatever its
    // own box says.
    const bool pack = thermal && card.pack;
    in.pack.enabled = pack;
    // Percent of pressure becomes a fraction after the clamp: 80 gives 0.8, and the limits are
    // 0.05 and 1.5.
    in.pack.packFraction = std::clamp(ParseNumberOr(card.packPressure, 80.0), 5.0, 150.0) / 100.0;
    // Zero, which is also the default, leaves the hold open; EstimateHoldSeconds then works one
    // out from the gates or walls.
    in.pack.holdTime = std::clamp(ParseNumberOr(card.holdTime, 0.0), 0.0, 120.0);
    in.pack.tait = m.pvt;
    in.pack.ejectionTemperature = m.ejection_temp;
    in.thermal = Flow3D::FillSetup::Thermal();
    in.thermal.enabled = thermal;
    if (thermal) {
        in.thermal.crossWlf = m.viscosity;
        // Temperatures in the thermal setup are in kelvin, while meltTemp, mouldTemp and the
        // pack's ejection temperature stay in °C. The contact temperature is worked out in °C and
        // shifted afterwards, which is exact because its two weights add up to 1.
        in.thermal.meltTemperature = in.meltTemp + 273.15;
        in.thermal.wallTemperature = ContactWallTemperature(m, mould.material, in.meltTemp, in.mouldTemp) + 273.15;
        in.thermal.noFlowTemperature = m.no_flow_temp + 273.15;
        in.thermal.volumetricHeatCapacity = m.melt_density * m.melt_specific_heat;
        in.thermal.conductivity = m.melt_conductivity;
    }
    return in;
}

// Unchanged when no node lies inside a part.
void RefineEjectTimeToParts(PreviewState& state) {
    // In a full-shot mesh the thick feed can be the last to cool, yet the part's ejection is what
    // is wanted. This keeps the latest ejection time among the nodes inside a part and ignores the
    // others.
    std::unique_ptr<FeedSurfaceIndex> index;
    NewFeedSurfaceIndex(index);
    BuildFeedSurfaceFromParts(*index, state.parts);
    if (index->built && !index->triangles.empty()) {
        const VolumeMesh& m = state.volumeMesh;
        const std::vector<float>& times = state.flow3dResult.ejectionTimes;
        bool inside = false, negative = false;
        double largest = -1.0;
        // Bounded by both arrays, since the times may be fewer than the nodes. Without any times
        // no node counts as inside, and the solver's figure stays.
        for (size_t k = 0; k < m.NodeCount() && k < times.size(); ++k) {
            const glm::dvec3 p(m.nodes[3 * k], m.nodes[3 * k + 1], m.nodes[3 * k + 2]);
            if (!IsPointInsideMesh(*index, p)) continue;
            inside = true;
            // A negative time marks a node that doesn't get cool enough to eject. One such node in
            // a part settles the answer, so the search ends there.
            if (times[k] < 0.0f) {
                negative = true;
                break;
            }
            largest = std::max(largest, double(times[k]));
        }
        if (negative)
            state.flow3d.ejectTime = -1.0;
        else if (inside)
            state.flow3d.ejectTime = largest;
    }
    DeleteFeedSurfaceIndex(index);
}

namespace {

double EstimateHoldSeconds(const PreviewState& state, bool fullShot, double median, double volume,
                           const MeshSurface& surface, const Flow3DResolvedInputs& in) {
    // A typed hold time wins over any estimate, and is not cut by the cap at the end.
    if (in.pack.holdTime > 0.0) return in.pack.holdTime;
    // Back to °C, the scale on which the ejection temperature is passed to the same cooling
    // estimate.
    const double noFlow = in.thermal.noFlowTemperature - 273.15;
    double hold = 0.0;
    if (!fullShot && state.hasFeedNetwork) {
        for (const FeedEdge& e : state.feedNetwork.edges) {
            if (e.type != FeedEdgeType::Gate) continue;
            // The gate is treated as a round channel of twice its section radius, with roundness
            // 1. The first gate to freeze decides: estimates of 4 s and 7 s give 4 s.
            const double t = EstimateCoolingSeconds(2.0 * ChannelSectionRadius(e.section), in.thermal, noFlow, 1.0);
            if (std::isfinite(t) && t > 0.0) hold = hold > 0.0 ? std::min(hold, t) : t;
        }
    }
    if (!(hold > 0.0)) hold = EstimateCoolingSeconds(median, in.thermal, noFlow, Roundness(volume, SurfaceArea(surface), median));
    // An estimate that is not finite, as when the walls can't reach the no-flow temperature,
    // becomes the longest hold allowed.
    return std::isfinite(hold) ? std::min(hold, in.pack.maxHoldTime) : in.pack.maxHoldTime;
}

}  // namespace

// Runs the whole Start action: inputs, surface, sizing, estimates and question, mesh, boundary
// tags, fill and status. Every stop before a new mesh is stored leaves the old mesh and fill
// result in place. ports.prompts must be set, and ports.mesher too unless the mesh is reused; the
// other ports that are tested here may be empty.
Flow3DOutcome RunFlow3DAnalysis(PreviewState& state, const Flow3DCardInputs& card, const InjectionInputs& injection,
                                const MouldInputs& mould, const Flow3DDriverPorts& ports) {
    AnalysisPrompts& prompts = *ports.prompts;
    Flow3DOutcome out;
    // Keeps the outcome, the stored report and the caller's row in step. Pass false for report
    // when the slot has already been given a report of its own, which this would overwrite.
    auto status = [&](const std::string& text, ReportColour colour, bool report) {
        out.statusText = text;
        out.statusColour = colour;
        if (report) SetFlow3DStatus(state, text, colour);
        if (ports.onStatus) ports.onStatus(text, colour);
    };
    const bool fullShot = card.fullShot;
    const Flow3DResolvedInputs in = ResolveFlow3DInputs(card, injection, mould);

    MeshSurface surface;
    double volume = 0.0;
    std::string error;
    bool built = false;
    {
        // The scope ends with the block, so the busy state is over before a message opens.
        BusyScope busy(prompts);
        built = BuildMeshSurface(state, fullShot, surface, volume, error);
    }
    if (!built) {
        prompts.Message(AnalysisIcon::Information, kFlow3DTitle, error);
        return out;
    }
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i + 2 < surface.xyz.size(); i += 3) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], surface.xyz[i + k]);
            hi[k] = std::max(hi[k], surface.xyz[i + k]);
        }
    }
    const double D = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                               (hi[2] - lo[2]) * (hi[2] - lo[2]));
    out.diagonal = D;
    if (!(D > 0.0)) {
        prompts.Message(AnalysisIcon::Warning, kFlow3DTitle, "The surface to mesh has no extent.");
        return out;
    }
    double t = 0.0, median = 0.0;
    {
        BusyScope busy(prompts);
        // This order lets the first call measure and fill both caches, so that the median normally
        // costs nothing more.
        t = GetThinWallThickness(state, fullShot);
        median = GetMedianWallThickness(state, fullShot);
    }
    out.thinWall = t;
    const int n = ElementsAcrossWall(card.density);
    double typed = 0.0;
    const EdgeLengthMode mode = ParseEdgeLengthText(card.edgeLength, typed);
    if (mode == EdgeLengthMode::Invalid) {
        prompts.Message(AnalysisIcon::Warning, kFlow3DTitle, kEdgeLengthError);
        return out;
    }
    // The feed's channels are part of the full shot alone; when just the parts are meshed, they
    // must not shrink the elements.
    const double channel = fullShot && state.hasFeedNetwork ? NarrowestFeedChannel(state.feedNetwork) : 0.0;
    const Flow3DSizing sizing = SizeFlow3DElements(t, D, n, mode, typed, card.gradedSize, channel);
    out.sizing = sizing;
    const double h = sizing.edgeLength, eps = sizing.envelope;

    // Cooling is estimated on the median wall and not the thin one, which stands for a mere 5 % of
    // the area and would freeze far too early.
    const double packSeconds =
        in.pack.enabled ? EstimateCoolingSeconds(median, in.thermal, in.pack.ejectionTemperature,
                                                 Roundness(volume, SurfaceArea(surface), median))
                        : 0.0;
    // For the dialog's time left: the cooling, and the hold until the gates (or, without them,
    // the walls) freeze to the no-flow temperature.
    state.flow3d.coolSeconds = packSeconds;
    state.flow3d.holdSeconds = in.pack.enabled ? EstimateHoldSeconds(state, fullShot, median, volume, surface, in) : 0.0;

    // Zero says no look at the cores was taken. A reused mesh or a small one keeps it, so an
    // earlier run's sample can't pass for this one's.
    state.flow3d.startCores = 0;
    VolumeMesh& mesh = state.volumeMesh;
    // The stored mesh serves again if mode, edge, envelope and coarse edge all match. The lengths
    // are compared with a relative slack of 1e-9, enough for rounding but not for a real change of
    // size.
    const bool reuse = mesh.IsValid() && mesh.fullShot == fullShot && std::abs(mesh.edgeLength - h) <= 1e-9 * h &&
                       std::abs(mesh.envelope - eps) <= 1e-9 * eps &&
                       std::abs(mesh.coarseEdge - sizing.coarseEdge) <= 1e-9 * h;
    state.flow3d.runStart = {};
    if (reuse) {
        out.meshReused = true;
        state.flow3d.runStart = std::chrono::steady_clock::now();
    } else {
        // The surface count below divides by h squared, so the estimates and the question are
        // skipped without a positive edge.
        if (h > 0.0) {
            const std::vector<WallSample>& walls = state.wallProfile[fullShot ? 1 : 0];
            const double N = EstimateMeshTets(walls, volume, sizing, &surface);
            const bool graded = sizing.coarseEdge > sizing.edgeLength;
            const MeshSizeTerms terms = MeshTetTerms(walls, volume, sizing, &surface);
            // Without walls the remeshed surface is counted at the edge itself.
            const double surfaceTriangles =
                terms.surfaceTriangles > 0.0 ? terms.surfaceTriangles
                                             : SurfaceArea(surface) / (std::sqrt(3.0) / 4.0 * h * h);
            const MeshCost meshCost = EstimateMeshCost(N, surfaceTriangles, double(surface.triangles.size() / 3), graded,
                                                       LongEdgePieces(surface.xyz, surface.triangles, h));
            out.tetEstimate = N;
            out.meshEstimate = meshCost;
            const double free = ports.freeMemory ? ports.freeMemory() : Flow3D::AvailableMemoryBytes();
            // A negative figure means the free memory is unknown, and the check is then passed
            // over. Otherwise a mesh that needs more is refused outright, without the choice the
            // question below offers.
            if (free >= 0.0 && meshCost.bytes > free) {
                prompts.Message(AnalysisIcon::Warning, kFlow3DTitle, MeshTooLargeMessage(N, meshCost.bytes, free));
                return out;
            }
            // One look at the cores for the ranks and for how busy the machine is; a mesh too
            // small for a second rank needs none.
            const bool mpiexec = ports.solverRanks || !Flow3D::FindMpiexec({}).empty();
            const bool look = mpiexec && N >= 2.0 * double(Flow3D::kTetsPerRank);
            // The first source that applies wins: the port's own sample, a quiet eight cores when
            // the ranks are given, a real sample, and an empty one when no look is needed.
            const Flow3D::CoreSample cores = ports.cores         ? ports.cores()
                                             : ports.solverRanks ? Flow3D::CoreSample{8, 0.0}
                                             : look              ? Flow3D::SampleCores()
                                                                 : Flow3D::CoreSample{};
            // The run's ranks follow a real look only, not the quiet stand-in of a test's ranks.
            if (ports.cores || (look && !ports.solverRanks)) {
                state.flow3d.startCores = cores.cores;
                state.flow3d.startBusyCores = cores.busy;
            }
            const int ranks = ports.solverRanks ? ports.solverRanks(N)
                              : mpiexec         ? Flow3D::FillSolverRanks(0, size_t(N), cores)
                                                : 1;
            const double seconds = EstimateFlow3DSeconds(N, ranks, packSeconds, cores, state.flow3d.holdSeconds);
            out.runEstimate = seconds;
            out.runRanks = ranks;
            // Meshing and solving are judged together, so a mesh that is quick to make still
            // prompts the question if its fill is long.
            if (AskBeforeMeshing(N, meshCost.seconds + seconds)) {
                LargeMeshFacts facts;
                facts.tets = N;
                facts.edgeLength = h;
                facts.coarseEdge = sizing.coarseEdge;
                facts.automatic = mode == EdgeLengthMode::Automatic;
                facts.across = n;
                facts.thinWall = t;
                // Done just for the question and for automatic sizing, as the search goes through
                // every triangle of the parts.
                if (facts.automatic) facts.thinWallPlace = ThinWallPlace(state, fullShot, t);
                facts.mesh = meshCost;
                facts.runSeconds = seconds;
                facts.ranks = ranks;
                facts.meanEdge = MeanEdgeOfMesh(volume, N);
                if (!prompts.Ask(kFlow3DTitle, LargeMeshQuestion(facts))) return out;
            }
        }
        // The clock starts after the question, so the time taken to answer it doesn't count as
        // running time.
        state.flow3d.runStart = std::chrono::steady_clock::now();
        MeshJobParams params;
        params.targetEdgeLength = h;
        params.envelope = eps;
        params.stopEnergy = 10.0;
        params.maxPasses = 80;
        params.threads = 0;
        params.coarsen = 0;
        params.coarseEdgeLength = sizing.coarseEdge;
        params.elementsAcross = sizing.gradedAcross;
        const MeshWorkerResult r = ports.mesher->Mesh(surface, params, kFlow3DTitle, prompts);
        // Nothing has been stored yet, so cancelling here keeps the previous mesh and its fill.
        if (r.status == MeshWorkerStatus::Cancelled) return out;
        if (r.status != MeshWorkerStatus::Ok) {
            // The slot's empty report: Details must not show an older fill under a failed row.
            out.kind = Flow3DOutcome::Kind::MeshFailed;
            AnalysisReport failed = EmptySlotReport(ReportSlot::Flow3D);
            failed.title = kFlow3DTitle;
            failed.status = "MESH FAILED";
            failed.statusColour = kFlow3DFail;
            state.StoreReport(static_cast<int>(ReportSlot::Flow3D), failed);
            // The report was stored just above, so this updates the row and the outcome and leaves
            // the slot alone.
            status("MESH FAILED", kFlow3DFail, false);
            prompts.Message(AnalysisIcon::Error, kFlow3DTitle, r.message.empty() ? "Meshing failed." : r.message);
            return out;
        }
        StoreVolumeMesh(state, r.job, fullShot, h, eps, t, volume, surface.triangles.size() / 3, r.job.seconds,
                        r.totalSeconds);
        // mesh refers to state.volumeMesh, which the store has just refilled. A mesher's caution
        // already in the note is kept, after the sizing's own.
        if (!sizing.note.empty()) mesh.note = mesh.note.empty() ? sizing.note : sizing.note + " " + mesh.note;
        // Set after the store, which resets it. Left out, the reuse test of the next run would
        // compare against the wrong coarse edge.
        mesh.coarseEdge = sizing.coarseEdge;
        out.meshStored = true;
        if (ports.onMeshStored) ports.onMeshStored();
    }
    // A new mesh arrives here untagged because the store cleared it, while a reused one normally
    // has its tags. The inlet count and the mesh check below both read the regions, so the tagging
    // has to come first.
    if (!mesh.boundaryTags.IsTagged()) {
        BusyScope busy(prompts);
        TagVolumeBoundary(state);
    }

    int inlets = 0;
    for (const BoundaryRegion& r : mesh.boundaryTags.regions)
        if (r.kind == static_cast<uint8_t>(BoundaryTag::Inlet)) ++inlets;
    const Flow3DMeshCheck meshCheck = CheckFlow3DMesh(mesh);
    out.meshVerdict = meshCheck.verdict;
    out.meshWhere = meshCheck.where;
    const std::string elements = FormatCount(double(mesh.quality.tetCount)) + " ELEMENTS";

    // Without an inlet no melt can enter, so the fill is not started. Any older result is dropped
    // and the view switches to the mesh with its boundaries coloured, where the missing inlet
    // shows.
    if (inlets == 0) {
        state.flow3dResult = Fill3DResult();
        state.flow3dResultValid = false;
        out.kind = Flow3DOutcome::Kind::NoInlet;
        status("NO INLET\n" + elements, kFlow3DFail, true);
        out.boundaryColouring = true;
        out.simView = kSimView3DMesh;
        out.runComplete = true;
        return out;
    }

    // Recorded before the fill starts, so these values describe this run however it ends,
    // cancelled or failed included.
    state.flow3d.materialName = injection.name;
    state.flow3d.meltTemp = in.meltTemp;
    state.flow3d.fillTime = in.fillTime;
    state.flow3d.pressureLimit = in.pressureLimit;
    state.flow3d.shearLimit = injection.material.max_shear_rate;
    state.flow3d.mouldTemp = in.mouldTemp;
    const bool ran = RunFill3D(state, injection.material.viscosity, in.thermal, in.pack, in.fillTime, in.meltTemp,
                               in.pressureLimit, kFlow3DTitle, prompts, ports.solve, ports.pollMs);
    // Cancelling is looked at before the return value, so that a stopped run is not announced as a
    // failed one.
    if (state.flow3dResult.cancelled) {
        out.kind = Flow3DOutcome::Kind::Cancelled;
        if (state.flow3dResultValid) {
            // Cancelled in packing: the whole fill stays, with its figures and views.
            const Fill3DResult& r = state.flow3dResult;
            // The cooling was cut short, so there is no ejection time to state, and one from an
            // earlier run must not remain.
            state.flow3d.ejectTime = -1.0;
            status(CancelledStatus(r) + FormatText("\n%.2f s, %.1f MPa", r.fillDuration, r.peakInletPressure) + "\n" +
                       elements,
                   kFlow3DWarn, true);
            out.simView = kSimView3DFillTime;
            out.runComplete = true;
            return out;
        }
        // The fill result and its views are gone: the row must not keep an older verdict.
        status(CancelledStatus(state.flow3dResult) + "\n" + elements, kFlow3DWarn, true);
        return out;
    }
    if (!ran) {
        out.kind = Flow3DOutcome::Kind::FillFailed;
        status("FILL FAILED\n" + elements, kFlow3DFail, true);
        prompts.Message(AnalysisIcon::Error, kFlow3DTitle, "The 3D fill didn't run:\n\n" + state.flow3dResult.message);
        return out;
    }
    // Stays at -1 unless the shot was packed. The time has to be final before FilledStatus, which
    // prints it, and the narrowing to the parts applies when the mesh also holds the feed.
    state.flow3d.ejectTime = -1.0;
    if (state.flow3dResult.packed) {
        state.flow3d.ejectTime = state.flow3dResult.ejectionTime;
        if (fullShot && !state.parts.empty()) RefineEjectTimeToParts(state);
    }
    const Flow3DStatus st =
        FilledStatus(state.flow3dResult, out.meshVerdict, state.flow3d.ejectTime, mesh.quality.tetCount, out.meshWhere);
    out.kind = Flow3DOutcome::Kind::Filled;
    status(st.text, st.colour, true);
    out.simView = kSimView3DFillTime;
    out.runComplete = true;
    return out;
}
