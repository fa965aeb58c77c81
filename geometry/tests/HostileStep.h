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

namespace hostile_step_detail {

// The header, the product and a 5 mm sphere solid as #10 in the millimetre context #27;
// #3 ties the product's shape to the representation `top`. #11 is the origin's placement,
// #13 and #14 its axes.
inline std::string SphereModelText(long top) {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
           "FILE_NAME('many.step','2026-01-01T00:00:00',(''),(''),'','','');\n"
           "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n"
           "#1=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#2);\n"
           "#2=APPLICATION_CONTEXT('core data for automotive mechanical design processes');\n"
           "#3=SHAPE_DEFINITION_REPRESENTATION(#4,#" +
           std::to_string(top) +
           ");\n#4=PRODUCT_DEFINITION_SHAPE('','',#5);\n#5=PRODUCT_DEFINITION('design','',#6,#9);\n"
           "#6=PRODUCT_DEFINITION_FORMATION('','',#7);\n#7=PRODUCT('S','S','',(#8));\n"
           "#8=PRODUCT_CONTEXT('',#2,'mechanical');\n#9=PRODUCT_DEFINITION_CONTEXT('part definition',#2,'design');\n"
           "#10=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#11,#15),#27);\n"
           "#11=AXIS2_PLACEMENT_3D('',#12,#13,#14);\n#12=CARTESIAN_POINT('',(0.,0.,0.));\n"
           "#13=DIRECTION('',(0.,0.,1.));\n#14=DIRECTION('',(1.,0.,0.));\n"
           "#15=MANIFOLD_SOLID_BREP('',#16);\n#16=CLOSED_SHELL('',(#17));\n"
           "#17=ADVANCED_FACE('',(#18),#22,.T.);\n#18=FACE_BOUND('',#19,.T.);\n#19=VERTEX_LOOP('',#20);\n"
           "#20=VERTEX_POINT('',#21);\n#21=CARTESIAN_POINT('',(0.,0.,-5.));\n"
           "#22=SPHERICAL_SURFACE('',#11,5.);\n"
           "#27=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#31)) "
           "GLOBAL_UNIT_ASSIGNED_CONTEXT((#28,#29,#30)) REPRESENTATION_CONTEXT('',''));\n"
           "#28=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.));\n"
           "#29=(NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.));\n"
           "#30=(NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT());\n"
           "#31=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#28,'distance_accuracy_value','');\n";
}

inline std::string Ref(long id) { return "#" + std::to_string(id); }

}  // namespace hostile_step_detail

/// One 10 mm sphere placed `count` times through MAPPED_ITEM, on a cubic grid 12.5 mm
/// apart: about 130 bytes an instance.
inline std::string InstancedSphereStepText(long count) {
    using hostile_step_detail::Ref;
    constexpr long kTop = 41, kMap = 40, kFirst = 100;
    std::string text = hostile_step_detail::SphereModelText(kTop);
    text.reserve(text.size() + size_t(count) * 140);
    text += Ref(kMap) + "=REPRESENTATION_MAP(#11,#10);\n";
    long side = 1;
    while (side * side * side < count) ++side;
    for (long i = 0; i < count; ++i) {
        const long point = kFirst + 3 * i;
        text += Ref(point) + "=CARTESIAN_POINT('',(" + std::to_string(12.5 * double(i % side)) + "," +
                std::to_string(12.5 * double(i / side % side)) + "," + std::to_string(12.5 * double(i / side / side)) +
                "));\n" + Ref(point + 1) + "=AXIS2_PLACEMENT_3D('',#" + std::to_string(point) + ",#13,#14);\n" +
                Ref(point + 2) + "=MAPPED_ITEM(''," + Ref(kMap) + "," + Ref(point + 1) + ");\n";
    }
    text += Ref(kTop) + "=SHAPE_REPRESENTATION('',(#11";
    for (long i = 0; i < count; ++i) text += "," + Ref(kFirst + 3 * i + 2);
    return text + "),#27);\nENDSEC;\nEND-ISO-10303-21;\n";
}

/// A legal chain `depth` representations deep: each holds a MAPPED_ITEM of the next, the
/// last the sphere. No entity refers to itself, however deep the chain: about 150 bytes a level.
inline std::string DeepChainStepText(long depth) {
    using hostile_step_detail::Ref;
    constexpr long kFirst = 100;
    // Level k: representation kFirst + 3k, its item kFirst + 3k + 1, the map kFirst + 3k + 2.
    std::string text = hostile_step_detail::SphereModelText(kFirst);
    text.reserve(text.size() + size_t(depth) * 150);
    for (long k = 0; k < depth; ++k) {
        const long rep = kFirst + 3 * k, next = k + 1 < depth ? rep + 3 : 10;
        text += Ref(rep) + "=SHAPE_REPRESENTATION('',(#11," + Ref(rep + 1) + "),#27);\n" + Ref(rep + 1) +
                "=MAPPED_ITEM(''," + Ref(rep + 2) + ",#11);\n" + Ref(rep + 2) + "=REPRESENTATION_MAP(#11," +
                Ref(next) + ");\n";
    }
    return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}
