/*
 * Applies pose edits in place to the selected entries of the body list. Each function first passes
 * the selection through ValidSelection, so stale or repeated indices never reach the vector.
 * Centring and placing also take the mean position through Mean before they move anything, then
 * shift every selected body by one common offset, which keeps their spacing.
 */
#include "app/BodyEdits.h"

#include <algorithm>

std::vector<int32_t> ValidSelection(const std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection) {
    std::vector<int32_t> out;
    std::vector<bool> seen(bodies.size(), false);
    for (const int32_t i : selection) {
        // The range test has to pass before seen is indexed, since seen holds one entry per body.
        // With three bodies, {2, -1, 2, 5, 0} gives {2, 0}.
        if (i < 0 || static_cast<size_t>(i) >= bodies.size() || seen[static_cast<size_t>(i)]) continue;
        // A repeated index would move, turn or scale its body twice.
        seen[static_cast<size_t>(i)] = true;
        out.push_back(i);
    }
    return out;
}

void TranslateBodies(std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection, const glm::vec3& offset) {
    for (const int32_t i : ValidSelection(bodies, selection)) bodies[static_cast<size_t>(i)].position += offset;
}

void RotateBodies(std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection, const glm::vec3& anglesDeg) {
    for (const int32_t i : ValidSelection(bodies, selection)) {
        SceneObject& b = bodies[static_cast<size_t>(i)];
        // Angles add up without wrapping, so 350 plus 20 is stored as 370.
        b.pitchDeg += anglesDeg.x;
        b.yawDeg += anglesDeg.y;
        b.rollDeg += anglesDeg.z;
    }
}

void ScaleBodies(std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection, double factor) {
    for (const int32_t i : ValidSelection(bodies, selection)) {
        SceneObject& b = bodies[static_cast<size_t>(i)];
        // A zero or negative factor ends at the floor: 2 * -1 gives 0.001, not a mirrored body.
        b.scale = std::max(static_cast<float>(static_cast<double>(b.scale) * factor), kMinimumBodyScale);
    }
}

namespace {

bool Mean(const std::vector<SceneObject>& bodies, const std::vector<int32_t>& valid, glm::vec3& mean) {
    if (valid.empty()) return false;
    // Summed in double so that large coordinates lose little precision before the narrowing to
    // float.
    glm::dvec3 sum(0.0);
    for (const int32_t i : valid) sum += glm::dvec3(bodies[static_cast<size_t>(i)].position);
    mean = glm::vec3(sum / static_cast<double>(valid.size()));
    return true;
}

}  // namespace

bool CenterBodies(std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection) {
    const std::vector<int32_t> valid = ValidSelection(bodies, selection);
    glm::vec3 mean(0.0f);
    if (!Mean(bodies, valid, mean)) return false;
    for (const int32_t i : valid) bodies[static_cast<size_t>(i)].position -= mean;
    return true;
}

glm::vec2 SelectionPlanMean(const std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection) {
    glm::vec3 mean(0.0f);
    if (!Mean(bodies, ValidSelection(bodies, selection), mean)) return {0.0f, 0.0f};
    return {mean.x, mean.z};
}

bool PlaceBodies(std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection, const glm::vec2& target) {
    const std::vector<int32_t> valid = ValidSelection(bodies, selection);
    glm::vec3 mean(0.0f);
    if (!Mean(bodies, valid, mean)) return false;
    for (const int32_t i : valid) {
        glm::vec3& p = bodies[static_cast<size_t>(i)].position;
        // A plan target holds z in its y component. Mean x 10 and target x 25 move each body by
        // 15.
        p.x += target.x - mean.x;
        p.z += target.y - mean.z;
    }
    return true;
}
