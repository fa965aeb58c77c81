#include "mould/MouldGenerator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include <BOPAlgo_Options.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepGProp.hxx>
#include <BRepLib.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS.hxx>
#include <gp_Ax2.hxx>
#include <gp_Trsf.hxx>
#include <glm/geometric.hpp>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_group.h>
#include <glm/vec3.hpp>

#include "mould/AutoEmbed.h"
#include "mould/CheckedBooleans.h"
#include "mould/FeedContacts.h"
#include "mould/FeedCutTools.h"
#include "mould/FiniteFeatures.h"
#include "mould/MeshConversion.h"
#include "mould/PartingChecks.h"
#include "geometry/MeshBooleans.h"
#include "geometry/ShapeClosure.h"
#include "geometry/SolidShapes.h"
#include "geometry/TessellationSeams.h"
#include "mould/SolidBooleans.h"
#include "scene/FeedPathSampling.h"
#include "scene/SceneBodyMaths.h"
#include "scene/SectionProfile.h"
#include "scene/StepExport.h"

void MouldPrompts::Message(MessageIcon, const std::string&) {}
void MouldPrompts::BeginProgress(int) {}
void MouldPrompts::Progress(int, const std::string&) {}

void RecordingMouldPrompts::Message(MessageIcon icon, const std::string& text) { boxes.push_back({icon, text}); }
void RecordingMouldPrompts::BeginProgress(int maximumValue) { maximum = maximumValue; }
void RecordingMouldPrompts::Progress(int value, const std::string& text) { steps.emplace_back(value, text); }

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// How far every feed that enters a part runs on past the part's surface, mm.
constexpr double kFeedIntoPart = 0.1;

double ClampedTan(float deg, float hi) { return std::tan(std::clamp(double(deg), 0.0, double(hi)) * kDeg); }

// Cone or cylinder along `dir` (unit) from `origin`; null when it does not build.
TopoDS_Shape MakeAxisSolid(const glm::dvec3& origin, const glm::vec3& dir, double r0, double r1, double height) {
    try {
        gp_Ax2 axis(gp_Pnt(origin.x, origin.y, origin.z), gp_Dir(dir.x, dir.y, dir.z));
        if (std::abs(r1 - r0) > 1e-6) {
            BRepPrimAPI_MakeCone cone(axis, r0, r1, height);
            cone.Build();
            if (cone.IsDone()) return cone.Shape();
        } else {
            BRepPrimAPI_MakeCylinder cyl(axis, r0, height);
            cyl.Build();
            if (cyl.IsDone()) return cyl.Shape();
        }
    } catch (const Standard_Failure&) {
    }
    return {};
}

TopoDS_Shape Translated(const TopoDS_Shape& shape, const gp_Vec& v) {
    try {
        gp_Trsf t;
        t.SetTranslation(v);
        BRepBuilderAPI_Transform tr(shape, t, true);
        if (tr.IsDone()) return tr.Shape();
    } catch (const Standard_Failure&) {
    }
    return {};
}

// The fuzzy value tools are united with (see UnitedTool) and cut with where an exact
// cut is refused.
constexpr double kToolFuzzy = 1e-5;

// The cut the run uses everywhere: the half becomes the result only when the cut is
// done and its result sound (CheckedCut). `volume` follows the half; negative: unknown.
bool CutInto(TopoDS_Shape& half, const TopoDS_Shape& tool, double& volume) {
    if (tool.IsNull()) return false;
    TopoDS_Shape out;
    // Exact first; a cut refused as unsound (faces meeting a hair apart, as a drafted
    // sprue ending just inside a part's rim) gets the tools' small fuzzy value.
    if (!CheckedCut(half, tool, out, volume, 0.0) && !CheckedCut(half, tool, out, volume, kToolFuzzy)) return false;
    half = out;
    return true;
}

bool CutInto(TopoDS_Shape& half, const TopoDS_Shape& tool) {
    double volume = -1.0;
    return CutInto(half, tool, volume);
}

// A runner and its cold plug overlap on one cylinder; cut one after the other they
// leave walls that thin, which no mesh weld can close. United first, with a small
// fuzzy value, they cut as one tool (and the shot and cast are fused with the same
// value). Null when a union fails or is not one sound solid.
TopoDS_Shape UnitedTool(const std::vector<TopoDS_Shape>& tools) {
    TopoDS_Shape acc;
    double volume = -1.0;
    for (const TopoDS_Shape& t : tools) {
        if (t.IsNull()) continue;
        if (acc.IsNull()) {
            acc = t;
            continue;
        }
        TopoDS_Shape fused;
        if (!CheckedFuse(acc, t, fused, volume, kToolFuzzy, 1)) return {};
        acc = fused;
    }
    return acc;
}

std::string FixtureText(int n, const std::string& suffix) { return "Fixture " + std::to_string(n) + suffix; }

std::string ItemText(int n, const char* what, int k, int m) {
    return FixtureText(n, std::string(": ") + what + " " + std::to_string(k) + " of " + std::to_string(m) + "...");
}

float FanSlope(const GateSettings& g) {
    if (g.shape != GateShape::Fan || g.taperAngleDeg <= 0.0f || g.length <= 1e-6f) return 0.0f;
    const float s = (g.width - 0.1f) / (2.0f * g.length);
    if (s <= 0.0f) return 0.0f;
    return std::min(s, float(std::tan(std::min(g.taperAngleDeg, 80.0f) * kDeg)));
}

// Sides of a faceted sprue: no chord deeper than the mesh path's 0.05 mm deflection
// and no step over its 0.5 rad, at the far radius.
int FacetedSides(double radius) {
    const double c = 1.0 - 0.05 / std::max(radius, 0.05);
    const int bySag = int(std::ceil(3.14159265358979323846 / std::acos(std::clamp(c, -1.0, 1.0))));
    return std::clamp(bySag, 13, 720);
}

// Frustum along `dir` (unit) from `origin` with `sides` planar faces whose corners lie
// on the circles r0 and r1 at the same angles, so every face leans exactly with the
// taper. Null when it does not build.
TopoDS_Shape MakeFacetedAxisSolid(const glm::dvec3& origin, const glm::vec3& dir, double r0, double r1, double height,
                                  int sides) {
    try {
        const gp_Ax2 axis(gp_Pnt(origin.x, origin.y, origin.z), gp_Dir(dir.x, dir.y, dir.z));
        const gp_Vec x(axis.XDirection()), y(axis.YDirection()), up(axis.Direction());
        std::vector<gp_Pnt> near, far;
        for (int k = 0; k < sides; ++k) {
            const double a = 2.0 * 3.14159265358979323846 * k / sides;
            const gp_Vec radial = x * std::cos(a) + y * std::sin(a);
            near.push_back(axis.Location().Translated(radial * r0));
            far.push_back(axis.Location().Translated(radial * r1 + up * height));
        }
        BRepBuilderAPI_Sewing sewing(1e-7, Standard_True, Standard_True, Standard_True, Standard_False);
        auto addFace = [&](const std::vector<gp_Pnt>& ring) {
            BRepBuilderAPI_MakePolygon polygon;
            for (const gp_Pnt& p : ring) polygon.Add(p);
            polygon.Close();
            if (!polygon.IsDone()) return false;
            BRepBuilderAPI_MakeFace face(polygon.Wire(), Standard_True);
            if (!face.IsDone()) return false;
            sewing.Add(face.Face());
            return true;
        };
        if (!addFace(near) || !addFace(far)) return {};
        for (int k = 0; k < sides; ++k) {
            const int j = (k + 1) % sides;
            if (!addFace({near[size_t(k)], near[size_t(j)], far[size_t(j)], far[size_t(k)]})) return {};
        }
        sewing.Perform();
        const TopoDS_Shape sewn = sewing.SewedShape();
        if (sewn.IsNull() || sewn.ShapeType() != TopAbs_SHELL) return {};
        BRepBuilderAPI_MakeSolid solid(TopoDS::Shell(sewn));
        if (!solid.IsDone()) return {};
        TopoDS_Solid result = solid.Solid();
        BRepLib::OrientClosedSolid(result);
        return result;
    } catch (const Standard_Failure&) {
    }
    return {};
}

// Sprue, then cold slug, as cut and shot share them. `faceted` (the mesh path) builds
// them from planar faces: the mesher rings a cone's inside with nodes offset from its
// edge circles, and on a shallow draft the chords between them lean backwards. An
// undrafted sprue across the parting plane stays round: no chord of a cylinder leans.
// A sprue in the plane (a radial one), which a runner of its size may leave near the
// axis, has its faces 0.02 mm outside the round surface: inscribed corners would touch
// such a runner tangentially, a round one would meet it along near-tangent curves, and
// either way the runner bulges out by films thinner than the tessellation, which the
// cuts, the shot's fuse or the half's tessellation do not get through.
void BuildSprueSolids(const SprueFeature& sprue, TopoDS_Shape& body, TopoDS_Shape& slug, bool faceted = false) {
    body.Nullify();
    slug.Nullify();
    if (!sprue.hasPoint) return;
    const glm::vec3 d = sprue.pathEnd - sprue.pathStart;
    const float len = glm::length(d);
    if (!(len > 1e-6f)) return;
    const glm::vec3 u = d / len;
    // A direct sprue runs on into the part as far as every gate does: ending on the
    // part's face it would meet a curved face, or an edge it overhangs, along a line only.
    const double past = sprue.isDirectInjection ? kFeedIntoPart : 0.0;
    const double h = double(len) + 0.1 + past;
    const double r = sprue.radius;
    const double farR = ClampedTan(sprue.draftAngleDeg, 45.0f) * h + r;
    // Start worked out in double so the far cap lands on the sprue end itself: a float
    // start left a 4e-7 mm film over the hole that welds into a non-manifold mesh.
    const glm::dvec3 start = glm::dvec3(sprue.pathEnd) - glm::dvec3(u) * (h - past);
    const bool wantSlug = !sprue.isDirectInjection && sprue.coldSlugDepth > 1e-6f;
    const bool radial = std::abs(u.y) < 1e-3f;
    if (faceted && (farR > r + 1e-9 || radial)) {
        const int sides = FacetedSides(farR);
        const double out = radial ? 1.0 / std::cos(3.14159265358979323846 / sides) : 1.0;
        const double clear = radial ? 0.02 : 0.0;
        const double r0 = (r + clear) * out, r1 = (farR + clear) * out;
        body = MakeFacetedAxisSolid(start, u, r0, r1, h, sides);
        if (wantSlug) slug = MakeFacetedAxisSolid(sprue.pathEnd, u, r1, r1, sprue.coldSlugDepth, sides);
        if (!body.IsNull() && (slug.IsNull() == !wantSlug)) return;
        body.Nullify();
        slug.Nullify();
    }
    body = MakeAxisSolid(start, u, r, farR, h);
    if (wantSlug) slug = MakeAxisSolid(sprue.pathEnd, u, farR, farR, sprue.coldSlugDepth);
}

// On the axis of the channel's last piece, so that plug and channel unite cleanly.
TopoDS_Shape RoundColdPlug(const RunnerFeature& runner, const glm::vec3& dir, float radius, float length) {
    return BuildRoundColdPlug(runner.path, runner.point, dir, radius, length);
}

}  // namespace

TopoDS_Shape PlaceBodySolid(const SceneObject& body, bool& readFailed, std::string* why) {
    readFailed = false;
    TopoDS_Shape source;
    if (body.hasShape) {
        source = body.shape;
    } else if (!body.name.empty() && body.kind != 1) {
        std::string message;
        if (!ReadStepShape(body.name, source, message)) {
            readFailed = true;
            return {};
        }
    }
    if (source.IsNull()) {
        if (why) *why = "it has no solid";
        return {};
    }
    TopoDS_Shape placed;
    std::string message;
    if (!TransformShapeByMatrix(source, body.GetModelMatrix(), placed, message) || placed.IsNull()) {
        if (why) *why = message.empty() ? "it could not be placed" : message;
        return {};
    }
    return placed;
}

bool CutGateTool(TopoDS_Shape& half, MouldPrompts& prompts, const TopoDS_Shape& tool, const char* label,
                 int index) {
    if (CutInto(half, tool)) return true;
    prompts.Message(MessageIcon::Warning, std::string(label) + " cut failed for gate " + std::to_string(index + 1));
    return false;
}

namespace InsertFeature {
bool BuildCutTool(const SceneInsert& insert, float scale, TopoDS_Shape& out) {
    const SceneObject& body = insert.body;
    if (!body.hasShape || body.shape.IsNull()) return false;
    TopoDS_Shape solid = body.shape;
    try {
        if (std::abs(scale - 1.0f) > 1e-6f) {
            if (!(scale >= 1e-4f)) return false;
            gp_Trsf s;
            s.SetScale(gp_Pnt(0, 0, 0), scale);
            BRepBuilderAPI_Transform tr(solid, s, true);
            if (!tr.IsDone() || tr.Shape().IsNull()) return false;
            solid = tr.Shape();
        }
    } catch (const Standard_Failure&) {
        return false;
    }
    TopoDS_Shape placed;
    std::string message;
    if (!TransformShapeByMatrix(solid, insert.worldMatrix, placed, message) || placed.IsNull()) return false;
    out = placed;
    return true;
}
}  // namespace InsertFeature

TaperedGateSolid BuildTaperedGateSolid(const GateFeature& gate, const GateSettings& settings) {
    TaperedGateSolid out;
    if (settings.radius < 1e-6f) return out;
    GateSettings s = settings;
    const double e = double(std::max(gate.embedDepth, settings.overrun)) + 0.1;
    s.overrun = float(e);
    out.plan = PlanTaperedGate(gate, s);
    if (!out.plan.valid) return out;
    const glm::vec3 axis = out.plan.coneEnd - out.plan.base;
    const float len = glm::length(axis);
    if (!(len > 1e-6f)) return out;
    const glm::vec3 u = axis / len;
    const double t = ClampedTan(settings.draftAngleDeg, 45.0f);
    const double r0 = out.plan.baseRadius;
    out.subStart = out.plan.coneEnd;
    if (!out.plan.hasSubRunner) {
        const double height = e + glm::length(gate.subPath.end - gate.point.worldPos);
        out.solid = MakeAxisSolid(out.plan.base, u, r0, height * t + r0, height);
        return out;
    }
    // A cone ending at the sub-runner's own radius meets it in two circles a rounding
    // apart, and the sliver between them tessellates open. The cone stops short of
    // that radius by the tessellation's deflection, and the sub-runner starts inside it
    // where the cone is narrower by twice that: the two cross instead of touching, and
    // the ring left at the joint is wider than a chord's sag.
    const double h = settings.subRunnerHalfSize;
    const double slope = (h - r0) / len;
    constexpr double kRadialMargin = 0.05;
    // A bent path starts from a ball at subStart. A smooth one needs it: the loft leaves
    // along the chord, off the cone's axis. Where the cone's rim would lie on that ball
    // (a cone some 10 mm long), the fuse fails: the start comes forward until the rim is
    // inside it by half the margin. A cornered path's first piece continues the cone's
    // axis and needs no ball, which would only touch it along a circle.
    const FeedPath& sub = gate.subPath;
    const bool bent = sub.kind == FeedPathKind::Complex && sub.nodes.size() > 2;
    const bool lofted = bent && sub.smooth;
    const bool round = settings.subRunnerProfile.type == RunnerProfileType::Round;
    out.capStart = bent && (lofted || !round);
    const double ball = round ? JointBallRadius(h) : h;
    double height = len, farR = h;
    if (slope > 1e-6) {
        const double back = std::min(kRadialMargin / slope, 0.25 * len);
        height = len - back;
        farR = h - back * slope;
        double behind = back;
        const double inner = ball - 0.5 * kRadialMargin;
        if (lofted && (round || std::abs(std::hypot(back, farR) - ball) < kRadialMargin))
            behind = std::min(back, std::sqrt(std::max(inner * inner - farR * farR, 0.0)));
        out.subStart = glm::vec3(glm::dvec3(out.plan.base) + glm::dvec3(u) * (height - behind));
    }
    out.solid = MakeAxisSolid(out.plan.base, u, r0, farR, height);
    // Where the cone ends on a smooth path's second node, the sub-runner turns there:
    // that node gives way to subStart, else the turn is squeezed into the short span
    // between them and the loft through it fails. (A cornered path's cylinders and
    // joint balls take the short span.)
    FeedPath course = sub;
    if (lofted && glm::length(course.nodes[1].pos - out.plan.coneEnd) <= 1e-4f)
        course.nodes.erase(course.nodes.begin() + 1);
    out.subPath = GateFeature::BuildPathRecord(course, out.subStart);
    return out;
}

// ---------------------------------------------------------------------------------
// Shot and cast bodies

namespace {

// A placement message as the tail of a sentence: "the body's placement is ...".
std::string AsReason(std::string message) {
    while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
    const bool acronym = message.size() > 1 && message[1] >= 'A' && message[1] <= 'Z';
    if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z' && !acronym)
        message[0] = char(message[0] - 'A' + 'a');
    return message;
}

// `shotPieces`, when given, receives the pieces the body was fused from.
bool ShotBodyOf(const MouldScene& scene, const MouldSettings& settings, TopoDS_Shape& out,
                std::vector<TopoDS_Shape>* partSolids, bool facetedSprue, std::vector<std::string>* lost,
                std::vector<ShotPiece>* shotPieces = nullptr) {
    struct Piece {
        TopoDS_Shape shape;
        std::string label;
    };
    std::vector<Piece> pieces;
    auto add = [&](const TopoDS_Shape& s, std::string label) {
        if (!s.IsNull()) pieces.push_back({s, std::move(label)});
    };
    for (size_t k = 0; k < scene.objects.size(); ++k) {
        const SceneObject& part = scene.objects[k];
        if (!part.hasShape && part.name.empty()) continue;
        bool readFailed = false;
        std::string why;
        TopoDS_Shape placed = PlaceBodySolid(part, readFailed, &why);
        if (placed.IsNull()) {
            // Mesh parts join the mesh shot later; a failed re-read is named already.
            if (lost && part.kind != 1 && !readFailed)
                lost->push_back("The shot lacks object " + std::to_string(k + 1) + ": " + AsReason(why) + ".");
            continue;
        }
        // A part without a closed solid is no volume of the shot; the run names it.
        if (!MeasureShapeClosure(placed).HasClosedSolid()) continue;
        add(placed, "object " + std::to_string(k + 1));
        if (partSolids) partSolids->push_back(placed);
    }
    const size_t partCount = pieces.size();
    TopoDS_Shape sprueBody, slug;
    BuildSprueSolids(scene.sprue, sprueBody, slug, facetedSprue);
    add(sprueBody, "the sprue");
    add(slug, "the cold slug");

    const RunnerProfile& profile = settings.runnerProfile;
    const bool round = profile.type == RunnerProfileType::Round;
    const float runnerRadius = settings.runnerDiameter / 2.0f;
    if (scene.sprue.hasPartingPoint && ProfileHalfWidth(profile) > 1e-6f) {
        for (size_t k = 0; k < scene.runners.size(); ++k) {
            const RunnerFeature& runner = scene.runners[k];
            const std::string name = "runner " + std::to_string(RecordNumber(scene.positions.runners, k));
            std::vector<TopoDS_Shape> tools;
            const bool ok = round ? RunnerSegment::BuildRoundTools(runner.path, runnerRadius, tools, false, false)
                                  : RunnerSegment::BuildProfiledTools(runner.path, profile, 0.0f, tools, false, false);
            if (ok)
                for (const auto& t : tools) add(t, name);
            if (settings.runnerColdPlugDist > 1e-6f) {
                const glm::vec3 dir = FeedPathEndDirection(runner.path, runner.point, scene.sprue.partingPos);
                if (!round)
                    add(BuildColdPlugPrism(runner.point, dir, settings.runnerColdPlugDist, profile, 0.0f),
                        "the cold plug of " + name);
                else if (runnerRadius > 1e-6f)
                    add(RoundColdPlug(runner, dir, runnerRadius, settings.runnerColdPlugDist),
                        "the cold plug of " + name);
            }
        }
    }

    const GateSettings& g = settings.gate;
    for (size_t k = 0; k < scene.gates.size(); ++k) {
        const GateFeature& gate = scene.gates[k];
        const std::string name = "gate " + std::to_string(RecordNumber(scene.positions.gates, k));
        if (g.shape == GateShape::Tab || g.shape == GateShape::Fan) {
            const float overrun = std::max(gate.embedDepth, g.overrun) + 0.1f;
            TopoDS_Shape body;
            std::vector<TopoDS_Shape> subTools;
            if (!GateFeature::BuildTabFanTools(gate, g.width, g.height, g.length, FanSlope(g), g.subRunnerProfile,
                                               0.0f, true, overrun, g.side, 0.0f, true, body, subTools))
                continue;
            add(body, name);
            for (const auto& t : subTools) add(t, "the sub-runner of " + name);
            continue;
        }
        const TaperedGateSolid gs = BuildTaperedGateSolid(gate, g);
        if (!gs.plan.valid) continue;
        add(gs.solid, name);
        if (gs.plan.hasSubRunner) {
            const bool caps = gate.subPath.nodes.size() > 2;
            std::vector<TopoDS_Shape> tools;
            if (RunnerSegment::BuildProfiledTools(gs.subPath, g.subRunnerProfile, 0.0f, tools, gs.capStart, caps))
                for (const auto& t : tools) add(t, "the sub-runner of " + name);
        }
    }
    if (pieces.empty()) return false;
    // The small feed solids are united first and the parts join last: every fuse with
    // a detailed part costs as much as the part.
    std::rotate(pieces.begin(), pieces.begin() + long(partCount), pieces.end());

    // Fused away from the origin, then moved back. A fuse whose result is not sound
    // leaves the body as it was, without that piece.
    const gp_Vec offset(1234.5, 0.0, 987.5);
    TopoDS_Shape acc;
    double volume = -1.0;
    std::vector<std::vector<double>> contacts;
    for (const Piece& piece : pieces) {
        const TopoDS_Shape moved = Translated(piece.shape, offset);
        if (moved.IsNull()) continue;
        if (acc.IsNull()) {
            acc = moved;
            continue;
        }
        TopoDS_Shape fused;
        if (CheckedFuse(acc, moved, fused, volume, kToolFuzzy, 0)) {
            acc = fused;
        } else if (lost) {
            lost->push_back("The shot body lacks " + piece.label + ": its fuse failed.");
            // A fuse refused for meeting the rest along a line only: say where.
            if (BooleanFuse(acc, moved, fused, kToolFuzzy)) contacts.push_back(SolidContactPoints(Translated(fused, -offset)));
        }
    }
    if (!acc.IsNull()) {
        for (size_t k = 0; k < scene.inserts.size(); ++k) {
            TopoDS_Shape tool;
            if (!InsertFeature::BuildCutTool(scene.inserts[k], 1.0f, tool)) continue;
            if (!CutInto(acc, Translated(tool, offset), volume) && lost)
                lost->push_back("Insert " + std::to_string(RecordNumber(scene.positions.inserts, k)) +
                                " could not be cut from the shot body.");
        }
    }
    if (acc.IsNull()) return false;
    const TopoDS_Shape back = Translated(acc, -offset);
    if (back.IsNull()) return false;
    out = back;
    std::vector<ShotPiece> named;
    for (size_t i = 0; i < pieces.size(); ++i)
        named.push_back({pieces[i].shape, {}, pieces[i].label, i + partCount >= pieces.size()});
    if (lost) {
        contacts.push_back(SolidContactPoints(back));
        std::vector<double> points;
        for (const auto& c : contacts) points.insert(points.end(), c.begin(), c.end());
        for (std::string& s : NameFeedContacts(named, points)) lost->push_back(std::move(s));
    }
    if (shotPieces) *shotPieces = std::move(named);
    return true;
}

}  // namespace

int RecordNumber(const std::vector<int>& positions, size_t k) {
    return positions.empty() || k >= positions.size() ? int(k) + 1 : positions[k] + 1;
}

bool BuildShotBody(const MouldScene& scene, const MouldSettings& settings, TopoDS_Shape& out,
                   std::vector<TopoDS_Shape>* partSolids, std::vector<std::string>* lost) {
    return ShotBodyOf(scene, settings, out, partSolids, false, lost);
}

bool BuildCastBody(const MouldScene& scene, const MouldSettings& settings, const TopoDS_Shape* shot,
                   TopoDS_Shape& out, std::vector<std::string>* lost) {
    struct Piece {
        TopoDS_Shape shape;
        std::string label;
    };
    std::vector<Piece> pieces;
    if (shot && !shot->IsNull()) {
        pieces.push_back({*shot, "the shot body"});
    } else if (!shot) {
        TopoDS_Shape rebuilt;
        if (BuildShotBody(scene, settings, rebuilt) && !rebuilt.IsNull()) pieces.push_back({rebuilt, "the shot body"});
    }
    for (size_t k = 0; k < scene.vents.size(); ++k) {
        std::vector<TopoDS_Shape> tools;
        if (!VentFeature::BuildCutTools(scene.vents[k], tools)) continue;
        for (const auto& t : tools)
            if (!t.IsNull()) pieces.push_back({t, "vent " + std::to_string(RecordNumber(scene.positions.vents, k))});
    }
    for (size_t k = 0; k < scene.inserts.size(); ++k) {
        TopoDS_Shape tool;
        if (InsertFeature::BuildCutTool(scene.inserts[k], settings.insertCutScale, tool) && !tool.IsNull())
            pieces.push_back({tool, "insert " + std::to_string(RecordNumber(scene.positions.inserts, k))});
    }
    const float pinR = settings.ejectorDiameter / 2.0f;
    const float pinL = settings.ejectorLength;
    const bool pinsSuppressed = settings.hasMainWindow ? (pinR <= 1e-4f || pinL <= 1e-4f) : !(pinR > 0 && pinL > 0);
    if (!pinsSuppressed) {
        for (size_t k = 0; k < scene.ejectors.size(); ++k) {
            const TopoDS_Shape cyl = MakeAxisSolid(scene.ejectors[k].point, glm::vec3(0, -1, 0), pinR, pinR, pinL);
            if (!cyl.IsNull())
                pieces.push_back(
                    {cyl, "ejector pin " + std::to_string(RecordNumber(scene.positions.ejectors, k))});
        }
    }
    if (pieces.empty()) return false;
    TopoDS_Shape acc = pieces.front().shape;
    double volume = -1.0;
    for (size_t i = 1; i < pieces.size(); ++i) {
        TopoDS_Shape fused;
        if (CheckedFuse(acc, pieces[i].shape, fused, volume, kToolFuzzy, 0))
            acc = fused;
        else if (lost)
            lost->push_back("The cast body lacks " + pieces[i].label + ": its fuse failed.");
    }
    if (acc.IsNull()) return false;
    out = acc;
    return true;
}

// ---------------------------------------------------------------------------------
// Mesh path

namespace {

// Tessellated faces share no vertex numbers; the mesh booleans need a closed solid.
// Neighbouring faces carry bit-equal edge nodes, so an exact weld comes first: the
// tolerance weld would also fuse a thin wall's two sides into a non-manifold sheet.
// The linear deflection every tessellation of mould generation uses, mm.
constexpr double kMeshDeflection = 0.05;

IndexedMesh Welded(IndexedMesh mesh) {
    if (mesh.IsEmpty()) return mesh;
    // The tessellator puts points of a face on a plane through the origin a rounding
    // off it (6e-16 for the parting plane's 0): a part's row of vertices lying exactly
    // there would cross the tilted triangles in a zig-zag of points a rounding apart.
    for (float& c : mesh.vertices)
        if (std::abs(c) < 1e-9f) c = 0.0f;
    bool merged = false;
    MeshSolid exact = MakeManifold(mesh, merged, 0.0f);
    if (exact.status == 0 && !exact.IsEmpty()) return std::move(exact.mesh);
    // Faces of the solid that meet along two edges a rounding apart leave the sliver
    // between them without triangles: a narrow hole, filled across within the
    // tessellation's own deflection.
    IndexedMesh mended = mesh;
    if (CloseThinSeams(mended, kMeshDeflection) > 0) {
        exact = MakeManifold(mended, merged, 0.0f);
        if (exact.status == 0 && !exact.IsEmpty()) return std::move(exact.mesh);
    }
    WatertightResult w = CheckWatertight(mesh);
    return w.ok ? std::move(w.mesh) : mesh;
}

IndexedMesh TessellatedIndexed(const TopoDS_Shape& shape) {
    IndexedMesh mesh;
    if (shape.IsNull()) return mesh;
    AppendShapeTriangles(shape, 0.05, 0.5, mesh.vertices, mesh.indices);
    return Welded(std::move(mesh));
}

bool CutScaleUsable(float scale) { return scale >= 1e-4f; }

// A mesh insert at the cut scale, scaled about its own origin, in the world.
IndexedMesh ScaledMeshInsert(const SceneInsert& insert, float scale) {
    glm::mat4 m = insert.worldMatrix;
    if (std::abs(scale - 1.0f) > 1e-6f && scale > 1e-4f) {
        glm::mat4 s(1.0f);
        s[0][0] = s[1][1] = s[2][2] = scale;
        m = m * s;
    }
    return TransformMeshVertices(insert.body.positions, insert.body.indices, m);
}

bool HasMeshBody(const SceneObject& body) {
    return body.kind == 1 && !body.positions.empty() && !body.indices.empty();
}

}  // namespace

namespace {

// Mesh volumes sum the same triangles' exact coordinates: only rounding may differ.
double MeshSlack(double a, double b) { return 1e-6 * (std::abs(a) + std::abs(b)) + 1e-4; }

// A difference is believed only when it took away no more than the tool holds.
bool PlausibleDifference(double before, const IndexedMesh& tool, double after) {
    const double t = MeshVolume(tool);
    const double slack = MeshSlack(before, t);
    return after <= before + slack && before - after <= t + slack;
}

// A union holds at least its largest operand and at most all of them.
bool PlausibleUnion(const std::vector<IndexedMesh>& operands, double result) {
    double sum = 0.0, largest = 0.0;
    for (const IndexedMesh& m : operands) {
        const double v = MeshVolume(m);
        sum += v;
        largest = std::max(largest, v);
    }
    const double slack = MeshSlack(sum, 0.0);
    return result >= largest - slack && result <= sum + slack;
}

// CutMeshBody without the box: the warning text, empty when there is none.
std::string CutMeshBodyQuietly(IndexedMesh& half, const IndexedMesh& tool, const std::string& label) {
    if (tool.vertices.empty() || tool.indices.empty()) return {};
    IndexedMesh result;
    std::string message;
    if (MeshDifference(half, tool, result, message)) {
        if (!PlausibleDifference(MeshVolume(half), tool, MeshVolume(result)))
            return "Mesh cut failed for " + label + ":\nThe result's volume does not fit the cut.";
        half.vertices = std::move(result.vertices);
        half.indices = std::move(result.indices);
        return {};
    }
    // The booleans report a consumed minuend as an empty-result failure: the half is gone.
    if (message.rfind("Boolean difference produced an empty solid", 0) == 0) {
        half.vertices.clear();
        half.indices.clear();
        return {};
    }
    return "Mesh cut failed for " + label + ":\n" + message;
}

}  // namespace

void CutMeshBody(IndexedMesh& half, MouldPrompts& prompts, const IndexedMesh& tool, const std::string& label) {
    const std::string warning = CutMeshBodyQuietly(half, tool, label);
    if (!warning.empty()) prompts.Message(MessageIcon::Warning, warning);
}

bool BuildShotMesh(const MouldScene& scene, const MouldSettings& settings, IndexedMesh& out, double& volume,
                   std::vector<std::string>* lost) {
    out = IndexedMesh{};
    volume = 0.0;
    std::vector<IndexedMesh> operands;
    TopoDS_Shape shot;
    std::vector<ShotPiece> pieces;
    if (ShotBodyOf(scene, settings, shot, nullptr, true, lost, &pieces) && !shot.IsNull()) {
        IndexedMesh m = TessellatedIndexed(shot);
        if (!m.IsEmpty()) operands.push_back(std::move(m));
    }
    for (size_t k = 0; k < scene.objects.size(); ++k)
        if (HasMeshBody(scene.objects[k])) {
            const SceneObject& part = scene.objects[k];
            operands.push_back(TransformMeshVertices(part.positions, part.indices, part.GetModelMatrix()));
            pieces.push_back({{}, operands.back(), "object " + std::to_string(k + 1), true});
        }
    if (operands.empty()) return false;
    IndexedMesh acc;
    std::string message;
    if (operands.size() == 1) {
        acc = std::move(operands.front());
    } else if (!MeshUnion(operands, acc, message) || !PlausibleUnion(operands, MeshVolume(acc))) {
        return false;
    } else if (lost) {
        // The solid parts' contacts were named with the solid shot.
        pieces.erase(std::remove_if(pieces.begin(), pieces.end(), [](const ShotPiece& p) { return p.isPart && !p.shape.IsNull(); }),
                     pieces.end());
        for (std::string& s : NameFeedContacts(pieces, MeshContactPoints(acc))) lost->push_back(std::move(s));
    }
    for (size_t k = 0; k < scene.inserts.size(); ++k) {
        const SceneInsert& insert = scene.inserts[k];
        if (!HasMeshBody(insert.body)) continue;
        const IndexedMesh tool = TransformMeshVertices(insert.body.positions, insert.body.indices, insert.worldMatrix);
        IndexedMesh cut;
        if (MeshDifference(acc, tool, cut, message) && PlausibleDifference(MeshVolume(acc), tool, MeshVolume(cut)))
            acc = std::move(cut);
        else if (lost)
            lost->push_back("Insert " + std::to_string(RecordNumber(scene.positions.inserts, k)) +
                            " could not be cut from the shot body.");
    }
    volume = MeshVolume(acc);
    out = std::move(acc);
    return true;
}

bool BuildCastMesh(const MouldScene& scene, const MouldSettings& settings, const IndexedMesh* shot,
                   IndexedMesh& out) {
    out = IndexedMesh{};
    std::vector<IndexedMesh> operands;
    if (shot) {
        if (!shot->IsEmpty()) operands.push_back(*shot);
    } else {
        IndexedMesh rebuilt;
        double volume = 0.0;
        if (BuildShotMesh(scene, settings, rebuilt, volume, nullptr) && !rebuilt.IsEmpty())
            operands.push_back(rebuilt);
    }
    for (const VentFeature& vent : scene.vents) {
        std::vector<TopoDS_Shape> tools;
        if (!VentFeature::BuildCutTools(vent, tools)) continue;
        for (const auto& t : tools) {
            IndexedMesh m = TessellatedIndexed(t);
            if (!m.IsEmpty()) operands.push_back(std::move(m));
        }
    }
    for (const SceneInsert& insert : scene.inserts) {
        if (insert.body.hasShape && !insert.body.shape.IsNull()) {
            TopoDS_Shape tool;
            if (InsertFeature::BuildCutTool(insert, settings.insertCutScale, tool)) {
                IndexedMesh m = TessellatedIndexed(tool);
                if (!m.IsEmpty()) operands.push_back(std::move(m));
            }
        } else if (HasMeshBody(insert.body)) {
            operands.push_back(ScaledMeshInsert(insert, settings.insertCutScale));
        }
    }
    const float pinR = settings.ejectorDiameter / 2.0f;
    const float pinL = settings.ejectorLength;
    const bool pinsSuppressed = settings.hasMainWindow ? (pinR <= 1e-4f || pinL <= 1e-4f) : !(pinR > 0 && pinL > 0);
    if (!pinsSuppressed) {
        for (const PointFeature& pin : scene.ejectors) {
            IndexedMesh m = TessellatedIndexed(MakeAxisSolid(pin.point, glm::vec3(0, -1, 0), pinR, pinR, pinL));
            if (!m.IsEmpty()) operands.push_back(std::move(m));
        }
    }
    if (operands.empty()) return false;
    if (operands.size() == 1) {
        out = std::move(operands.front());
        return !out.IsEmpty();
    }
    std::string message;
    IndexedMesh united;
    if (!MeshUnion(operands, united, message) || united.IsEmpty()) return false;
    if (!PlausibleUnion(operands, MeshVolume(united))) return false;
    out = std::move(united);
    return true;
}

// ---------------------------------------------------------------------------------
// The run

namespace {

// Progress and boxes of a half cut off the main thread, handed on there afterwards
// in their order, so the run reports as if the halves were cut one after the other.
class DeferredPrompts : public MouldPrompts {
public:
    void Message(MessageIcon icon, const std::string& text) override { events.push_back({true, 0, icon, text}); }
    void Progress(int value, const std::string& text) override {
        events.push_back({false, value, MessageIcon::Information, text});
    }
    // Progress values count from 0 here; `base` is where this half's steps begin.
    void Replay(MouldPrompts& to, int base) const {
        for (const Event& e : events)
            if (e.message)
                to.Message(e.icon, e.text);
            else
                to.Progress(base + e.value, e.text);
    }

private:
    struct Event {
        bool message;
        int value;
        MessageIcon icon;
        std::string text;
    };
    std::vector<Event> events;
};

// A shape's axis-aligned box.
struct BoundsBox {
    bool valid = false;
    double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {0.0, 0.0, 0.0};
};

BoundsBox MeasureBounds(const TopoDS_Shape& shape, bool optimal = false) {
    BoundsBox out;
    Bnd_Box box;
    try {
        if (optimal)
            BRepBndLib::AddOptimal(shape, box, Standard_False, Standard_False);
        else
            BRepBndLib::Add(shape, box, Standard_False);
    } catch (const Standard_Failure&) {
        return out;
    }
    if (box.IsVoid()) return out;
    box.Get(out.lo[0], out.lo[1], out.lo[2], out.hi[0], out.hi[1], out.hi[2]);
    out.valid = true;
    return out;
}

// The axes along which `tool` reaches from one face of `blank` to the other (0.01 mm
// short counts), as bits 1 (x), 2 (y), 4 (z).
int SpannedAxes(const BoundsBox& blank, const BoundsBox& tool) {
    int axes = 0;
    for (int a = 0; a < 3; ++a)
        if (tool.lo[a] <= blank.lo[a] + 0.01 && tool.hi[a] >= blank.hi[a] - 0.01) axes |= 1 << a;
    return axes;
}

// The axes along which `tool` reaches a face of `blank` (0.01 mm short counts).
int ReachedAxes(const BoundsBox& blank, const BoundsBox& tool) {
    int axes = 0;
    for (int a = 0; a < 3; ++a)
        if (tool.lo[a] <= blank.lo[a] + 0.01 || tool.hi[a] >= blank.hi[a] - 0.01) axes |= 1 << a;
    return axes;
}

// How far a feature's tool may go. A feed channel, a gate or a vent lies along the
// parting plane and crosses no half from face to face; a sprue or an insert may cross
// a half's height (y) but never its width or depth; an ejector pin runs through the
// height and stays clear of the side faces, where its hole would open the block.
enum class Reach { Along, AcrossHeight, InsideSides };

bool Breaks(const BoundsBox& blank, const BoundsBox& tool, Reach reach) {
    if (!tool.valid) return false;
    if (reach == Reach::InsideSides) return (ReachedAxes(blank, tool) & (1 | 4)) != 0;
    const int forbidden = reach == Reach::AcrossHeight ? (1 | 4) : (1 | 2 | 4);
    return (SpannedAxes(blank, tool) & forbidden) != 0;
}

// A quick box decides most tools; a tool it flags is measured tightly before it is named.
bool CutsThrough(const BoundsBox& blank, const TopoDS_Shape& tool, Reach reach) {
    return Breaks(blank, MeasureBounds(tool), reach) && Breaks(blank, MeasureBounds(tool, true), reach);
}

struct FixtureRun {
    const MouldScene& scene;
    const MouldSettings& settings;
    MouldPrompts& prompts;
    int counter = 0;
    // Placed part solids, read once for all halves: a STEP part re-read per half cost seconds.
    std::vector<TopoDS_Shape> placedParts{};
    std::vector<char> partReadFailed{};
    // Why a part that was read has no placed solid ("" when it has one, is a mesh or
    // was set aside by a check that names it itself).
    std::vector<std::string> partUnplaced{};
    bool partsPlaced = false;

    void PlaceParts() {
        if (partsPlaced) return;
        partsPlaced = true;
        placedParts.resize(scene.objects.size());
        partReadFailed.assign(scene.objects.size(), 0);
        partUnplaced.assign(scene.objects.size(), std::string());
        for (size_t k = 0; k < scene.objects.size(); ++k) {
            const SceneObject& obj = scene.objects[k];
            if (obj.kind == 1) continue;
            bool readFailed = false;
            placedParts[k] = PlaceBodySolid(obj, readFailed, &partUnplaced[k]);
            partReadFailed[k] = readFailed ? 1 : 0;
        }
    }

    // The half being cut, its number and its volume (negative until measured).
    int fixtureNumber = 0;
    double halfVolume = -1.0;
    // Every failed cut, "Fixture n: " and its warning, for the closing box.
    std::vector<std::string> failures{};

    // The blank half's box, and the feature whose tools are being cut: a tool that
    // spans the half from face to face along an axis the feature has no business
    // crossing cuts the block through, and the feature is named once.
    BoundsBox blank{};
    std::string feature{};
    Reach reach = Reach::Along;
    std::vector<std::string> throughFeatures{};

    void Feature(std::string label, Reach toolReach) {
        feature = std::move(label);
        reach = toolReach;
    }
    void CheckThrough(const TopoDS_Shape& tool) {
        if (feature.empty() || !blank.valid || tool.IsNull()) return;
        if (std::find(throughFeatures.begin(), throughFeatures.end(), feature) != throughFeatures.end()) return;
        if (!CutsThrough(blank, tool, reach)) return;
        throughFeatures.push_back(feature);
        failures.push_back(FixtureText(fixtureNumber, ": " + feature + " cuts through the block."));
    }

    void Step(const std::string& text) {
        prompts.Progress(counter, text);
        ++counter;
    }
    void Warn(const std::string& text) {
        prompts.Message(MessageIcon::Warning, text);
        failures.push_back(FixtureText(fixtureNumber, ": " + text));
    }
    bool Cut(TopoDS_Shape& half, const TopoDS_Shape& tool) {
        CheckThrough(tool);
        return CutInto(half, tool, halfVolume);
    }
    int Number(const std::vector<int>& positions, int k) const { return RecordNumber(positions, size_t(k)); }
    std::string No(const std::vector<int>& positions, int k) const { return std::to_string(Number(positions, k)); }

    void CutFeatures(TopoDS_Shape& half, bool isHalfA, int n) {
        fixtureNumber = n;
        halfVolume = -1.0;
        blank = MeasureBounds(half);
        const int mObj = int(scene.objects.size());
        Feature("", Reach::Along);
        for (int k = 0; k < mObj; ++k) {
            Step(ItemText(n, "subtracting object", k + 1, mObj));
            PlaceParts();
            const TopoDS_Shape& placed = placedParts[size_t(k)];
            if (placed.IsNull()) continue;
            if (!Cut(half, placed)) Warn("Boolean subtract failed for object " + std::to_string(k + 1));
        }
        const auto& at = scene.positions;
        const int mIns = int(scene.inserts.size());
        for (int k = 0; k < mIns; ++k) {
            Step(ItemText(n, "subtracting insert", k + 1, mIns));
            const SceneInsert& ins = scene.inserts[size_t(k)];
            if (ins.body.kind == 1) continue;
            TopoDS_Shape tool;
            if (!InsertFeature::BuildCutTool(ins, settings.insertCutScale, tool) || tool.IsNull()) {
                Warn("Insert " + No(at.inserts, k) + " has no solid to cut and was left out.");
                continue;
            }
            Feature("insert " + No(at.inserts, k), Reach::AcrossHeight);
            if (!Cut(half, tool)) Warn("Boolean subtract failed for insert " + No(at.inserts, k));
        }
        const int mVent = int(scene.vents.size());
        for (int k = 0; k < mVent; ++k) {
            Step(ItemText(n, "cutting vent", k + 1, mVent));
            const VentFeature& vent = scene.vents[size_t(k)];
            Feature("vent " + No(at.vents, k), Reach::Along);
            if (!vent.crossSection.valid || !vent.path.valid) continue;
            std::vector<TopoDS_Shape> tools;
            if (!VentFeature::BuildCutTools(vent, tools) || tools.empty()) {
                Warn("Vent cut tool build failed for vent " + No(at.vents, k));
                continue;
            }
            bool any = false;
            for (const auto& t : tools) any = Cut(half, t) || any;
            if (!any) Warn("Vent cut failed for vent " + No(at.vents, k));
        }
        CutRunners(half, isHalfA, n);
        CutGates(half, isHalfA, n);
        CutPins(half, n);
        CutSprue(half, n);
    }

    void CutRunners(TopoDS_Shape& half, bool isHalfA, int n) {
        const int m = int(scene.runners.size());
        if (!scene.sprue.hasPartingPoint) {
            counter += m;
            return;
        }
        const RunnerProfile& profile = settings.runnerProfile;
        const bool round = profile.type == RunnerProfileType::Round;
        const float radius = settings.runnerDiameter / 2.0f;
        const float plug = settings.runnerColdPlugDist;
        const bool allowed = RunnerProfile::AllowsHalf(profile, isHalfA);
        for (int k = 0; k < m; ++k) {
            Step(ItemText(n, "cutting runner", k + 1, m));
            if (!allowed) continue;
            const RunnerFeature& runner = scene.runners[size_t(k)];
            const std::string no = No(scene.positions.runners, k);
            Feature("runner " + no, Reach::Along);
            std::vector<TopoDS_Shape> tools;
            const bool built = round ? RunnerSegment::BuildRoundTools(runner.path, radius, tools, false, false)
                                     : RunnerSegment::BuildProfiledTools(runner.path, profile, 0.1f, tools, false,
                                                                         false);
            TopoDS_Shape plugTool;
            if (plug > 1e-6f) {
                const glm::vec3 dir = FeedPathEndDirection(runner.path, runner.point, scene.sprue.partingPos);
                if (!round)
                    plugTool = BuildColdPlugPrism(runner.point, dir, plug, profile, 0.1f);
                else if (radius > 1e-6f)
                    plugTool = RoundColdPlug(runner, dir, radius, plug);
            }
            if (built && !tools.empty()) {
                std::vector<TopoDS_Shape> all = tools;
                all.push_back(plugTool);
                const TopoDS_Shape united = UnitedTool(all);
                // A sound united tool cuts in one go; when that cut fails too, the
                // pieces are tried one by one.
                if (!united.IsNull() && Cut(half, united)) continue;
            }
            if (built) {
                bool any = false;
                for (const auto& t : tools) any = Cut(half, t) || any;
                if (!any) Warn("Runner cut failed for runner " + no);
            }
            if (!plugTool.IsNull() && !Cut(half, plugTool)) Warn("Cold plug cut failed for runner " + no);
        }
    }

    void CutGates(TopoDS_Shape& half, bool isHalfA, int n) {
        const GateSettings& g = settings.gate;
        const bool subAllowed = RunnerProfile::AllowsHalf(g.subRunnerProfile, isHalfA);
        const float subOvershoot = g.subRunnerProfile.type != RunnerProfileType::Round ? 0.1f : 0.0f;
        const int m = int(scene.gates.size());
        for (int k = 0; k < m; ++k) {
            Step(ItemText(n, "cutting gate", k + 1, m));
            const GateFeature& gate = scene.gates[size_t(k)];
            const std::string no = No(scene.positions.gates, k);
            Feature("gate " + no, Reach::Along);
            if (g.shape == GateShape::Tab || g.shape == GateShape::Fan) {
                const bool gateAllowed =
                    g.side == FeatureCutSide::Both || ((g.side == FeatureCutSide::SideA) == isHalfA);
                const float sideOvershoot = g.side != FeatureCutSide::Both ? 0.1f : 0.0f;
                const float overrun = std::max(gate.embedDepth, g.overrun) + 0.1f;
                TopoDS_Shape body;
                std::vector<TopoDS_Shape> subTools;
                if (!GateFeature::BuildTabFanTools(gate, g.width, g.height, g.length, FanSlope(g),
                                                   g.subRunnerProfile, subOvershoot, subAllowed, overrun, g.side,
                                                   sideOvershoot, gateAllowed, body, subTools))
                    continue;
                const char* label = g.shape == GateShape::Fan ? "Fan gate" : "Tab gate";
                if (!body.IsNull() && !Cut(half, body)) Warn(std::string(label) + " cut failed for gate " + no);
                for (const auto& t : subTools)
                    if (!Cut(half, t)) Warn("Sub-runner cut failed for gate " + no);
                continue;
            }
            const TaperedGateSolid gs = BuildTaperedGateSolid(gate, g);
            if (!gs.plan.valid) continue;
            if (!gs.solid.IsNull() && !Cut(half, gs.solid))
                Warn((gs.plan.hasSubRunner ? "Gate frustum cut failed for gate " : "Gate cut failed for gate ") + no);
            if (gs.plan.hasSubRunner && subAllowed) {
                const bool caps = gate.subPath.nodes.size() > 2;
                std::vector<TopoDS_Shape> tools;
                if (RunnerSegment::BuildProfiledTools(gs.subPath, g.subRunnerProfile, subOvershoot, tools, gs.capStart,
                                                      caps))
                    for (const auto& t : tools)
                        if (!Cut(half, t)) Warn("Sub-runner cut failed for gate " + no);
            }
        }
    }

    void CutPins(TopoDS_Shape& half, int n) {
        const float r = settings.ejectorDiameter / 2.0f;
        const float len = settings.ejectorLength;
        const int m = int(scene.ejectors.size());
        if (m == 0 || !(r > 1e-6f) || !(len > 1e-6f)) {
            counter += m;
            return;
        }
        for (int k = 0; k < m; ++k) {
            Step(ItemText(n, "cutting ejector", k + 1, m));
            Feature("ejector " + No(scene.positions.ejectors, k), Reach::InsideSides);
            const glm::vec3 p = scene.ejectors[size_t(k)].point;
            const TopoDS_Shape cyl =
                MakeAxisSolid(glm::vec3(p.x, p.y + 0.1f, p.z), glm::vec3(0, -1, 0), r, r, double(len) + 0.2);
            if (!cyl.IsNull() && !Cut(half, cyl))
                Warn("Ejector cut failed for ejector " + No(scene.positions.ejectors, k));
        }
    }

    void CutSprue(TopoDS_Shape& half, int n) {
        prompts.Progress(counter, FixtureText(n, ": cutting sprue..."));
        TopoDS_Shape body, slug;
        BuildSprueSolids(scene.sprue, body, slug, scene.meshToolpath);
        Feature("the sprue", Reach::AcrossHeight);
        if (!body.IsNull() && !Cut(half, body)) Warn("Sprue boolean cut failed.");
        Feature("the cold slug", Reach::AcrossHeight);
        if (!slug.IsNull() && !Cut(half, slug)) Warn("Cold slug boolean cut failed.");
        Feature("", Reach::Along);
        ++counter;
    }
};

int SolidCount(const TopoDS_Shape& shape) {
    std::vector<TopoDS_Shape> solids;
    CollectSolids(shape, solids);
    return int(solids.size());
}

// Separate pieces of a mesh half (1 when it cannot be split); the wall of an enclosed
// cavity is no piece of its own.
int MeshPieceCount(const IndexedMesh& half) {
    std::vector<IndexedMesh> pieces;
    std::string message;
    if (!SplitMeshComponents(half, pieces, message) || pieces.size() < 2) return 1;
    const std::vector<char> walls = CavityWallPieces(pieces);
    return int(std::count(walls.begin(), walls.end(), 0));
}

void NoteSeparatePieces(int pieces, int n, std::vector<std::string>& failures) {
    if (pieces > 1)
        failures.push_back(FixtureText(n, ": the half came out in " + std::to_string(pieces) + " separate solids."));
}

bool IsHalfA(const TopoDS_Shape& half) {
    Bnd_Box box;
    try {
        BRepBndLib::Add(half, box, true);
    } catch (const Standard_Failure&) {
        return true;
    }
    if (box.IsVoid()) return true;
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    return (y0 + y1) / 2.0 > 0.0;
}

void ClearResults(MouldScene& scene, MouldOutputs& outputs) {
    outputs.halfMeshes.clear();
    outputs.shotMesh = TriMesh{};
    outputs.shotPresent = false;
    outputs.shotVolume = 0.0;
    outputs.castMesh = TriMesh{};
    outputs.castShape.Nullify();
    outputs.castPresent = false;
    outputs.shotShape.Nullify();
    outputs.shotFaceIds.clear();
    outputs.insertMeshes.clear();
    outputs.missingCuts.clear();
    for (SceneObject& f : scene.fixtures) {
        f.resultShape.Nullify();
        f.hasResultShape = false;
        f.resultMesh = TriMesh{};
        f.hasResultMesh = false;
    }
}

bool HasRender(const TriMesh& m) { return !m.vertexData.empty() && !m.indices.empty(); }

// Records with values that are not finite numbers, sizes larger than the fixture
// block or points far outside it, left out of a copy of the lists.
struct FiniteCopy {
    std::vector<SceneInsert> inserts;
    std::vector<VentFeature> vents;
    std::vector<RunnerFeature> runners;
    std::vector<GateFeature> gates;
    std::vector<PointFeature> ejectors;
    SprueFeature sprue;
    RecordPositions positions;
    /// One sentence per record (or kind) left out of the halves.
    std::vector<std::string> leftOut;
    /// Indexers left out: the casts lack them, the halves do not.
    std::vector<std::string> indexers;
};

template <class T, class FaultOf>
bool KeepSound(const std::vector<T>& from, std::vector<T>& to, std::vector<int>& at, FaultOf faultOf,
               FeatureFault settingsFault, const char* kind, const char* kinds, const char* settingsName,
               std::vector<std::string>& notes) {
    if (settingsFault != FeatureFault::None && !from.empty()) {
        notes.push_back(LeftOutKindText(kinds, settingsName, settingsFault));
        return true;
    }
    bool dropped = false;
    for (size_t k = 0; k < from.size(); ++k) {
        const FeatureFault fault = faultOf(from[k]);
        if (fault == FeatureFault::None) {
            to.push_back(from[k]);
            at.push_back(int(k));
        } else {
            notes.push_back(LeftOutRecordText(kind, int(k) + 1, fault));
            dropped = true;
        }
    }
    return dropped;
}

// Leaves out every feature holding a value that is not a finite number, a size
// larger than the fixture block or a point far outside it: Open CASCADE can loop on
// the first and spend hours tessellating the others. True when something had to be
// left out; `copy` then holds the lists to work on.
bool LeaveOutUnsound(const MouldScene& scene, const MouldSettings& s, FiniteCopy& copy) {
    const FeatureLimits limits = FixtureBlockLimits(scene.fixtures);
    bool dropped = false;
    copy.sprue = scene.sprue;
    if (scene.sprue.hasPoint) {
        const FeatureFault fault = SprueFault(scene.sprue, limits);
        if (fault != FeatureFault::None) {
            copy.sprue.hasPoint = false;
            copy.sprue.hasPartingPoint = false;
            copy.leftOut.push_back(LeftOutRecordText("sprue", 0, fault));
            dropped = true;
        }
    }
    auto& at = copy.positions;
    auto& notes = copy.leftOut;
    const FeatureFault scaleFault = std::isfinite(s.insertCutScale) ? FeatureFault::None : FeatureFault::NotFinite;
    dropped |= KeepSound(
        scene.inserts, copy.inserts, at.inserts,
        [&](const SceneInsert& i) { return InsertFault(i, s.insertCutScale, limits); }, scaleFault, "Insert",
        "Inserts", "insert", notes);
    dropped |= KeepSound(
        scene.vents, copy.vents, at.vents, [&](const VentFeature& v) { return VentFault(v, limits); },
        FeatureFault::None, "Vent", "Vents", "vent", notes);
    dropped |= KeepSound(
        scene.runners, copy.runners, at.runners, [&](const RunnerFeature& r) { return RunnerFault(r, limits); },
        RunnerSettingsFault(s.runnerDiameter, s.runnerColdPlugDist, s.runnerProfile, limits), "Runner", "Runners",
        "runner", notes);
    dropped |= KeepSound(
        scene.gates, copy.gates, at.gates, [&](const GateFeature& g) { return GateFault(g, limits); },
        GateSettingsFault(s.gate, limits), "Gate", "Gates", "gate", notes);
    dropped |= KeepSound(
        scene.ejectors, copy.ejectors, at.ejectors, [&](const PointFeature& p) { return PointFault(p, limits); },
        EjectorSettingsFault(s.ejectorDiameter, s.ejectorLength, limits), "Ejector pin", "Ejector pins", "ejector",
        notes);
    if (scene.indexers)
        for (size_t k = 0; k < scene.indexers->size(); ++k) {
            const FeatureFault fault = PointFault((*scene.indexers)[k], limits);
            if (fault != FeatureFault::None) copy.indexers.push_back(LeftOutRecordText("Indexer", int(k) + 1, fault));
        }
    return dropped;
}

MouldStatus RunGeneration(MouldScene& scene, const MouldSettings& settings, MouldPrompts& prompts,
                          MouldOutputs& outputs, const FiniteCopy* leftOut);

}  // namespace

MouldStatus GenerateMould(MouldScene& scene, const MouldSettings& settings, MouldPrompts& prompts,
                          MouldOutputs& outputs) {
    if (scene.fixtures.empty()) {
        // Says what to do next; a one-line box was also too narrow for its own title.
        prompts.Message(MessageIcon::Warning,
                        "No fixtures loaded.\n\nChoose one with Fixture > Change Fixture... before generating the mould.");
        return MouldStatus::Refused;
    }
    if (scene.objects.empty()) {
        prompts.Message(MessageIcon::Warning, "No imported objects to subtract.");
        return MouldStatus::Refused;
    }
    // Nothing that is not a finite number, nor a size or place far beyond the
    // mould, may reach Open CASCADE.
    FiniteCopy copy;
    if (!LeaveOutUnsound(scene, settings, copy))
        return RunGeneration(scene, settings, prompts, outputs, copy.indexers.empty() ? nullptr : &copy);
    MouldScene work{scene.fixtures, scene.objects, copy.inserts, copy.vents, copy.runners, copy.gates,
                    copy.ejectors,  copy.sprue};
    work.fixtureKind = scene.fixtureKind;
    work.meshToolpath = scene.meshToolpath;
    work.indexers = scene.indexers;
    work.positions = copy.positions;
    const MouldStatus status = RunGeneration(work, settings, prompts, outputs, &copy);
    // Embed depths stay with the canvas's records.
    for (size_t k = 0; k < copy.vents.size(); ++k)
        scene.vents[size_t(copy.positions.vents[k])].embedDepth = copy.vents[k].embedDepth;
    for (size_t k = 0; k < copy.gates.size(); ++k)
        scene.gates[size_t(copy.positions.gates[k])].embedDepth = copy.gates[k].embedDepth;
    return status;
}

namespace {

// The shot and the cast with their meshes, and what each lacks in `lost`.
void BuildShotAndCast(const MouldScene& scene, const MouldSettings& settings, MouldOutputs& outputs,
                      std::vector<std::string>& lost, IndexedMesh& shotMesh, IndexedMesh& castMesh) {
    if (scene.meshToolpath) {
        double volume = 0.0;
        if (BuildShotMesh(scene, settings, shotMesh, volume, &lost) && !shotMesh.IsEmpty()) {
            outputs.shotMesh = MakeDisplayMesh(shotMesh.vertices, shotMesh.indices);
            outputs.shotVolume = volume;
            outputs.shotPresent = HasRender(outputs.shotMesh);
        }
        // Same inputs as the shot just built, so it is reused.
        if (BuildCastMesh(scene, settings, &shotMesh, castMesh) && !castMesh.IsEmpty()) {
            outputs.castMesh = MakeDisplayMesh(castMesh.vertices, castMesh.indices);
            outputs.castPresent = HasRender(outputs.castMesh);
        }
        return;
    }
    TopoDS_Shape shot;
    if (BuildShotBody(scene, settings, shot, nullptr, &lost)) {
        try {
            GProp_GProps props;
            BRepGProp::VolumeProperties(shot, props, false, false, false);
            outputs.shotVolume = std::abs(props.Mass());
        } catch (const Standard_Failure&) {
            outputs.shotVolume = 0.0;
        }
        outputs.shotShape = shot;
        TessellateShapeToMesh(shot, outputs.shotMesh, &outputs.shotFaceIds);
        outputs.shotPresent = HasRender(outputs.shotMesh);
    }
    // Same inputs as the shot just built, so it is reused.
    TopoDS_Shape cast;
    const TopoDS_Shape noShot;
    if (BuildCastBody(scene, settings, shot.IsNull() ? &noShot : &shot, cast, &lost) && !cast.IsNull()) {
        TessellateShapeToMesh(cast, outputs.castMesh);
        outputs.castShape = cast;
        outputs.castPresent = HasRender(outputs.castMesh);
    }
}

// "Fixture n (half A)" for the closing checks' notes.
std::string HalfName(int n, bool halfA) { return FixtureText(n, std::string(" (half ") + (halfA ? "A" : "B") + ")"); }

std::string ClosureNote(const std::string& what, const MeshEdgeDefects& d, const char* faces) {
    return what + " has " + EdgeDefectsText(d, faces) + ": it is no closed solid.";
}

// The edges of the finished halves and shot: a body with open edges or edges on more
// than two faces is no mould, whatever the cuts said.
void CheckClosure(const MouldScene& scene, const MouldOutputs& outputs, const std::vector<TopoDS_Shape>& halves,
                  const std::vector<IndexedMesh>& meshHalves, const std::vector<char>& made,
                  const std::vector<char>& isHalfA, std::vector<std::string>& notes) {
    for (size_t i = 0; i < made.size(); ++i) {
        if (!made[i]) continue;
        const std::string name = HalfName(int(i) + 1, isHalfA[i] != 0);
        if (scene.meshToolpath) {
            const MeshEdgeDefects d = CountEdgeDefects(meshHalves[i]);
            if (d.Any()) notes.push_back(ClosureNote(name + ": the half", d, "triangles"));
        } else {
            const ShapeClosure c = MeasureShapeClosure(halves[i]);
            const MeshEdgeDefects d{size_t(c.openEdges), size_t(c.overSharedEdges)};
            if (d.Any()) notes.push_back(ClosureNote(name + ": the half", d, "faces"));
        }
    }
    if (!outputs.shotPresent) return;
    if (scene.meshToolpath) {
        const MeshEdgeDefects d = CountEdgeDefects(IndexedMesh::FromTriMesh(outputs.shotMesh));
        if (d.Any()) notes.push_back(ClosureNote("The shot body", d, "triangles"));
    } else if (!outputs.shotShape.IsNull()) {
        const ShapeClosure c = MeasureShapeClosure(outputs.shotShape);
        const MeshEdgeDefects d{size_t(c.openEdges), size_t(c.overSharedEdges)};
        if (d.Any()) notes.push_back(ClosureNote("The shot body", d, "faces"));
    }
}

// The volumes of a finished run: the blank halves hold the cut halves and, inside them,
// the cast body (the shot with the vents, inserts and pins, everything the cuts took
// out), less what the user had deleted as orphans. A sum off by more than 0.01 % lost
// or doubled material somewhere.
constexpr double kBalanceTolerance = 1e-4;

void CheckBalance(const MouldScene& scene, const MouldOutputs& outputs, const IndexedMesh& shotMesh,
                  const IndexedMesh& castMesh, const std::vector<TopoDS_Shape>& blanks,
                  const std::vector<TopoDS_Shape>& halves, const std::vector<IndexedMesh>& meshHalves,
                  const std::vector<char>& made, const std::vector<char>& isHalfA, double deleted,
                  std::vector<std::string>& notes) {
    // Without vents, pins and inserts the cast is the shot, which serves when the cast
    // was not built.
    const bool castIsShot = scene.vents.empty() && scene.ejectors.empty() && scene.inserts.empty();
    const IndexedMesh& fillMesh = castMesh.IsEmpty() && castIsShot ? shotMesh : castMesh;
    const TopoDS_Shape& fill = outputs.castShape.IsNull() && castIsShot ? outputs.shotShape : outputs.castShape;
    if (scene.meshToolpath ? fillMesh.IsEmpty() : fill.IsNull()) return;  // named already
    std::vector<double> half(made.size(), 0.0);
    std::vector<char> measured(made.size(), 0);
    // Blanks that tile one box (the box fixtures) are measured as that box: the fill
    // meets it in one boolean, or in none when it lies inside.
    BoundsBox all;
    double solidBlanks = 0.0;
    for (size_t i = 0; i < made.size(); ++i) {
        if (blanks[i].IsNull()) continue;
        if (!made[i]) return;  // a half left out is named already and balances nothing
        const BoundsBox b = MeasureBounds(blanks[i], true);
        if (!b.valid) return;
        for (int k = 0; k < 3; ++k) {
            all.lo[k] = all.valid ? std::min(all.lo[k], b.lo[k]) : b.lo[k];
            all.hi[k] = all.valid ? std::max(all.hi[k], b.hi[k]) : b.hi[k];
        }
        all.valid = true;
        solidBlanks += SolidVolume(blanks[i]);
        half[i] = scene.meshToolpath ? MeshVolume(meshHalves[i]) : SolidVolume(halves[i]);
        measured[i] = 1;
    }
    if (!all.valid) return;
    const double boxVolume = (all.hi[0] - all.lo[0]) * (all.hi[1] - all.lo[1]) * (all.hi[2] - all.lo[2]);
    const bool tiled = std::abs(boxVolume - solidBlanks) <= 1e-9 * boxVolume;
    const glm::vec3 lo(all.lo[0], all.lo[1], all.lo[2]), hi(all.hi[0], all.hi[1], all.hi[2]);
    auto within = [&](const double* flo, const double* fhi) {
        for (int k = 0; k < 3; ++k)
            if (flo[k] < all.lo[k] || fhi[k] > all.hi[k]) return false;
        return true;
    };
    double box = 0.0, inside = 0.0;
    if (scene.meshToolpath) {
        glm::vec3 flo, fhi;
        if (!fillMesh.ComputeBounds(flo, fhi)) return;
        const double dlo[3] = {flo.x, flo.y, flo.z}, dhi[3] = {fhi.x, fhi.y, fhi.z};
        // The mesh halves were cut from the blanks' tessellations: measured alike.
        std::vector<IndexedMesh> blankMeshes;
        if (tiled) {
            blankMeshes.push_back(MakeBoxMeshIndexed(lo, hi));
        } else {
            for (size_t i = 0; i < made.size(); ++i)
                if (measured[i]) blankMeshes.push_back(TessellatedIndexed(blanks[i]));
        }
        for (const IndexedMesh& blank : blankMeshes) {
            box += MeshVolume(blank);
            if (tiled && within(dlo, dhi)) {
                inside += MeshVolume(fillMesh);
                continue;
            }
            IndexedMesh common;
            std::string message;
            if (MeshIntersection(fillMesh, blank, common, message))
                inside += MeshVolume(common);
            else if (message != "Intersection is empty (the operands do not overlap).")
                return;  // not measurable
        }
    } else {
        box = solidBlanks;
        const BoundsBox f = MeasureBounds(fill, true);
        if (!f.valid) return;
        std::vector<TopoDS_Shape> regions;
        if (tiled)
            regions.push_back(MakeBoxShape(lo, hi));
        else
            for (size_t i = 0; i < made.size(); ++i)
                if (measured[i]) regions.push_back(blanks[i]);
        for (const TopoDS_Shape& region : regions) {
            if (tiled && within(f.lo, f.hi)) {
                inside += SolidVolume(fill);
                continue;
            }
            TopoDS_Shape common;
            if (!BooleanCommon(fill, region, common, 0.0)) return;
            if (!common.IsNull()) inside += SolidVolume(common);
        }
    }
    if (box <= 0.0) return;
    double halvesSum = 0.0;
    for (double v : half) halvesSum += v;
    const double missing = box - halvesSum - inside - deleted;
    if (std::abs(missing) <= kBalanceTolerance * box) return;
    std::string parts;
    char figure[64];
    for (size_t i = 0; i < made.size(); ++i) {
        if (!measured[i]) continue;
        std::snprintf(figure, sizeof figure, " %.1f mm³", half[i]);
        parts += (parts.empty() ? "" : ", ") + HalfName(int(i) + 1, isHalfA[i] != 0) + figure;
    }
    // The halves' list has no bound on its length: only the figures go through a buffer.
    char head[96], tail[160];
    std::snprintf(head, sizeof head, "The volumes do not add up: the blank halves hold %.1f mm³, but ", box);
    std::snprintf(tail, sizeof tail, " and the shot with the features' holes (%.1f mm³)%s come to %.1f mm³, %.3f %% %s.",
                  inside, deleted > 0.0 ? " and the deleted orphans" : "", box - missing,
                  100.0 * std::abs(missing) / box, missing > 0.0 ? "short" : "over");
    notes.push_back(head + parts + tail);
}

// Work run beside the cuts ends before a stopped run clears what it would fill.
void StopBeside(tbb::task_group& a, tbb::task_group& b) {
    a.wait();
    b.wait();
}

// Waits for the work run beside the cuts however the run ends.
struct WaitOnExit {
    tbb::task_group& group;
    ~WaitOnExit() {
        try {
            group.wait();
        } catch (...) {
        }
    }
};

// The progress dialog hides itself at its maximum: every step before "Done." stays
// below it, however far the counter runs, so the dialog is up until the run ends.
class BelowMaximum : public MouldPrompts {
public:
    BelowMaximum(MouldPrompts& to, int maximum) : to(to), last(std::max(0, maximum - 1)) {}
    void Message(MessageIcon icon, const std::string& text) override { to.Message(icon, text); }
    void BeginProgress(int maximum) override { to.BeginProgress(maximum); }
    void Progress(int value, const std::string& text) override { to.Progress(std::min(value, last), text); }
    OrphanAnswer AskOrphans(int orphanCount, CheckVariant variant) override {
        const OrphanAnswer answer = to.AskOrphans(orphanCount, variant);
        orphansDeleted = orphansDeleted || answer == OrphanAnswer::DeleteSegments;
        return answer;
    }
    /// The user had orphaned segments deleted.
    bool orphansDeleted = false;
    RegionAnswer AskNearOrphan(const RegionQuestion& question) override { return to.AskNearOrphan(question); }

private:
    MouldPrompts& to;
    int last;
};

MouldStatus RunGeneration(MouldScene& scene, const MouldSettings& settings, MouldPrompts& shown,
                          MouldOutputs& outputs, const FiniteCopy* leftOut) {
    const int stepCount = int(scene.ejectors.size() + scene.runners.size() + scene.objects.size() +
                              scene.vents.size() + scene.gates.size() + scene.inserts.size()) +
                          4;
    const int maximum = stepCount * int(scene.fixtures.size());
    shown.BeginProgress(maximum);
    BelowMaximum prompts(shown, maximum);
    prompts.Progress(0, "Initialising...");
    ClearResults(scene, outputs);
    std::vector<std::string> notes;
    if (leftOut) {
        for (const std::string& t : leftOut->leftOut) prompts.Message(MessageIcon::Warning, t);
        for (const std::string& t : leftOut->indexers) prompts.Message(MessageIcon::Warning, t);
        outputs.missingCuts = leftOut->leftOut;
        notes = leftOut->leftOut;
        notes.insert(notes.end(), leftOut->indexers.begin(), leftOut->indexers.end());
    }

    prompts.Progress(0, "Checking gate / vent embedding...");
    AutoEmbedFeatures(scene.objects, scene.vents, scene.gates, settings.autoEmbedVents, settings.autoEmbedGates,
                      settings.gate, outputs);
    for (EmbedWarning& w : outputs.embedWarnings)
        w.index = RecordNumber(w.isGate ? scene.positions.gates : scene.positions.vents, size_t(w.index)) - 1;
    BOPAlgo_Options::SetParallelMode(true);

    const size_t fixtureCount = scene.fixtures.size();
    std::vector<TopoDS_Shape> halves(fixtureCount);
    // Each fixture's blank half as placed, for the closing volume balance.
    std::vector<TopoDS_Shape> blanks(fixtureCount);
    std::vector<bool> produced(fixtureCount, false);
    // Material the user had deleted as orphans, mm³.
    double deleted = 0.0;
    std::vector<int> unreadParts;
    FixtureRun run{scene, settings, prompts};

    // The parting-region search, the shot and the cast depend on the parts and the
    // feed alone: they are built while the halves are cut. Bodies that must be re-read
    // from their files are read here first (the STEP reader is not run side by side).
    run.PlaceParts();
    // A part of open shells has no inside to cut: it is named and left out instead of
    // failing inside the subtraction (and running for good in the parting check).
    std::vector<char> openPart(scene.objects.size(), 0);
    for (size_t k = 0; k < run.placedParts.size(); ++k) {
        if (run.placedParts[k].IsNull()) continue;
        const ShapeClosure closure = MeasureShapeClosure(run.placedParts[k]);
        if (closure.HasClosedSolid()) continue;
        run.placedParts[k].Nullify();
        openPart[k] = 1;
        const std::string text = "Object " + std::to_string(k + 1) + " holds no closed solid (" +
                                 OpenEdgesText(closure.openEdges) +
                                 "): it is cut from neither half and left out of the shot.";
        prompts.Message(MessageIcon::Warning, text);
        notes.push_back(text);
        outputs.missingCuts.push_back(text);
    }
    bool rereads = false;
    for (const SceneObject& obj : scene.objects) rereads = rereads || (!obj.hasShape && obj.kind != 1 && !obj.name.empty());
    // Fixture halves kept only as files are read before anything runs beside: the STEP
    // reader forks its child on first use, and a fork is safe only while no other
    // thread of ours is inside an allocator or a lock.
    std::vector<TopoDS_Shape> fixtureSources(fixtureCount);
    std::vector<char> fixtureReadFailed(fixtureCount, 0);
    for (size_t i = 0; i < fixtureCount; ++i) {
        const SceneObject& fixture = scene.fixtures[i];
        if (fixture.hasShape || fixture.name.empty()) continue;
        std::string message;
        fixtureReadFailed[i] = fixture.kind == 1 || !ReadStepShape(fixture.name, fixtureSources[i], message);
    }
    tbb::task_group beside, shotBeside;
    const WaitOnExit waitShot{shotBeside}, waitRegions{beside};
    PartingRegions partingRegions;
    if (settings.nearOrphan.enabled)
        beside.run([&] {
            partingRegions = scene.meshToolpath ? FindPartingMeshRegions(scene.objects, settings.nearOrphan)
                                                : FindPartingRegions(scene.objects, settings.nearOrphan);
        });
    std::vector<std::string> lost;
    // The mesh path's shot and cast as built (their display meshes are split at creases).
    IndexedMesh shotMesh, castMesh;
    auto shotAndCast = [&] { BuildShotAndCast(scene, settings, outputs, lost, shotMesh, castMesh); };
    if (!rereads) shotBeside.run(shotAndCast);

    // Each half is loaded in turn; the first is cut here with live progress, the
    // others side by side on their own copies of the parts (a boolean may retouch
    // the tolerances of its operands), their progress handed on afterwards.
    std::vector<FixtureRun> runs;
    std::vector<DeferredPrompts> deferred(fixtureCount);
    runs.reserve(fixtureCount);
    std::vector<char> isHalfA(fixtureCount, 0);
    // Why a fixture's half is missing; every half left out is named at the close.
    std::vector<std::string> halfLeftOut(fixtureCount, "no half came out of it");
    for (size_t i = 0; i < fixtureCount; ++i) {
        runs.push_back(FixtureRun{scene, settings, i == 0 ? prompts : static_cast<MouldPrompts&>(deferred[i])});
        FixtureRun& r = runs.back();
        r.placedParts = run.placedParts;
        r.partReadFailed = run.partReadFailed;
        r.partsPlaced = true;
        if (i > 0)
            for (TopoDS_Shape& placed : r.placedParts) {
                if (placed.IsNull()) continue;
                BRepBuilderAPI_Copy copy(placed, Standard_True, Standard_False);
                placed = copy.IsDone() ? copy.Shape() : TopoDS_Shape();
            }
        const SceneObject& fixture = scene.fixtures[i];
        const int n = int(i) + 1;
        if (!fixture.hasShape && fixture.name.empty()) {
            halfLeftOut[i] = "it has no solid to cut";
            continue;
        }
        r.prompts.Progress(0, FixtureText(n, ": loading source geometry..."));
        TopoDS_Shape source;
        if (fixture.hasShape) {
            source = fixture.shape;
        } else {
            source = fixtureSources[i];
            if (fixtureReadFailed[i]) {
                r.prompts.Message(MessageIcon::Error, "Failed to re-read fixture: " + fixture.name);
                halfLeftOut[i] = "it could not be re-read: " + fixture.name;
                r.counter = stepCount;
                continue;
            }
        }
        r.counter = 1;
        if (source.IsNull()) {
            halfLeftOut[i] = "it has no solid to cut";
            continue;
        }
        r.prompts.Progress(1, FixtureText(n, ": applying transform..."));
        r.counter = 2;
        TopoDS_Shape half;
        std::string message;
        if (!TransformShapeByMatrix(source, fixture.GetModelMatrix(), half, message) || half.IsNull()) {
            halfLeftOut[i] = message.empty() ? "its solid could not be placed" : AsReason(message);
            r.prompts.Message(MessageIcon::Warning, FixtureText(n, " was left out: " + halfLeftOut[i] + "."));
            continue;
        }
        isHalfA[i] = IsHalfA(half);
        halves[i] = half;
        blanks[i] = half;
        produced[i] = true;
    }
    {
        tbb::task_group cuts;
        for (size_t i = 1; i < fixtureCount; ++i)
            if (produced[i]) cuts.run([&, i] { runs[i].CutFeatures(halves[i], isHalfA[i] != 0, int(i) + 1); });
        if (fixtureCount > 0 && produced[0]) runs[0].CutFeatures(halves[0], isHalfA[0] != 0, 1);
        cuts.wait();
    }
    for (size_t i = 0; i < fixtureCount; ++i) {
        if (i > 0) deferred[i].Replay(prompts, run.counter);
        run.counter += runs[i].counter;
        run.failures.insert(run.failures.end(), runs[i].failures.begin(), runs[i].failures.end());
    }

    // Parts whose STEP re-read failed are named in the closing box, and so is every
    // other body the halves were cut without.
    std::vector<std::string> bodiesLeftOut;
    for (size_t k = 0; k < scene.objects.size(); ++k) {
        const SceneObject& obj = scene.objects[k];
        const std::string no = std::to_string(k + 1);
        const std::string leftOut = "Object " + no + " was left out of the halves: ";
        if (run.partReadFailed[k])
            unreadParts.push_back(int(k));
        else if (obj.kind == 1 && !scene.meshToolpath)
            bodiesLeftOut.push_back(leftOut + "it is a mesh, and the halves are cut as solids.");
        else if (obj.kind == 1 && !HasMeshBody(obj))
            bodiesLeftOut.push_back(leftOut + "it has no mesh.");
        else if (obj.kind != 1 && !run.partUnplaced[k].empty())
            bodiesLeftOut.push_back(leftOut + AsReason(run.partUnplaced[k]) + ".");
    }
    for (size_t k = 0; k < scene.inserts.size(); ++k)
        if (scene.inserts[k].body.kind == 1 && !scene.meshToolpath)
            bodiesLeftOut.push_back("Insert " + std::to_string(RecordNumber(scene.positions.inserts, k)) +
                                    " was left out of the halves: it is a mesh, and the halves are cut as solids.");
    for (const std::string& t : bodiesLeftOut) prompts.Message(MessageIcon::Warning, t);
    run.failures.insert(run.failures.begin(), bodiesLeftOut.begin(), bodiesLeftOut.end());

    if (!scene.meshToolpath && settings.nearOrphan.enabled) {
        prompts.Progress(run.counter, "Checking parting behavior...");
        beside.wait();
        std::vector<std::string> unmoved;
        CheckPartingRegions(halves, produced, partingRegions, prompts, &unmoved);
        for (const std::string& t : unmoved) prompts.Message(MessageIcon::Warning, t);
        notes.insert(notes.end(), unmoved.begin(), unmoved.end());
    }
    prompts.Progress(run.counter, "Checking for orphaned mould volumes...");
    const std::vector<TopoDS_Shape> beforeOrphans = halves;
    if (!CheckOrphanedSegments(halves, produced, prompts)) {
        StopBeside(beside, shotBeside);
        ClearResults(scene, outputs);
        return MouldStatus::Stopped;
    }
    if (prompts.orphansDeleted) {
        for (size_t i = 0; i < fixtureCount; ++i)
            if (produced[i]) deleted += SolidVolume(beforeOrphans[i]) - SolidVolume(halves[i]);
        prompts.orphansDeleted = false;
    }
    // A half the orphan rules left in pieces is no mould half.
    if (!scene.meshToolpath)
        for (size_t i = 0; i < fixtureCount; ++i)
            if (produced[i]) NoteSeparatePieces(SolidCount(halves[i]), int(i) + 1, run.failures);

    std::vector<IndexedMesh> meshHalves(fixtureCount);
    std::vector<bool> meshProduced(fixtureCount, false);
    // The fixtures whose half reached the results.
    std::vector<char> made(fixtureCount, 0);
    for (size_t i = 0; i < fixtureCount; ++i) {
        if (!produced[i]) continue;
        prompts.Progress(run.counter, FixtureText(int(i) + 1, ": tessellating result..."));
        SceneObject& fixture = scene.fixtures[i];
        fixture.resultShape = halves[i];
        fixture.hasResultShape = true;
        fixture.hasResultMesh = false;
        std::vector<float> positions;
        std::vector<uint32_t> indices;
        AppendShapeTriangles(halves[i], 0.05, 0.5, positions, indices);
        ++run.counter;
        if (positions.empty() || indices.empty()) {
            halfLeftOut[i] = "its solid gave no triangles";
            continue;
        }
        if (!scene.meshToolpath) {
            TriMesh mesh = MakeDisplayMesh(std::move(positions), std::move(indices));
            if (HasRender(mesh)) {
                outputs.halfMeshes.push_back(std::move(mesh));
                made[i] = 1;
            } else {
                halfLeftOut[i] = "its solid gave no triangles";
            }
            continue;
        }
        IndexedMesh half;
        half.vertices = std::move(positions);
        half.indices = std::move(indices);
        meshHalves[i] = Welded(std::move(half));
        meshProduced[i] = !meshHalves[i].IsEmpty();
    }
    // A half without the cavity of a mesh body is no mould, whatever else it holds.
    bool cavityMissing = false;
    if (scene.meshToolpath) {
        // The mesh bodies, placed once for all halves.
        std::vector<std::pair<IndexedMesh, std::string>> tools;
        for (size_t k = 0; k < scene.objects.size(); ++k) {
            const SceneObject& obj = scene.objects[k];
            if (HasMeshBody(obj))
                tools.emplace_back(TransformMeshVertices(obj.positions, obj.indices, obj.GetModelMatrix()),
                                   "object " + std::to_string(k + 1));
        }
        if (CutScaleUsable(settings.insertCutScale))
            for (size_t k = 0; k < scene.inserts.size(); ++k)
                if (HasMeshBody(scene.inserts[k].body))
                    tools.emplace_back(ScaledMeshInsert(scene.inserts[k], settings.insertCutScale),
                                       "insert " + std::to_string(RecordNumber(scene.positions.inserts, k)));
        // The halves are cut side by side; their boxes follow in fixture order.
        std::vector<std::vector<std::string>> warnings(fixtureCount);
        tbb::parallel_for(size_t(0), fixtureCount, [&](size_t i) {
            if (!meshProduced[i]) return;
            // The booleans take closed solids only: an open tessellation is named once,
            // with the bodies it cannot take.
            bool merged = false;
            if (!tools.empty() && MakeManifold(meshHalves[i], merged, 0.0f).status != 0) {
                std::string names;
                for (const auto& tool : tools) names += (names.empty() ? "" : ", ") + tool.second;
                warnings[i].push_back("The tessellated half is not closed (" +
                                      std::to_string(CountOpenEdges(meshHalves[i])) + " open edges): " + names +
                                      " could not be cut from it.");
                return;
            }
            for (const auto& [tool, label] : tools) {
                if (meshHalves[i].IsEmpty()) break;
                std::string w = CutMeshBodyQuietly(meshHalves[i], tool, label);
                if (!w.empty()) warnings[i].push_back(std::move(w));
            }
        });
        for (size_t i = 0; i < fixtureCount; ++i) {
            cavityMissing = cavityMissing || !warnings[i].empty();
            for (const std::string& w : warnings[i]) {
                prompts.Message(MessageIcon::Warning, w);
                std::string line = w;
                std::replace(line.begin(), line.end(), '\n', ' ');
                run.failures.push_back(FixtureText(int(i) + 1, ": " + line));
            }
            // A half the bodies consumed is dropped.
            if (meshProduced[i] && meshHalves[i].IsEmpty()) {
                meshProduced[i] = false;
                halfLeftOut[i] = "the bodies took up the whole half";
            }
        }

        if (settings.nearOrphan.enabled) {
            prompts.Progress(run.counter, "Checking parting behavior...");
            beside.wait();
            std::vector<std::string> unmoved;
            CheckPartingMeshRegions(meshHalves, meshProduced, partingRegions, prompts, &unmoved);
            for (const std::string& t : unmoved) prompts.Message(MessageIcon::Warning, t);
            notes.insert(notes.end(), unmoved.begin(), unmoved.end());
        }
        prompts.Progress(run.counter, "Checking for orphaned mould volumes...");
        const std::vector<IndexedMesh> meshBeforeOrphans = meshHalves;
        if (!CheckOrphanedMeshSegments(meshHalves, meshProduced, prompts)) {
            StopBeside(beside, shotBeside);
            ClearResults(scene, outputs);
            return MouldStatus::Stopped;
        }
        if (prompts.orphansDeleted)
            for (size_t i = 0; i < fixtureCount; ++i)
                if (meshProduced[i]) deleted += MeshVolume(meshBeforeOrphans[i]) - MeshVolume(meshHalves[i]);
        for (size_t i = 0; i < fixtureCount; ++i) {
            if (!meshProduced[i] || meshHalves[i].IsEmpty()) continue;
            TriMesh mesh = MakeDisplayMesh(meshHalves[i].vertices, meshHalves[i].indices);
            if (!HasRender(mesh)) continue;
            NoteSeparatePieces(MeshPieceCount(meshHalves[i]), int(i) + 1, run.failures);
            scene.fixtures[i].resultMesh = mesh;
            scene.fixtures[i].hasResultMesh = true;
            outputs.halfMeshes.push_back(std::move(mesh));
            made[i] = 1;
        }
    }
    if (outputs.halfMeshes.empty()) {
        shown.Progress(maximum, "Done.");
        prompts.Message(MessageIcon::Warning, "No mould half was produced.");
        StopBeside(beside, shotBeside);
        ClearResults(scene, outputs);
        return MouldStatus::Stopped;
    }

    if (rereads) shotAndCast();
    shotBeside.wait();
    for (const SceneInsert& insert : scene.inserts) {
        TriMesh mesh;
        if (insert.body.kind == 1 && !insert.body.positions.empty() && !insert.body.indices.empty()) {
            IndexedMesh world = TransformMeshVertices(insert.body.positions, insert.body.indices, insert.worldMatrix);
            mesh = MakeDisplayMesh(std::move(world.vertices), std::move(world.indices));
        } else {
            TopoDS_Shape tool;
            if (InsertFeature::BuildCutTool(insert, 1.0f, tool) && !tool.IsNull()) TessellateShapeToMesh(tool, mesh);
        }
        if (HasRender(mesh)) outputs.insertMeshes.push_back(std::move(mesh));
    }

    // Every fixture without its half is named: fewer halves than fixtures is no
    // finished mould.
    std::vector<std::string> halvesLeftOut;
    for (size_t i = 0; i < fixtureCount; ++i)
        if (!made[i]) halvesLeftOut.push_back(FixtureText(int(i) + 1, " was left out: " + halfLeftOut[i] + "."));
    // A fixture of one body (its other file gone, or not imported) moulds one half.
    if (fixtureCount == 1 && made[0])
        halvesLeftOut.push_back(std::string("Half ") + (isHalfA[0] ? "B" : "A") +
                                " was left out: the fixture has no body for it.");
    run.failures.insert(run.failures.begin(), halvesLeftOut.begin(), halvesLeftOut.end());

    // "Successfully" only for closed halves and shot that, with what the cuts took out,
    // hold the blanks' volume.
    std::vector<std::string> unsound, unbalanced;
    tbb::parallel_invoke([&] { CheckClosure(scene, outputs, halves, meshHalves, made, isHalfA, unsound); },
                         [&] {
                             // A failed cut or a piece the shot lacks is named already and
                             // unbalances the sum by itself; the balance looks for losses
                             // nothing named.
                             if (run.failures.empty() && lost.empty())
                                 CheckBalance(scene, outputs, shotMesh, castMesh, blanks, halves, meshHalves,
                                              made, isHalfA, deleted, unbalanced);
                         });
    unsound.insert(unsound.end(), unbalanced.begin(), unbalanced.end());
    for (const std::string& t : unsound) {
        prompts.Message(MessageIcon::Warning, t);
        // An open shot body is no fault of the halves an export asks about.
        (t.rfind("The shot body", 0) == 0 ? notes : run.failures).push_back(t);
    }

    shown.Progress(maximum, "Done.");
    std::string unread;
    for (int k : unreadParts)
        unread += "Object " + std::to_string(k + 1) + " could not be re-read: " + scene.objects[size_t(k)].name + "\n";
    const std::string embed = BuildEmbedWarnings(outputs.embedWarnings, settings.gate.shape);
    // Every cut that failed, every feature left out and every piece the shot or cast
    // lacks is named: a half without its cavity must not pass for a finished mould.
    outputs.missingCuts.insert(outputs.missingCuts.end(), run.failures.begin(), run.failures.end());
    notes.insert(notes.end(), run.failures.begin(), run.failures.end());
    notes.insert(notes.end(), lost.begin(), lost.end());
    for (const PartingRegions::LeftOut& part : partingRegions.leftOut)
        if (part.object >= openPart.size() || !openPart[part.object]) notes.push_back(part.text);
    if (!outputs.shotPresent) notes.push_back("The shot body could not be built.");
    std::string listed = unread;
    for (const std::string& line : notes) listed += line + "\n";
    if (cavityMissing) {
        std::string text = "Mould generation failed: a mould half lacks the cavity of a mesh body.\n\n" + listed;
        if (!embed.empty()) text += "\n" + embed;
        prompts.Message(MessageIcon::Error, text);
    } else if (listed.empty() && embed.empty()) {
        prompts.Message(MessageIcon::Information, "Mould generated successfully.");
    } else {
        std::string text = "Mould generated with warnings.\n\n" + listed;
        if (!embed.empty()) text += (listed.empty() ? "" : "\n") + embed;
        prompts.Message(MessageIcon::Warning, text);
    }
    return MouldStatus::Generated;
}

}  // namespace
