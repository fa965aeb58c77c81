/*
 * Sends STEP files through the import and checks the mesh, the exact shape, the solid flag, the
 * warning and the error text that come back. A typical test writes a file into its own temporary
 * folder, from a shape built here or from edited STEP text, and loads it with LoadStep. The
 * reading is done by a child process that can stay alive for the next read, so the child and its
 * idle time are state that outlasts one test. Imports that could exhaust memory or hang run in a
 * forked process with an address-space cap and a deadline, which sends its peaks and error text
 * back through a pipe.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <fstream>
#include <iterator>
#include <sstream>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRep_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopLoc_Location.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>

#include "geometry/Mesh.h"
#include "geometry/ModelImport.h"
#include "geometry/SolidShapes.h"
#include "geometry/StepImport.h"
#include "geometry/tests/BumpSurface.h"
#include "geometry/tests/HostileStep.h"
#include "geometry/tests/ImportFixtures.h"
#include "geometry/tests/OcctTestShapes.h"
#include "geometry/tests/OwnChildren.h"

namespace {

// Every triangle's normal must point away from the box centre.
void ExpectOutwardOnBox(const TriMesh& m, const glm::vec3& centre) {
    // The bound t + 2 keeps a leftover of one or two indices from being read as a triangle.
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        auto p = [&](size_t k) {
            const uint32_t i = m.indices[t + k];
            return glm::vec3(m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]);
        };
        const glm::vec3 a = p(0), b = p(1), c = p(2);
        const glm::vec3 e1 = b - a, e2 = c - a;
        // The cross product of two edges takes its direction from the winding a, b, c, so swapping
        // two indices flips it. A triangle without area gives a zero vector and fails the check
        // too.
        const glm::vec3 n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
        // A box is convex and its centre lies inside, so the way from the centre to a triangle's
        // middle points outward. The sign of the dot product then settles the question, and
        // neither vector needs unit length.
        const glm::vec3 mid = (a + b + c) / 3.0f - centre;
        EXPECT_GT(n.x * mid.x + n.y * mid.y + n.z * mid.z, 0.0f) << "triangle " << t / 3;
    }
}

TEST(StepImport, BoxWrittenAndReadBackIsAnOutwardSolid) {
    TempFolder dir;
    const auto file = dir.File("box.step");
    ASSERT_TRUE(WriteStep(MakeBoxShape({1, 2, 3}, {11, 22, 33}), file));

    const ImportResult r = LoadStep(file, 0.05, 0.5);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.hasShape);
    EXPECT_TRUE(r.isSolid);
    EXPECT_NEAR(ShapeVolume(r.shape), 10.0 * 20.0 * 30.0, 1e-6);
    ASSERT_EQ(r.parts.size(), 1u);
    const TriMesh& m = r.parts[0];
    // Six planar faces of four nodes each, none shared between faces.
    EXPECT_EQ(m.positions.size(), 6u * 4u * 3u);
    // Two triangles for each of the six rectangular faces, three indices each.
    EXPECT_EQ(m.indices.size(), 12u * 3u);
    EXPECT_TRUE(m.vertexData.empty());
    for (int a = 0; a < 3; ++a) {
        // The corners are (1, 2, 3) and (11, 22, 33), so axis a runs from a + 1 to 11 * (a + 1).
        EXPECT_NEAR(m.boundsMin[a], float(a + 1), 1e-5);
        EXPECT_NEAR(m.boundsMax[a], float(11 * (a + 1)), 1e-5);
    }
    // The signed volume is positive only when the triangles wind outward on balance. The tolerance
    // is wider than for the exact shape because mesh positions are single precision.
    EXPECT_NEAR(SignedVolume(m.positions.data(), 3, m.indices), 6000.0, 1e-2);
    ExpectOutwardOnBox(m, {6, 12, 18});

    // Same file through the dispatcher, by either extension, under a UTF-8 name.
    const auto stp = dir.File("Gehäuse-ø10.STP");
    // The copy has the same bytes, so a failure below comes from the upper-case extension or the
    // non-ASCII name and not from the content.
    std::filesystem::copy_file(file, stp);
    EXPECT_TRUE(LoadModel(stp, 0.05, 0.5, false).isSolid);
}

TEST(StepImport, CompoundCountsAsSolidOnlyWhenItHoldsASolid) {
    TempFolder dir;
    BRep_Builder builder;
    TopoDS_Compound two;
    builder.MakeCompound(two);
    builder.Add(two, MakeBoxShape({0, 0, 0}, {1, 1, 1}));
    builder.Add(two, MakeBoxShape({3, 0, 0}, {4, 1, 1}));
    ASSERT_TRUE(WriteStep(two, dir.File("two.step")));
    const ImportResult pair = LoadStep(dir.File("two.step"), 0.05, 0.5);
    ASSERT_EQ(pair.error, "");
    EXPECT_TRUE(pair.isSolid);
    EXPECT_EQ(CountOf(pair.shape, TopAbs_SOLID), 2);
    // Two boxes of 12 triangles, both in the first part: the solids of a file are not split into
    // parts.
    EXPECT_EQ(pair.parts[0].indices.size(), 24u * 3u);

    // A lone face comes back with its mesh and shape, but not as a solid.
    const TopoDS_Shape face = BRepBuilderAPI_MakeFace(gp_Pln(), 0.0, 5.0, 0.0, 5.0).Face();
    ASSERT_TRUE(WriteStep(face, dir.File("face.step")));
    const ImportResult sheet = LoadStep(dir.File("face.step"), 0.05, 0.5);
    ASSERT_EQ(sheet.error, "");
    EXPECT_TRUE(sheet.hasShape);
    EXPECT_FALSE(sheet.isSolid);
    EXPECT_EQ(CountOf(sheet.shape, TopAbs_SOLID), 0);
    EXPECT_EQ(sheet.parts.size(), 1u);

    // A compound with no solid inside is not a solid either.
    TopoDS_Compound sheets;
    builder.MakeCompound(sheets);
    builder.Add(sheets, face);
    // This face lies at z = 9, away from the first one at z = 0, so the two cannot meet along an
    // edge.
    builder.Add(sheets, BRepBuilderAPI_MakeFace(gp_Pln(gp_Pnt(0, 0, 9), gp_Dir(0, 0, 1)), 0.0, 5.0, 0.0, 5.0).Face());
    ASSERT_TRUE(WriteStep(sheets, dir.File("sheets.step")));
    const ImportResult loose = LoadStep(dir.File("sheets.step"), 0.05, 0.5);
    ASSERT_EQ(loose.error, "");
    // Without this check a reader that returned a bare face would pass too, and the test would say
    // nothing about looking inside a compound.
    EXPECT_EQ(loose.shape.ShapeType(), TopAbs_COMPOUND);
    EXPECT_TRUE(loose.hasShape);
    EXPECT_FALSE(loose.isSolid);
}

// The user learns at import that a model cannot be cut as it stands, and why.
TEST(StepImport, ModelWithoutAClosedSolidImportsWithAWarningCountingItsOpenEdges) {
    TempFolder dir;
    BRep_Builder builder;
    // Holds one closed solid beside an open shell. One closed solid is enough to keep the warning
    // away, whatever lies next to it.
    TopoDS_Compound boxAndSheet;
    builder.MakeCompound(boxAndSheet);
    builder.Add(boxAndSheet, MakeBoxShape({0, 0, 0}, {10, 10, 10}));
    builder.Add(boxAndSheet, OpenBox(gp_Pnt(20, 0, 0), gp_Pnt(30, 10, 10)));
    struct Case {
        const char* name;
        TopoDS_Shape shape;
        const char* warning;
    };
    // A box without its top has four edges around the opening, each bounding a single face, hence
    // 4; twelve such shells give 12 * 4 = 48. Wrapping the open shell in a solid changes nothing:
    // closedness is judged by the edges, not by the shape's type.
    const Case cases[] = {
        {"closed box", MakeBoxShape({0, 0, 0}, {10, 10, 10}), ""},
        // Seams and degenerate edges at the poles bound one face and are no opening.
        {"sphere", BRepPrimAPI_MakeSphere(gp_Pnt(0, 0, 0), 5.0).Shape(), ""},
        {"box and an open shell", boxAndSheet, ""},
        {"box without its top", OpenBox(gp_Pnt(0, 0, 0), gp_Pnt(10, 10, 10)),
         "The model holds no closed solid: it has 4 open edges, where a face meets no other face. Generate "
         "Mould cannot cut it out of the mould halves; close the model in the program it came from and export "
         "it as a solid."},
        {"open shell made a solid", OpenBox(gp_Pnt(0, 0, 0), gp_Pnt(10, 10, 10), true),
         "The model holds no closed solid: it has 4 open edges, where a face meets no other face. Generate "
         "Mould cannot cut it out of the mould halves; close the model in the program it came from and export "
         "it as a solid."},
        {"twelve open shells", TwelveOpenShells(),
         "The model holds no closed solid: it has 48 open edges, where a face meets no other face. Generate "
         "Mould cannot cut it out of the mould halves; close the model in the program it came from and export "
         "it as a solid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file, so an import that kept an earlier result by file
        // name would show up as a wrong warning.
        const auto file = dir.File("model.step");
        ASSERT_TRUE(WriteStep(c.shape, file));
        const ImportResult r = LoadStep(file, 0.05, 0.5);
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(r.hasShape);
        EXPECT_EQ(r.parts.size(), 1u);
        // The warning comes with an empty error: a model that cannot be cut is still imported,
        // with its mesh and shape.
        EXPECT_EQ(r.warning, c.warning);
    }
}

TEST(StepImport, PlacedInstancesAreMeshedInTheFileFrame) {
    TempFolder dir;
    const TopoDS_Shape box = MakeBoxShape({0, 0, 0}, {1, 2, 3});
    gp_Trsf move;
    // The second box spans x 50 to 51, y -20 to -18 and z 5 to 8. Together with the first one at
    // the origin the bounds become (0, -20, 0) to (51, 2, 8).
    move.SetTranslation(gp_Vec(50, -20, 5));
    BRep_Builder builder;
    TopoDS_Compound pair;
    builder.MakeCompound(pair);
    builder.Add(pair, box);
    // Moved gives a shape that shares the box's geometry and differs only in its location. A
    // mesher that dropped the location would put both boxes at the origin, and the bounds below
    // would fail while the volume still came to 12.
    builder.Add(pair, box.Moved(TopLoc_Location(move)));
    ASSERT_TRUE(WriteStep(pair, dir.File("pair.step")));

    const ImportResult r = LoadStep(dir.File("pair.step"), 0.05, 0.5);
    ASSERT_EQ(r.error, "");
    const TriMesh& m = r.parts[0];
    EXPECT_NEAR(m.boundsMin.x, 0.0f, 1e-5);
    EXPECT_NEAR(m.boundsMin.y, -20.0f, 1e-5);
    EXPECT_NEAR(m.boundsMin.z, 0.0f, 1e-5);
    EXPECT_NEAR(m.boundsMax.x, 51.0f, 1e-5);
    EXPECT_NEAR(m.boundsMax.y, 2.0f, 1e-5);
    EXPECT_NEAR(m.boundsMax.z, 8.0f, 1e-5);
    EXPECT_NEAR(SignedVolume(m.positions.data(), 3, m.indices), 12.0, 1e-3);
}

// The text of a box's STEP file with one face bound of an unknown entity type:
// the face then points at a missing bound, which the reader follows.
std::string BoxStepWithBrokenFaceBound(const TempFolder& dir) {
    // The intact file stays behind in the folder as good_box.step, and the signal handler test
    // loads it after calling this.
    const auto file = dir.File("good_box.step");
    // An empty string tells the caller that the file could not be made; it is returned as well
    // when the text holds no face bound.
    if (!WriteStep(MakeBoxShape({0, 0, 0}, {1, 2, 3}), file)) return {};
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("= FACE_BOUND(");
    if (at == std::string::npos) return {};
    // The 13 characters replaced are exactly the searched text, from the equals sign to the
    // bracket. Only the first bound changes and the syntax stays valid, so the failure comes while
    // entities are resolved and not in the parser.
    return text.replace(at, 13, "= FA_BOUND(");
}

TEST(StepImport, BadFilesGiveTheirTextAndNoMesh) {
    TempFolder dir;
    std::filesystem::create_directory(dir.File("folder.step"));
    const auto edgeFile = dir.File("edge.step");
    // A single edge is a valid shape that can be written and read, but it has no face and so gives
    // the mesher nothing to do.
    ASSERT_TRUE(WriteStep(BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(10, 0, 0)).Edge(), edgeFile));
    const std::string brokenBound = BoxStepWithBrokenFaceBound(dir);
    ASSERT_FALSE(brokenBound.empty());
    struct Case {
        const char* name;
        std::filesystem::path file;
        const char* error;
    };
    // The files are written while this array is initialised, so they exist before the loop starts;
    // missing.step is the one left out on purpose. The line numbers in the texts count from one:
    // cut.step ends in its third line, and "#1=;" is the fifth line of syntax.step.
    const Case cases[] = {
        {"missing", dir.File("missing.step"), "STEP read failed: \"missing.step\" does not exist."},
        {"folder", dir.File("folder.step"), "STEP read failed: \"folder.step\" is a folder, not a file."},
        {"garbage", dir.Write("garbage.step", "\x01\x02 this is not ISO-10303-21 at all;;(('\n"),
         "STEP read failed: \"garbage.step\" is not a STEP file: a STEP file begins with ISO-10303-21."},
        {"truncated", dir.Write("cut.step", "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(("),
         "STEP read failed: \"cut.step\" is truncated: it ends at line 3, before its data is complete."},
        {"syntax", dir.Write("syntax.step", "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=;\nENDSEC;\nEND-ISO-10303-21;\n"),
         "STEP read failed: \"syntax.step\" has a syntax error at line 5 (unexpected ';', expecting SCOPE or TYPE or '(')."},
        {"empty", dir.Write("empty.step", ""), "STEP read failed: \"empty.step\" is empty."},
        {"other schema", dir.Write("plan.ifc.step", "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                                                   "FILE_NAME('','',(''),(''),'','','');\nFILE_SCHEMA(('IFC2X3'));\n"
                                                   "ENDSEC;\nDATA;\n#1=IFCCARTESIANPOINT((0.,0.,0.));\nENDSEC;\n"
                                                   "END-ISO-10303-21;\n"),
         "STEP read failed: \"plan.ifc.step\" uses the schema IFC2X3, which the reader does not support (it reads "
         "AP203, AP214 and AP242)."},
        // Used to take the whole program down with a segmentation fault.
        {"unknown entity", dir.Write("bound.step", brokenBound), "STEP transfer produced null shape."},
        // Nothing to mesh, whatever the deflection.
        {"curves only", edgeFile, "The file \"edge.step\" holds no surfaces: its model has no faces to mesh."},
        {"self-referencing shell", dir.Write("selfref.step", SelfReferencingStepText(SelfReferencingStep::Shell)),
         "The file \"selfref.step\" holds no surfaces: its model has no faces to mesh."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImportResult r = LoadStep(c.file, 0.05, 0.5);
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(r.parts.empty());
        // A failed import hands back no shape and no flag set, so a caller that looks at the shape
        // before the error cannot take it for a model.
        EXPECT_TRUE(r.shape.IsNull());
        EXPECT_FALSE(r.hasShape);
        EXPECT_FALSE(r.isSolid);
    }
}

TEST(StepImport, SelfReferencingEntitiesFailWithoutTakingTheProgramDown) {
    TempFolder dir;
    ASSERT_TRUE(WriteStep(MakeBoxShape({0, 0, 0}, {1, 2, 3}), dir.File("box.step")));
    // Each used to recurse until the stack overflowed, killing the whole process.
    for (const SelfReferencingStep kind : {SelfReferencingStep::OrientedEdge, SelfReferencingStep::SurfaceCurve}) {
        // Both kinds are written to the same name, so the expected text below holds for either.
        const auto file = dir.Write("loop.step", SelfReferencingStepText(kind));
        SCOPED_TRACE(file.string() + (kind == SelfReferencingStep::OrientedEdge ? " edge" : " curve"));
        const ImportResult r = LoadStep(file, 0.05, 0.5);
        EXPECT_EQ(r.error, "STEP read failed: the reader stopped on \"loop.step\": the file is damaged or holds "
                           "entities that refer to themselves.");
        EXPECT_TRUE(r.parts.empty());
        EXPECT_FALSE(r.hasShape);
        TopoDS_Shape shape;
        // The isolated read is called directly as well: it must report the crash as a failed read
        // and leave the caller's shape null.
        EXPECT_EQ(ReadStepIsolated(file, shape), StepReadOutcome::ReadFailed);
        EXPECT_TRUE(shape.IsNull());
        // And the process reads on.
        const ImportResult good = LoadStep(dir.File("box.step"), 0.05, 0.5);
        EXPECT_EQ(good.error, "");
        EXPECT_NEAR(ShapeVolume(good.shape), 6.0, 1e-9);
    }
}

TEST(StepImport, EveryReaderChildIsWaitedForWhenItEnds) {
    TempFolder dir;
    const auto box = dir.File("box.step");
    ASSERT_TRUE(WriteStep(MakeBoxShape({0, 0, 0}, {1, 2, 3}), box));
    std::ifstream in(box);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Half of the text ends before the data section is complete, so the reader refuses the file
    // without crashing on it.
    const auto cut = dir.Write("cut.step", text.substr(0, text.size() / 2));
    const auto loop = dir.Write("loop.step", SelfReferencingStepText(SelfReferencingStep::OrientedEdge));
    // The child waits this long for the next read, then ends by itself.
    SetStepReaderIdleTime(200);
    struct Case {
        const char* name;
        std::filesystem::path file;
        bool read;
    };
    // The three ways a read can end: an answer with a shape, a refusal, and a crash of the child.
    // In each of them the parent has to collect the child, or a zombie remains.
    for (const Case& c : {Case{"read", box, true}, Case{"refused", cut, false}, Case{"crashed", loop, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadStep(c.file, 0.05, 0.5).error.empty(), c.read);
        // A child of an earlier read may wait its full 20 s.
        const std::vector<OwnChild> left = ChildrenLeftAfter(std::chrono::seconds(30));
        // The list of leftover children is printed on failure, to tell a child still running from
        // one that ended but was not waited for.
        EXPECT_TRUE(left.empty()) << Describe(left);
    }
    // The idle time is a setting of the whole process, in milliseconds, so the 20 s are put back
    // for the tests that follow.
    SetStepReaderIdleTime(20000);
}

TEST(StepImport, TheCallerHearsFromTheImportWhileTheChildReads) {
    TempFolder dir;
    // The file grows until its read takes over a second, whatever the machine's speed:
    // 150,000 points took 1.1 s here and well under a second on a faster machine.
    int pulses = 0;
    double seconds = 0;
    // Tries 150,000, 450,000, 1,350,000 and 4,050,000 points, and stops after the first read that
    // takes more than a second.
    for (int count = 150000; count <= 4050000 && seconds <= 1.0; count *= 3) {
        SCOPED_TRACE(count);
        const auto slow = dir.Write("points.step", ManyPointsStepText(count));
        // Counted anew for each file, since the pulses are compared with the duration of the last
        // read alone.
        pulses = 0;
        const auto start = std::chrono::steady_clock::now();
        // The callback must return true for the import to go on, as false cancels it. The count is
        // above zero after the increment, so this one does not cancel.
        const ImportResult r = LoadStep(slow, 0.05, 0.5, {}, [&] { return ++pulses > 0; });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Points alone make no shape, so the import fails, but only after the whole file has been
        // read, and that is the time measured here.
        EXPECT_EQ(r.error, "STEP transfer produced null shape.");
    }
    // For a read of 1.5 s the check below asks for int(3.0) - 1 = 2 pulses. For a very short one
    // it would ask for none and prove nothing, so the test stops here instead.
    ASSERT_GT(seconds, 1.0) << "the read was too quick to tell";
    // About ten a second; at least two a second whatever the machine's load.
    EXPECT_GE(pulses, int(2.0 * seconds) - 1) << seconds << " s";
}

// A sphere of this radius written in millimetres, then relabelled to another length
// unit: a few kilobytes whatever size the unit makes it.
std::string SphereStepIn(const TempFolder& dir, double radius, const std::string& unit) {
    const auto mm = dir.File("sphere_mm.step");
    // The function returns a value, and GoogleTest's ASSERT macros work only in functions
    // returning void, so failures are recorded with EXPECT and the code goes on.
    EXPECT_TRUE(WriteStep(BRepPrimAPI_MakeSphere(radius).Shape(), mm));
    std::ifstream in(mm);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string millimetre = "SI_UNIT(.MILLI.,.METRE.)";
    const size_t at = text.find(millimetre);
    EXPECT_NE(at, std::string::npos);
    // Only the unit's name changes and the coordinates keep their digits: a radius of 5 becomes 5
    // m, which the import sees as 10,000 mm across.
    if (at != std::string::npos) text.replace(at, millimetre.size(), unit);
    return text;
}

TEST(StepImport, ModelPastTheTriangleBudgetIsRefusedWithItsSizeAndUnitBeforeMeshing) {
    TempFolder dir;
    // A 5 mm sphere marked as metres: 10 m across, millions of triangles at 0.05 mm.
    const auto metres = dir.Write("metres.step", SphereStepIn(dir, 5.0, "SI_UNIT($,.METRE.)"));
    // The file is tiny, so its size on disk gives no hint of the mesh it would need; the refusal
    // has to come from the model's dimensions.
    ASSERT_LT(std::filesystem::file_size(metres), 4096u);
    const ImportResult big = LoadStep(metres, 0.05, 0.5);
    // rfind with position 0 matches only at the start of the text. The file size and the triangle
    // estimate are left out of the compared pieces, so they may vary.
    EXPECT_EQ(big.error.rfind("The model in \"metres.step\" (", 0), 0u) << big.error;
    EXPECT_NE(big.error.find(" KB) is too large to mesh: it measures 10000 \u00d7 10000 \u00d7 10000 mm "
                             "(10 \u00d7 10 \u00d7 10 in the file's unit, the metre). Meshing it at 0.05 mm "
                             "would take about "),
              std::string::npos)
        << big.error;
    EXPECT_NE(big.error.find("more than the 250,000 one model may have."), std::string::npos) << big.error;
    EXPECT_TRUE(big.parts.empty());
    EXPECT_FALSE(big.hasShape);

    // The same sphere in millimetres, and in centimetres (10 cm across), import.
    for (const char* unit : {"SI_UNIT(.MILLI.,.METRE.)", "SI_UNIT(.CENTI.,.METRE.)"}) {
        // The radius of 5 gives 10 mm across in millimetres and 100 mm in centimetres; both stay
        // within the triangle budget.
        SCOPED_TRACE(unit);
        const ImportResult fits = LoadStep(dir.Write("fits.step", SphereStepIn(dir, 5.0, unit)), 0.05, 0.5);
        EXPECT_EQ(fits.error, "");
        ASSERT_EQ(fits.parts.size(), 1u);
    }
}

// Address space this process has mapped, in bytes.
uint64_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    // Stays 0 when the file cannot be opened, and the result is then 0 as well. The first field of
    // statm is the total mapped size in pages, hence the multiplication by the page size.
    uint64_t pages = 0;
    statm >> pages;
    return pages * uint64_t(::sysconf(_SC_PAGESIZE));
}

// Largest peak resident size among this process's children, in bytes.
uint64_t ChildrenPeakBytes() {
    uint64_t peak = 0;
    std::error_code ec;
    // Linux lists children under the thread that created them, so every thread of the process is
    // visited. When the directory cannot be opened, the error code form gives an empty range and
    // the peak stays 0.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (long pid = 0; children >> pid;) {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            // VmHWM is the peak resident size in kB, hence the factor 1024. A child that has
            // already ended and become a zombie has no such line and adds nothing.
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmHWM:", 0) == 0) peak = std::max<uint64_t>(peak, std::stoull(line.substr(6)) * 1024);
        }
    }
    return peak;
}

// What ImportUnderCap learned. When finished is false the other fields keep their defaults and
// mean nothing, so the tests assert finished first.
struct CappedImport {
    bool finished = false;  // within the deadline
    std::string error;
    uint64_t peakBytes = 0;        // of the importing process
    uint64_t childPeakBytes = 0;   // of its reader child
};

// LoadStep in a process of its own under an address-space cap, ended (with any reader
// child of its own) when it has not answered by the deadline.
CappedImport ImportUnderCap(const std::filesystem::path& file, rlim_t capBytes, std::chrono::seconds deadline,
                            const StepImportLimits& limits = {}) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow alone maps terabytes: the cap counts from there.
    capBytes += rlim_t(MappedBytes());
#endif
    CappedImport result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return result;
    const pid_t child = ::fork();
    if (child < 0) return result;
    // The child leaves through _exit, so it does not run the remaining tests or flush buffers
    // copied from the parent. Child and parent both set the process group: whichever runs first,
    // the group exists before the parent signals it.
    if (child == 0) {
        ::setpgid(0, 0);
        ::close(pipeFds[0]);
        // Soft and hard limit are both lowered, and processes forked from here inherit them, so
        // the reader child starts under the same cap.
        const rlimit cap{capBytes, capBytes};
        ::setrlimit(RLIMIT_AS, &cap);
        std::string answer = LoadStep(file, 0.05, 0.5, limits).error;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // Linux gives ru_maxrss in kilobytes. The reader's peak can be read only while that child
        // is alive, so it is taken right after the import, while the child may still wait for
        // another file.
        const uint64_t peaks[2] = {uint64_t(usage.ru_maxrss) * 1024, ChildrenPeakBytes()};
        // The two peaks go in front as 16 raw bytes. Writer and reader are the same program on the
        // same machine, so layout and byte order agree.
        answer.insert(0, reinterpret_cast<const char*>(peaks), sizeof peaks);
        const bool sent = ::write(pipeFds[1], answer.data(), answer.size()) == ssize_t(answer.size());
        ::_exit(sent ? 0 : 1);
    }
    ::setpgid(child, child);
    ::close(pipeFds[1]);
    std::string answer;
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Collects the answer until the pipe reports its end, which comes only once no process holds
    // the write end any more. That is why the parent closed its own copy first.
    for (;;) {
        // The time left is worked out anew in each round, so an answer that trickles in cannot
        // stretch the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd wait{pipeFds[0], POLLIN, 0};
        // The test for zero or less comes before poll, because a negative timeout would make poll
        // wait without end.
        if (left.count() <= 0 || ::poll(&wait, 1, int(left.count())) <= 0) break;
        char chunk[512];
        const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
        // End of file and a read error both end the loop as finished; an answer that is too short
        // is sorted out below.
        if (n <= 0) {
            result.finished = true;
            break;
        }
        answer.append(chunk, size_t(n));
    }
    ::close(pipeFds[0]);
    ::kill(-child, SIGKILL);
    // The group was killed just before. Waiting for the child frees its process entry, and until
    // then its number cannot be given to another process, so the signal could not hit a stranger.
    int status = 0;
    ::waitpid(child, &status, 0);
    uint64_t peaks[2] = {0, 0};
    // A child that died under the cap closes the pipe without a full answer. Fewer than 16 bytes
    // therefore count as not finished, although the end of the pipe was seen.
    if (!result.finished || answer.size() < sizeof peaks) {
        result.finished = false;
        return result;
    }
    std::memcpy(peaks, answer.data(), sizeof peaks);
    result.peakBytes = peaks[0];
    result.childPeakBytes = peaks[1];
    // Whatever follows the 16 bytes is the error text; it is empty when the import succeeded.
    result.error = answer.substr(sizeof peaks);
    return result;
}

TEST(StepImport, FiftyMetreSphereUnderAFourGigabyteCapGetsTheRealReason) {
    TempFolder dir;
    const auto file = dir.Write("fifty.step", SphereStepIn(dir, 25.0, "SI_UNIT($,.METRE.)"));
    // The type is widened before the shift, since 4 << 30 does not fit an int. Were the sphere
    // meshed instead of estimated, the cap would turn the answer into a memory failure and the
    // text below would not match.
    const CappedImport r = ImportUnderCap(file, rlim_t(4) << 30, std::chrono::seconds(120));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.error.rfind("The model in \"fifty.step\" (", 0), 0u) << r.error;
    EXPECT_NE(r.error.find("is too large to mesh: it measures 50000 \u00d7 50000 \u00d7 50000 mm (50 \u00d7 50 "
                           "\u00d7 50 in the file's unit, the metre)."),
              std::string::npos)
        << r.error;
}

// A flat B-spline face 100 across with one control point raised 10, in metres: 100 m
// across and millions of triangles at 0.05 mm, in a file of tens of kilobytes.
std::filesystem::path BumpFile(const TempFolder& dir, int poles, const char* name) {
    BumpSurface bump;
    bump.poles = poles;
    // The coordinates stay as they are and only the unit says metres, so a side of 100 becomes
    // 100,000 mm.
    return dir.Write(name, BumpStepText(bump, "SI_UNIT($,.METRE.)", dir.File("scratch.step").string()));
}

TEST(StepImport, RaisedControlPointInMetresIsRefusedWithTheFileItsSizeAndUnit) {
    TempFolder dir;
    // Nets of 26, 33 and 41 points a side: files of about 42, 67 and 96 KB. Each used to
    // mesh in the program itself: 5.8 GB (and a mesh of 2 triangles when the memory ran
    // out) or still growing after two minutes.
    for (const int poles : {26, 33, 41}) {
        const std::string name = "bump" + std::to_string(poles) + ".step";
        SCOPED_TRACE(name);
        const auto file = BumpFile(dir, poles, name.c_str());
        const CappedImport r = ImportUnderCap(file, rlim_t(3) << 30, std::chrono::seconds(120));
        ASSERT_TRUE(r.finished) << "no answer within two minutes";
        EXPECT_EQ(r.error.rfind("The model in \"" + name + "\" (", 0), 0u) << r.error;
        // The compared text stops before the third extent, the height of the bump, so only the two
        // sides of 100,000 mm are fixed.
        EXPECT_NE(r.error.find(" KB) is too large to mesh: it measures 100000 \u00d7 100000 \u00d7 "), std::string::npos)
            << r.error;
        EXPECT_NE(r.error.find("in the file's unit, the metre"), std::string::npos) << r.error;
        // The limit is half of the 3 GB cap. An import that began to mesh and was stopped only by
        // the cap would pass 1.5 GB first.
        EXPECT_LT(r.peakBytes, uint64_t(1536) << 20);
        EXPECT_LT(r.childPeakBytes, uint64_t(1536) << 20);
    }
}

TEST(StepImport, MeshingPastItsMemoryOrTimeEndsInTheReaderWithTheFileItsSizeAndUnit) {
    TempFolder dir;
    const auto file = BumpFile(dir, 41, "bump.step");
    // With the estimate out of the way, the mesher itself runs into the limits.
    struct Case {
        const char* name;
        uint64_t memoryBytes;
        unsigned seconds;
        const char* why;
    };
    // Each case tightens one limit and leaves the other wide, so the reason named can only be the
    // intended one. The 600 s lie beyond the 120 s deadline: if the memory limit failed to act,
    // the import would count as unfinished.
    const Case cases[] = {
        {"memory", uint64_t(256) << 20, 600, "meshing it needed more than the 256 MB of memory it may use"},
        {"time", uint64_t(1536) << 20, 1, "meshing it took longer than the 1 s it may take"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's own allocator gives up first when memory runs short, in words of its own.
        if (std::string_view(c.name) == "memory") continue;
#endif
        StepImportLimits limits;
        // No estimate exceeds infinity, so the check before meshing lets the model pass.
        limits.triangles = std::numeric_limits<double>::infinity();
        limits.memoryBytes = c.memoryBytes;
        limits.meshSeconds = c.seconds;
        const CappedImport r = ImportUnderCap(file, rlim_t(3) << 30, std::chrono::seconds(120), limits);
        ASSERT_TRUE(r.finished) << "no answer within two minutes";
        EXPECT_EQ(r.error.rfind("The model in \"bump.step\" (", 0), 0u) << r.error;
        EXPECT_NE(r.error.find(std::string(" KB) could not be meshed: ") + c.why +
                               ". It measures about 100000 \u00d7 100000 \u00d7 "),
                  std::string::npos)
            << r.error;
        EXPECT_NE(r.error.find("in the file's unit, the metre"), std::string::npos) << r.error;
        EXPECT_LT(r.peakBytes, uint64_t(1536) << 20);
    }
}

// The address-space limit of this process's child that reads STEP files, in bytes;
// 0 when unlimited or no such child is found.
uint64_t ReaderChildAddressLimit() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only directories named by digits alone are processes; the rest of /proc is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read. The line is then empty, no bracket
        // is found and the entry is skipped.
        std::getline(stat, line);
        // The command name stands in brackets and may itself hold spaces or brackets, so the
        // fields are counted from the last closing one. Two characters on comes the state, and
        // after it the parent's number.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        long parent = 0;
        fields >> state >> parent;
        if (parent != long(::getpid())) continue;
        std::ifstream limits(entry.path() / "limits");
        for (std::string row; std::getline(limits, row);) {
            if (row.rfind("Max address space", 0) != 0) continue;
            // Behind the label come the soft limit, the hard limit and the unit; the first is the
            // one in force. A child without a limit is passed over and the search goes on.
            std::istringstream values(row.substr(std::string("Max address space").size()));
            std::string soft;
            values >> soft;
            if (soft != "unlimited") return std::stoull(soft);
        }
    }
    return 0;
}

TEST(StepImport, TheReaderChildRunsUnderAMemoryLimit) {
    TempFolder dir;
    const auto file = dir.File("box.step");
    ASSERT_TRUE(WriteStep(MakeBoxShape({0, 0, 0}, {1, 2, 3}), file));
    ASSERT_EQ(LoadStep(file, 0.05, 0.5).error, "");
    // The child stays a while for the next read: its limit is this process's size at
    // the fork plus the reader's room, far from unlimited.
    const uint64_t limit = ReaderChildAddressLimit();
    ASSERT_GT(limit, 0u) << "no reader child with a limit found";
    // The bounds are loose because the mapped size is taken now and not at the fork, and it may
    // have changed in between.
    EXPECT_LT(limit, MappedBytes() + (uint64_t(2) << 30));
    EXPECT_GT(limit, uint64_t(1) << 30);
}

TEST(StepImport, ModelSizeTextGivesTheFileUnitBesideMillimetres) {
    struct Case {
        const char* unit;
        const char* text;
    };
    // The sizes are given in millimetres, and one inch is 25.4 mm: 254, 25.4 and 2.54 become 10, 1
    // and 0.1. A file already in millimetres, or without a known unit, gets no brackets, and a
    // unit without a conversion is only named.
    const Case cases[] = {
        {"", "254 \u00d7 25.4 \u00d7 2.54 mm"},
        {"millimetre", "254 \u00d7 25.4 \u00d7 2.54 mm"},
        {"inch", "254 \u00d7 25.4 \u00d7 2.54 mm (10 \u00d7 1 \u00d7 0.1 in the file's unit, the inch)"},
        {"parsec", "254 \u00d7 25.4 \u00d7 2.54 mm (the file's unit is parsec)"},
    };
    for (const Case& c : cases) EXPECT_EQ(StepModelSizeText({254.0, 25.4, 2.54}, c.unit), c.text) << c.unit;
}

// Does nothing when called; the test only compares its address.
void CountingHandler(int) {}

TEST(StepImport, ProcessSignalHandlersAreKeptAcrossAnImport) {
    TempFolder dir;
    const auto file = dir.Write("bound.step", BoxStepWithBrokenFaceBound(dir));
    const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGINT, SIGHUP};
    // The array holds one saved handler for each of the six signals, and both loops below run to
    // the same count. A signal added to the list needs all three changed.
    struct sigaction mine {}, before[6], after {};
    mine.sa_handler = CountingHandler;
    sigemptyset(&mine.sa_mask);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(sigaction(signals[i], &mine, &before[i]), 0);
    // One import that fails and one that succeeds, so the handlers are checked after both ways
    // out. The good file is the one the broken text was made from.
    EXPECT_FALSE(LoadStep(file, 0.05, 0.5).error.empty());
    EXPECT_TRUE(LoadStep(dir.File("good_box.step"), 0.05, 0.5).error.empty());
    for (int i = 0; i < 6; ++i) {
        // Putting the earlier handler back also returns the one installed until now, so a single
        // call restores the process and shows whether the import had replaced ours.
        ASSERT_EQ(sigaction(signals[i], &before[i], &after), 0);
        EXPECT_EQ(after.sa_handler, &CountingHandler) << "signal " << signals[i];
    }
}

}  // namespace
