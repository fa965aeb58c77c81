#pragma once
// Whether a B-rep model encloses a volume: its solids, how many of them are closed,
// and its open edges (edges that bound one face only). A model without a closed solid
// cannot be cut out of a mould half; the import and Generate Mould say so.

#include <string>

#include <TopoDS_Shape.hxx>

struct ShapeClosure {
    /// Solids anywhere in the shape.
    int solids = 0;
    /// Solids none of whose edges bounds one face only.
    int closedSolids = 0;
    /// Edges of the whole shape that bound exactly one face (seams and degenerate
    /// edges excepted), inside solids or not.
    int openEdges = 0;
    /// Edges of the whole shape that bound more than two faces.
    int overSharedEdges = 0;

    bool HasClosedSolid() const { return closedSolids > 0; }
    /// At least one solid and no open edge anywhere.
    bool Closed() const { return closedSolids > 0 && openEdges == 0; }
};

/// Counts of a shape; all zero for a null shape.
ShapeClosure MeasureShapeClosure(const TopoDS_Shape& shape);

/// "N open edge(s)".
std::string OpenEdgesText(int openEdges);

/// What the import tells the user about a model without a closed solid: what is
/// open and that the mould cannot be cut around it as it stands.
std::string NoClosedSolidText(const ShapeClosure& closure);
