// Writes a seed corpus for every fuzz driver with the program's own writers:
//   plenvox_fuzz_seeds <folder>   makes <folder>/<driver>/ with a few files each.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "documents/FixtureFile.h"
#include "documents/ProjectFile.h"
#include "documents/Settings.h"
#include "flow3d/FillJobFile.h"
#include "flow3d/MeshJobFile.h"
#include "geometry/Mesh.h"
#include "geometry/SolidShapes.h"
#include "geometry/tests/BumpSurface.h"
#include "materials/MaterialFile.h"
#include "scene/MeshExport.h"
#include "scene/StepExport.h"

namespace fs = std::filesystem;

namespace {

// Passes the verdict through, so a caller can report a failure and fold it into its own result in
// one expression.
bool Check(bool ok, const fs::path& path, const std::string& error = {}) {
    if (!ok) std::fprintf(stderr, "could not write %s %s\n", path.c_str(), error.c_str());
    return ok;
}

// No OBJ writer in the program: the box as the OBJ text the importer reads.
void WriteObj(const fs::path& path, const TriMesh& mesh, bool withNormals) {
    std::ofstream out(path);
    // Vertices come from vertexData when it is filled, six floats apiece with the position in the
    // first three. Otherwise they come from positions, three floats apiece.
    const size_t stride = mesh.vertexData.empty() ? 3 : 6;
    const std::vector<float>& v = mesh.vertexData.empty() ? mesh.positions : mesh.vertexData;
    for (size_t i = 0; i + 2 < v.size(); i += stride) out << "v " << v[i] << ' ' << v[i + 1] << ' ' << v[i + 2] << '\n';
    // A single normal is enough, since every face corner below refers to number 1.
    if (withNormals) out << "vn 0 0 1\n";
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        out << 'f';
        for (int k = 0; k < 3; ++k) {
            // OBJ counts vertices from 1, the mesh from 0. Triangle 0, 1, 2 becomes "f 1 2 3", or
            // "f 1//1 2//1 3//1" with normals, where the gap between the slashes is the absent
            // texture index.
            out << ' ' << mesh.indices[t + k] + 1;
            if (withNormals) out << "//1";
        }
        out << '\n';
    }
}

}  // namespace

// Returns 2 for wrong usage, 1 when a checked step failed and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    // The folders have to exist before the writers run. Ones left by an earlier run are accepted,
    // and their files are written over.
    for (const char* d : {"stl", "obj", "step", "fixture", "project", "settings", "material", "mesh_job", "mesh_result",
                          "fill_job", "fill_result"})
        fs::create_directories(root / d);
    // Collected with &=, which does not short-circuit: after a failure the remaining seeds are
    // still written, and the exit code still shows it.
    bool ok = true;
    std::string error;

    const TriMesh box = MakeBoxMesh({0, 0, 0}, {10, 20, 30});
    // Here and in several calls below, Check gets the folder, so a failure message names that and
    // not the file.
    ok &= Check(WriteBinaryStl((root / "stl" / "box.stl").string(), box), root / "stl");
    WriteObj(root / "obj" / "box.obj", box, false);
    WriteObj(root / "obj" / "box_normals.obj", box, true);
    ok &= Check(WriteStepFile(MakeBoxShape({0, 0, 0}, {10, 20, 30}), (root / "step" / "box.step").string(), error),
                root / "step", error);
    ok &= Check(WriteStepFile(MakeSphereShape({0, 0, 0}, 5.0f), (root / "step" / "sphere.step").string(), error),
                root / "step", error);
    // A flat B-spline face with one raised control point, 100 across, in millimetres and
    // in metres: the metre file asks the mesher for millions of triangles. Both fit the
    // driver's 64 KB inputs.
    BumpSurface bump;
    // The size check below guards this choice: a larger control grid makes a longer STEP text,
    // which must stay under 65536 bytes.
    bump.poles = 26;
    // The geometry is the same in both files; only the unit entity differs, which makes the second
    // shape a thousand times larger.
    for (const auto& [name, unit] : {std::pair{"bump_mm.step", "SI_UNIT(.MILLI.,.METRE.)"},
                                     std::pair{"bump_m.step", "SI_UNIT($,.METRE.)"}}) {
        const std::string text = BumpStepText(bump, unit, (root / "step" / "scratch.step").string());
        std::ofstream(root / "step" / name, std::ios::binary) << text;
        // Judges the generated text, not the stream: an empty text or one of 65536 bytes or more
        // counts as a failure.
        ok &= Check(!text.empty() && text.size() < 65536, root / "step" / name);
    }

    FixtureDefinition fixture;
    fixture.modelA = "half_a.step";
    fixture.modelB = "half_b.stl";
    ok &= Check(SaveFixtureFile((root / "fixture" / "files.fixture").string(), fixture, error), root, error);
    // The same definition is saved again with another kind, so this seed still carries the two
    // model names set above.
    fixture.kind = FixtureKind::Parametric;
    ok &= Check(SaveFixtureFile((root / "fixture" / "box.fixture").string(), fixture, error), root, error);

    ProjectData project;
    project.fixturePath = "mould.fixture";
    ProjectObjectEntry part;
    part.path = "part.stl";
    part.posY = 5.0f;
    // Each list of the project gets one entry, so the seed holds a sample of every kind of record
    // filled in here. The same feature entry serves as gate and as vent.
    project.objects.push_back(part);
    project.hasSprue = true;
    ProjectRunnerEntry runner;
    runner.complex = true;
    runner.nodes.resize(2);
    project.runners.push_back(runner);
    ProjectPartFeatureEntry gate;
    gate.parentIndex = 0;
    project.gates.push_back(gate);
    project.vents.push_back(gate);
    project.ejectors.push_back({1, 2, 3});
    ok &= Check(SaveProjectFile((root / "project" / "project.plenvox").string(), project, error), root, error);

    // SaveSettings() takes no path: the folder set here decides where the file goes, so this call
    // must come first.
    SetSettingsFolder((root / "settings").string());
    ok &= Check(SaveSettings({{"mesh_import_quality", "2"}, {"recent_fixture", "/tmp/a.fixture"}, {"units", "mm"}},
                             &error),
                root / "settings", error);

    InjectionMaterial injection;
    injection.name = "PP homopolymer";
    // A line break and a backslash inside one value give the fuzzer more to start from than plain
    // one-line text.
    injection.notes = "line one\nline two \\ end";
    injection.density = 0.905;
    injection.melt_flow_rate = 12.0;
    // A field added through the extras list, next to the ones that have members of their own.
    injection.extras.push_back({"physical", "colour", "natural"});
    ok &= Check(WriteInjectionMaterialFile((root / "material" / "pp.material").string(), injection,
                                           InjectionMaterialSections(), InjectionMaterialSchema(), error),
                root, error);
    MouldMaterial mould;
    mould.name = "P20";
    mould.density = 7.85;
    mould.hardness = "30 HRC";
    ok &= Check(WriteMouldMaterialFile((root / "material" / "p20.material").string(), mould, MouldMaterialSections(),
                                       MouldMaterialSchema(), error),
                root, error);

    MeshSurface tetrahedron;
    tetrahedron.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Four faces over the four points, each wound so that its normal points outwards. For example
    // 0, 2, 1 lies in the z = 0 plane and faces down, away from point 3.
    tetrahedron.triangles = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    ok &= Check(WriteMeshJobFile(root / "mesh_job" / "tetrahedron.job", tetrahedron, MeshJobParams{}, error), root,
                error);
    MeshJobResult result;
    result.code = 0;
    result.message = "1 tet, 4 vertices";
    result.xyz = tetrahedron.xyz;
    result.tets = {0, 1, 2, 3};
    ok &= Check(WriteMeshResultFile(root / "mesh_result" / "one.result", result, error), root, error);
    // The counterpart of the result above: a non-zero code and a message, with no nodes or tets.
    MeshJobResult failed;
    failed.code = 2;
    failed.message = "The mesher failed.";
    ok &= Check(WriteMeshResultFile(root / "mesh_result" / "failed.result", failed, error), root, error);

    // One tet fed through one face, and the result of a short run.
    VolumeMesh tet;
    tet.nodes = tetrahedron.xyz;
    tet.tets = {0, 1, 2, 3};
    // One entry per face of the only tet; -1 because no other tet lies behind any of them.
    tet.neighbours = {-1, -1, -1, -1};
    VolumeBoundaryTags tags;
    // The first face alone is tagged and belongs to region 0, the single entry of regions. The
    // other three have tag 0 and region -1.
    tags.faceTags = {1, 0, 0, 0};
    tags.faceRegion = {0, -1, -1, -1};
    tags.regions.resize(1);
    tags.regions[0].name = "Gate 1";
    Flow3D::FillSetup setup;
    setup.feedNodeCount = 1;
    setup.machineInlet = 0;
    // One entry per region: region 0 is fed by feed node 0, the only one that feedNodeCount
    // allows.
    setup.regionFeedNode = {0};
    setup.viscosityLaw = {0.3, 3e4, 1.5e13, 263.15, 0.0, 28.0, 51.6};
    setup.viscosityLawTemperature = 503.15;
    ok &= Check(Flow3D::WriteFillJobFile(root / "fill_job" / "tet.fill", tet, tet.neighbours, tags, setup, error), root,
                error);
    Fill3DResult run;
    run.completed = true;
    run.message = "Filled.";
    // Four values, one per node of the tet, as in the single pressure frame below. The last node
    // differs from the others in both.
    run.fillTime = {0, 0, 0, 0.5f};
    run.pressureFrames = {{1.0f, 1.0f, 1.0f, -1.0f}};
    ok &= Check(Flow3D::WriteFillResultFile(root / "fill_result" / "filled.fillresult", run, error), root, error);
    return ok ? 0 : 1;
}
