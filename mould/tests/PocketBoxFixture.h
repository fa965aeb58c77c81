#pragma once
// A box with twenty blind pockets across y = 0, for the parting checks' tests and
// benchmarks: 80 x 20 x 30 mm (x in [-40, 40], y in [-10, 10], z in [-15, 15]) with
// its vertical edges rounded (r = 5). Ten pockets enter each of the faces z = -15 and
// z = 15, 3 wide at x = -31.5 + 7 k and 8 deep. An upper pocket spans y in [-1, 5],
// a lower one y in [-4.5, 0.5]: each opens mostly to one half, and its material on the
// other side of y = 0 hangs on to that half through a thin strip of its opening.
// PocketBox() has sharp pockets (volumes in closed form); FilletedPocketBox() is the
// same box as a moulded part is drawn, edges rounded and every face a B-spline, for
// the benchmarks (it needs TKFillet).

#include <cmath>
#include <deque>
#include <vector>

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <Bnd_Box.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include "geometry/SolidShapes.h"
#include "mould/PartingChecks.h"
#include "mould/SolidBooleans.h"
#include "HousingFixture.h"

namespace pocketbox {

constexpr int kPerFace = 10;
constexpr double kPi = 3.14159265358979323846;
constexpr double kWidth = 3.0, kDepth = 8.0;
/// The box's footprint: 80 x 30 less the four rounded corners.
constexpr double kFootprint = 80.0 * 30.0 - (4.0 - kPi) * 25.0;

inline double PocketX(int k) { return -31.5 + 7.0 * k; }
/// Upper pockets alternate along each face, the other way round on the two faces.
inline bool IsUpper(int k, bool front) { return (k % 2 == 0) == front; }
inline double PocketLow(bool upper) { return upper ? -1.0 : -4.5; }
inline double PocketHigh(bool upper) { return upper ? 5.0 : 0.5; }

inline TopoDS_Shape RoundedBlock() {
    using housing::Cylinder;
    const double r = 5.0;
    const TopoDS_Shape body = FuseShapeList({MakeBoxShape({-40, -10, -10}, {40, 10, 10}),
                                             MakeBoxShape({-35, -10, -15}, {35, 10, 15}),
                                             Cylinder(-35, -10, r, -10, 10), Cylinder(35, -10, r, -10, 10),
                                             Cylinder(-35, 10, r, -10, 10), Cylinder(35, 10, r, -10, 10)},
                                            0.0);
    return housing::Unified(body);
}

/// The tool that cuts pocket k of the front (z = -15) or back face, 1 mm proud of it.
inline TopoDS_Shape PocketTool(int k, bool front) {
    const double x = PocketX(k);
    const bool upper = IsUpper(k, front);
    const float z0 = front ? -16.0f : float(15.0 - kDepth), z1 = front ? float(-15.0 + kDepth) : 16.0f;
    return MakeBoxShape({float(x - kWidth / 2), float(PocketLow(upper)), z0},
                        {float(x + kWidth / 2), float(PocketHigh(upper)), z1});
}

inline TopoDS_Shape PocketBox() {
    TopoDS_Shape body = RoundedBlock();
    for (bool front : {true, false})
        for (int k = 0; k < kPerFace; ++k) {
            TopoDS_Shape cut;
            BooleanCut(body, PocketTool(k, front), cut, 0.0);
            body = cut;
        }
    return housing::Unified(body);
}

/// Rounds the edges of `shape` whose bounding box `pick` chooses, radius r; the shape
/// unchanged when the kernel cannot.
template <class Pick>
TopoDS_Shape Rounded(const TopoDS_Shape& shape, double r, Pick pick) {
    try {
        BRepFilletAPI_MakeFillet fillet(shape);
        for (TopExp_Explorer e(shape, TopAbs_EDGE); e.More(); e.Next()) {
            Bnd_Box box;
            BRepBndLib::Add(e.Current(), box);
            if (pick(box)) fillet.Add(r, TopoDS::Edge(e.Current()));
        }
        fillet.Build();
        return fillet.IsDone() ? fillet.Shape() : shape;
    } catch (const Standard_Failure&) {
        return shape;
    }
}

/// The pocket box with the rims of its top and bottom faces rounded (r = 2) and each
/// pocket's floor and corners rounded (r = 1), converted to B-splines.
inline TopoDS_Shape FilletedPocketBox() {
    const double tol = 1e-3;
    TopoDS_Shape body = Rounded(RoundedBlock(), 2.0, [&](const Bnd_Box& b) {
        double x0, y0, z0, x1, y1, z1;
        b.Get(x0, y0, z0, x1, y1, z1);
        return y1 - y0 < 2 * tol && std::abs(std::abs(0.5 * (y0 + y1)) - 10.0) < 2 * tol;
    });
    for (bool front : {true, false})
        for (int k = 0; k < kPerFace; ++k) {
            const double floorZ = front ? -15.0 + kDepth : 15.0 - kDepth;
            // The edges of the pocket's floor and the four along its depth.
            const TopoDS_Shape pocket = Rounded(PocketTool(k, front), 1.0, [&](const Bnd_Box& b) {
                double x0, y0, z0, x1, y1, z1;
                b.Get(x0, y0, z0, x1, y1, z1);
                return (z1 - z0 < 2 * tol && std::abs(0.5 * (z0 + z1) - floorZ) < 2 * tol) || z1 - z0 > 5.0;
            });
            TopoDS_Shape cut;
            BooleanCut(body, pocket, cut, 0.0);
            body = cut;
        }
    body = housing::Unified(body);
    try {
        BRepBuilderAPI_NurbsConvert nurbs(body, Standard_True);
        if (nurbs.IsDone()) body = nurbs.Shape();
    } catch (const Standard_Failure&) {
    }
    return body;
}

/// Mould material inside the pockets of one kind (ten of each), mm³: `above` y = 0
/// in the top half, `below` in the bottom half.
struct PocketShare {
    double above = 0.0, below = 0.0;
};

inline PocketShare Share(bool upper) {
    const double section = 10.0 * kWidth * kDepth;  // ten pockets
    return {section * PocketHigh(upper), -section * PocketLow(upper)};
}

/// The part's material above y = 0 (`top`) or below, mm³.
inline double PartShare(bool top) {
    const PocketShare u = Share(true), l = Share(false);
    return 10.0 * kFootprint - (top ? u.above + l.above : u.below + l.below);
}

/// Ways of answering the twenty questions, with the volume each moves into the top
/// half, mm³ (the bottom half loses as much).
struct AnswerCase {
    const char* name;
    std::deque<RegionAnswer> answers;  ///< empty: the suggestions, or against them
    bool against;
    size_t asked;
    double toA;
};

inline std::vector<AnswerCase> AnswerCases() {
    const PocketShare upper = Share(true), lower = Share(false);
    const RegionAnswer keep{RegionChoice::KeepSplit, false};
    return {
        {"suggested", {}, false, 20, upper.below - lower.above},
        {"split each time", std::deque<RegionAnswer>(20, keep), false, 20, 0.0},
        {"split for all", {{RegionChoice::KeepSplit, true}}, false, 1, 0.0},
        {"to A for all", {{RegionChoice::CombineToA, true}}, false, 1, upper.below + lower.below},
        {"to B for all", {{RegionChoice::CombineToB, true}}, false, 1, -upper.above - lower.above},
        {"against each suggestion", {}, true, 20, lower.below - upper.above},
    };
}

}  // namespace pocketbox
