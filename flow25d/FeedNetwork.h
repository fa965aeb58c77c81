#pragma once
// The feed system (sprue, runners, gates, vents) as a graph of channels joined to one node per part.
// Lengths mm, areas mm², flow factors mm⁴, flows mm³/s, shear rates 1/s; positions in world
// coordinates (Y up, parting plane y = 0). Nodes and edges are never removed, so indices are stable.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

enum class FeedNodeKind : int32_t {
    SprueInlet = 0,     ///< injection end of the sprue
    SprueParting = 1,   ///< sprue point on the parting plane, or a runner start without one
    SprueEnd = 2,       ///< far end of the sprue
    RunnerEnd = 3,      ///< last point of a runner
    Junction = 4,       ///< sub-runner attachment on a runner, or the free feed end of a gate
    GateTransition = 5, ///< where a gate body ends and its sub-runner begins
    GateMouth = 6,      ///< gate point on the part
    Part = 7,           ///< one moulded part (centre of its box)
    VentMouth = 8,      ///< start of a vent on the part
    VentOutlet = 9,     ///< end of a vent at the perimeter
};

enum class FeedEdgeType : int32_t {
    Sprue = 0,
    Runner = 1,
    SubRunner = 2,
    Gate = 3,
    Vent = 4,     ///< carries no melt
    PartFeed = 5, ///< link gate mouth (or direct-injection sprue end) -> part node; no melt, no section
    PartVent = 6, ///< link part node -> vent mouth; no melt, no section
};

enum class ChannelShape : int32_t { None = 0, Circle = 1, Rectangle = 2 };

/// Cross-section of a channel. The default (all zero, shape None) is what link edges carry.
struct ChannelSection {
    ChannelShape shape = ChannelShape::None;
    /// Circle diameter (0 for a rectangle).
    float diameter = 0.0f;
    /// First and second rectangle side, each at least 0 (0 for a circle).
    float width = 0.0f;
    float height = 0.0f;
    float area = 0.0f;
    /// Wetted perimeter.
    float perimeter = 0.0f;
    /// 4 × area / perimeter.
    float hydraulicDiameter = 0.0f;
    /// Poiseuille conductance integral: length L, viscosity μ pass Q = flowFactor × Δp / (μ L).
    double flowFactor = 0.0;

    static ChannelSection Circle(float diameter);
    static ChannelSection Rect(float width, float height);

    /// Wall shear rate (1/s) of a volumetric flow (mm³/s, sign ignored); 0 for shape None.
    double WallShearRate(double flow) const;
};

struct FeedNode {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    FeedNodeKind kind = FeedNodeKind::Junction;
    /// Position of the owning scene body in the canvas's object list; -1 for none.
    int32_t objectIndex = -1;
    std::string name;
};

struct FeedEdge {
    /// Node indices; positive flow runs from a to b.
    int32_t a = -1;
    int32_t b = -1;
    FeedEdgeType type = FeedEdgeType::Sprue;
    /// Channel length, never negative.
    float length = 0.0f;
    ChannelSection section;
    /// Runner, gate or vent the edge was made from; 0 for sprue edges and the direct-injection link.
    int32_t sourceIndex = 0;
    std::string name;

    /// Sprue, runner, sub-runner and gate edges carry melt.
    bool IsFlowEdge() const { return static_cast<uint32_t>(type) < 4u; }
};

struct FeedNetwork {
    /// In creation order; a node's index is its identity.
    std::vector<FeedNode> nodes;
    std::vector<FeedEdge> edges;
    /// Index of the SprueInlet node; -1 when there is none.
    int32_t sprueInlet = -1;
    /// Build warnings in the order they arose.
    std::vector<std::string> warnings;

    FeedNetwork() = default;

    /// Index of the node standing for the point: the first non-part node within mergeRadius
    /// (inclusive; that node is returned unchanged), else a new node.
    int AddNode(const glm::vec3& position, FeedNodeKind kind, int objectIndex, float mergeRadius,
                const std::string& name);
    /// Index of the new edge, or -1 (nothing added) for a missing or repeated end.
    int AddEdge(int a, int b, FeedEdgeType type, float length, const ChannelSection& section,
                int sourceIndex, const std::string& name);

    /// The caller keeps the index in range.
    FeedNode& Node(int index) { return nodes[static_cast<size_t>(index)]; }
    const FeedNode& Node(int index) const { return nodes[static_cast<size_t>(index)]; }

    int CountCavityNodes() const;
    int CountEdgesOfType(FeedEdgeType type) const;
};

/// Length of a polyline; 0 for fewer than two points.
float PolylineLength(const std::vector<glm::vec3>& points);
