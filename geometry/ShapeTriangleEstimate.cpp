// OCC_CATCH_SIGNALS below turns faults into exceptions where a caller has
// installed Open CASCADE's handlers (the STEP import); it must precede every
// Open CASCADE header.
#ifndef OCC_CONVERT_SIGNALS  // the library's RelWithDebInfo settings define it already
#define OCC_CONVERT_SIGNALS
#endif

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
#include <GeomConvert.hxx>
#include <GeomConvert_BSplineCurveToBezierCurve.hxx>
#include <GeomConvert_BSplineSurfaceToBezierSurface.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_BezierCurve.hxx>
#include <Geom_BezierSurface.hxx>
#include <Geom_OffsetCurve.hxx>
#include <Geom_OffsetSurface.hxx>
#include <Geom_RectangularTrimmedSurface.hxx>
#include <Geom_SurfaceOfLinearExtrusion.hxx>
#include <Geom_SurfaceOfRevolution.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <Geom2d_Curve.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <gp_Cone.hxx>
#include <gp_Torus.hxx>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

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

// Bounds from the control net. A B-spline (rational or not, with positive weights)
// lies in the convex hull of each span's control points, so no point of a span's
// curve strays farther from the chord between its ends than the farthest of its
// control points does. The mesher also holds each node to the surface point of its
// parameter, which on a net of uneven spacing strays along the surface as well: a
// polynomial span of degree p strays from the chord, at equal parameters, by at most
// p (p - 1) / 8 times its largest second difference of control points. Meeting the
// deflection d where a span strays by s takes about sqrt(s / d) chords, since the
// sag falls with the square of the chord: the count follows from the control points
// alone, wherever inside a span the curvature sits. Halving a span tightens both
// bounds, so a span that asks for many triangles is halved a few times.

// A control point in homogeneous form: w P and w.
struct Hom {
    double x = 0, y = 0, z = 0, w = 0;
};

Hom Mix(const Hom& a, const Hom& b) { return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z), 0.5 * (a.w + b.w)}; }

// The Bezier net of one span (a B-spline's or a Bezier's), row-major: (p + 1) rows
// along u of (q + 1) points along v; q is 0 for a curve. [u0, u1] x [v0, v1] is
// the span's parameter box.
struct BezierNet {
    int p = 0, q = 0;
    std::vector<Hom> points;
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    Hom& At(int i, int j) { return points[size_t(i * (q + 1) + j)]; }
    const Hom& At(int i, int j) const { return points[size_t(i * (q + 1) + j)]; }
};

// Farthest a line of points strays from the chord between its first and last.
double LineSag(const std::vector<gp_XYZ>& line) {
    const gp_XYZ& a = line.front();
    const gp_XYZ chord = line.back() - a;
    const double length = chord.Modulus();
    double sag = 0.0;
    for (const gp_XYZ& point : line) {
        const gp_XYZ d = point - a;
        sag = std::max(sag, length > 0.0 ? d.Crossed(chord).Modulus() / length : d.Modulus());
    }
    return sag;
}

// Largest p (p - 1) / 8 |second difference| of a line of points of degree p.
double ParameterSag(const std::vector<gp_XYZ>& line) {
    const double p = double(line.size()) - 1.0;
    double largest = 0.0;
    for (size_t m = 0; m + 2 < line.size(); ++m)
        largest = std::max(largest, (line[m + 2] - 2.0 * line[m + 1] + line[m]).Modulus());
    return p * (p - 1.0) / 8.0 * largest;
}

// How far the span strays from its chords along u and along v, the twist of its corners
// counting towards both. False when a weight is not positive.
bool NetSags(const BezierNet& net, double& alongU, double& alongV) {
    std::vector<gp_XYZ> points;
    points.reserve(net.points.size());
    for (const Hom& h : net.points) {
        if (!(h.w > 0.0)) return false;
        points.emplace_back(h.x / h.w, h.y / h.w, h.z / h.w);
    }
    const auto at = [&](int i, int j) -> const gp_XYZ& { return points[size_t(i * (net.q + 1) + j)]; };
    alongU = alongV = 0.0;
    std::vector<gp_XYZ> line;
    for (int j = 0; j <= net.q; ++j) {
        line.clear();
        for (int i = 0; i <= net.p; ++i) line.push_back(at(i, j));
        alongU = std::max({alongU, LineSag(line), ParameterSag(line)});
    }
    for (int i = 0; i <= net.p && net.q > 0; ++i) {
        line.assign(points.begin() + i * (net.q + 1), points.begin() + (i + 1) * (net.q + 1));
        alongV = std::max({alongV, LineSag(line), ParameterSag(line)});
    }
    if (net.q > 0) {
        // Half the gap between the corners' diagonals' midpoints: zero for a flat or a
        // ruled quad, the middle's distance from its two triangles for a saddle.
        double twist = 0.25 * (at(0, 0) + at(net.p, net.q) - at(net.p, 0) - at(0, net.q)).Modulus();
        // At equal parameters: p q / 8 times the largest mixed difference.
        for (int i = 0; i < net.p; ++i)
            for (int j = 0; j < net.q; ++j)
                twist = std::max(twist, net.p * net.q / 8.0 *
                                            (at(i + 1, j + 1) - at(i + 1, j) - at(i, j + 1) + at(i, j)).Modulus());
        alongU = std::max(alongU, twist);
        alongV = std::max(alongV, twist);
    }
    return true;
}

// The net's two halves at the middle of u (or of v): de Casteljau on the homogeneous points.
std::pair<BezierNet, BezierNet> Halves(const BezierNet& net, bool alongU) {
    BezierNet first = net, second = net;
    const int degree = alongU ? net.p : net.q, lines = alongU ? net.q : net.p;
    std::vector<Hom> work(size_t(degree) + 1);
    for (int l = 0; l <= lines; ++l) {
        auto at = [&](BezierNet& b, int k) -> Hom& { return alongU ? b.At(k, l) : b.At(l, k); };
        for (int k = 0; k <= degree; ++k) work[size_t(k)] = alongU ? net.At(k, l) : net.At(l, k);
        for (int r = 0; r <= degree; ++r) {
            at(first, r) = work[0];
            at(second, degree - r) = work[size_t(degree - r)];
            for (int k = 0; k + r < degree; ++k) work[size_t(k)] = Mix(work[size_t(k)], work[size_t(k) + 1]);
        }
    }
    if (alongU) {
        first.u1 = second.u0 = 0.5 * (net.u0 + net.u1);
    } else {
        first.v1 = second.v0 = 0.5 * (net.v0 + net.v1);
    }
    return {first, second};
}

// Parameter box of the face (or of the edge, v unused) that the count covers.
struct ParameterBox {
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
};

double Overlap(double a0, double a1, double b0, double b1) { return std::max(0.0, std::min(a1, b1) - std::max(a0, b0)); }

// Spans are halved at most this often in each direction, and no more nets than this
// are looked at for one face or edge.
constexpr int kMaxHalvings = 4;
constexpr size_t kMaxNets = 100000;
// A span asking for fewer triangles than this is not worth halving.
constexpr double kHalveAbove = 16.0;

// Chords (a curve) or triangles (a surface) the span needs within the box; no value
// when a weight is not positive. The span is halved into 2^k by 2^k parts while that
// lowers the count.
std::optional<double> SpanCount(const BezierNet& net, const ParameterBox& box, bool surface, double lin,
                                size_t& nets) {
    std::vector<BezierNet> parts{net};
    double best = std::numeric_limits<double>::infinity();
    for (int level = 0;; ++level) {
        double count = 0.0;
        for (const BezierNet& part : parts) {
            ++nets;
            const double su = Overlap(part.u0, part.u1, box.u0, box.u1) / (part.u1 - part.u0);
            const double sv = surface ? Overlap(part.v0, part.v1, box.v0, box.v1) / (part.v1 - part.v0) : 1.0;
            if (!(su > 0.0) || !(sv > 0.0)) continue;
            double sagU = 0.0, sagV = 0.0;
            if (!NetSags(part, sagU, sagV)) return std::nullopt;
            const double cu = std::sqrt(sagU / lin), cv = std::sqrt(sagV / lin);
            if (!surface) {
                count += su * cu;
                continue;
            }
            count += su * sv * (kTrianglesPerSquareChord * cu * cv + 2.0 * (cu + cv));
        }
        best = std::min(best, count);
        if (level == kMaxHalvings || best < kHalveAbove || nets + 4 * parts.size() > kMaxNets) break;
        std::vector<BezierNet> finer;
        finer.reserve(parts.size() * (surface ? 4 : 2));
        for (const BezierNet& part : parts) {
            auto [left, right] = Halves(part, true);
            for (BezierNet* half : {&left, &right}) {
                if (!surface) {
                    finer.push_back(std::move(*half));
                    continue;
                }
                auto [lower, upper] = Halves(*half, false);
                finer.push_back(std::move(lower));
                finer.push_back(std::move(upper));
            }
        }
        parts = std::move(finer);
    }
    return best;
}

Handle(Geom_BSplineCurve) CurveAsBSpline(const TopoDS_Edge& edge, double& first, double& last) {
    Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, first, last);
    for (;;) {
        if (curve.IsNull()) return {};
        if (auto trimmed = Handle(Geom_TrimmedCurve)::DownCast(curve))
            curve = trimmed->BasisCurve();
        else if (auto offset = Handle(Geom_OffsetCurve)::DownCast(curve))
            curve = offset->BasisCurve();  // as curved as its basis, give or take the offset
        else
            break;
    }
    Handle(Geom_BSplineCurve) spline;
    if (auto bspline = Handle(Geom_BSplineCurve)::DownCast(curve))
        spline = Handle(Geom_BSplineCurve)::DownCast(bspline->Copy());
    else if (auto bezier = Handle(Geom_BezierCurve)::DownCast(curve))
        spline = GeomConvert::CurveToBSplineCurve(bezier);
    if (!spline.IsNull() && spline->IsPeriodic()) spline->SetNotPeriodic();
    return spline;
}

// Chords a B-spline or Bezier edge needs by its control polygon; empty for other curves.
std::optional<double> ControlPolygonChords(const TopoDS_Edge& edge, double lin) {
    double first = 0.0, last = 0.0;
    const Handle(Geom_BSplineCurve) spline = CurveAsBSpline(edge, first, last);
    if (spline.IsNull()) return std::nullopt;
    GeomConvert_BSplineCurveToBezierCurve spans(spline);
    TColStd_Array1OfReal knots(1, spans.NbArcs() + 1);
    spans.Knots(knots);
    const ParameterBox box{std::min(first, last), std::max(first, last), 0.0, 0.0};
    double chords = 0.0;
    size_t nets = 0;
    for (int a = 1; a <= spans.NbArcs(); ++a) {
        if (!(Overlap(knots(a), knots(a + 1), box.u0, box.u1) > 0.0)) continue;
        const Handle(Geom_BezierCurve) arc = spans.Arc(a);
        BezierNet net;
        net.p = arc->Degree();
        net.u0 = knots(a);
        net.u1 = knots(a + 1);
        for (int i = 1; i <= arc->NbPoles(); ++i) {
            const gp_Pnt pole = arc->Pole(i);
            const double w = arc->Weight(i);
            net.points.push_back({w * pole.X(), w * pole.Y(), w * pole.Z(), w});
        }
        const std::optional<double> n = SpanCount(net, box, false, lin, nets);
        if (!n) return std::nullopt;
        chords += *n;
    }
    return chords;
}

Handle(Geom_BSplineSurface) SurfaceAsBSpline(const TopoDS_Face& face, const ParameterBox& box) {
    Handle(Geom_Surface) surface = BRep_Tool::Surface(face);
    for (;;) {
        if (surface.IsNull()) return {};
        if (auto trimmed = Handle(Geom_RectangularTrimmedSurface)::DownCast(surface))
            surface = trimmed->BasisSurface();
        else if (auto offset = Handle(Geom_OffsetSurface)::DownCast(surface))
            surface = offset->BasisSurface();
        else
            break;
    }
    Handle(Geom_BSplineSurface) spline;
    if (auto bspline = Handle(Geom_BSplineSurface)::DownCast(surface))
        spline = Handle(Geom_BSplineSurface)::DownCast(bspline->Copy());
    else if (Handle(Geom_BezierSurface)::DownCast(surface) || Handle(Geom_SurfaceOfLinearExtrusion)::DownCast(surface) ||
             Handle(Geom_SurfaceOfRevolution)::DownCast(surface))
        spline = GeomConvert::SurfaceToBSplineSurface(
            new Geom_RectangularTrimmedSurface(surface, box.u0, box.u1, box.v0, box.v1));
    if (spline.IsNull()) return spline;
    if (spline->IsUPeriodic()) spline->SetUNotPeriodic();
    if (spline->IsVPeriodic()) spline->SetVNotPeriodic();
    return spline;
}

// Triangles a B-spline, Bezier, extruded or revolved face needs by its control net,
// span by span over the face's parameter box; empty for other surfaces.
std::optional<double> ControlNetTriangles(const TopoDS_Face& face, double lin) {
    ParameterBox box;
    BRepTools::UVBounds(face, box.u0, box.u1, box.v0, box.v1);
    const Handle(Geom_BSplineSurface) spline = SurfaceAsBSpline(face, box);
    if (spline.IsNull()) return std::nullopt;
    GeomConvert_BSplineSurfaceToBezierSurface spans(spline);
    TColStd_Array1OfReal uKnots(1, spans.NbUPatches() + 1), vKnots(1, spans.NbVPatches() + 1);
    spans.UKnots(uKnots);
    spans.VKnots(vKnots);
    double triangles = 0.0;
    size_t nets = 0;
    for (int i = 1; i <= spans.NbUPatches(); ++i) {
        if (!(Overlap(uKnots(i), uKnots(i + 1), box.u0, box.u1) > 0.0)) continue;
        for (int j = 1; j <= spans.NbVPatches(); ++j) {
            if (!(Overlap(vKnots(j), vKnots(j + 1), box.v0, box.v1) > 0.0)) continue;
            const Handle(Geom_BezierSurface) patch = spans.Patch(i, j);
            BezierNet net;
            net.p = patch->UDegree();
            net.q = patch->VDegree();
            net.u0 = uKnots(i);
            net.u1 = uKnots(i + 1);
            net.v0 = vKnots(j);
            net.v1 = vKnots(j + 1);
            for (int a = 1; a <= patch->NbUPoles(); ++a)
                for (int b = 1; b <= patch->NbVPoles(); ++b) {
                    const gp_Pnt pole = patch->Pole(a, b);
                    const double w = patch->Weight(a, b);
                    net.points.push_back({w * pole.X(), w * pole.Y(), w * pole.Z(), w});
                }
            const std::optional<double> n = SpanCount(net, box, true, lin, nets);
            if (!n) return std::nullopt;
            triangles += *n;
        }
    }
    return triangles;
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
    const double sampled = std::isfinite(chord) ? length / chord : 0.0;
    return 1.0 + std::max(sampled, ControlPolygonChords(edge, lin).value_or(0.0));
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
    if (grid) return *grid;
    // Samples miss curvature that sits between them; the control net holds all of it.
    const double sampled = CurvatureInteriorTriangles(face, area, lin, ang);
    return std::max(sampled, ControlNetTriangles(face, lin).value_or(0.0));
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

