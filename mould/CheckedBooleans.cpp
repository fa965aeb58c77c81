#include "mould/CheckedBooleans.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <BRepBndLib.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp_Domain.hxx>
#include <BRepGProp_Face.hxx>
#include <BRepGProp_Vinert.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>

#include "mould/SolidBooleans.h"

namespace {

// Volumes are integrated face by face: allow their rounding, never a lost piece.
double VolumeSlack(double a, double b) { return 1e-5 * (std::abs(a) + std::abs(b)) + 1e-3; }

// Signed volume enclosed by a set of faces, each as oriented in its solid, measured
// from `origin` for every face alike so that the volumes of face sets add up (Open
// CASCADE's own measure picks its reference point from the shape). Face sets compared
// with each other share one origin, best near them: the cones from a far origin are
// large and cancel. 0 on failure.
double SignedVolume(const TopoDS_Shape& shape, const gp_Pnt& origin) {
    if (shape.IsNull()) return 0.0;
    double sum = 0.0;
    try {
        for (TopExp_Explorer f(shape, TopAbs_FACE); f.More(); f.Next()) {
            BRepGProp_Face face(TopoDS::Face(f.Current()));
            if (face.NaturalRestriction()) {
                sum += BRepGProp_Vinert(face, origin).Mass();
            } else {
                BRepGProp_Domain domain(TopoDS::Face(f.Current()));
                sum += BRepGProp_Vinert(face, domain, origin).Mass();
            }
        }
    } catch (const Standard_Failure&) {
        return 0.0;
    }
    return std::isfinite(sum) ? sum : 0.0;
}

// Validity, closure and manifold edges of a whole result, with the face-level checks
// only on `fresh` (the faces the boolean made): the faces it took over unchanged were
// checked when they were made, and checking a detailed half in full costs several
// times the cut itself.
SolidSoundness Inspect(const TopoDS_Shape& shape, const TopoDS_Shape& fresh) {
    SolidSoundness s;
    if (shape.IsNull()) {
        s.valid = true;
        return s;
    }
    try {
        for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next()) ++s.solids;
        s.loose = TopExp_Explorer(shape, TopAbs_FACE, TopAbs_SOLID).More() ||
                  TopExp_Explorer(shape, TopAbs_EDGE, TopAbs_FACE).More();
        // Every edge of a closed manifold surface is used twice: by two faces, by one
        // face on both sides of its seam, or inside one face (an edge the face holds
        // on both sides). The count spans all solids, so two solids run into each other
        // show up too.
        TopTools_IndexedMapOfShape edges;
        std::vector<int> uses, visits;
        for (TopExp_Explorer f(shape, TopAbs_FACE); f.More(); f.Next()) {
            std::vector<int> seen;  // edges met in this face
            for (TopExp_Explorer e(f.Current(), TopAbs_EDGE); e.More(); e.Next()) {
                const int i = edges.Add(e.Current());
                if (size_t(i) > uses.size()) uses.resize(size_t(i), 0), visits.resize(size_t(i), 0);
                const TopAbs_Orientation o = e.Current().Orientation();
                uses[size_t(i) - 1] += o == TopAbs_INTERNAL || o == TopAbs_EXTERNAL ? 2 : 1;
                if (std::find(seen.begin(), seen.end(), i) == seen.end()) {
                    ++visits[size_t(i) - 1];
                    seen.push_back(i);
                }
            }
        }
        TopTools_IndexedDataMapOfShapeListOfShape facesOf;
        for (int i = 1; i <= edges.Extent(); ++i) {
            const int u = uses[size_t(i) - 1];
            if (u == 2 || BRep_Tool::Degenerated(TopoDS::Edge(edges.FindKey(i)))) continue;
            // Solids of the result touching along the edge (a part lying on the
            // parting face along a line): an even count, and no face met twice, as
            // where two solids share a face.
            if (facesOf.IsEmpty()) TopExp::MapShapesAndUniqueAncestors(shape, TopAbs_EDGE, TopAbs_FACE, facesOf);
            const TopTools_ListOfShape* faces = facesOf.Seek(edges.FindKey(i));
            if (u >= 4 && u % 2 == 0 && faces && faces->Extent() == visits[size_t(i) - 1])
                ++s.contactEdges;
            else
                ++s.badEdges;
        }
        s.valid = fresh.IsNull() || BRepCheck_Analyzer(fresh, Standard_True, Standard_True).IsValid();
    } catch (const Standard_Failure&) {
        s.valid = false;
    }
    return s;
}

// How a boolean's result differs from its operands, face by face: the faces it made
// (or turned round) and, per operand, the signed volume of the faces it dropped. A
// face taken over keeps its shape, place and orientation.
struct FaceChange {
    TopoDS_Compound made;
    double droppedVolume[2] = {0.0, 0.0};
};

FaceChange CompareFaces(const TopoDS_Shape& result, const TopoDS_Shape* operands, int count, const gp_Pnt& origin) {
    FaceChange change;
    BRep_Builder builder;
    builder.MakeCompound(change.made);
    TopTools_IndexedMapOfShape faces[2];
    std::vector<TopAbs_Orientation> orientation[2];
    std::vector<char> kept[2];
    for (int k = 0; k < count; ++k) {
        for (TopExp_Explorer f(operands[k], TopAbs_FACE); f.More(); f.Next()) {
            const int i = faces[k].Add(f.Current());
            if (size_t(i) > orientation[k].size()) orientation[k].push_back(f.Current().Orientation());
        }
        kept[k].assign(size_t(faces[k].Extent()), 0);
    }
    for (TopExp_Explorer f(result, TopAbs_FACE); f.More(); f.Next()) {
        bool found = false;
        for (int k = 0; k < count && !found; ++k) {
            const int i = faces[k].FindIndex(f.Current());
            if (i > 0 && orientation[k][size_t(i) - 1] == f.Current().Orientation()) {
                kept[k][size_t(i) - 1] = 1;
                found = true;
            }
        }
        if (!found) builder.Add(change.made, f.Current());
    }
    for (int k = 0; k < count; ++k) {
        TopoDS_Compound dropped;
        builder.MakeCompound(dropped);
        for (int i = 1; i <= faces[k].Extent(); ++i)
            if (!kept[k][size_t(i) - 1]) {
                TopoDS_Shape face = faces[k].FindKey(i);
                face.Orientation(orientation[k][size_t(i) - 1]);
                builder.Add(dropped, face);
            }
        change.droppedVolume[k] = SignedVolume(dropped, origin);
    }
    return change;
}

// The centre of the shape's box: where a boolean with it changes its operand.
gp_Pnt CentreOf(const TopoDS_Shape& shape) {
    try {
        Bnd_Box box;
        BRepBndLib::Add(shape, box, Standard_False);
        if (!box.IsVoid()) {
            double x0, y0, z0, x1, y1, z1;
            box.Get(x0, y0, z0, x1, y1, z1);
            return gp_Pnt((x0 + x1) / 2.0, (y0 + y1) / 2.0, (z0 + z1) / 2.0);
        }
    } catch (const Standard_Failure&) {
    }
    return gp_Pnt(0.0, 0.0, 0.0);
}

}  // namespace

double SolidVolume(const TopoDS_Shape& shape) { return std::abs(SignedVolume(shape, CentreOf(shape))); }

SolidSoundness InspectSolids(const TopoDS_Shape& shape) {
    SolidSoundness s = Inspect(shape, shape);
    s.volume = SolidVolume(shape);
    return s;
}

bool CheckedCut(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& out, double& volume,
                double fuzzyValue) {
    out.Nullify();
    if (volume < 0.0) volume = SolidVolume(shape);
    TopoDS_Shape result;
    if (!BooleanCut(shape, tool, result, fuzzyValue)) return false;
    // The result's volume from the faces that changed: the shape's, less what its
    // dropped faces enclosed, plus what the new ones do.
    const gp_Pnt origin = CentreOf(tool);
    const FaceChange change = CompareFaces(result, &shape, 1, origin);
    const SolidSoundness s = Inspect(result, change.made);
    if (!s.Sound()) return false;
    const double after = volume - change.droppedVolume[0] + SignedVolume(change.made, origin);
    const double toolVolume = SolidVolume(tool);
    const double slack = VolumeSlack(volume, toolVolume);
    if (after > volume + slack || volume - after > toolVolume + slack) return false;
    out = result;
    volume = std::max(after, 0.0);
    return true;
}

bool CheckedFuse(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& out, double& volume,
                 double fuzzyValue, int maxSolids) {
    out.Nullify();
    if (volume < 0.0) volume = SolidVolume(shape);
    TopoDS_Shape result;
    if (!BooleanFuse(shape, tool, result, fuzzyValue)) return false;
    const TopoDS_Shape operands[2] = {shape, tool};
    const gp_Pnt origin = CentreOf(tool);
    const FaceChange change = CompareFaces(result, operands, 2, origin);
    const SolidSoundness s = Inspect(result, change.made);
    if (!s.Sound() || s.solids == 0 || (maxSolids > 0 && s.solids > maxSolids)) return false;
    const double toolVolume = SolidVolume(tool);
    const double after =
        volume - change.droppedVolume[0] + toolVolume - change.droppedVolume[1] + SignedVolume(change.made, origin);
    const double slack = VolumeSlack(volume, toolVolume);
    if (after < std::max(volume, toolVolume) - slack || after > volume + toolVolume + slack) return false;
    out = result;
    volume = after;
    return true;
}
