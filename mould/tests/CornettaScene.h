#pragma once
// A real part as a user brings it: cornetta.stp of the shared test data (a 280 x 160
// x 62 mm block with pockets) in a parametric box 30 mm wider and deeper and 33 mm
// higher than the part along its thin side, fed by a perimeter sprue on the box's +z
// face, one runner to the part's -x side and a tapered gate on that side, as the
// tools place them. Laid flat, the part's 62 mm side is along z; turned, along y.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "MouldTestScenes.h"
#include "geometry/StepImport.h"
#include "mould/MouldGenerator.h"
#include "scene/BoxFixture.h"
#include "scene/FeaturePlacement.h"
#include "scene/FixtureOutline.h"
#include "scene/RayPicking.h"
#include "scene/RunnerSystem.h"
#include "scene/SprueGeometry.h"

namespace mouldtest {

struct CornettaScene : SceneLists {
    glm::vec3 boxSize{0.0f};

    /// Empty (no fixtures) when the file cannot be read.
    static std::optional<CornettaScene> Make(const std::filesystem::path& file, bool turned) {
        const ImportResult step = LoadStep(file, 0.05, 0.5);
        if (!step.error.empty() || step.parts.empty()) return std::nullopt;
        CornettaScene s;
        SceneObject part;
        part.name = file.string();
        part.shape = step.shape;
        part.hasShape = true;
        part.positions = step.parts[0].positions;
        part.indices = step.parts[0].indices;
        // The file lays the thin side along z; a quarter about x stands it along y.
        if (turned) part.pitchDeg = 90.0f;
        glm::vec3 lo(1e30f), hi(-1e30f);
        GrowBoundsTransformed(lo, hi, part.positions, part.GetModelMatrix());
        part.position = -0.5f * (lo + hi);
        s.objects.push_back(std::move(part));
        const glm::vec3 size = hi - lo;
        s.boxSize = size + (turned ? glm::vec3(30.0f, 33.0f, 30.0f) : glm::vec3(30.0f, 30.0f, 33.0f));
        const BoxHalves h = ParametricBoxHalves(s.boxSize);
        s.fixtures.push_back(BoxBody(h.topMin, h.topMax, "Top"));
        s.fixtures.push_back(BoxBody(h.bottomMin, h.bottomMax, "Bottom"));

        const float bx = 0.5f * s.boxSize.x, bz = 0.5f * s.boxSize.z;
        const std::vector<glm::vec2> outline = {{-bx, -bz}, {bx, -bz}, {bx, bz}, {-bx, bz}};
        InjectionPoint perimeter;
        perimeter.label = "Fixture Perimeter";
        perimeter.z = bz;
        perimeter.type = 0;
        perimeter.perimeter = true;
        const SceneObject& placed = s.objects[0];
        const std::vector<PlacedMesh> parts = {{&placed.positions, &placed.indices, placed.GetModelMatrix()}};
        ComputeSprue(s.sprue, perimeter, glm::mat4(1.0f), outline, parts, SprueSettings{});

        // The gate on the part's -x side where a ray along +x at y = 0 meets it.
        const glm::vec3 from(-bx, 0.0f, 0.0f);
        glm::vec3 hit;
        if (!RayCastParts(s.objects, from, glm::vec3(1, 0, 0), 2.0f * bx, hit)) return std::nullopt;
        RunnerFeature runner;
        runner.point = glm::vec3(0.5f * (hit.x - bx), 0.0f, 0.5f * bz);
        s.runners.push_back(runner);
        AnchorRunnerPath(s.runners[0], s.sprue);
        GateFeature gate;
        SeatOnPart(gate, s.objects, 0, hit, glm::vec3(-1, 0, 0));
        UpdateGateAnchor(gate, s.sprue, s.runners);
        SnapGateToRunner(gate, s.sprue, s.runners);
        s.gates.push_back(gate);
        return s;
    }
};

}  // namespace mouldtest
