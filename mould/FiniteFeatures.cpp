#include "mould/FiniteFeatures.h"

#include <cmath>

namespace {

bool Finite(float f) { return std::isfinite(f); }
bool Finite(const glm::vec3& v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }

}  // namespace

bool IsFiniteFeedPath(const FeedPath& path) {
    if (!Finite(path.start) || !Finite(path.end) || !Finite(path.overrunStart) || !Finite(path.overrunEnd))
        return false;
    for (const FeedPathNode& n : path.nodes)
        if (!Finite(n.pos) || !Finite(n.dir) || !Finite(n.handleIn) || !Finite(n.handleOut) || !Finite(n.handleLen))
            return false;
    return true;
}

bool IsFiniteProfile(const RunnerProfile& p) {
    return Finite(p.diameter) && Finite(p.width) && Finite(p.height) && Finite(p.draftAngleDeg);
}

bool IsFiniteMatrix(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!Finite(m[c][r])) return false;
    return true;
}

bool IsFiniteSprue(const SprueFeature& s) {
    return Finite(s.worldPos) && Finite(s.pathStart) && Finite(s.pathEnd) && Finite(s.partingPos) &&
           Finite(s.radius) && Finite(s.draftAngleDeg) && Finite(s.coldSlugDepth);
}

bool IsFiniteRunner(const RunnerFeature& r) { return Finite(r.point) && IsFiniteFeedPath(r.path); }

bool IsFiniteGate(const GateFeature& g) {
    return Finite(g.point.worldPos) && Finite(g.point.worldNormal) && Finite(g.pathEnd) &&
           IsFiniteFeedPath(g.subPath) && Finite(g.embedDepth);
}

bool IsFiniteVent(const VentFeature& v) {
    if (!Finite(v.point.worldPos) || !Finite(v.point.worldNormal) || !IsFiniteFeedPath(v.path) ||
        !Finite(v.embedDepth))
        return false;
    for (const glm::vec3& c : v.crossSection.corners)
        if (!Finite(c)) return false;
    return true;
}

bool IsFinitePoint(const PointFeature& p) { return Finite(p.point); }

bool IsFiniteInsert(const SceneInsert& insert) {
    if (!IsFiniteMatrix(insert.worldMatrix)) return false;
    for (float f : insert.body.positions)
        if (!Finite(f)) return false;
    return true;
}

bool IsFiniteGateSettings(const GateSettings& g) {
    return Finite(g.radius) && Finite(g.draftAngleDeg) && Finite(g.width) && Finite(g.height) && Finite(g.length) &&
           Finite(g.taperAngleDeg) && Finite(g.subRunnerHalfSize) && Finite(g.overrun) &&
           IsFiniteProfile(g.subRunnerProfile);
}

std::string NonFiniteRecordText(const std::string& kind, int number) {
    return kind + " " + std::to_string(number) + " was left out: it holds a value that is not a finite number.";
}
