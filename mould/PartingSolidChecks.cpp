// The solid-path parting checks and their Open CASCADE measures.
#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <ShapeUpgrade_UnifySameDomain.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

#include <cmath>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "geometry/MeshBooleans.h"
#include "mould/MeshConversion.h"
#include "mould/PartingCheckFaults.h"
#include "mould/PartingChecks.h"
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

TopoDS_Shape Compound(const std::vector<TopoDS_Shape>& shapes) {
    if (shapes.size() == 1) return shapes.front();
    BRep_Builder builder;
    TopoDS_Compound c;
    builder.MakeCompound(c);
    for (const TopoDS_Shape& s : shapes)
        if (!s.IsNull()) builder.Add(c, s);
    return c;
}

double Volume(const TopoDS_Shape& s) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(s, props);
    return std::abs(props.Mass());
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

bool MeasureSharedSurface(const TopoDS_Shape& region, const IndexedMesh& hull, const glm::dvec3& hullCentroid,
                          RegionContact& contact) {
    return MeasureSharedSurface(region, HullPlanes(hull, hullCentroid), contact);
}

bool MeasureSharedSurface(const TopoDS_Shape& region, const HullPlanes& planes, RegionContact& contact) {
    contact = {};
    Bnd_Box box;
    try {
        BRepBndLib::Add(region, box, Standard_True);
    } catch (const Standard_Failure&) {
        return false;
    }
    if (box.IsVoid()) return false;
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    const double g = (x1 - x0 + 1.0) + (y1 - y0) + (z1 - z0);
    try {
        const TopoDS_Shape topBox = BRepPrimAPI_MakeBox(gp_Pnt(x0 - g, 0.0, z0 - g), gp_Pnt(x1 + g, y1 + g, z1 + g));
        const TopoDS_Shape bottomBox =
            BRepPrimAPI_MakeBox(gp_Pnt(x0 - g, y0 - g, z0 - g), gp_Pnt(x1 + g, 0.0, z1 + g));
        double* sums[2] = {&contact.top, &contact.bottom};
        const TopoDS_Shape boxes[2] = {topBox, bottomBox};
        for (int k = 0; k < 2; ++k) {
            TopoDS_Shape part;
            if (!BooleanCommon(region, boxes[k], part, 0.001)) return false;
            for (TopExp_Explorer f(part, TopAbs_FACE); f.More(); f.Next()) {
                const TopoDS_Face& face = TopoDS::Face(f.Current());
                BRepAdaptor_Surface surface(face, Standard_True);
                const double u = 0.5 * (surface.FirstUParameter() + surface.LastUParameter());
                const double v = 0.5 * (surface.FirstVParameter() + surface.LastVParameter());
                const gp_Pnt mid = surface.Value(u, v);
                if (planes.Distance({mid.X(), mid.Y(), mid.Z()}) <= -0.001) continue;
                GProp_GProps props;
                BRepGProp::SurfaceProperties(face, props);
                *sums[k] += props.Mass();
            }
        }
    } catch (const Standard_Failure&) {
        contact = {};
        return false;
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

PartingRegions FindPartingRegions(const std::vector<SceneObject>& parts, const NearOrphanSettings& settings) {
    PartingRegions found;
    if (!settings.enabled) return found;
    auto& regions = found.solids;
    for (size_t b = 0; b < parts.size(); ++b) {
        const SceneObject& part = parts[b];
        if (part.kind == 1 || !part.hasShape || part.shape.IsNull() || part.positions.empty() ||
            part.indices.empty())
            continue;
        const glm::mat4 model = part.GetModelMatrix();
        const IndexedMesh world = TransformMeshVertices(part.positions, part.indices, model);
        IndexedMesh hull;
        std::string message;
        if (!MeshConvexHull(world, hull, message)) continue;
        const HullPlanes planes(hull, IndexedMeshCentroid(hull));
        TopoDS_Shape hullSolid, placed, pockets;
        if (!RegionHullToSolid(hull, hullSolid)) continue;
        if (!TransformShapeByMatrix(part.shape, model, placed, message) || placed.IsNull()) continue;
        if (!BooleanCut(Moved(hullSolid, true), Moved(placed, true), pockets, 0.001)) continue;
        // Each pocket is measured on its own copy, so the pockets of a finely holed part
        // (hundreds of them, two box booleans each) are measured side by side.
        std::vector<TopoDS_Shape> pocketList;
        for (TopExp_Explorer s(pockets, TopAbs_SOLID); s.More(); s.Next()) {
            const TopoDS_Shape region = Moved(s.Current(), false);
            if (!region.IsNull()) pocketList.push_back(region);
        }
        struct Measured {
            TopoDS_Shape region;
            bool flagged = false;
            bool suggestA = true;
        };
        std::vector<Measured> measured(pocketList.size());
        tbb::parallel_for(size_t(0), pocketList.size(), [&](size_t k) {
            TopoDS_Shape region;
            try {
                BRepBuilderAPI_Copy copy(pocketList[k], Standard_True, Standard_False);
                if (!copy.IsDone()) return;
                region = copy.Shape();
            } catch (const Standard_Failure&) {
                return;
            }
            double ylo = 0.0, yhi = 0.0;
            if (region.IsNull() || !ShapeBox(region, ylo, yhi)) return;
            if (!(ylo < -0.01 && yhi > 0.01)) return;
            if (Volume(region) < settings.minVolume) return;
            RegionContact contact;
            if (!MeasureSharedSurface(region, planes, contact) || contact.top + contact.bottom <= 0.0) {
                TriMesh tess;
                TessellateShapeToMesh(region, tess);
                const IndexedMesh tessMesh = TriMeshToIndexedMesh(tess);
                if (tessMesh.vertices.empty() || tessMesh.indices.empty()) return;
                contact = MeasureRegionContact(tessMesh, planes);
            }
            if (!IsNearlyOrphaned(contact, settings.areaThreshold, settings.significanceRatio)) return;
            measured[k] = {region, true, contact.top >= contact.bottom};
        });
        int flagged = 0;
        for (Measured& m : measured) {
            if (!m.flagged) continue;
            ++flagged;
            regions.push_back({std::move(m.region),
                               "object " + std::to_string(b + 1) + ", region " + std::to_string(flagged), m.suggestA});
        }
    }
    return found;
}

void CheckPartingRegions(std::vector<TopoDS_Shape>& halves, const std::vector<bool>& generated,
                         const PartingRegions& found, CheckQuestions& questions) {
    std::vector<size_t> generatedHalves;
    for (size_t i = 0; i < halves.size() && generatedHalves.size() < 2; ++i)
        if (Generated(generated, i)) generatedHalves.push_back(i);
    if (generatedHalves.size() < 2) return;
    double lo0, hi0, lo1, hi1;
    if (!ShapeBox(halves[generatedHalves[0]], lo0, hi0) || !ShapeBox(halves[generatedHalves[1]], lo1, hi1)) return;
    const size_t top = hi0 >= hi1 ? generatedHalves[0] : generatedHalves[1];
    const size_t bottom = hi0 >= hi1 ? generatedHalves[1] : generatedHalves[0];
    const auto& regions = found.solids;

    bool applyAll = false;
    RegionChoice allChoice = RegionChoice::KeepSplit;
    for (const PartingRegions::Solid& r : regions) {
        RegionChoice choice = allChoice;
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
        const size_t source = choice == RegionChoice::CombineToA ? bottom : top;
        const size_t target = choice == RegionChoice::CombineToA ? top : bottom;
        const TopoDS_Shape src = Moved(halves[source], true);
        const TopoDS_Shape reg = Moved(r.shape, true);
        TopoDS_Shape common, rest;
        if (!BooleanCommon(src, reg, common, 0.001) || common.IsNull()) continue;
        std::vector<TopoDS_Shape> commonSolids;
        CollectSolids(common, commonSolids);
        if (commonSolids.empty()) continue;  // the source holds none of the region
        if (PartingCheckFaultSwitches().solidRegionCut || !BooleanCut(src, reg, rest, 0.001)) continue;
        const TopoDS_Shape joined = FuseShapeList({Moved(halves[target], true), common}, 0.001);
        const TopoDS_Shape restBack = Moved(rest, false);
        const TopoDS_Shape joinedBack = Moved(joined, false);
        if (restBack.IsNull() || joinedBack.IsNull()) continue;
        // Both steps worked: only now does the material move.
        halves[source] = restBack;
        halves[target] = joinedBack;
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
