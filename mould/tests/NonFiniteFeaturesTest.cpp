// A feature record or feature size holding NaN or an infinity, a size larger than
// the fixture block or a point far outside it never reaches Open CASCADE (which may
// then never return, or tessellate for hours): Generate Mould leaves it out, names it
// in a warning and in the closing box, and cuts everything else. The test binary's
// short ctest timeout is the guard against a run that hangs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <limits>
#include <string>

#include "MouldTestScenes.h"
#include "scene/FeaturePlacement.h"

namespace {

using mouldtest::BoxBody;
using mouldtest::BoxScene;
using mouldtest::NoEmbed;
using mouldtest::Volume;

struct Case {
    const char* name;
    /// Breaks one number of the scene or of the settings with `bad`.
    std::function<void(BoxScene&, MouldSettings&, float bad)> spoil;
    const char* warning;
    /// The halves lack what was left out (indexers only concern the casts).
    bool halvesLack = true;
};

// Part box x -35..-5, y -5..5, z 5..25; sprue down the y axis to the parting plane;
// two runners, a tapered gate on the part's +x face, a vent, a pin, an indexer and an
// insert inside the part.
void Furnish(BoxScene& box) {
    box.sprue.hasPartingPoint = true;
    box.sprue.partingPos = glm::vec3(0, 0, 0);
    for (const glm::vec3& end : {glm::vec3(-20, 0, -30), glm::vec3(30, 0, -30)}) {
        RunnerFeature runner;
        runner.point = end;
        MakeTwoNodePath(runner.path, box.sprue.partingPos, end);
        box.runners.push_back(runner);
    }
    GateFeature gate;
    SeatOnPart(gate, box.objects, 0, glm::vec3(-5, 0, 15), glm::vec3(1, 0, 0));
    MakeTwoNodePath(gate.subPath, gate.point.worldPos, glm::vec3(10, 0, 15));
    box.gates.push_back(gate);
    const std::vector<glm::vec2> outline = {{-50, -50}, {50, -50}, {50, 50}, {-50, 50}};
    box.vents.push_back(PlacedVent(box.objects, 0, glm::vec3(-20, 0, 25), glm::vec3(0, 0, 1), outline, VentSettings{}));
    PointFeature pin;
    pin.point = glm::vec3(-20, 5, 15);
    box.ejectors.push_back(pin);
    PointFeature indexer;
    indexer.point = glm::vec3(40, 0, 40);
    box.indexers.push_back(indexer);
    SceneInsert insert;
    insert.body = BoxBody(glm::vec3(-1, -1, -1), glm::vec3(1, 1, 1), "insert");
    insert.worldMatrix[3] = glm::vec4(-20, 0, 15, 1);
    box.inserts.push_back(insert);
}

const char* const kTail = " was left out: it holds a value that is not a finite number.";

const Case kCases[] = {
    {"Sprue", [](BoxScene& b, MouldSettings&, float v) { b.sprue.pathEnd.x = v; },
     "The sprue was left out: it holds a value that is not a finite number."},
    // The runner's point feeds the round cold plug; its path is sound.
    {"RunnerPoint", [](BoxScene& b, MouldSettings&, float v) { b.runners[0].point.x = v; }, "Runner 1"},
    {"RunnerPath", [](BoxScene& b, MouldSettings&, float v) { b.runners[1].path.nodes[1].pos.z = v; }, "Runner 2"},
    {"SubRunner", [](BoxScene& b, MouldSettings&, float v) { b.gates[0].subPath.nodes[1].pos.x = v; }, "Gate 1"},
    {"Gate", [](BoxScene& b, MouldSettings&, float v) { b.gates[0].point.worldNormal.y = v; }, "Gate 1"},
    {"Vent", [](BoxScene& b, MouldSettings&, float v) { b.vents[0].crossSection.corners[2].y = v; }, "Vent 1"},
    {"VentPath", [](BoxScene& b, MouldSettings&, float v) { b.vents[0].path.end.z = v; }, "Vent 1"},
    {"EjectorPin", [](BoxScene& b, MouldSettings&, float v) { b.ejectors[0].point.y = v; }, "Ejector pin 1"},
    {"Indexer", [](BoxScene& b, MouldSettings&, float v) { b.indexers[0].point.z = v; }, "Indexer 1", false},
    {"Insert", [](BoxScene& b, MouldSettings&, float v) { b.inserts[0].worldMatrix[3][0] = v; }, "Insert 1"},
    {"RunnerSize", [](BoxScene&, MouldSettings& s, float v) { s.runnerColdPlugDist = v; },
     "Runners were left out: the runner settings hold a value that is not a finite number."},
    {"GateSize", [](BoxScene&, MouldSettings& s, float v) { s.gate.radius = v; },
     "Gates were left out: the gate settings hold a value that is not a finite number."},
    {"SubRunnerSize", [](BoxScene&, MouldSettings& s, float v) { s.gate.subRunnerProfile.diameter = v; },
     "Gates were left out: the gate settings hold a value that is not a finite number."},
    {"EjectorSize", [](BoxScene&, MouldSettings& s, float v) { s.ejectorDiameter = v; },
     "Ejector pins were left out: the ejector settings hold a value that is not a finite number."},
    {"InsertScale", [](BoxScene&, MouldSettings& s, float v) { s.insertCutScale = v; },
     "Inserts were left out: the insert settings hold a value that is not a finite number."},
};

struct Param {
    const Case* c;
    float bad;
};

std::string ParamName(const Param& p) { return std::string(p.c->name) + (std::isnan(p.bad) ? "NaN" : "Inf"); }

// Test lists (and the ctest names made from them) show the case, not its bytes.
void PrintTo(const Param& p, std::ostream* os) { *os << ParamName(p); }

class NonFiniteFeature : public ::testing::TestWithParam<Param> {};

// Runs the furnished scene with one number spoilt by `bad` and checks that the one
// feature is left out with `warning` and everything else is cut.
void ExpectLeftOutAndNamed(const Case& c, float bad, const std::string& warning) {
    BoxScene box;
    Furnish(box);
    MouldSettings settings = NoEmbed();
    settings.nearOrphan.enabled = false;
    c.spoil(box, settings, bad);
    const BoxScene before = box;

    MouldScene scene = box.Scene();
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);

    // Its own warning box, then the closing box naming it again.
    ASSERT_GE(prompts.boxes.size(), 2u);
    int named = 0;
    for (const auto& b : prompts.boxes) named += b.text == warning ? 1 : 0;
    EXPECT_EQ(named, 1) << warning;
    const std::string& closing = prompts.boxes.back().text;
    EXPECT_EQ(closing.rfind("Mould generated with warnings.\n\n", 0), 0u) << closing;
    EXPECT_NE(closing.find(warning + "\n"), std::string::npos) << closing;
    EXPECT_EQ(out.missingCuts.size() == 1 && out.missingCuts[0] == warning, c.halvesLack);
    // Everything else was cut, and nothing failed on the way.
    for (const auto& b : prompts.boxes) EXPECT_EQ(b.text.find("failed"), std::string::npos) << b.text;
    ASSERT_EQ(out.halfMeshes.size(), 2u);
    for (const SceneObject& f : box.fixtures) EXPECT_LT(Volume(f.resultShape), 297000.0 - 10.0);
    EXPECT_TRUE(out.shotPresent);
    // The scene's records are the user's: none is dropped.
    EXPECT_EQ(box.runners.size(), before.runners.size());
    EXPECT_EQ(box.ejectors.size(), before.ejectors.size());
    EXPECT_EQ(box.vents.size(), before.vents.size());
    EXPECT_EQ(box.gates.size(), before.gates.size());
    EXPECT_EQ(box.inserts.size(), before.inserts.size());
}

TEST_P(NonFiniteFeature, IsLeftOutAndNamed) {
    const Case& c = *GetParam().c;
    const std::string warning =
        std::string(c.warning).find(" left out") == std::string::npos ? c.warning + std::string(kTail) : c.warning;
    ExpectLeftOutAndNamed(c, GetParam().bad, warning);
}

std::vector<Param> AllParams() {
    std::vector<Param> out;
    for (const Case& c : kCases) {
        out.push_back({&c, std::numeric_limits<float>::quiet_NaN()});
        out.push_back({&c, std::numeric_limits<float>::infinity()});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(EachKind, NonFiniteFeature, ::testing::ValuesIn(AllParams()),
                         [](const ::testing::TestParamInfo<Param>& info) { return ParamName(info.param); });

}  // namespace

namespace {

// Sizes a user can type, finite but far beyond the 100 x 60 x 100 block (diagonal
// 154 mm): each feature kind is left out with the reason, the run still ends.
const char* const kLarger = " was left out: it is larger than the fixture block.";
const char* const kOutside = " was left out: it lies far outside the fixture block.";
const char* const kSettings = " settings hold a size larger than the fixture block.";

void ScaleInsert(BoxScene& b, float v) {
    for (int c = 0; c < 3; ++c) b.inserts[0].worldMatrix[c] *= v;
}

const struct {
    Case c;
    const char* tail;
} kOversized[] = {
    {{"SprueDiameter", [](BoxScene& b, MouldSettings&, float v) { b.sprue.radius = v / 2; }, "The sprue"}, kLarger},
    {{"SprueColdSlug", [](BoxScene& b, MouldSettings&, float v) { b.sprue.coldSlugDepth = v; }, "The sprue"}, kLarger},
    {{"SprueStart", [](BoxScene& b, MouldSettings&, float v) { b.sprue.pathStart.y = v; }, "The sprue"}, kOutside},
    {{"RunnerDiameter", [](BoxScene&, MouldSettings& s, float v) { s.runnerDiameter = v; },
      "Runners were left out: the runner"}, kSettings},
    {{"RunnerColdPlug", [](BoxScene&, MouldSettings& s, float v) { s.runnerColdPlugDist = v; },
      "Runners were left out: the runner"}, kSettings},
    {{"RunnerPoint", [](BoxScene& b, MouldSettings&, float v) { b.runners[0].point.x = v; }, "Runner 1"}, kOutside},
    {{"RunnerPath", [](BoxScene& b, MouldSettings&, float v) { b.runners[1].path.nodes[1].pos.z = -v; }, "Runner 2"},
     kOutside},
    {{"GateDiameter", [](BoxScene&, MouldSettings& s, float v) { s.gate.radius = v / 2; },
      "Gates were left out: the gate"}, kSettings},
    {{"SubRunnerDiameter",
      [](BoxScene&, MouldSettings& s, float v) {
          s.gate.subRunnerProfile.diameter = v;
          s.gate.subRunnerHalfSize = v / 2;
      },
      "Gates were left out: the gate"}, kSettings},
    {{"SubRunnerPath", [](BoxScene& b, MouldSettings&, float v) { b.gates[0].subPath.nodes[1].pos.x = v; }, "Gate 1"},
     kOutside},
    {{"VentMouth", [](BoxScene& b, MouldSettings&, float v) { b.vents[0].crossSection.corners[2].y = v; }, "Vent 1"},
     kOutside},
    {{"EjectorDiameter", [](BoxScene&, MouldSettings& s, float v) { s.ejectorDiameter = v; },
      "Ejector pins were left out: the ejector"}, kSettings},
    {{"EjectorLength", [](BoxScene&, MouldSettings& s, float v) { s.ejectorLength = v; },
      "Ejector pins were left out: the ejector"}, kSettings},
    {{"EjectorPoint", [](BoxScene& b, MouldSettings&, float v) { b.ejectors[0].point.y = -v; }, "Ejector pin 1"},
     kOutside},
    {{"Indexer", [](BoxScene& b, MouldSettings&, float v) { b.indexers[0].point.z = v; }, "Indexer 1", false},
     kOutside},
    {{"InsertSize", [](BoxScene& b, MouldSettings&, float v) { ScaleInsert(b, v); }, "Insert 1"}, kLarger},
    {{"InsertCutScale", [](BoxScene&, MouldSettings& s, float v) { s.insertCutScale = v; }, "Insert 1"}, kLarger},
    {{"InsertPlace", [](BoxScene& b, MouldSettings&, float v) { b.inserts[0].worldMatrix[3][0] = v; }, "Insert 1"},
     kOutside},
};

struct SizeParam {
    size_t index;
    float size;
};

std::string SizeParamName(const SizeParam& p) {
    return std::string(kOversized[p.index].c.name) + (p.size > 1e20f ? "1e30" : "1e10");
}

void PrintTo(const SizeParam& p, std::ostream* os) { *os << SizeParamName(p); }

class OversizedFeature : public ::testing::TestWithParam<SizeParam> {};

TEST_P(OversizedFeature, IsLeftOutAndNamed) {
    const auto& entry = kOversized[GetParam().index];
    ExpectLeftOutAndNamed(entry.c, GetParam().size, std::string(entry.c.warning) + entry.tail);
}

std::vector<SizeParam> AllSizes() {
    std::vector<SizeParam> out;
    for (size_t k = 0; k < std::size(kOversized); ++k)
        for (const float size : {1e10f, 1e30f}) out.push_back({k, size});
    return out;
}

INSTANTIATE_TEST_SUITE_P(EachKind, OversizedFeature, ::testing::ValuesIn(AllSizes()),
                         [](const ::testing::TestParamInfo<SizeParam>& info) { return SizeParamName(info.param); });

}  // namespace
