// A part whose STEP file is in metres: a lever on a rod ten metres long once read. The 3D card's
// defaults must ask, with the meshing's time and memory, before anything long starts, and refuse
// a mesh that would not fit in memory.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "analysis/Flow3DDriver.h"
#include "analysis/tests/Flow3DTestSupport.h"
#include "analysis/tests/MetresLever.h"
#include "geometry/StepImport.h"

using namespace flow3dtest;

namespace {

class Declining : public Flow3DMesherPort {
public:
    int calls = 0;
    MeshWorkerResult Mesh(const MeshSurface&, const MeshJobParams&, const std::string&, AnalysisPrompts&) override {
        ++calls;
        return {};
    }
};

// The lever on a rod `rodMetres` long, read as the window reads it, into millimetres.
MouldedPart LeverOnARod(double rodMetres) {
    MouldedPart part;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("plenvox-lever-m-" + std::to_string(getpid()) + ".step");
    if (!metreslever::Write(file, rodMetres)) return part;
    const ImportResult read = LoadStep(file, 0.05, 0.5);
    std::filesystem::remove(file);
    if (!read.error.empty() || read.parts.size() != 1) return part;
    part.name = "Part 1";
    part.vertices = read.parts[0].positions;
    part.triangles = read.parts[0].indices;
    return part;
}

}  // namespace

TEST(Flow3DMetresPart, TheLeverOnATenMetreRodAsksWithTheMeshingsCostOrIsRefused) {
    PreviewState s;
    const MouldedPart part = LeverOnARod(10.0);
    ASSERT_FALSE(part.vertices.empty());
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (size_t i = 0; i < part.vertices.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], part.vertices[i]);
        hi[i % 3] = std::max(hi[i % 3], part.vertices[i]);
    }
    EXPECT_NEAR(hi[0] - lo[0], 235.0, 0.1);
    EXPECT_NEAR(hi[1] - lo[1], 250.0, 0.1);
    EXPECT_NEAR(hi[2] - lo[2], 10000.0, 0.1);
    s.parts.push_back(part);

    struct Case {
        const char* name;
        double freeBytes;
        bool asked;
    };
    for (const Case& c : {Case{"the memory there", 1e12, true}, Case{"not enough memory", 2e8, false}}) {
        SCOPED_TRACE(c.name);
        PreviewState page = s;
        RecordingAnalysisPrompts prompts;
        Declining mesher;
        Flow3DDriverPorts ports;
        ports.prompts = &prompts;
        ports.mesher = &mesher;
        ports.freeMemory = [&c] { return c.freeBytes; };
        ports.solverRanks = [](double) { return 1; };
        const Flow3DOutcome out = RunFlow3DAnalysis(page, Flow3DCardInputs(), InjectionInputs(), MouldInputs(), ports);
        EXPECT_EQ(out.kind, Flow3DOutcome::Kind::Stopped);
        EXPECT_EQ(mesher.calls, 0) << "nothing long starts unasked";
        EXPECT_GT(out.tetEstimate, 5e5);
        if (c.asked) {
            ASSERT_EQ(prompts.questions.size(), 1u);
            EXPECT_TRUE(prompts.boxes.empty());
            const std::string& q = prompts.questions[0];
            EXPECT_NE(q.find("\n\nMeshing would take about "), std::string::npos) << q;
            EXPECT_NE(q.find("B of memory"), std::string::npos) << q;
        } else {
            EXPECT_TRUE(prompts.questions.empty());
            ASSERT_EQ(prompts.boxes.size(), 1u);
            EXPECT_EQ(prompts.boxes[0].text.rfind("This mesh would not fit in memory", 0), 0u) << prompts.boxes[0].text;
        }
    }
}

TEST(Flow3DMetresPart, TheQuestionsMeshingTimeFollowsTheMeshingOfTheLeverOnItsRod) {
    // The meshing worker's processor seconds at the card's defaults (analysis_mesh_bench
    // BM_CardMeshCost 7, 8 and 6, load 5-21): the rod's edges run along its whole length, and
    // what the mesher does with them grows faster than the tets do.
    struct Case {
        double rodMetres, seconds;
    };
    for (const Case& c : {Case{2.0, 10.0}, Case{4.0, 27.4}, Case{10.0, 125.7}}) {
        SCOPED_TRACE(testing::Message() << "a rod of " << c.rodMetres << " m");
        PreviewState page;
        page.parts.push_back(LeverOnARod(c.rodMetres));
        ASSERT_FALSE(page.parts[0].vertices.empty());
        RecordingAnalysisPrompts prompts;
        Declining mesher;
        Flow3DDriverPorts ports;
        ports.prompts = &prompts;
        ports.mesher = &mesher;
        ports.freeMemory = [] { return 1e12; };
        ports.solverRanks = [](double) { return 1; };
        const Flow3DOutcome out = RunFlow3DAnalysis(page, Flow3DCardInputs(), InjectionInputs(), MouldInputs(), ports);
        EXPECT_GT(out.meshEstimate.seconds, c.seconds / 2.0);
        EXPECT_LT(out.meshEstimate.seconds, c.seconds * 2.0);
    }
}
