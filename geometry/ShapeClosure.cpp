/*
 * Measures how completely a shape's faces close up, by counting the faces around each edge, and
 * words the result for the user. The same edge count runs on each solid alone and then on the
 * whole shape.
 */
#include "geometry/ShapeClosure.h"

#include <BRep_Tool.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>

namespace {

int CountOpenEdges(const TopoDS_Shape& shape, int* overShared = nullptr) {
    TopTools_IndexedDataMapOfShapeListOfShape faces;
    // The unique variant lists a face once per edge even if the edge bounds it twice, so a seam
    // arrives with one face and needs the check below.
    TopExp::MapShapesAndUniqueAncestors(shape, TopAbs_EDGE, TopAbs_FACE, faces);
    int open = 0;
    for (int i = 1; i <= faces.Extent(); ++i) {
        const TopoDS_Edge& edge = TopoDS::Edge(faces.FindKey(i));
        // An edge collapsed to a point, as at a sphere's pole, has one face but leaves no gap.
        if (BRep_Tool::Degenerated(edge)) continue;
        const TopTools_ListOfShape& around = faces.FindFromIndex(i);
        if (overShared && around.Extent() > 2) ++*overShared;
        if (around.Extent() != 1) continue;
        // A seam bounds its one face twice.
        if (BRep_Tool::IsClosed(edge, TopoDS::Face(around.First()))) continue;
        ++open;
    }
    return open;
}

}  // namespace

ShapeClosure MeasureShapeClosure(const TopoDS_Shape& shape) {
    ShapeClosure c;
    if (shape.IsNull()) return c;
    try {
        for (TopExp_Explorer s(shape, TopAbs_SOLID); s.More(); s.Next()) {
            ++c.solids;
            // Only this solid's own faces count here. Two boxes sharing a face are both closed,
            // while the whole shape reports that face's four edges as over-shared.
            if (CountOpenEdges(s.Current()) == 0) ++c.closedSolids;
        }
        c.openEdges = CountOpenEdges(shape, &c.overSharedEdges);
    } catch (const Standard_Failure&) {
        // Discards counts gathered before the failure.
        return ShapeClosure{};
    }
    return c;
}

std::string OpenEdgesText(int openEdges) {
    return std::to_string(openEdges) + (openEdges == 1 ? " open edge" : " open edges");
}

std::string NoClosedSolidText(const ShapeClosure& closure) {
    const std::string what = closure.openEdges > 0
                                 ? "it has " + OpenEdgesText(closure.openEdges) + ", where a face meets no other face"
                                 : "its faces are not joined into a solid";
    return "The model holds no closed solid: " + what +
           ". Generate Mould cannot cut it out of the mould halves; close the model in the program it came from "
           "and export it as a solid.";
}
