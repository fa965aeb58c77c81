// The developer's mesh test and the tet-mesh export.
#include "analysis/Flow3DMeshTest.h"

#include "analysis/FormatText.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "analysis/PreviewState.h"

namespace {

// Runs a trial tetrahedral meshing of the current shot, words its result, and writes the stored
// mesh to disk. RunMeshTest welds the shot surface, asks for an edge length, hands both to the
// mesher port, then stores and tags the result in PreviewState. ExportVolumeMesh later reads that
// stored mesh, together with any fill results that fit it. User contact goes through
// AnalysisPrompts, and both entry points return false when they end early. PercentOff gives a
// signed deviation, so 97 against 100 is -3, and 0 when there is no positive reference.
double PercentOff(double value, double reference) {
    return reference > 0.0 ? (value / reference - 1.0) * 100.0 : 0.0;
}

}  // namespace

std::string MeshTestPrompt(double diagonal) {
    return FormatText("Target tetrahedron edge length (mm).\n\nThe shot is %.1f mm across (bounding-box diagonal). Halving the "
             "edge length multiplies the element count by about 8 and the time by more.",
             diagonal);
}

// Three significant digits keep the proposal easy to edit: a 250 mm diagonal proposes "6.25".
std::string MeshTestProposedLength(double diagonal) { return FormatText("%.3g", diagonal / 40.0); }

// V is the volume inside the welded surface that was meshed, while shotVolume is the figure kept
// from mould generation. The mesh is compared with each separately, and a shotVolume of zero drops
// its line.
std::string MeshTestReportText(const TetMeshQuality& q, double h, double V, double shotVolume, size_t weldedTriangles,
                               size_t weldedVertices, double mesherSeconds, double totalSeconds) {
    std::string t = FormatText("%zu tetrahedra, %zu vertices, %zu boundary faces\n", q.tetCount, q.nodeCount,
                      q.boundaryFaceCount);
    t += FormatText("Mean edge %.3g mm (target %.3g mm)\n\n", q.meanEdgeLength, h);
    t += "Volume: " + FormatText("%.2f", q.volume) + " mm\u00b3\n";
    t += "  shot surface: " + FormatText("%.2f", V) + " mm\u00b3 (" + FormatText("%+.3f%%", PercentOff(q.volume, V)) + ")\n";
    if (shotVolume > 0.0)
        t += "  shot at Generate Mould: " + FormatText("%.2f", shotVolume) + " mm\u00b3 (" +
             FormatText("%+.3f%%", PercentOff(q.volume, shotVolume)) + ")\n";
    t += "\nQuality: dihedral angles " + FormatText("%.1f", q.minDihedralDeg) + "\u00b0\u2013" + FormatText("%.1f", q.maxDihedralDeg) +
         "\u00b0, " + FormatText("%zu", q.sliverCount) + " sliver(s) under 5\u00b0";
    if (q.invertedCount != 0) t += FormatText(", %zu inverted (!)", q.invertedCount);
    t += "\n\n";
    // What a user should not miss, in words.
    std::string warnings;
    if (q.invertedCount != 0)
        warnings += FormatText("Warning: %zu tetrahedra are inverted (negative volume); the 3D analysis cannot trust "
                               "this mesh.\n",
                               q.invertedCount);
    if (q.sliverCount != 0)
        warnings += FormatText("Warning: %zu sliver tetrahedra (a dihedral angle under 5\u00b0) slow the flow solver "
                               "and spoil its pressures there.\n",
                               q.sliverCount);
    // Only the size of the deviation decides whether to warn; its sign picks the word. A mesh of
    // 98.5 mm³ in a surface of 100 gives -1.5 and reads "1.5% below".
    const double off = PercentOff(q.volume, V);
    if (std::fabs(off) > 1.0)
        warnings += FormatText("Warning: the mesh volume is %.1f%% %s the shot surface's: the mesh does not follow "
                               "the surface closely.\n",
                               std::fabs(off), off < 0.0 ? "below" : "above");
    if (!warnings.empty()) t += warnings + "\n";
    t += FormatText("Input surface: %zu triangles, %zu vertices after welding\n", weldedTriangles, weldedVertices);
    t += FormatText("Time: %.1f s meshing, %.1f s total (worker start, file I/O)", mesherSeconds, totalSeconds);
    t += "\n\nSim Viewer: \"3D mesh\" shows it (section plane in the bar below the view).";
    return t;
}

bool RunMeshTest(PreviewState& s, AnalysisPrompts& prompts, Flow3DMesherPort& mesher) {
    const TriMesh& shot = s.shotMesh;
    if (!s.hasShot || shot.vertexData.empty() || shot.indices.empty()) {
        prompts.Message(AnalysisIcon::Information, kMeshTestTitle, "There is no shot to mesh. Generate the mould first.");
        return false;
    }
    // The vertex data holds six values per vertex, hence the division for the count and the stride
    // of 6. After welding, xyz holds three coordinates per vertex and triangles three indices per
    // triangle, so later counts divide by 3.
    const MeshSurface surface =
        WeldSurfaceMesh(shot.vertexData.data(), shot.vertexData.size() / 6, 6, shot.indices.data(), shot.indices.size());
    // The bounds start inverted so that the first vertex replaces both ends on each axis.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i + 2 < surface.xyz.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], surface.xyz[i + k]);
            hi[k] = std::max(hi[k], surface.xyz[i + k]);
        }
    const double D = surface.xyz.empty() ? 0.0
                                         : std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
    // Twelve indices are four triangles, the fewest flat faces that can enclose a volume. Writing
    // the test as !(D > 0.0) also rejects a NaN diagonal, which D <= 0.0 would let through.
    if (surface.triangles.size() < 12 || !(D > 0.0)) {
        prompts.Message(AnalysisIcon::Warning, kMeshTestTitle, "The shot surface is empty.");
        return false;
    }
    const std::optional<std::string> typed =
        prompts.AskText(kMeshTestTitle, MeshTestPrompt(D), MeshTestProposedLength(D));
    // No answer ends the run without a message, unlike an unusable length below.
    if (!typed) return false;
    // A non-finite length would pass "greater than 0" and reach the mesher.
    const double h = ParseNumberOr(*typed, std::numeric_limits<double>::quiet_NaN());
    // Text that doesn't parse arrives here as NaN, so one check covers words, infinities, zero and
    // negative lengths.
    if (!std::isfinite(h) || !(h > 0.0)) {
        prompts.Message(AnalysisIcon::Warning, kMeshTestTitle, "Enter a positive edge length in mm.");
        return false;
    }
    MeshJobParams params;
    params.targetEdgeLength = h;
    params.envelope = 0.0;
    params.stopEnergy = 10.0;
    params.maxPasses = 80;
    params.threads = 0;
    params.coarsen = 0;
    const MeshWorkerResult r = mesher.Mesh(surface, params, kMeshTestTitle, prompts);
    // Cancelling is tested before the general failure check, otherwise the user's own cancel would
    // be shown as an error.
    if (r.status == MeshWorkerStatus::Cancelled) return false;
    if (r.status != MeshWorkerStatus::Ok) {
        prompts.Message(AnalysisIcon::Error, kMeshTestTitle, r.message.empty() ? "Meshing failed." : r.message);
        return false;
    }
    const TetMeshQuality q = TetMeshQualityReport(r.job.xyz, r.job.tets);
    // Only the magnitude is kept: a negative reference would make PercentOff return 0 and hide any
    // deviation in the report.
    const double V = std::abs(ClosedSurfaceVolume(surface));
    const std::string text = MeshTestReportText(q, h, V, s.shotVolume, surface.triangles.size() / 3,
                                                surface.xyz.size() / 3, r.job.seconds, r.totalSeconds);
    StoreVolumeMesh(s, r.job, true, h, D / 1000.0, 0.0, V, surface.triangles.size() / 3, r.job.seconds,
                    r.totalSeconds);
    // Tagging takes nothing but the state, so it has to follow the store that puts the new mesh
    // there.
    TagVolumeBoundary(s);
    prompts.Message(AnalysisIcon::Information, kMeshTestTitle, text);
    return true;
}

// Filter indices count from zero, so 1 is the second entry of kMeshExportFilter, the Gmsh one.
// "part" with index 0 becomes "part.vtu"; "part.v2" already has an extension and stays as typed.
// The filter sets msh whatever extension the name carries.
std::string MeshExportPath(const std::string& chosen, int filterIndex, bool& msh) {
    msh = filterIndex == 1;
    std::filesystem::path p(chosen);
    if (p.extension().empty()) p += msh ? ".msh" : ".vtu";
    return p.string();
}

// The returned fields point into the state's result, so they are usable only while that result
// lives and its arrays are unchanged. The size check keeps out a fill whose fill times don't match
// the current mesh's node count.
std::vector<NodeField> Flow3DNodeFields(const PreviewState& s) {
    std::vector<NodeField> fields;
    const Fill3DResult& r = s.flow3dResult;
    if (!s.flow3dResultValid || r.fillTime.size() != s.volumeMesh.NodeCount()) return fields;
    fields.push_back({"fill_time_s", &r.fillTime});
    fields.push_back({"pressure_end_MPa", &r.pressure});
    fields.push_back({"speed_end_mm_s", &r.speed});
    if (r.thermal) {
        fields.push_back({"temperature_end_C", &r.meltTemperature});
        fields.push_back({"front_temperature_C", &r.frontTemperature});
        fields.push_back({"frozen_skin_mm", &r.frozenSkin});
    }
    if (r.packed) {
        fields.push_back({"shrinkage_pct", &r.shrinkage});
        fields.push_back({"eject_time_s", &r.ejectionTimes});
    }
    return fields;
}

// The position in the list is the tag value, so reordering it would mislabel exported regions.
const std::vector<std::string>& MeshRegionNames() {
    static const std::vector<std::string> names = {"wall", "inlet", "vent", "parting_line"};
    return names;
}

bool ExportVolumeMesh(const PreviewState& s, AnalysisPrompts& prompts) {
    const VolumeMesh& m = s.volumeMesh;
    if (!m.IsValid()) return false;
    const std::optional<std::string> chosen = prompts.ChooseSaveFile("Export 3D Mesh", "mesh.vtu", kMeshExportFilter);
    if (!chosen) return false;
    bool msh = false;
    const std::string path = MeshExportPath(*chosen, prompts.LastFilterIndex(), msh);
    // A null pointer tells the writers that the mesh has no face tags.
    const std::vector<uint8_t>* tags = m.boundaryTags.faceTags.empty() ? nullptr : &m.boundaryTags.faceTags;
    std::string error;
    // Only the .vtu branch passes the dihedral angles and the flow fields; the .msh branch passes
    // region names instead. Both fill error, which the message below shows.
    const bool ok = msh ? ExportTetMeshMsh(path, m, error, tags, MeshRegionNames())
                        : ExportTetMeshVtu(path, m, &m.tetMinDihedral, error, tags, Flow3DNodeFields(s));
    if (!ok) {
        prompts.Message(AnalysisIcon::Error, "Export 3D Mesh",
                        "Couldn't export the mesh:\n\n" + error + "\n\n" + std::filesystem::absolute(path).string());
        return false;
    }
    return true;
}
