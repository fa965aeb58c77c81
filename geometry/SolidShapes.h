#pragma once
// Open CASCADE solids for the casting page: boxes, spheres and the three
// booleans with fixed fallbacks. None of them reports an error: a null shape
// or an operand comes back instead, and the caller decides what that means.

#include <TopoDS_Shape.hxx>
#include <glm/vec3.hpp>

// Construction
/// Box solid between two corners (mm); null when any extent is 1e-9 or less.
TopoDS_Shape MakeBoxShape(const glm::vec3& minCorner, const glm::vec3& maxCorner);
/// Sphere solid; null when the radius (mm) is below 1e-6.
TopoDS_Shape MakeSphereShape(const glm::vec3& centre, float radius);

// Booleans
/// A common B; null when either is null or the operation fails.
TopoDS_Shape CommonShapes(const TopoDS_Shape& a, const TopoDS_Shape& b);
/// A fused with B; B when A is null, A when B is null or the fuse fails.
/// Folding boxes into FuseShapes from a null shape accumulates one solid.
TopoDS_Shape FuseShapes(const TopoDS_Shape& a, const TopoDS_Shape& b);
/// A minus B; A when either is null or the cut fails.
TopoDS_Shape CutShapes(const TopoDS_Shape& a, const TopoDS_Shape& b);
