#pragma once
// Internal to the geometry library: the few calls that need the CGAL mesh kernel,
// behind plain records so that only the MeshKernelCgal*.cpp files compile CGAL.
// Callers outside geometry/ use MeshBooleans.h instead.

#include <vector>

#include "geometry/Mesh.h"

namespace MeshKernel {

enum class BooleanOp { Union, Difference, Intersection };

/// Status of one kernel call; the values are MeshStatus numbers.
struct BooleanStatus {
    int operandA = 0;  ///< first operand (or first failing union member)
    int operandB = 0;  ///< second operand
    int result = 0;    ///< the operation itself
    bool local = false;  ///< only the faces near where the operands meet were corefined (union: paired)
};

/// Which faces a boolean corefines: by default those near where the operands
/// meet (the others are kept or dropped whole by one inside test per patch),
/// falling back to every face where that cannot decide; `Whole` always takes
/// every face.
enum class Corefine { MeetingRegion, Whole };

/// A op B for closed, oriented, welded operands (as MakeManifold returns them).
/// An operand that intersects itself where the two meet is refused with SelfIntersecting
/// (a full test of every face pair would double the cost of each boolean).
BooleanStatus Boolean(BooleanOp op, const IndexedMesh& a, const IndexedMesh& b, IndexedMesh& out,
                      Corefine scope = Corefine::MeetingRegion);

/// Union of closed, oriented operands without rounding to float between the steps.
/// By default the members are united pairwise by position, each pair over its meeting
/// region; where a step fails, and with `Whole`, the list is folded left in order,
/// corefining the whole accumulated union each time. The fold skips members that
/// intersect themselves where they meet the accumulated union.
/// `result` is 0 on success; `used` counts the members that took part.
BooleanStatus UnionAll(const std::vector<const IndexedMesh*>& solids, IndexedMesh& out, int& used,
                       Corefine scope = Corefine::MeetingRegion);

/// True when the closed mesh meets itself, and only where faces touch at copies of
/// their corners (solids of one result touching along an edge or at a point, each with
/// its own copy of the edge); false when it does not meet itself, or crosses itself.
/// The kernel's corefinement takes such touches for the operand cutting itself.
bool TouchesItselfOnly(const IndexedMesh& mesh);

/// Closed convex hull of points (x, y, z triples). False for fewer than four
/// non-coplanar points.
bool ConvexHull(const std::vector<float>& points, IndexedMesh& out);

}  // namespace MeshKernel
