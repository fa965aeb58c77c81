/*
 * Finds points that separate solids have in common and words them as sentences about feeds and
 * parts. Two collectors, one working on the topology of a shape and one on the vertex positions of
 * a mesh, return the same flat list of x, y, z triples. NameFeedContacts takes such a list and
 * tries its triples on each pairing of a feed with a part until both hold one. Open CASCADE
 * failures are swallowed along the way, so a test that throws counts as no contact.
 */
#include "mould/FeedContacts.h"

#include <algorithm>
#include <array>
#include <map>

#include <BRepBndLib.hxx>
#include <BRepClass3d_SolidClassifier.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>

#include "geometry/MeshBooleans.h"

std::vector<double> SolidContactPoints(const TopoDS_Shape& shape) {
    std::vector<double> points;
    if (shape.IsNull()) return points;
    try {
        TopTools_IndexedDataMapOfShapeListOfShape solidsOf;
        // "Unique" lists a solid once per vertex, although several of its faces and edges lead to
        // that vertex. With repeats, a lone box would pass the count of two below.
        TopExp::MapShapesAndUniqueAncestors(shape, TopAbs_VERTEX, TopAbs_SOLID, solidsOf);
        for (int i = 1; i <= solidsOf.Extent(); ++i) {
            if (solidsOf(i).Extent() < 2) continue;
            const gp_Pnt p = BRep_Tool::Pnt(TopoDS::Vertex(solidsOf.FindKey(i)));
            points.insert(points.end(), {p.X(), p.Y(), p.Z()});
        }
    } catch (const Standard_Failure&) {
    }
    return points;
}

std::vector<double> MeshContactPoints(const IndexedMesh& mesh) {
    std::vector<double> points;
    std::vector<IndexedMesh> pieces;
    std::string ignored;
    if (!SplitMeshComponents(mesh, pieces, ignored) || pieces.size() < 2) return points;
    // Each position once per piece, then the positions that two pieces hold.
    std::map<std::array<float, 3>, size_t> firstPiece;
    std::map<std::array<float, 3>, bool> shared;
    for (size_t p = 0; p < pieces.size(); ++p)
        for (size_t i = 0; i + 2 < pieces[p].vertices.size(); i += 3) {
            const std::array<float, 3> key{pieces[p].vertices[i], pieces[p].vertices[i + 1], pieces[p].vertices[i + 2]};
            // The first piece to hold a position stays on record. For holders 0, 0, 2 the second
            // is ignored as the same piece and the third marks the position as shared. Keys
            // compare exactly, so copies that differ in the last bit don't match.
            const auto [it, added] = firstPiece.emplace(key, p);
            if (!added && it->second != p) shared[key] = true;
        }
    for (const auto& [key, yes] : shared) points.insert(points.end(), {double(key[0]), double(key[1]), double(key[2])});
    return points;
}

namespace {

// Whether the point lies on the piece's surface (0.001 mm), or for a mesh within its box.
bool Holds(const ShotPiece& piece, const Bnd_Box& box, const gp_Pnt& p) {
    if (box.IsVoid() || box.IsOut(p)) return false;
    if (piece.shape.IsNull()) return true;
    try {
        BRepClass3d_SolidClassifier classifier(piece.shape, p, 1e-3);
        return classifier.State() == TopAbs_ON;
    } catch (const Standard_Failure&) {
    }
    return false;
}

}  // namespace

std::vector<std::string> NameFeedContacts(const std::vector<ShotPiece>& pieces, const std::vector<double>& points) {
    std::vector<std::string> named;
    if (points.empty()) return named;
    std::vector<Bnd_Box> boxes(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        try {
            // The false keeps any triangulation out of it, so the box comes from the exact
            // geometry.
            if (!pieces[i].shape.IsNull()) BRepBndLib::Add(pieces[i].shape, boxes[i], false);
        } catch (const Standard_Failure&) {
        }
        for (size_t v = 0; v + 2 < pieces[i].mesh.vertices.size(); v += 3)
            boxes[i].Add(gp_Pnt(pieces[i].mesh.vertices[v], pieces[i].mesh.vertices[v + 1], pieces[i].mesh.vertices[v + 2]));
        // The margin equals the classifier's tolerance in Holds, so the box doesn't turn away a
        // point the classifier would accept. A void box stays void and holds nothing.
        if (!boxes[i].IsVoid()) boxes[i].Enlarge(1e-3);
    }
    for (size_t f = 0; f < pieces.size(); ++f) {
        if (pieces[f].isPart) continue;
        for (size_t k = 0; k < pieces.size(); ++k) {
            if (!pieces[k].isPart) continue;
            bool meets = false;
            // One common point settles the pair, so it gets one sentence however long the contact
            // is.
            for (size_t i = 0; i + 2 < points.size() && !meets; i += 3) {
                const gp_Pnt p(points[i], points[i + 1], points[i + 2]);
                meets = Holds(pieces[f], boxes[f], p) && Holds(pieces[k], boxes[k], p);
            }
            if (!meets) continue;
            std::string subject = pieces[f].label;
            if (!subject.empty() && subject[0] >= 'a' && subject[0] <= 'z') subject[0] = char(subject[0] - 'a' + 'A');
            named.push_back(subject + " meets " + pieces[k].label +
                            " only along a line or at a point: melt cannot pass there.");
        }
    }
    return named;
}
