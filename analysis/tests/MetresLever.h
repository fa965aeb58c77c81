#pragma once
// A lever whose STEP file is in metres: the arm 235 x 250 x 12 mm on a rod 20 mm across and
// 10 m long once read (or `rodMetres`); the file holds 0.235 and 10.0.

#include <filesystem>

#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <STEPControl_Writer.hxx>
#include <gp_Ax2.hxx>

namespace metreslever {

inline bool Write(const std::filesystem::path& file, double rodMetres = 10.0) {
    const TopoDS_Shape arm = BRepPrimAPI_MakeBox(gp_Pnt(-0.1175, -0.030, 0.0), gp_Pnt(0.1175, 0.220, 0.012)).Shape();
    const TopoDS_Shape rod =
        BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0.0, 0.0, 0.012 - rodMetres), gp_Dir(0.0, 0.0, 1.0)), 0.010, rodMetres)
            .Shape();
    STEPControl_Writer writer;
    // Labels the numbers as they stand: the shape's unit and the file's are both metres. The
    // settings exist once the first writer is made, and a model made anew reads them; else the
    // second file of a process came out a thousand times small.
    Interface_Static::SetCVal("xstep.cascade.unit", "M");
    Interface_Static::SetCVal("write.step.unit", "M");
    writer.Model(Standard_True);
    const bool made = writer.Transfer(BRepAlgoAPI_Fuse(arm, rod).Shape(), STEPControl_AsIs) == IFSelect_RetDone &&
                      writer.Write(file.string().c_str()) == IFSelect_RetDone;
    // The reader converts to the shape's unit: millimetres again, as the program reads.
    Interface_Static::SetCVal("xstep.cascade.unit", "MM");
    return made;
}

}  // namespace metreslever
