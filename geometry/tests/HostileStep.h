#pragma once
// STEP files that crash Open CASCADE's reader, written by the tests.

#include <string>

enum class SelfReferencingStep { OrientedEdge, SurfaceCurve, Shell };

/// A one-face solid whose only oriented edge refers to itself, or whose edge's
/// surface curve is its own 3D curve: Open CASCADE's reader recurses on either
/// until the stack overflows. Or one whose shell lists itself as its face: the
/// reader skips it and transfers a shell without faces.
inline std::string SelfReferencingStepText(SelfReferencingStep kind) {
    const std::string circle = "#35=ORIENTED_EDGE('',*,*,#36,.T.);\n#36=EDGE_CURVE('',#37,#37,#38,.T.);\n"
                               "#37=VERTEX_POINT('',#42);\n#38=CIRCLE('',#41,5.);\n";
    const std::string entities =
        kind == SelfReferencingStep::OrientedEdge ? "#35=ORIENTED_EDGE('',*,*,#35,.T.);\n"
        : kind == SelfReferencingStep::Shell
            ? circle
            : "#35=ORIENTED_EDGE('',*,*,#36,.T.);\n#36=EDGE_CURVE('',#37,#37,#50,.T.);\n"
              "#37=VERTEX_POINT('',#42);\n#50=SURFACE_CURVE('',#50,(#40),.CURVE_3D.);\n";
    const std::string shell = kind == SelfReferencingStep::Shell ? "#31=CLOSED_SHELL('',(#31));\n"
                                                                 : "#31=CLOSED_SHELL('',(#32));\n";
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
           "FILE_NAME('loop.step','2026-01-01T00:00:00',(''),(''),'','','');\n"
           "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n"
           "#1=APPLICATION_CONTEXT('automotive design');\n"
           "#2=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#1);\n"
           "#3=PRODUCT_CONTEXT('',#1,'mechanical');\n#4=PRODUCT('P','P','',(#3));\n"
           "#5=PRODUCT_DEFINITION_FORMATION('','',#4);\n"
           "#6=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
           "#7=PRODUCT_DEFINITION('design','',#5,#6);\n#8=PRODUCT_DEFINITION_SHAPE('','',#7);\n"
           "#9=SHAPE_DEFINITION_REPRESENTATION(#8,#20);\n"
           "#20=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#30),#100);\n"
           "#30=MANIFOLD_SOLID_BREP('',#31);\n" +
           shell +
           "#32=ADVANCED_FACE('',(#33),#40,.T.);\n#33=FACE_OUTER_BOUND('',#34,.T.);\n"
           "#34=EDGE_LOOP('',(#35));\n" +
           entities +
           "#40=PLANE('',#41);\n#41=AXIS2_PLACEMENT_3D('',#42,#43,#44);\n"
           "#42=CARTESIAN_POINT('',(0.,0.,0.));\n#43=DIRECTION('',(0.,0.,1.));\n"
           "#44=DIRECTION('',(1.,0.,0.));\n"
           "#100=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#101)) "
           "GLOBAL_UNIT_ASSIGNED_CONTEXT((#102,#103,#104)) REPRESENTATION_CONTEXT('',''));\n"
           "#101=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#102,'','');\n"
           "#102=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.));\n"
           "#103=(NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.));\n"
           "#104=(NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT());\n"
           "ENDSEC;\nEND-ISO-10303-21;\n";
}

/// A valid STEP file of `count` points and nothing else: the reader takes about a
/// second over 100,000 of them, and the transfer gives no shape.
inline std::string ManyPointsStepText(int count) {
    std::string text =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('','',(''),(''),'','','');\n"
        "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n";
    for (int i = 1; i <= count; ++i)
        text += "#" + std::to_string(i) + "=CARTESIAN_POINT('',(" + std::to_string(i) + ".,0.,0.));\n";
    return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}
