#include "mould/CheckedBooleans.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include "mould/SolidBooleans.h"

namespace {

// Volumes are integrated face by face: allow their rounding, never a lost piece.
double VolumeSlack(double a, double b) { return 1e-5 * (std::abs(a) + std::abs(b)) + 1e-3; }

}  // namespace

double SolidVolume(const TopoDS_Shape& shape) {
    if (shape.IsNull()) return 0.0;
    try {
        GProp_GProps props;
        BRepGProp::VolumeProperties(shape, props);
        const double v = std::abs(props.Mass());
        return std::isfinite(v) ? v : 0.0;
    } catch (const Standard_Failure&) {
    }
    return 0.0;
}

SolidSoundness InspectSolids(const TopoDS_Shape& shape) {
    SolidSoundness s;
    if (shape.IsNull()) {
        s.valid = true;
        return s;
    }
    try {
        for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next()) ++s.solids;
        s.loose = TopExp_Explorer(shape, TopAbs_FACE, TopAbs_SOLID).More() ||
                  TopExp_Explorer(shape, TopAbs_EDGE, TopAbs_FACE).More();
        // Every edge of a closed manifold surface is used twice: by two faces, or by
        // one face on both sides of its seam. The count spans all solids, so two
        // solids run into each other show up too.
        TopTools_IndexedMapOfShape edges;
        std::vector<int> uses;
        for (TopExp_Explorer f(shape, TopAbs_FACE); f.More(); f.Next()) {
            for (TopExp_Explorer e(f.Current(), TopAbs_EDGE); e.More(); e.Next()) {
                const int i = edges.Add(e.Current());
                if (size_t(i) > uses.size()) uses.resize(size_t(i), 0);
                ++uses[size_t(i) - 1];
            }
        }
        for (int i = 1; i <= edges.Extent(); ++i)
            if (uses[size_t(i) - 1] != 2 && !BRep_Tool::Degenerated(TopoDS::Edge(edges.FindKey(i)))) ++s.badEdges;
        s.valid = BRepCheck_Analyzer(shape, Standard_True, Standard_True).IsValid();
        s.volume = SolidVolume(shape);
    } catch (const Standard_Failure&) {
        s.valid = false;
    }
    return s;
}

bool CheckedCut(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& out, double& volume,
                double fuzzyValue) {
    out.Nullify();
    if (volume < 0.0) volume = SolidVolume(shape);
    TopoDS_Shape result;
    if (!BooleanCut(shape, tool, result, fuzzyValue)) return false;
    const SolidSoundness s = InspectSolids(result);
    if (!s.Sound()) return false;
    const double toolVolume = SolidVolume(tool);
    const double slack = VolumeSlack(volume, toolVolume);
    if (s.volume > volume + slack || volume - s.volume > toolVolume + slack) return false;
    out = result;
    volume = s.volume;
    return true;
}

bool CheckedFuse(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& out, double& volume,
                 double fuzzyValue, int maxSolids) {
    out.Nullify();
    if (volume < 0.0) volume = SolidVolume(shape);
    TopoDS_Shape result;
    if (!BooleanFuse(shape, tool, result, fuzzyValue)) return false;
    const SolidSoundness s = InspectSolids(result);
    if (!s.Sound() || s.solids == 0 || (maxSolids > 0 && s.solids > maxSolids)) return false;
    const double toolVolume = SolidVolume(tool);
    const double slack = VolumeSlack(volume, toolVolume);
    if (s.volume < std::max(volume, toolVolume) - slack || s.volume > volume + toolVolume + slack) return false;
    out = result;
    volume = s.volume;
    return true;
}
