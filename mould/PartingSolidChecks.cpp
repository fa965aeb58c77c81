// The solid-path parting checks and their Open CASCADE measures.
#include <BRepBndLib.hxx>
#include <BRepClass3d_SolidClassifier.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <ShapeUpgrade_UnifySameDomain.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shell.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <tbb/parallel_invoke.h>

#include "geometry/MeshBooleans.h"
#include "geometry/ShapeClosure.h"
#include "geometry/ShapeTessellation.h"
#include "mould/HullPockets.h"
#include "mould/MeshConversion.h"
#include "mould/PartingCheckFaults.h"
#include "mould/PartingChecks.h"
#include "mould/RegionMeasures.h"
#include "mould/SolidBooleans.h"
#include "mould/SolidRegionMeasures.h"
#include "scene/SceneBodyMaths.h"
#include "scene/StepExport.h"

namespace {

bool Generated(const std::vector<bool>& generated, size_t i) { return i < generated.size() && generated[i]; }

bool ShapeBox(const TopoDS_Shape& shape, double& ymin, double& ymax) {
    Bnd_Box box;
    try {
        BRepBndLib::Add(shape, box, Standard_True);
    } catch (const Standard_Failure&) {
        return false;
    }
    if (box.IsVoid()) return false;
    double x0, z0, x1, z1;
    box.Get(x0, ymin, z0, x1, ymax, z1);
    return true;
}

double Volume(const TopoDS_Shape& s) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(s, props);
    return std::abs(props.Mass());
}

TopoDS_Shape Compound(const std::vector<TopoDS_Shape>& shapes) {
    if (shapes.size() == 1) return shapes.front();
    BRep_Builder builder;
    TopoDS_Compound c;
    builder.MakeCompound(c);
    for (const TopoDS_Shape& s : shapes)
        if (!s.IsNull()) builder.Add(c, s);
    return c;
}

// Booleans of the region check run away from the origin: the parting plane and
// the part's faces through the origin otherwise meet the boxes' coordinate planes.
const gp_Vec kWorkOffset(1234.5, 0.0, 987.5);

TopoDS_Shape Moved(const TopoDS_Shape& s, bool forward) {
    if (s.IsNull()) return s;
    gp_Trsf t;
    t.SetTranslation(forward ? kWorkOffset : -kWorkOffset);
    try {
        BRepBuilderAPI_Transform op(s, t, Standard_True);
        return op.IsDone() ? op.Shape() : TopoDS_Shape();
    } catch (const Standard_Failure&) {
        return {};
    }
}

struct SolidEntry {
    bool valid = false;
    /// Pieces that reach the outer face (or the whole half).
    std::vector<TopoDS_Shape> keptList;
    TopoDS_Shape keptBody;
    std::vector<TopoDS_Shape> candidates;
    std::vector<TopoDS_Shape> stay;
    std::vector<TopoDS_Shape> attached;
};

}  // namespace

bool RegionHullToSolid(const IndexedMesh& hull, TopoDS_Shape& solid) {
    solid.Nullify();
    const size_t nv = hull.vertices.size() / 3;
    if (hull.indices.size() / 3 < 4 || nv == 0) return false;
    try {
        BRepBuilderAPI_Sewing sewing(1e-6, Standard_True, Standard_True, Standard_True, Standard_False);
        auto point = [&](uint32_t i) {
            return gp_Pnt(hull.vertices[3 * size_t(i)], hull.vertices[3 * size_t(i) + 1],
                          hull.vertices[3 * size_t(i) + 2]);
        };
        for (size_t t = 0; t + 2 < hull.indices.size(); t += 3) {
            const uint32_t a = hull.indices[t], b = hull.indices[t + 1], c = hull.indices[t + 2];
            if (a >= nv || b >= nv || c >= nv) continue;
            BRepBuilderAPI_MakePolygon wire(point(a), point(b), point(c), Standard_True);
            if (!wire.IsDone()) continue;
            BRepBuilderAPI_MakeFace face(wire.Wire(), Standard_True);
            if (!face.IsDone()) continue;
            sewing.Add(face.Face());
        }
        sewing.Perform();
        const TopoDS_Shape sewn = sewing.SewedShape();
        if (sewn.IsNull()) return false;
        TopExp_Explorer shells(sewn, TopAbs_SHELL);
        if (!shells.More()) return false;
        BRepBuilderAPI_MakeSolid make(TopoDS::Shell(shells.Current()));
        if (!make.IsDone() || make.Solid().IsNull()) return false;
        solid = make.Solid();
    } catch (const Standard_Failure&) {
        solid.Nullify();
        return false;
    }
    try {
        ShapeUpgrade_UnifySameDomain unify(solid, Standard_True, Standard_True, Standard_False);
        unify.Build();
        if (!unify.Shape().IsNull()) solid = unify.Shape();
    } catch (const Standard_Failure&) {
        // the unmerged solid serves as well
    }
    return true;
}

bool CheckOrphanedSegments(std::vector<TopoDS_Shape>& halves, const std::vector<bool>& generated,
                           CheckQuestions& questions) {
    std::vector<SolidEntry> entries(halves.size());
    for (size_t i = 0; i < halves.size(); ++i) {
        if (!Generated(generated, i)) continue;
        SolidEntry& e = entries[i];
        e.valid = true;
        std::vector<TopoDS_Shape> solids;
        CollectSolids(halves[i], solids);
        double ylo = 0.0, yhi = 0.0;
        if (solids.size() < 2 || !ShapeBox(halves[i], ylo, yhi)) {
            e.keptBody = halves[i];
            continue;
        }
        const bool outerIsTop = std::abs(yhi) >= std::abs(ylo);
        const double outer = outerIsTop ? yhi : ylo;
        bool dropped = false;
        for (const TopoDS_Shape& s : solids) {
            double slo = 0.0, shi = 0.0;
            if (!ShapeBox(s, slo, shi)) {
                dropped = true;  // no extent: nothing to keep or move
                continue;
            }
            if (std::abs((outerIsTop ? shi : slo) - outer) <= 0.01)
                e.keptList.push_back(s);
            else
                e.candidates.push_back(s);
        }
        if (e.keptList.empty()) {
            // Nothing reaches the outer face: keep the half whole, so no piece
            // can end up in both halves.
            e.keptBody = halves[i];
            e.candidates.clear();
            continue;
        }
        if (e.candidates.empty() && !dropped) {
            e.keptBody = halves[i];  // all pieces stay: the half stands as it is
            e.keptList.clear();
            continue;
        }
        e.keptBody = Compound(e.keptList);
    }

    int orphans = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        SolidEntry& e = entries[i];
        if (!e.valid) continue;
        int p = -1;
        for (size_t j = 0; j < entries.size() && p < 0; ++j)
            if (j != i && Generated(generated, j) && entries[j].valid) p = int(j);
        for (const TopoDS_Shape& c : e.candidates) {
            if (p < 0 || entries[size_t(p)].keptBody.IsNull() || c.IsNull()) {
                ++orphans;
                continue;
            }
            bool done = false;
            double distance = 0.0;
            try {
                BRepExtrema_DistShapeShape dist(c, entries[size_t(p)].keptBody);
                done = dist.IsDone() && !PartingCheckFaultSwitches().distanceNotDone;
                if (done) distance = dist.Value();
            } catch (const Standard_Failure&) {
                done = false;
            }
            if (!done)
                e.stay.push_back(c);  // unknown contact: leave it where it is
            else if (distance <= 0.01)
                entries[size_t(p)].attached.push_back(c);
            else
                ++orphans;
        }
    }
    if (orphans > 0 && questions.AskOrphans(orphans, CheckVariant::Solid) != OrphanAnswer::DeleteSegments)
        return false;

    for (size_t i = 0; i < entries.size(); ++i) {
        SolidEntry& e = entries[i];
        if (!e.valid) continue;
        if (e.keptList.empty() && e.attached.empty()) continue;  // unchanged
        std::vector<TopoDS_Shape> list;
        if (e.keptList.empty())
            list.push_back(e.keptBody);
        else
            list = e.keptList;
        list.insert(list.end(), e.stay.begin(), e.stay.end());
        list.insert(list.end(), e.attached.begin(), e.attached.end());
        halves[i] = FuseShapeList(list, 0.0);
    }
    return true;
}

namespace {

// How far a solid part's mesh may stray from its faces, mm: the import tessellates
// at this linear deflection.
constexpr double kMeshDeflection = 0.05;

// Just off the parting plane on either side: every region examined reaches beyond
// 0.01 mm on both.
constexpr double kSampleOffset = 0.005;
constexpr size_t kSamples = 16;

// Whether the part leaves mould material in the region at y = level (see
// PartingRegions::Solid), from samples inside the region's section. A sample farther
// from the region's mesh than the mesh strays from the part's faces lies outside the
// part; the others are classified against the part, in its own frame.
int MaterialAt(const SceneObject& body, std::unique_ptr<BRepClass3d_SolidClassifier>& part,
               const glm::dmat4& toLocal, const IndexedMesh& region, double level) {
    int outside = 0, known = 0;
    for (const glm::dvec3& p : SectionSamples(region, level, kSamples)) {
        if (MeshDistance(region, p) > 2.0 * kMeshDeflection) {
            ++outside;
            ++known;
            continue;
        }
        if (!part) {
            part = std::make_unique<BRepClass3d_SolidClassifier>();
            part->Load(body.shape);
        }
        const glm::dvec4 q = toLocal * glm::dvec4(p, 1.0);
        try {
            part->Perform(gp_Pnt(q.x, q.y, q.z), 1e-7);
        } catch (const Standard_Failure&) {
            continue;
        }
        const TopAbs_State state = part->State();
        known += state == TopAbs_IN || state == TopAbs_OUT;
        outside += state == TopAbs_OUT;
    }
    if (known == 0) return -1;
    if (outside == 0) return 0;
    return 2 * outside >= known ? 1 : -1;
}

std::string OpenBodyNote(size_t index, const ShapeClosure& closure) {
    const std::string why = closure.openEdges > 0 ? " (" + OpenEdgesText(closure.openEdges) + ")" : "";
    return "Object " + std::to_string(index + 1) + " is not a closed solid" + why +
           ": the parting check left it out.";
}

}  // namespace

PartingRegions FindPartingRegions(const std::vector<SceneObject>& parts, const NearOrphanSettings& settings) {
    PartingRegions found;
    if (!settings.enabled) return found;
    auto& regions = found.solids;
    for (size_t b = 0; b < parts.size(); ++b) {
        const SceneObject& part = parts[b];
        if (part.kind == 1 || !part.hasShape || part.shape.IsNull() || part.positions.empty() ||
            part.indices.empty())
            continue;
        // An open body has no inside to take pockets from; sewing and cutting its hull
        // ran for good.
        const ShapeClosure closure = MeasureShapeClosure(part.shape);
        if (!closure.Closed()) {
            found.leftOut.push_back({b, OpenBodyNote(b, closure)});
            continue;
        }
        // The pockets come from the part's mesh: the B-rep boolean of the faceted hull
        // minus the part took minutes on real parts, where the hull's facets graze the
        // part's curved faces, and gave no valid solid.
        const IndexedMesh world = TransformMeshVertices(part.positions, part.indices, part.GetModelMatrix());
        std::vector<HullPocket> pockets;
        IndexedMesh hull;
        if (!MeshPartPockets(world, pockets, &hull)) continue;
        int flagged = 0;
        std::unique_ptr<BRepClass3d_SolidClassifier> classifier;
        const glm::dmat4 toLocal = glm::inverse(glm::dmat4(part.GetModelMatrix()));
        for (HullPocket& pocket : pockets) {
            glm::vec3 lo, hi;
            IndexedMeshBounds(pocket.mesh, lo, hi);
            if (!(lo.y < -0.01f && hi.y > 0.01f)) continue;
            if (pocket.volume < settings.minVolume) continue;
            // Thinner on average than the mesh is accurate: a sliver between the hull's
            // facets and a curved face, which the solid need not have.
            if (pocket.volume < kMeshDeflection * (pocket.contact.top + pocket.contact.bottom)) continue;
            if (!IsNearlyOrphaned(pocket.contact, settings.areaThreshold, settings.significanceRatio)) continue;
            ++flagged;
            PartingRegions::Solid region{std::move(pocket.mesh), hull,
                                         "object " + std::to_string(b + 1) + ", region " + std::to_string(flagged),
                                         pocket.contact.top >= pocket.contact.bottom};
            region.materialAbove = MaterialAt(part, classifier, toLocal, region.mesh, kSampleOffset);
            region.materialBelow = MaterialAt(part, classifier, toLocal, region.mesh, -kSampleOffset);
            regions.push_back(std::move(region));
        }
    }
    return found;
}

namespace {

// How far the hull is taken beyond the region's box, and beyond y = 0 on the other
// half's side: the source has no material there, and the clip keeps clear of its
// parting face.
constexpr double kClipMargin = 1.0;

// Whether a piece of the source's material inside the hull belongs to the region:
// where it meets the parting plane, most of that face lies inside the region's mesh.
// Every piece of a region that crosses y = 0 meets the plane.
bool PieceOfRegion(const TopoDS_Shape& piece, const IndexedMesh& region) {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    AppendShapeTriangles(piece, 0.5, 0.5, positions, indices);
    struct Sample {
        glm::dvec3 centre;
        double area;
    };
    std::vector<Sample> samples;
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        glm::dvec3 p[3];
        bool onPlane = true;
        for (int k = 0; k < 3; ++k) {
            const size_t i = indices[t + size_t(k)];
            p[k] = glm::dvec3(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
            onPlane = onPlane && std::abs(p[k].y) < 1e-4;
        }
        if (onPlane)
            samples.push_back({(p[0] + p[1] + p[2]) / 3.0, 0.5 * glm::length(glm::cross(p[1] - p[0], p[2] - p[0]))});
    }
    // The largest triangles carry the vote; a sliver at the rim says little.
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.area > b.area; });
    if (samples.size() > 64) samples.resize(64);
    double inside = 0.0, total = 0.0;
    for (const Sample& s : samples) {
        total += s.area;
        if (std::abs(WindingNumber(region, s.centre)) > 0.5) inside += s.area;
    }
    return total > 0.0 && inside >= 0.5 * total;
}

// The box the part's hull is clipped to near the region: the region's box and a
// margin, the other side of y = 0 left out.
void ClipBox(const PartingRegions::Solid& region, bool sourceIsTop, glm::dvec3& boxLo, glm::dvec3& boxHi) {
    glm::vec3 lo, hi;
    IndexedMeshBounds(region.mesh, lo, hi);
    boxLo = glm::dvec3(lo) - kClipMargin;
    boxHi = glm::dvec3(hi) + kClipMargin;
    if (sourceIsTop)
        boxLo.y = -kClipMargin;
    else
        boxHi.y = kClipMargin;
}

bool BoxesMeet(const glm::dvec3& alo, const glm::dvec3& ahi, const glm::dvec3& blo, const glm::dvec3& bhi) {
    for (int k = 0; k < 3; ++k)
        if (ahi[k] < blo[k] || bhi[k] < alo[k]) return false;
    return true;
}

// The source half split at the part's hull near the regions (the hull clipped to each
// region's box, whose boxes must not meet): what lies outside, and the pieces inside
// sorted into the regions' and the others. Shapes are moved by the work offset. False
// when the source holds none of the regions.
struct RegionSplit {
    TopoDS_Shape outside;
    std::vector<TopoDS_Shape> ours, others;
};

bool SplitAtRegions(const TopoDS_Shape& movedSource, const std::vector<const PartingRegions::Solid*>& regions,
                    bool sourceIsTop, RegionSplit& split) {
    std::vector<TopoDS_Shape> tools;
    std::vector<glm::dvec3> los, his;
    for (const PartingRegions::Solid* region : regions) {
        glm::dvec3 boxLo, boxHi;
        ClipBox(*region, sourceIsTop, boxLo, boxHi);
        IndexedMesh clipped;
        TopoDS_Shape hullSide;
        if (!ClipConvexMesh(region->hull, boxLo, boxHi, clipped) || !RegionHullToSolid(clipped, hullSide)) return false;
        tools.push_back(Moved(hullSide, true));
        los.push_back(boxLo);
        his.push_back(boxHi);
    }
    TopoDS_Shape inHull;
    if (!BooleanSplit(movedSource, Compound(tools), split.outside, inHull, 0.001)) return false;
    std::vector<TopoDS_Shape> pieces;
    CollectSolids(inHull, pieces);
    for (const TopoDS_Shape& piece : pieces) {
        const TopoDS_Shape back = Moved(piece, false);
        // Each piece lies inside one clipped hull, so inside one of the boxes.
        size_t which = 0;
        if (regions.size() > 1) {
            Bnd_Box box;
            BRepBndLib::Add(back, box, Standard_False);
            if (box.IsVoid()) {
                split.others.push_back(piece);
                continue;
            }
            double x0, y0, z0, x1, y1, z1;
            box.Get(x0, y0, z0, x1, y1, z1);
            const glm::dvec3 centre(0.5 * (x0 + x1), 0.5 * (y0 + y1), 0.5 * (z0 + z1));
            while (which < regions.size() && !BoxesMeet(centre, centre, los[which], his[which])) ++which;
            if (which == regions.size()) {
                split.others.push_back(piece);
                continue;
            }
        }
        (PieceOfRegion(back, regions[which]->mesh) ? split.ours : split.others).push_back(piece);
    }
    return !split.ours.empty();
}

bool SplitAtRegion(const TopoDS_Shape& movedSource, const PartingRegions::Solid& region, bool sourceIsTop,
                   RegionSplit& split) {
    return SplitAtRegions(movedSource, {&region}, sourceIsTop, split);
}

// Whether the pieces lie on the source's side of y = 0 and the target's faces near them
// on the other: then the two can only touch there, and their fuse may skip the
// face/face intersections of the whole target. Loose boxes only ever answer no.
bool MeetOnlyAtParting(const TopoDS_Shape& target, const std::vector<TopoDS_Shape>& pieces, bool piecesAbove) {
    constexpr double kTouch = 0.01;
    // Each piece's box on its own: pieces spread over a part span boxes that meet
    // every face between them.
    std::vector<Bnd_Box> boxes;
    Bnd_Box near;
    auto meets = [&](const Bnd_Box& face) {
        if (face.IsOut(near)) return false;
        for (const Bnd_Box& b : boxes)
            if (!face.IsOut(b)) return true;
        return false;
    };
    try {
        for (const TopoDS_Shape& piece : pieces) {
            Bnd_Box box;
            BRepBndLib::AddOptimal(piece, box, Standard_False, Standard_False);
            if (box.IsVoid()) return false;
            double x0, y0, z0, x1, y1, z1;
            box.Get(x0, y0, z0, x1, y1, z1);
            if (piecesAbove ? y0 < -kTouch : y1 > kTouch) return false;
            box.Enlarge(kTouch);
            boxes.push_back(box);
            near.Add(box);
        }
        // A target wholly on its own side (a half as cut) needs no face by face look.
        Bnd_Box whole;
        BRepBndLib::Add(target, whole, Standard_False);
        if (!whole.IsVoid()) {
            double x0, y0, z0, x1, y1, z1;
            whole.Get(x0, y0, z0, x1, y1, z1);
            if (piecesAbove ? y1 <= kTouch : y0 >= -kTouch) return true;
        }
        for (TopExp_Explorer f(target, TopAbs_FACE); f.More(); f.Next()) {
            Bnd_Box loose;
            BRepBndLib::Add(f.Current(), loose, Standard_False);
            if (!meets(loose)) continue;
            Bnd_Box box;
            BRepBndLib::AddOptimal(f.Current(), box, Standard_False, Standard_False);
            double x0, y0, z0, x1, y1, z1;
            box.Get(x0, y0, z0, x1, y1, z1);
            if (meets(box) && (piecesAbove ? y1 > kTouch : y0 < -kTouch)) return false;
        }
    } catch (const Standard_Failure&) {
        return false;
    }
    return true;
}

double SolidsVolume(const std::vector<TopoDS_Shape>& shapes) {
    double sum = 0.0;
    for (const TopoDS_Shape& s : shapes) sum += Volume(s);
    return sum;
}

TopoDS_Shape Copied(const TopoDS_Shape& s) {
    try {
        BRepBuilderAPI_Copy copy(s, Standard_True, Standard_False);
        return copy.IsDone() ? copy.Shape() : TopoDS_Shape();
    } catch (const Standard_Failure&) {
        return {};
    }
}

// The kernel's fuzzy booleans have kept a thin piece on both sides of a cut: a move
// counts only when the volumes add up.
bool VolumesAddUp(double expected, double got) { return std::abs(expected - got) <= 1e-5 * std::abs(expected) + 1e-3; }

}  // namespace

namespace {

// Moves the region's pieces of the source half into the target. The source keeps what
// lies outside the clipped hull and the hull's other pieces; the target gains copies of
// the region's pieces (they share their faces with the rest of the source). Nothing
// changes unless both worked and the volumes add up; then the reason is returned.
std::string MoveRegion(std::vector<TopoDS_Shape>& halves, size_t source, size_t target, bool sourceIsTop,
                       const RegionSplit& split) {
    if (PartingCheckFaultSwitches().solidRegionCut) return "it could not be cut from the other half";
    const TopoDS_Shape movedTarget = Moved(halves[target], true);
    std::vector<TopoDS_Shape> pieces;
    for (const TopoDS_Shape& piece : split.ours) pieces.push_back(Copied(piece));
    TopoDS_Shape joined, rest = split.outside;
    bool fused = false;
    double sourceVolume = 0.0, targetVolume = 0.0, moved = 0.0, restVolume = 0.0;
    tbb::parallel_invoke(
        [&] {
            const bool touching = MeetOnlyAtParting(movedTarget, pieces, sourceIsTop);
            fused = BooleanFuseAll(movedTarget, pieces, joined, 0.001, touching);
        },
        [&] {
            if (!split.others.empty()) {
                std::vector<TopoDS_Shape> kept{split.outside};
                kept.insert(kept.end(), split.others.begin(), split.others.end());
                rest = FuseShapeList(kept, 0.001);
            }
            restVolume = Volume(rest);
        },
        [&] {
            sourceVolume = Volume(halves[source]);
            targetVolume = Volume(halves[target]);
            moved = SolidsVolume(pieces);
        });
    if (!fused) return "it could not be joined to the half";
    const double joinedVolume = Volume(joined);
    if (!VolumesAddUp(sourceVolume - moved, restVolume) || !VolumesAddUp(targetVolume + moved, joinedVolume)) {
        char figures[200];
        std::snprintf(figures, sizeof figures,
                      "the two halves would hold %.1f mm³ instead of %.1f mm³ (%.1f mm³ moved)",
                      restVolume + joinedVolume, sourceVolume + targetVolume, moved);
        return figures;
    }
    const TopoDS_Shape restBack = Moved(rest, false);
    const TopoDS_Shape joinedBack = Moved(joined, false);
    if (restBack.IsNull() || joinedBack.IsNull()) return "the moved halves could not be placed back";
    halves[source] = restBack;
    halves[target] = joinedBack;
    return {};
}

using RegionList = std::vector<const PartingRegions::Solid*>;

// The regions in groups whose clip boxes do not meet, in order.
std::vector<RegionList> ApartGroups(const RegionList& regions, bool sourceIsTop) {
    std::vector<RegionList> groups;
    std::vector<std::vector<std::pair<glm::dvec3, glm::dvec3>>> boxes;
    for (const PartingRegions::Solid* r : regions) {
        glm::dvec3 lo, hi;
        ClipBox(*r, sourceIsTop, lo, hi);
        size_t g = 0;
        for (; g < groups.size(); ++g) {
            bool apart = true;
            for (const auto& b : boxes[g]) apart = apart && !BoxesMeet(lo, hi, b.first, b.second);
            if (apart) break;
        }
        if (g == groups.size()) {
            groups.emplace_back();
            boxes.emplace_back();
        }
        groups[g].push_back(r);
        boxes[g].emplace_back(lo, hi);
    }
    return groups;
}

// Moves the regions from the source half into the target: the regions whose clip
// boxes do not meet in one split and one fuse, each region alone when that fails
// (the kernel, or volumes that do not add up).
void MoveRegions(std::vector<TopoDS_Shape>& halves, size_t source, size_t target, bool sourceIsTop,
                 const RegionList& regions, std::vector<std::string>* notes) {
    auto unmoved = [&](const PartingRegions::Solid& r, const std::string& why) {
        if (notes)
            notes->push_back("The region of " + r.label + " was not combined into half " + (sourceIsTop ? "B" : "A") +
                             ": " + why + "; the halves keep their split at y = 0.");
    };
    for (const RegionList& group : ApartGroups(regions, sourceIsTop)) {
        RegionSplit split;
        if (group.size() > 1 && SplitAtRegions(Moved(halves[source], true), group, sourceIsTop, split) &&
            MoveRegion(halves, source, target, sourceIsTop, split).empty())
            continue;
        for (const PartingRegions::Solid* r : group) {
            split = RegionSplit{};
            if (!SplitAtRegion(Moved(halves[source], true), *r, sourceIsTop, split)) {
                unmoved(*r, "the other half's material inside it could not be found");
                continue;
            }
            const std::string why = MoveRegion(halves, source, target, sourceIsTop, split);
            if (!why.empty()) unmoved(*r, why);
        }
    }
}

// Moves regions both ways at once, neither way empty and each way's clip boxes apart:
// each half is split at the regions leaving it, the two splits side by side, and what
// stays of each is fused with what arrives from the other, the two fuses side by side.
// A region's material lies inside its own mesh, so this is what moving them one after
// the other gives. False, with the halves unchanged, when a step fails or the volumes
// do not add up.
bool MoveBothWays(std::vector<TopoDS_Shape>& halves, size_t top, size_t bottom, const RegionList& toA,
                  const RegionList& toB) {
    if (PartingCheckFaultSwitches().solidRegionCut) return false;
    struct Side {
        size_t half = 0;
        bool isTop = false;
        const RegionList* leaving = nullptr;
        double volume = 0.0, gone = 0.0, restVolume = 0.0;
        TopoDS_Shape rest, joined;
        /// Copies of the pieces leaving: the originals share faces with `rest`.
        std::vector<TopoDS_Shape> pieces;
        bool ok = false;
    };
    Side sides[2];
    sides[0].half = bottom;
    sides[0].leaving = &toA;
    sides[1].half = top;
    sides[1].isTop = true;
    sides[1].leaving = &toB;
    auto split = [&](Side& side) {
        const TopoDS_Shape moved = Moved(halves[side.half], true);
        side.volume = Volume(halves[side.half]);
        RegionSplit parts;
        if (!SplitAtRegions(moved, *side.leaving, side.isTop, parts)) return;
        for (const TopoDS_Shape& piece : parts.ours) side.pieces.push_back(Copied(piece));
        side.gone = SolidsVolume(side.pieces);
        side.rest = parts.outside;
        if (!parts.others.empty()) {
            std::vector<TopoDS_Shape> kept{parts.outside};
            kept.insert(kept.end(), parts.others.begin(), parts.others.end());
            side.rest = FuseShapeList(kept, 0.001);
        }
        side.restVolume = Volume(side.rest);
        side.ok = VolumesAddUp(side.volume - side.gone, side.restVolume);
    };
    tbb::parallel_invoke([&] { split(sides[0]); }, [&] { split(sides[1]); });
    if (!sides[0].ok || !sides[1].ok) return false;
    auto join = [&](Side& side, const Side& from) {
        side.ok = false;
        const bool touching = MeetOnlyAtParting(side.rest, from.pieces, from.isTop);
        if (!BooleanFuseAll(side.rest, from.pieces, side.joined, 0.001, touching)) return;
        side.ok = VolumesAddUp(side.restVolume + from.gone, Volume(side.joined));
    };
    tbb::parallel_invoke([&] { join(sides[0], sides[1]); }, [&] { join(sides[1], sides[0]); });
    if (!sides[0].ok || !sides[1].ok) return false;
    const TopoDS_Shape bottomBack = Moved(sides[0].joined, false), topBack = Moved(sides[1].joined, false);
    if (bottomBack.IsNull() || topBack.IsNull()) return false;
    halves[bottom] = bottomBack;
    halves[top] = topBack;
    return true;
}

// Whether the source half holds some of the region where it meets y = 0, so that
// there is something to ask about: from the samples taken on the part where they
// tell, else from the split itself.
bool SourceHoldsRegion(const TopoDS_Shape& source, const Bnd_Box& sourceBox, const PartingRegions::Solid& region,
                       bool sourceIsTop) {
    const int material = sourceIsTop ? region.materialAbove : region.materialBelow;
    if (material == 0) return false;
    glm::dvec3 lo, hi;
    ClipBox(region, sourceIsTop, lo, hi);
    if (material == 1 && !sourceBox.IsOut(gp_Pnt(0.5 * (lo.x + hi.x), sourceIsTop ? kSampleOffset : -kSampleOffset,
                                                  0.5 * (lo.z + hi.z))))
        return true;
    RegionSplit split;
    return SplitAtRegion(Moved(source, true), region, sourceIsTop, split);
}

}  // namespace

void CheckPartingRegions(std::vector<TopoDS_Shape>& halves, const std::vector<bool>& generated,
                         const PartingRegions& found, CheckQuestions& questions, std::vector<std::string>* notes) {
    std::vector<size_t> generatedHalves;
    for (size_t i = 0; i < halves.size() && generatedHalves.size() < 2; ++i)
        if (Generated(generated, i)) generatedHalves.push_back(i);
    if (generatedHalves.size() < 2) return;
    double lo0, hi0, lo1, hi1;
    if (!ShapeBox(halves[generatedHalves[0]], lo0, hi0) || !ShapeBox(halves[generatedHalves[1]], lo1, hi1)) return;
    const size_t top = hi0 >= hi1 ? generatedHalves[0] : generatedHalves[1];
    const size_t bottom = hi0 >= hi1 ? generatedHalves[1] : generatedHalves[0];
    auto sourceOf = [&](RegionChoice c) { return c == RegionChoice::CombineToA ? bottom : top; };
    Bnd_Box topBox, bottomBox;
    BRepBndLib::Add(halves[top], topBox, Standard_True);
    BRepBndLib::Add(halves[bottom], bottomBox, Standard_True);

    // Every question first, then the moves: a region's material lies inside its own
    // mesh, so no move changes what a later region holds, and the regions going one
    // way can move together.
    bool applyAll = false;
    RegionChoice allChoice = RegionChoice::KeepSplit;
    RegionList toA, toB;
    for (const PartingRegions::Solid& r : found.solids) {
        if (applyAll && allChoice == RegionChoice::KeepSplit) break;
        const RegionChoice suggested = r.suggestA ? RegionChoice::CombineToA : RegionChoice::CombineToB;
        RegionChoice choice = applyAll ? allChoice : suggested;
        const size_t source = sourceOf(choice);
        // A region of the part's mesh that the half holds none of (a sliver between the
        // hull's facets and a curved face) is no region of the mould: nothing to ask.
        if (!SourceHoldsRegion(halves[source], source == top ? topBox : bottomBox, r, source == top)) continue;
        if (!applyAll) {
            RegionQuestion q;
            q.variant = CheckVariant::Solid;
            q.label = r.label;
            q.suggestCombineToA = r.suggestA;
            const RegionAnswer answer = questions.AskNearOrphan(q);
            choice = answer.choice;
            if (answer.applyToAll) {
                applyAll = true;
                allChoice = choice;
            }
            // The other way than suggested: that half may hold none of the region.
            const size_t chosen = sourceOf(choice);
            if (choice != RegionChoice::KeepSplit && chosen != source &&
                !SourceHoldsRegion(halves[chosen], chosen == top ? topBox : bottomBox, r, chosen == top))
                continue;
        }
        if (choice == RegionChoice::CombineToA) toA.push_back(&r);
        if (choice == RegionChoice::CombineToB) toB.push_back(&r);
    }
    // Both ways side by side; one way alone runs its cut and fuse side by side instead.
    if (!toA.empty() && !toB.empty() && ApartGroups(toA, false).size() == 1 && ApartGroups(toB, true).size() == 1 &&
        MoveBothWays(halves, top, bottom, toA, toB))
        return;
    if (!toA.empty()) MoveRegions(halves, bottom, top, false, toA, notes);
    if (!toB.empty()) MoveRegions(halves, top, bottom, true, toB, notes);
}

void CheckPartingRegions(std::vector<TopoDS_Shape>& halves, const std::vector<bool>& generated,
                         const std::vector<SceneObject>& parts, const NearOrphanSettings& settings,
                         CheckQuestions& questions) {
    if (!settings.enabled) return;
    size_t count = 0;
    for (size_t i = 0; i < halves.size(); ++i) count += Generated(generated, i);
    if (count < 2) return;
    CheckPartingRegions(halves, generated, FindPartingRegions(parts, settings), questions);
}
