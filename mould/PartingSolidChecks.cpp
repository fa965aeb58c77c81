// The solid-path parting checks and their Open CASCADE measures.
#include <BRepBndLib.hxx>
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
#include <string>
#include <vector>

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
            regions.push_back({std::move(pocket.mesh), hull,
                               "object " + std::to_string(b + 1) + ", region " + std::to_string(flagged),
                               pocket.contact.top >= pocket.contact.bottom});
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

// The source half split at the part's hull near the region (the hull clipped to the
// region's box, the other side of y = 0 left out): what lies outside, and the pieces
// inside sorted into the region's and the others. Shapes are moved by the work offset.
// False when the source holds none of the region.
struct RegionSplit {
    TopoDS_Shape outside;
    std::vector<TopoDS_Shape> ours, others;
};

bool SplitAtRegion(const TopoDS_Shape& movedSource, const PartingRegions::Solid& region, bool sourceIsTop,
                   RegionSplit& split) {
    glm::vec3 lo, hi;
    IndexedMeshBounds(region.mesh, lo, hi);
    glm::dvec3 boxLo = glm::dvec3(lo) - kClipMargin, boxHi = glm::dvec3(hi) + kClipMargin;
    if (sourceIsTop)
        boxLo.y = -kClipMargin;
    else
        boxHi.y = kClipMargin;
    IndexedMesh clipped;
    TopoDS_Shape hullSide, inHull;
    if (!ClipConvexMesh(region.hull, boxLo, boxHi, clipped) || !RegionHullToSolid(clipped, hullSide)) return false;
    if (!BooleanSplit(movedSource, Moved(hullSide, true), split.outside, inHull, 0.001)) return false;
    std::vector<TopoDS_Shape> pieces;
    CollectSolids(inHull, pieces);
    for (const TopoDS_Shape& piece : pieces)
        (PieceOfRegion(Moved(piece, false), region.mesh) ? split.ours : split.others).push_back(piece);
    return !split.ours.empty();
}

// Whether the pieces lie on the source's side of y = 0 and the target's faces near them
// on the other: then the two can only touch there, and their fuse may skip the
// face/face intersections of the whole target. Loose boxes only ever answer no.
bool MeetOnlyAtParting(const TopoDS_Shape& target, const std::vector<TopoDS_Shape>& pieces, bool piecesAbove) {
    constexpr double kTouch = 0.01;
    Bnd_Box near;
    try {
        for (const TopoDS_Shape& piece : pieces) {
            Bnd_Box box;
            BRepBndLib::AddOptimal(piece, box, Standard_False, Standard_False);
            if (box.IsVoid()) return false;
            double x0, y0, z0, x1, y1, z1;
            box.Get(x0, y0, z0, x1, y1, z1);
            if (piecesAbove ? y0 < -kTouch : y1 > kTouch) return false;
            near.Add(box);
        }
        near.Enlarge(kTouch);
        for (TopExp_Explorer f(target, TopAbs_FACE); f.More(); f.Next()) {
            Bnd_Box loose;
            BRepBndLib::Add(f.Current(), loose, Standard_False);
            if (loose.IsOut(near)) continue;
            Bnd_Box box;
            BRepBndLib::AddOptimal(f.Current(), box, Standard_False, Standard_False);
            double x0, y0, z0, x1, y1, z1;
            box.Get(x0, y0, z0, x1, y1, z1);
            if (!box.IsOut(near) && (piecesAbove ? y1 > kTouch : y0 < -kTouch)) return false;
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

    bool applyAll = false;
    RegionChoice allChoice = RegionChoice::KeepSplit;
    for (const PartingRegions::Solid& r : found.solids) {
        if (applyAll && allChoice == RegionChoice::KeepSplit) break;
        const RegionChoice suggested = r.suggestA ? RegionChoice::CombineToA : RegionChoice::CombineToB;
        RegionChoice choice = applyAll ? allChoice : suggested;
        size_t source = sourceOf(choice);
        TopoDS_Shape src = Moved(halves[source], true);
        RegionSplit split;
        // A region of the part's mesh that the half holds none of (a sliver between the
        // hull's facets and a curved face) is no region of the mould: nothing to ask.
        if (!SplitAtRegion(src, r, source == top, split)) continue;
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
        }
        if (choice == RegionChoice::KeepSplit) continue;
        auto unmoved = [&](const std::string& why) {
            if (notes)
                notes->push_back("The region of " + r.label + " was not combined into half " +
                                 (choice == RegionChoice::CombineToA ? "A" : "B") + ": " + why +
                                 "; the halves keep their split at y = 0.");
        };
        if (sourceOf(choice) != source) {
            source = sourceOf(choice);
            src = Moved(halves[source], true);
            split = RegionSplit{};
            if (!SplitAtRegion(src, r, source == top, split)) {
                unmoved("the other half's material inside it could not be found");
                continue;
            }
        }
        const std::string why = MoveRegion(halves, source, source == top ? bottom : top, source == top, split);
        if (!why.empty()) unmoved(why);
    }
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
