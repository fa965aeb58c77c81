#pragma once
// Scenes of the Generate Mould tests, built in code: box bodies as solids or as
// meshes, and a parametric box fixture 100 x 60 x 100 with a box part and a sprue.

#include <cmath>
#include <string>
#include <vector>

#include <BRepGProp.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>

#include "geometry/SolidShapes.h"
#include "mould/MouldGenerator.h"
#include "scene/BoxFixture.h"

namespace mouldtest {

inline double Volume(const TopoDS_Shape& s) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(s, props);
    return std::abs(props.Mass());
}

/// Edges bounding one face only (not as a seam) or more than two faces.
inline int BadEdgeCount(const TopoDS_Shape& s) {
    TopTools_IndexedDataMapOfShapeListOfShape faces;
    TopExp::MapShapesAndUniqueAncestors(s, TopAbs_EDGE, TopAbs_FACE, faces);
    int bad = 0;
    for (int i = 1; i <= faces.Extent(); ++i) {
        const TopoDS_Edge& e = TopoDS::Edge(faces.FindKey(i));
        if (BRep_Tool::Degenerated(e)) continue;
        const TopTools_ListOfShape& around = faces.FindFromIndex(i);
        const int n = around.Extent();
        if (n == 2) continue;
        if (n == 1 && BRep_Tool::IsClosed(e, TopoDS::Face(around.First()))) continue;
        ++bad;
    }
    return bad;
}

/// A box with its solid (as a STEP import gives it) and its display mesh.
inline SceneObject BoxBody(const glm::vec3& lo, const glm::vec3& hi, const std::string& name) {
    SceneObject body;
    body.name = name;
    body.shape = MakeBoxShape(lo, hi);
    body.hasShape = true;
    MakeBoxBodyMesh(lo, hi, body.positions, body.indices);
    return body;
}

/// A box as an STL import gives it: a mesh only.
inline SceneObject MeshBox(const glm::vec3& lo, const glm::vec3& hi, const std::string& name) {
    SceneObject body;
    body.kind = 1;
    body.name = name;
    MakeBoxBodyMesh(lo, hi, body.positions, body.indices);
    return body;
}

/// The lists a mould scene points into.
struct SceneLists {
    std::vector<SceneObject> fixtures;
    std::vector<SceneObject> objects;
    std::vector<SceneInsert> inserts;
    std::vector<VentFeature> vents;
    std::vector<RunnerFeature> runners;
    std::vector<GateFeature> gates;
    std::vector<PointFeature> ejectors;
    std::vector<PointFeature> indexers;
    SprueFeature sprue;

    MouldScene Scene() {
        MouldScene s{fixtures, objects, inserts, vents, runners, gates, ejectors, sprue};
        s.indexers = &indexers;
        return s;
    }
};

/// Box fixture 100 x 60 x 100, part box 30 x 10 x 20 centred at (-20, 0, 15),
/// sprue (0, 30, 0) -> (0, 0, 0), radius 2, draft 0, cold slug 3.
struct BoxScene : SceneLists {
    BoxScene() {
        const BoxHalves h = ParametricBoxHalves(glm::vec3(100, 60, 100));
        fixtures.push_back(BoxBody(h.topMin, h.topMax, "Top"));
        fixtures.push_back(BoxBody(h.bottomMin, h.bottomMax, "Bottom"));
        objects.push_back(BoxBody(glm::vec3(-35, -5, 5), glm::vec3(-5, 5, 25), "part"));
        sprue.hasPoint = true;
        sprue.pathStart = glm::vec3(0, 30, 0);
        sprue.pathEnd = glm::vec3(0, 0, 0);
        sprue.radius = 2.0f;
        sprue.draftAngleDeg = 0.0f;
        sprue.coldSlugDepth = 3.0f;
    }
};

/// Default settings with auto-embed off.
inline MouldSettings NoEmbed() {
    MouldSettings s;
    s.autoEmbedGates = false;
    s.autoEmbedVents = false;
    return s;
}

}  // namespace mouldtest
