/*
 * Wraps Open CASCADE boolean operations so that failure shows as a false return and null outputs
 * instead of an exception. Fuse, common and cut share one template, while the split and the
 * many-tool fuse drive their builders directly. The outputs are cleared before the inputs are
 * looked at, so an output must not be the same object as an input. The list fuse builds on the
 * pairwise one and falls back to a compound, whose solids can be gathered again by the collector
 * at the end.
 */
#include "mould/SolidBooleans.h"

#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BOPAlgo_CellsBuilder.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS_Builder.hxx>
#include <TopoDS_Compound.hxx>

#include <exception>

namespace {

// Op is one of the BRepAlgoAPI operations; arguments, tools and tolerance must be set before
// Build. Both catch blocks are empty on purpose of control flow: they fall through to the lines
// that clear out and return false.
template <class Op>
bool RunBoolean(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& out, double fuzzyValue) {
    out.Nullify();
    if (shape.IsNull() || tool.IsNull()) return false;
    try {
        Op op;
        TopTools_ListOfShape arguments, tools;
        arguments.Append(shape);
        tools.Append(tool);
        op.SetArguments(arguments);
        op.SetTools(tools);
        op.SetFuzzyValue(fuzzyValue);
        op.Build();
        if (!op.IsDone()) return false;
        const TopoDS_Shape& result = op.Shape();
        if (result.IsNull()) return false;
        out = result;
        return true;
    } catch (const Standard_Failure&) {
    } catch (const std::exception&) {
    }
    out.Nullify();
    return false;
}

}  // namespace

bool BooleanFuse(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& out, double fuzzyValue) {
    return RunBoolean<BRepAlgoAPI_Fuse>(shape, tool, out, fuzzyValue);
}

bool BooleanCommon(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& out, double fuzzyValue) {
    return RunBoolean<BRepAlgoAPI_Common>(shape, tool, out, fuzzyValue);
}

// Unlike fuse and common, the order matters here: tool is taken away from shape.
bool BooleanCut(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& out, double fuzzyValue) {
    return RunBoolean<BRepAlgoAPI_Cut>(shape, tool, out, fuzzyValue);
}

// Intersects the two shapes once and picks both results from the same cells, where a cut followed
// by a common would intersect them twice. It succeeds only if both sides contain a solid, so a
// tool that misses the shape or swallows it whole gives false.
bool BooleanSplit(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& outside, TopoDS_Shape& inside,
                  double fuzzyValue) {
    outside.Nullify();
    inside.Nullify();
    if (shape.IsNull() || tool.IsNull()) return false;
    try {
        BOPAlgo_CellsBuilder cells;
        TopTools_ListOfShape arguments;
        arguments.Append(shape);
        arguments.Append(tool);
        cells.SetArguments(arguments);
        cells.SetFuzzyValue(fuzzyValue);
        cells.Perform();
        if (cells.HasErrors()) return false;
        TopTools_ListOfShape onlyShape, onlyTool, both, none;
        onlyShape.Append(shape);
        onlyTool.Append(tool);
        both.Append(shape);
        both.Append(tool);
        // The first list names the shapes a cell must lie in, the second those it must lie
        // outside: this takes shape without tool.
        cells.AddToResult(onlyShape, onlyTool);
        const TopoDS_Shape out = cells.Shape();
        // Without this the cells chosen for the outside would remain and be part of the inside
        // result too.
        cells.RemoveAllFromResult();
        cells.AddToResult(both, none);
        const TopoDS_Shape in = cells.Shape();
        if (cells.HasErrors() || out.IsNull() || in.IsNull()) return false;
        // A result without cells can be an empty compound, which is not null, so the solids are
        // looked for explicitly.
        if (!TopExp_Explorer(out, TopAbs_SOLID).More() || !TopExp_Explorer(in, TopAbs_SOLID).More()) return false;
        outside = out;
        inside = in;
        return true;
    } catch (const Standard_Failure&) {
    } catch (const std::exception&) {
    }
    outside.Nullify();
    inside.Nullify();
    return false;
}

// Fuses all tools in one operation instead of one after another. A single null tool fails the
// whole call, and an empty list gives false rather than a copy of shape.
bool BooleanFuseAll(const TopoDS_Shape& shape, const std::vector<TopoDS_Shape>& tools, TopoDS_Shape& out,
                    double fuzzyValue, bool touching) {
    out.Nullify();
    if (shape.IsNull() || tools.empty()) return false;
    try {
        BRepAlgoAPI_Fuse op;
        TopTools_ListOfShape arguments, toolList;
        arguments.Append(shape);
        for (const TopoDS_Shape& t : tools) {
            if (t.IsNull()) return false;
            toolList.Append(t);
        }
        op.SetArguments(arguments);
        op.SetTools(toolList);
        op.SetFuzzyValue(fuzzyValue);
        // Gluing lets the algorithm skip intersections between faces, so touching may be set only
        // when the shapes meet along coinciding faces without cutting into each other.
        if (touching) op.SetGlue(BOPAlgo_GlueShift);
        op.Build();
        if (!op.IsDone() || op.Shape().IsNull()) return false;
        out = op.Shape();
        return true;
    } catch (const Standard_Failure&) {
    } catch (const std::exception&) {
    }
    out.Nullify();
    return false;
}

TopoDS_Shape FuseShapeList(const std::vector<TopoDS_Shape>& shapes, double fuzzyValue) {
    if (shapes.empty()) return {};
    TopoDS_Shape running = shapes.front();
    for (size_t i = 1; i < shapes.size(); ++i) {
        const TopoDS_Shape& next = shapes[i];
        if (next.IsNull()) continue;
        if (running.IsNull()) {
            running = next;
            continue;
        }
        // A separate output is needed, because BooleanFuse clears its output first and would wipe
        // running.
        TopoDS_Shape fused;
        if (BooleanFuse(running, next, fused, fuzzyValue)) {
            running = fused;
            continue;
        }
        // Keep both pieces rather than drop one.
        TopoDS_Compound both;
        TopoDS_Builder builder;
        builder.MakeCompound(both);
        builder.Add(both, running);
        builder.Add(both, next);
        // Later shapes are fused against this compound, so one failed step does not end the loop.
        running = both;
    }
    return running;
}

// Appends without clearing, so the results of several calls can gather in one vector. Solids
// nested in compounds are found as well.
void CollectSolids(const TopoDS_Shape& shape, std::vector<TopoDS_Shape>& solids) {
    if (shape.IsNull()) return;
    for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next()) solids.push_back(ex.Current());
}
