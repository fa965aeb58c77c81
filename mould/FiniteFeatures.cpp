/*
 * Decides whether a feature record or a group of settings may go on to solid building, and words
 * the sentence given when it may not. The IsFinite tests look only for NaN and infinity; the Fault
 * tests also measure sizes and places against limits that FixtureBlockLimits takes from the
 * fixture bodies. The Fault functions feed a record's numbers into a Verdict, which gathers flags
 * and ranks them at the end, so the order of those checks does not change the answer. Nothing is
 * kept between calls: the caller builds the limits first and passes them in.
 */
#include "mould/FiniteFeatures.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "scene/BoxFixture.h"

namespace {

bool Finite(float f) { return std::isfinite(f); }
bool Finite(const glm::vec3& v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }

}  // namespace

// A path without nodes is judged by its two ends and overruns alone.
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
    // A body without mesh positions passes here, so the matrix alone decides.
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
    return LeftOutRecordText(kind, number, FeatureFault::NotFinite);
}

bool FeatureLimits::SizeFits(float size) const {
    if (!std::isfinite(size)) return false;
    // The magnitude counts: with a reach of 1300, both 1300 and -1300 fit and 1301 does not.
    // Without a known block reach is still 0 and must not be compared, or every size but zero
    // would fail.
    return !known || std::abs(size) <= reach;
}

bool FeatureLimits::PointFits(const glm::vec3& p) const {
    // Needed before the box test: comparisons with NaN are false, so a NaN coordinate would pass
    // it.
    if (!Finite(p)) return false;
    if (!known) return true;
    // The room is the block's box widened by reach on each axis, not a sphere. A block from 0 to
    // (300, 400, 1200) has a diagonal of 1300, so x may run from -1300 to 1600.
    for (int k = 0; k < 3; ++k)
        if (p[k] < lo[k] - reach || p[k] > hi[k] + reach) return false;
    return true;
}

FeatureLimits FixtureBlockLimits(const std::vector<SceneObject>& fixtures) {
    const float big = std::numeric_limits<float>::max();
    // The box starts inside out, so the first point sets both corners and a box that got no point
    // can be recognised below.
    glm::vec3 lo(big), hi(-big);
    for (const SceneObject& f : fixtures) GrowBoundsTransformed(lo, hi, f.positions, f.GetModelMatrix());
    FeatureLimits limits;
    // Written as a negated "in order" test so that a NaN bound fails it too. The limits returned
    // are then the unknown ones, which check finiteness only.
    if (!(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z)) return limits;
    const float reach = glm::length(hi - lo);
    // A diagonal of zero would refuse every real size, and one that overflows to infinity would
    // refuse none, so neither counts as a known block.
    if (!std::isfinite(reach) || !(reach > 0.0f)) return limits;
    limits.known = true;
    limits.lo = lo;
    limits.hi = hi;
    limits.reach = reach;
    return limits;
}

namespace {

// Ranks the faults one record shows: a value that is not a number first.
struct Verdict {
    // Flags are only ever set, so a later good value cannot hide an earlier bad one.
    bool notFinite = false, tooLarge = false, farOutside = false;
    void Size(const FeatureLimits& l, float s) {
        // SizeFits is also false for a NaN, so that case has to be split off first to get its own
        // reason.
        if (!std::isfinite(s)) notFinite = true;
        else if (!l.SizeFits(s)) tooLarge = true;
    }
    void Point(const FeatureLimits& l, const glm::vec3& p) {
        if (!Finite(p)) notFinite = true;
        else if (!l.PointFits(p)) farOutside = true;
    }
    void Path(const FeatureLimits& l, const FeedPath& path) {
        Point(l, path.start);
        Point(l, path.end);
        Size(l, path.overrunStart);
        Size(l, path.overrunEnd);
        for (const FeedPathNode& n : path.nodes) {
            Point(l, n.pos);
            // A direction is neither a size nor a place, so only its finiteness is tested.
            if (!Finite(n.dir)) notFinite = true;
            Size(l, n.handleLen);
            // Handles are offsets from their node, so the place they reach is tested. A sum that
            // overflows counts as not finite.
            Point(l, n.pos + n.handleIn);
            Point(l, n.pos + n.handleOut);
        }
    }
    void Profile(const FeatureLimits& l, const RunnerProfile& p) {
        Size(l, p.diameter);
        Size(l, p.width);
        Size(l, p.height);
        if (!std::isfinite(p.draftAngleDeg)) notFinite = true;
    }
    FeatureFault Fault() const {
        // One reason is given per record: a runner that is both too large and far outside is
        // reported as too large.
        return notFinite    ? FeatureFault::NotFinite
               : tooLarge   ? FeatureFault::TooLarge
               : farOutside ? FeatureFault::FarOutside
                            : FeatureFault::None;
    }
};

}  // namespace

FeatureFault SprueFault(const SprueFeature& s, const FeatureLimits& l) {
    Verdict v;
    for (const glm::vec3& p : {s.worldPos, s.pathStart, s.pathEnd, s.partingPos}) v.Point(l, p);
    // The limit is for the full width. With a reach of 1300 a radius of 700 fails as 1400, though
    // 700 itself would fit.
    v.Size(l, 2.0f * s.radius);
    v.Size(l, s.coldSlugDepth);
    if (!std::isfinite(s.draftAngleDeg)) v.notFinite = true;
    return v.Fault();
}

FeatureFault RunnerFault(const RunnerFeature& r, const FeatureLimits& l) {
    Verdict v;
    v.Point(l, r.point);
    v.Path(l, r.path);
    return v.Fault();
}

FeatureFault GateFault(const GateFeature& g, const FeatureLimits& l) {
    Verdict v;
    v.Point(l, g.point.worldPos);
    if (!Finite(g.point.worldNormal)) v.notFinite = true;
    v.Point(l, g.pathEnd);
    v.Path(l, g.subPath);
    v.Size(l, g.embedDepth);
    return v.Fault();
}

FeatureFault VentFault(const VentFeature& vent, const FeatureLimits& l) {
    Verdict v;
    v.Point(l, vent.point.worldPos);
    if (!Finite(vent.point.worldNormal)) v.notFinite = true;
    v.Path(l, vent.path);
    v.Size(l, vent.embedDepth);
    for (const glm::vec3& c : vent.crossSection.corners) v.Point(l, c);
    return v.Fault();
}

FeatureFault PointFault(const PointFeature& p, const FeatureLimits& l) {
    Verdict v;
    v.Point(l, p.point);
    return v.Fault();
}

FeatureFault InsertFault(const SceneInsert& insert, float cutScale, const FeatureLimits& l) {
    // Tests the vertices one by one, because the checks below see only the origin and the bounding
    // box.
    if (!IsFiniteInsert(insert) || !std::isfinite(cutScale)) return FeatureFault::NotFinite;
    if (!l.known) return FeatureFault::None;
    const float big = std::numeric_limits<float>::max();
    Verdict v;
    for (const float scale : {1.0f, cutScale}) {
        // A cut scale of zero or less gives no body to measure; the full-size pass still counts.
        if (!(scale > 0.0f)) continue;
        glm::vec3 lo(big), hi(-big);
        glm::mat4 m = insert.worldMatrix;
        // Scaling the three axis columns and leaving the translation column alone resizes the body
        // about its own origin, which stays in place.
        m[0] *= scale;
        m[1] *= scale;
        m[2] *= scale;
        GrowBoundsTransformed(lo, hi, insert.body.positions, m);
        const glm::vec3 origin(m[3]);
        v.Point(l, origin);
        // Without vertices the box is still inside out, and only the origin is judged.
        if (!(lo.x <= hi.x)) continue;
        const glm::vec3 extent = hi - lo;
        // The longest side along the world axes is the size, not the body's own diagonal: a 1000
        // mm cube passes a reach of 1300 although its diagonal is about 1732.
        v.Size(l, std::max({extent.x, extent.y, extent.z}));
        // Two opposite corners stand for the whole box, since PointFits tests each axis by itself.
        v.Point(l, lo);
        v.Point(l, hi);
    }
    return v.Fault();
}

FeatureFault RunnerSettingsFault(float diameter, float coldPlug, const RunnerProfile& profile,
                                 const FeatureLimits& l) {
    Verdict v;
    v.Size(l, diameter);
    v.Size(l, coldPlug);
    v.Profile(l, profile);
    return v.Fault();
}

// Radius and half size are doubled to compare full widths, while the two angles need only be
// finite. Settings hold no places, so FarOutside cannot result.
FeatureFault GateSettingsFault(const GateSettings& g, const FeatureLimits& l) {
    Verdict v;
    v.Size(l, 2.0f * g.radius);
    v.Size(l, g.width);
    v.Size(l, g.height);
    v.Size(l, g.length);
    v.Size(l, 2.0f * g.subRunnerHalfSize);
    v.Size(l, g.overrun);
    if (!std::isfinite(g.draftAngleDeg) || !std::isfinite(g.taperAngleDeg)) v.notFinite = true;
    v.Profile(l, g.subRunnerProfile);
    return v.Fault();
}

FeatureFault EjectorSettingsFault(float diameter, float length, const FeatureLimits& l) {
    Verdict v;
    v.Size(l, diameter);
    v.Size(l, length);
    return v.Fault();
}

namespace {

// None yields an empty reason, so callers should ask for a text only once a fault was found.
const char* Reason(FeatureFault fault) {
    switch (fault) {
    case FeatureFault::NotFinite: return "it holds a value that is not a finite number.";
    case FeatureFault::TooLarge: return "it is larger than the fixture block.";
    case FeatureFault::FarOutside: return "it lies far outside the fixture block.";
    case FeatureFault::None: break;
    }
    return "";
}

}  // namespace

std::string LeftOutRecordText(const std::string& kind, int number, FeatureFault fault) {
    // The sprue is named without its number; the match is exact, so "Sprue" would be numbered like
    // the other kinds.
    if (kind == "sprue") return std::string("The sprue was left out: ") + Reason(fault);
    return kind + " " + std::to_string(number) + " was left out: " + Reason(fault);
}

std::string LeftOutKindText(const std::string& kinds, const std::string& settingsName, FeatureFault fault) {
    // Any fault other than NotFinite is worded as a size, which fits the settings checks because
    // they never report a place.
    const char* what = fault == FeatureFault::NotFinite ? "a value that is not a finite number."
                                                        : "a size larger than the fixture block.";
    return kinds + " were left out: the " + settingsName + " settings hold " + what;
}
