#pragma once
// A square B-spline face, flat but for one raised control point, written as STEP:
// a few tens of kilobytes whose curvature sits where a coarse sampling grid misses it.

#include <string>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <Geom_BSplineSurface.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Writer.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopoDS_Face.hxx>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <iterator>

struct BumpSurface {
    int poles = 41;          ///< control points per direction
    double across = 100.0;   ///< side of the square, in the file's unit
    double height = 10.0;    ///< how far the one control point is raised, in the file's unit
    double at[2] = {0.2, 0.2};  ///< where that point sits, as a share of the side (u, v)
};

/// Bicubic, uniform knots, clamped ends; the net's rows lie evenly across the square.
inline TopoDS_Face MakeBumpFace(const BumpSurface& b) {
    const int n = b.poles;
    TColgp_Array2OfPnt poles(1, n, 1, n);
    const int bi = 1 + int(b.at[0] * (n - 1) + 0.5), bj = 1 + int(b.at[1] * (n - 1) + 0.5);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            poles(i, j) = gp_Pnt(b.across * (i - 1) / (n - 1), b.across * (j - 1) / (n - 1),
                                 i == bi && j == bj ? b.height : 0.0);
    constexpr int degree = 3;
    const int spans = n - degree;
    TColStd_Array1OfReal knots(1, spans + 1);
    TColStd_Array1OfInteger mults(1, spans + 1);
    for (int k = 1; k <= spans + 1; ++k) {
        knots(k) = double(k - 1) / spans;
        mults(k) = k == 1 || k == spans + 1 ? degree + 1 : 1;
    }
    Handle(Geom_BSplineSurface) surface =
        new Geom_BSplineSurface(poles, knots, knots, mults, mults, degree, degree);
    return BRepBuilderAPI_MakeFace(surface, 1e-7).Face();
}

/// The face's STEP text with its length unit replaced by `unit` (an SI_UNIT(...)
/// expression such as "SI_UNIT($,.METRE.)"); empty when writing fails.
inline std::string BumpStepText(const BumpSurface& b, const std::string& unit, const std::string& scratchFile) {
    STEPControl_Writer writer;
    if (writer.Transfer(MakeBumpFace(b), STEPControl_AsIs) != IFSelect_RetDone) return {};
    if (writer.Write(scratchFile.c_str()) != IFSelect_RetDone) return {};
    std::string text;
    {
        std::ifstream in(scratchFile, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(scratchFile.c_str());
    const std::string millimetre = "SI_UNIT(.MILLI.,.METRE.)";
    const size_t at = text.find(millimetre);
    if (at == std::string::npos) return {};
    return text.replace(at, millimetre.size(), unit);
}

/// A strip 10 mm wide and `knots` mm long whose B-spline surface has `knots` distinct knots
/// along its length (cubic across them, linear across the strip) and waves 0.5 mm up and
/// down: the surface alone is a few hundred bytes a knot. Empty when writing fails.
inline std::string KnottedStripStepText(int knots, const std::string& scratchFile) {
    constexpr int degree = 3;
    const int poles = knots - 1 + degree;
    TColgp_Array2OfPnt net(1, poles, 1, 2);
    for (int i = 1; i <= poles; ++i)
        for (int j = 1; j <= 2; ++j)
            net(i, j) = gp_Pnt(double(i - 1) * (knots - 1) / (poles - 1), 10.0 * (j - 1), 0.5 * std::sin(0.7 * i));
    TColStd_Array1OfReal uKnots(1, knots), vKnots(1, 2);
    TColStd_Array1OfInteger uMults(1, knots), vMults(1, 2);
    for (int k = 1; k <= knots; ++k) {
        uKnots(k) = double(k - 1);
        uMults(k) = k == 1 || k == knots ? degree + 1 : 1;
    }
    vKnots(1) = 0.0;
    vKnots(2) = 1.0;
    vMults(1) = vMults(2) = 2;
    Handle(Geom_BSplineSurface) surface = new Geom_BSplineSurface(net, uKnots, vKnots, uMults, vMults, degree, 1);
    STEPControl_Writer writer;
    if (writer.Transfer(BRepBuilderAPI_MakeFace(surface, 1e-7).Face(), STEPControl_AsIs) != IFSelect_RetDone) return {};
    if (writer.Write(scratchFile.c_str()) != IFSelect_RetDone) return {};
    std::string text;
    {
        std::ifstream in(scratchFile, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(scratchFile.c_str());
    return text;
}

/// Writes KnottedStripStepText(knots) to `file` in a process of its own: the writer's
/// hundreds of megabytes must not stay in the caller's heap, where they would hide the
/// growth that other tests measure. False when writing failed.
inline bool WriteKnottedStripApart(int knots, const std::filesystem::path& file) {
    const pid_t writer = ::fork();
    if (writer < 0) return false;
    if (writer == 0) {
        const std::string text = KnottedStripStepText(knots, file.string() + ".scratch.step");
        std::ofstream out(file, std::ios::binary);
        out << text;
        out.close();
        ::_exit(text.empty() || !out ? 1 : 0);
    }
    int status = 0;
    return ::waitpid(writer, &status, 0) == writer && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
