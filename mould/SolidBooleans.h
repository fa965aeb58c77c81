#pragma once
// Guarded Open CASCADE booleans with a fuzzy value, a list fuse that never
// loses a piece, and a solid lister, shared by mould generation and casting.
// Solids are tessellated with TessellateShapeToMesh (geometry/ShapeTessellation.h).

#include <vector>

#include <TopoDS_Shape.hxx>

#include "geometry/ShapeTessellation.h"

/// out = shape united with tool. False with a null out when either is null,
/// the operation fails or Open CASCADE raises. The process-wide parallel mode applies.
bool BooleanFuse(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& out, double fuzzyValue);
/// out = shape common tool; failure as BooleanFuse.
bool BooleanCommon(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& out, double fuzzyValue);
/// out = shape minus tool; failure as BooleanFuse (a null tool is a failure, not the shape).
bool BooleanCut(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& out, double fuzzyValue);

/// One pass of the kernel for both shape minus tool (`outside`) and shape common tool
/// (`inside`, a compound of its solids). False, both null, when either operand is null,
/// the operation fails, either part is void or Open CASCADE raises.
bool BooleanSplit(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& outside, TopoDS_Shape& inside,
                  double fuzzyValue);

/// out = shape united with all the tools in one operation. `touching`: the tools only
/// touch the shape, never cross it (faces may overlap, edges meet), so the kernel may
/// skip the face/face intersections; wrong for operands that cross. Failure as BooleanFuse.
bool BooleanFuseAll(const TopoDS_Shape& shape, const std::vector<TopoDS_Shape>& tools, TopoDS_Shape& out,
                    double fuzzyValue, bool touching);

/// Fuses the list in order, skipping null shapes; a fuse that fails leaves a
/// compound of the running result and that shape. Null for an empty list.
TopoDS_Shape FuseShapeList(const std::vector<TopoDS_Shape>& shapes, double fuzzyValue);

/// Appends every solid of the shape, in explorer order, to `solids` (not cleared).
void CollectSolids(const TopoDS_Shape& shape, std::vector<TopoDS_Shape>& solids);
