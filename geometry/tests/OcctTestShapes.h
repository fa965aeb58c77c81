#pragma once
// Open CASCADE helpers for the tests: volumes and STEP files made on the spot.

#include <filesystem>
#include <string>

#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRep_Builder.hxx>
#include <GProp_GProps.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Writer.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Pnt.hxx>

inline double ShapeVolume(const TopoDS_Shape& shape) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(shape, props);
    return props.Mass();
}

inline int CountOf(const TopoDS_Shape& shape, TopAbs_ShapeEnum type) {
    int n = 0;
    for (TopExp_Explorer ex(shape, type); ex.More(); ex.Next()) ++n;
    return n;
}

inline bool WriteStep(const TopoDS_Shape& shape, const std::filesystem::path& file) {
    STEPControl_Writer writer;
    if (writer.Transfer(shape, STEPControl_AsIs) != IFSelect_RetDone) return false;
    return writer.Write(file.string().c_str()) == IFSelect_RetDone;
}

/// The box from lo to hi without its top face (+z): one open shell with 4 open edges.
/// As a solid (`asSolid`), the open shell wrapped in a solid that is not closed.
inline TopoDS_Shape OpenBox(const gp_Pnt& lo, const gp_Pnt& hi, bool asSolid = false) {
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(lo, hi).Shape();
    BRepBuilderAPI_Sewing sewing(1e-6);
    int k = 0;
    for (TopExp_Explorer f(box, TopAbs_FACE); f.More(); f.Next(), ++k)
        if (k != 5) sewing.Add(f.Current());  // face 5 of a made box is its top
    sewing.Perform();
    const TopoDS_Shape shell = sewing.SewedShape();
    if (!asSolid || shell.ShapeType() != TopAbs_SHELL) return shell;
    return BRepBuilderAPI_MakeSolid(TopoDS::Shell(shell)).Solid();
}

/// Twelve separate open boxes of 10 mm in a row along x: 48 open edges, no solid.
inline TopoDS_Shape TwelveOpenShells() {
    BRep_Builder builder;
    TopoDS_Compound all;
    builder.MakeCompound(all);
    for (int i = 0; i < 12; ++i) builder.Add(all, OpenBox(gp_Pnt(20 * i, 0, 0), gp_Pnt(20 * i + 10, 10, 10)));
    return all;
}
