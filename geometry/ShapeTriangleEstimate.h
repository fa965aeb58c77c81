#pragma once
// How many triangles the incremental mesher would make of a shape, worked out
// without meshing it.

#include <TopoDS_Shape.hxx>

/// Rough number of triangles the incremental mesher makes of the shape at these
/// deflections, without meshing: each edge from its length and curvature, each face
/// from its area and curvature, cones and spindle tori from the parameter grid the
/// mesher lays on them. B-spline, Bezier, extruded and revolved faces and B-spline and
/// Bezier edges are counted no lower than their control points require, span by span,
/// so curvature between the sampled points is not missed. 0 for a null shape.
double EstimateShapeTriangles(const TopoDS_Shape& shape, double linearDeflection, double angularDeflection);
