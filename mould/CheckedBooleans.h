#pragma once
// Cuts and fuses whose results are checked before anyone keeps them. Open CASCADE
// can report a boolean as done while its result is broken (two overlapping solids,
// a solid with faces missing, edges shared by more than two faces other than where
// solids touch along a line): such a result is refused here, and the caller keeps what
// it had.

#include <TopoDS_Shape.hxx>

/// What a boolean result holds.
struct SolidSoundness {
    int solids = 0;
    /// Faces or edges that belong to no solid.
    bool loose = false;
    /// Edges bounding one face (other than as a seam), or more than two in any way
    /// other than a contact.
    int badEdges = 0;
    /// Edges along which solids of the result touch (a part lying on the parting face
    /// along a line): four or more faces, two for each solid. Allowed: the geometry is
    /// so, and the end of the run names such edges.
    int contactEdges = 0;
    /// BRepCheck_Analyzer found nothing wrong.
    bool valid = false;
    /// Enclosed volume, mm^3 (0 when it could not be measured).
    double volume = 0.0;

    /// Valid, closed, manifold solids and nothing else (no solid at all counts).
    bool Sound() const { return valid && !loose && badEdges == 0; }
};

SolidSoundness InspectSolids(const TopoDS_Shape& shape);

/// Enclosed volume in mm^3, never negative; 0 for a null shape or a failed measure.
double SolidVolume(const TopoDS_Shape& shape);

/// shape minus tool, kept only when sound and the volume fell by no more than the
/// tool's (and did not grow). `volume` is the shape's on entry (negative: measured
/// here) and the result's on success. False leaves `out` null and `volume` as given
/// (or measured).
bool CheckedCut(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& out, double& volume,
                double fuzzyValue);

/// shape united with tool, kept only when sound, with at most `maxSolids` solids
/// (0: no limit), and a volume between the larger operand's and their sum. `volume`
/// as for CheckedCut.
bool CheckedFuse(const TopoDS_Shape& shape, const TopoDS_Shape& tool, TopoDS_Shape& out, double& volume,
                 double fuzzyValue, int maxSolids);
