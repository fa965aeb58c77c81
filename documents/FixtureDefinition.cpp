/*
 * Tests a fixture half's placement for the exact identity and narrows its double values to the
 * float pose, refusing any placement that could not be turned into a valid solid transform.
 */
#include "documents/FixtureDefinition.h"

#include <cmath>

bool HalfTransform::IsIdentity() const {
    return position_x == 0.0 && position_y == 0.0 && position_z == 0.0 && rotation_x == 0.0 &&
           rotation_y == 0.0 && rotation_z == 0.0 && scale == 1.0;
}

bool HalfTransformToPose(const HalfTransform& t, HalfPose& pose, std::string& message)
{
    const double values[7] = {t.position_x, t.position_y, t.position_z, t.rotation_x,
                              t.rotation_y, t.rotation_z, t.scale};
    HalfPose p;
    p.position = glm::vec3(static_cast<float>(t.position_x), static_cast<float>(t.position_y),
                           static_cast<float>(t.position_z));
    p.pitchDeg = static_cast<float>(t.rotation_x);
    p.yawDeg = static_cast<float>(t.rotation_y);
    p.rollDeg = static_cast<float>(t.rotation_z);
    p.scale = static_cast<float>(t.scale);
    const float narrowed[7] = {p.position.x, p.position.y, p.position.z, p.pitchDeg, p.yawDeg, p.rollDeg, p.scale};
    for (int i = 0; i < 7; ++i) {
        // Both forms are checked because a finite double can still overflow a float: 1e39 is
        // finite in t but infinite in p.
        if (!std::isfinite(values[i]) || !std::isfinite(narrowed[i])) {
            message = "The fixture half's placement holds a value that is not a finite number.";
            return false;
        }
    }
    // Tested on the narrowed scale, so a tiny value such as 1e-60, which becomes 0 as a float, is
    // refused too.
    if (!(p.scale > 0.0f)) {
        message = "The fixture half's scale must be greater than 0.";
        return false;
    }
    pose = p;
    return true;
}
