// OCC_CATCH_SIGNALS below turns faults into exceptions where a caller has
// installed Open CASCADE's handlers (the STEP import); it must precede every
// Open CASCADE header.
#define OCC_CONVERT_SIGNALS

#include "geometry/ShapeTriangleEstimate.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepGProp.hxx>
#include <BRepLProp_CLProps.hxx>
#include <BRepLProp_SLProps.hxx>
#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <GCPnts_AbscissaPoint.hxx>
#include <GCPnts_TangentialDeflection.hxx>
#include <GProp_GProps.hxx>
#include <Geom2d_Curve.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Cone.hxx>
#include <gp_Torus.hxx>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Longest chord the mesher allows on a curve of curvature k: the finer of the
// sagitta limit (deflection) and the angle limit; unbounded on a straight line.
double ChordLength(double k, double linearDeflection, double angularDeflection) {
    k = std::fabs(k);
    if (!(k > 1e-12)) return std::numeric_limits<double>::infinity();
    return std::min(std::sqrt(8.0 * linearDeflection / k), angularDeflection / k);
}

// Measured on spheres of 5 mm to 1.5 m at 0.05 mm: the mesher makes about this many
// triangles per (chord length)^2 of doubly curved area.
constexpr double kTrianglesPerSquareChord = 6.5;
constexpr int kSamples = 5;  // per parameter direction

double CurvatureInteriorTriangles(const TopoDS_Face& face, double area, double lin, double ang) {
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    BRepLProp_SLProps slp(BRepAdaptor_Surface(face, Standard_False), 2, 1e-9);
    double density = 0.0;  // mean of 1 / (L1 L2) over the samples
    int counted = 0;
    for (int i = 0; i < kSamples; ++i) {
        for (int j = 0; j < kSamples; ++j) {
            const double u = u0 + (u1 - u0) * (i + 0.5) / kSamples;
            const double v = v0 + (v1 - v0) * (j + 0.5) / kSamples;
            slp.SetParameters(u, v);
            if (!slp.IsCurvatureDefined()) continue;
            const double l1 = ChordLength(slp.MaxCurvature(), lin, ang);
            const double l2 = ChordLength(slp.MinCurvature(), lin, ang);
            ++counted;
            if (std::isfinite(l1) && std::isfinite(l2)) density += 1.0 / (l1 * l2);
        }
    }
    if (counted == 0) return 0.0;
    return kTrianglesPerSquareChord * area * density / counted;
}

// Nodes the mesher puts on an edge; each becomes about two triangles of its faces.
double EdgeNodes(const TopoDS_Edge& edge, double lin, double ang) {
    if (BRep_Tool::Degenerated(edge)) return 0.0;
    BRepAdaptor_Curve curve(edge);
    const double length = GCPnts_AbscissaPoint::Length(curve);
    if (!(length > 0.0)) return 0.0;
    BRepLProp_CLProps clp(curve, 2, 1e-9);
    double k = 0.0;
    const double t0 = curve.FirstParameter(), t1 = curve.LastParameter();
    for (int i = 0; i < kSamples; ++i) {
        clp.SetParameter(t0 + (t1 - t0) * (i + 0.5) / kSamples);
        if (clp.IsTangentDefined()) k = std::max(k, std::fabs(clp.Curvature()));
    }
    const double chord = ChordLength(k, lin, ang);
    return 1.0 + (std::isfinite(chord) ? length / chord : 0.0);
}

// The share of the face's parameter box the face covers: grid nodes outside it are dropped.
double BoxShare(const TopoDS_Face& face, double area, double u0, double u1, double v0, double v1) {
    BRepLProp_SLProps slp(BRepAdaptor_Surface(face, Standard_False), 1, 1e-9);
    double box = 0.0;
    for (int i = 0; i < kSamples; ++i)
        for (int j = 0; j < kSamples; ++j) {
            slp.SetParameters(u0 + (u1 - u0) * (i + 0.5) / kSamples, v0 + (v1 - v0) * (j + 0.5) / kSamples);
            box += slp.D1U().Crossed(slp.D1V()).Magnitude();
        }
    box *= (u1 - u0) * (v1 - v0) / (kSamples * kSamples);
    return box > 0.0 ? std::min(1.0, area / box) : 1.0;
}

// Distinct V parameters of the nodes on the face's boundary: every node of an edge that
// runs in V, one for an edge at constant V.
double BoundaryVParameters(const TopoDS_Face& face, double lin, double ang) {
    TopTools_IndexedMapOfShape edges;
    TopExp::MapShapes(face, TopAbs_EDGE, edges);
    double count = 0.0;
    for (int i = 1; i <= edges.Extent(); ++i) {
        const TopoDS_Edge& edge = TopoDS::Edge(edges(i));
        const double nodes = EdgeNodes(edge, lin, ang);
        double first = 0.0, last = 0.0;
        const Handle(Geom2d_Curve) pcurve = BRep_Tool::CurveOnSurface(edge, face, first, last);
        if (pcurve.IsNull()) {
            count += nodes;
            continue;
        }
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (int k = 0; k <= 4; ++k) {
            const double v = pcurve->Value(first + (last - first) * k / 4.0).Y();
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        count += hi - lo > 1e-7 ? nodes : 1.0;
    }
    return count;
}

// Cones and spindle tori (minor radius above the major) get no curvature refinement
// from the mesher: it lays a parameter grid sized by the chord of the widest circle,
// so their interior follows that grid (about two triangles a node), not the area.
// Empty for every other surface.
std::optional<double> GridInteriorTriangles(const TopoDS_Face& face, double area, double lin, double ang) {
    const BRepAdaptor_Surface surface(face, Standard_False);
    const GeomAbs_SurfaceType type = surface.GetType();
    if (type != GeomAbs_Cone && type != GeomAbs_Torus) return std::nullopt;
    if (type == GeomAbs_Torus && !(surface.Torus().MinorRadius() > surface.Torus().MajorRadius()))
        return std::nullopt;
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    BRepTools::UVBounds(face, u0, u1, v0, v1);
    const double du = u1 - u0, dv = v1 - v0;
    if (!(du > 0.0) || !(dv > 0.0)) return 0.0;
    const auto step = [lin, ang](double radius) {
        return GCPnts_TangentialDeflection::ArcAngularStep(radius, lin, ang, 0.0);
    };
    double nodes = 0.0;
    if (type == GeomAbs_Cone) {
        const gp_Cone cone = surface.Cone();
        const double s = std::sin(cone.SemiAngle());
        const double r = std::max(std::fabs(cone.RefRadius() + v0 * s), std::fabs(cone.RefRadius() + v1 * s));
        const double stepU = step(r);
        if (!(r > 0.0) || !(stepU > 0.0)) return 0.0;
        // Along the generator at the same length as around.
        const double nu = std::floor(du / stepU), nv = std::floor(nu * dv / (du * r));
        nodes = nu * nv;
    } else {
        const gp_Torus torus = surface.Torus();
        const double r = torus.MinorRadius(), big = torus.MajorRadius();
        const double stepV = step(r);
        double stepU = step(big + r);
        if (!(stepV > 0.0) || !(stepU > 0.0)) return 0.0;
        stepU *= std::min(stepV, stepU) / std::hypot(stepU, stepV);
        const double nv = std::max(std::floor(dv / stepV), 2.0);
        const double nu = std::max({std::floor(du / stepU), 2.0, std::floor(nv * du * big / (dv * r) / 5.0)});
        // Around the minor circle the grid takes the boundary's V values, thinned to
        // three a step and less the two at the ends.
        const double rows = std::max(std::min(BoundaryVParameters(face, lin, ang), 3.0 * nv) - 2.0, 0.0);
        nodes = nu * rows;
    }
    return 2.0 * BoxShare(face, area, u0, u1, v0, v1) * nodes;
}

double FaceInteriorTriangles(const TopoDS_Face& face, double lin, double ang) {
    GProp_GProps props;
    BRepGProp::SurfaceProperties(face, props);
    const double area = std::fabs(props.Mass());
    if (!(area > 0.0)) return 0.0;
    const std::optional<double> grid = GridInteriorTriangles(face, area, lin, ang);
    return grid ? *grid : CurvatureInteriorTriangles(face, area, lin, ang);
}

}  // namespace

double EstimateShapeTriangles(const TopoDS_Shape& shape, double linearDeflection, double angularDeflection) {
    if (shape.IsNull() || !(linearDeflection > 0.0) || !(angularDeflection > 0.0)) return 0.0;
    double total = 0.0;
    try {
        OCC_CATCH_SIGNALS
        TopTools_IndexedMapOfShape faces, edges;
        TopExp::MapShapes(shape, TopAbs_FACE, faces);
        TopExp::MapShapes(shape, TopAbs_EDGE, edges);
        for (int i = 1; i <= faces.Extent(); ++i)
            total += 2.0 + FaceInteriorTriangles(TopoDS::Face(faces(i)), linearDeflection, angularDeflection);
        for (int i = 1; i <= edges.Extent(); ++i)
            total += 2.0 * EdgeNodes(TopoDS::Edge(edges(i)), linearDeflection, angularDeflection);
    } catch (const Standard_Failure&) {
        // A shape the estimate cannot measure is left to the mesher.
    }
    return total;
}

