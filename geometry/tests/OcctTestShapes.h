#pragma once
// Open CASCADE helpers for the tests: volumes and STEP files made on the spot.

#include <filesystem>
#include <string>

#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Writer.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Shape.hxx>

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
