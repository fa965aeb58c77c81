// Boundary tags of the page's tet mesh from the feed network and the shot of the last generation.
#include <algorithm>
#include <cmath>
#include <memory>

#include <glm/geometric.hpp>

#include "analysis/Flow3DDriver.h"
#include "analysis/PreviewState.h"

// Turns the feed network into a request of inlets, vents and a test for feed material, then hands
// it with the tet mesh to a matcher whose answer becomes the mesh's boundary tags. The small
// helpers supply what a contact needs: a unit direction between two nodes (zero when they
// coincide), a radius and the segment that meets a node. With the whole shot meshed the sprue
// inlet is the one inlet; otherwise the part feeds give them. Notes on what the network lacks go
// in last, since the matcher's result replaces the tags as a whole.
glm::dvec3 FeedNodeDirection(const FeedNetwork& network, int from, int to) {
    const FeedNode& a = network.Node(from);
    const FeedNode& b = network.Node(to);
    const glm::dvec3 d(double(b.x) - double(a.x), double(b.y) - double(a.y), double(b.z) - double(a.z));
    const double len = glm::length(d);
    return len > 0.0 ? d / len : glm::dvec3(0.0);
}

// A section that is not a circle gets the radius of the circle of equal area: an area of 12 gives
// sqrt(12 / pi), about 1.95. Without an area the radius is 0.
double ChannelSectionRadius(const ChannelSection& section) {
    if (section.shape == ChannelShape::Circle) return 0.5 * section.diameter;
    return section.area > 0.0f ? std::sqrt(double(section.area) / M_PI) : 0.0;
}

// The first match in edge order wins, whichever end the node is at; -1 means none, so test the
// result before indexing with it.
int FindFeedSegmentAt(const FeedNetwork& network, int node, FeedEdgeType type) {
    for (size_t e = 0; e < network.edges.size(); ++e) {
        const FeedEdge& edge = network.edges[e];
        if (edge.type == type && (edge.a == node || edge.b == node)) return static_cast<int>(e);
    }
    return -1;
}

namespace {

glm::dvec3 NodePosition(const FeedNetwork& n, int i) {
    const FeedNode& node = n.Node(i);
    return {node.x, node.y, node.z};
}

// The node must be an end of the edge: for one that is neither, this returns a.
int OtherEnd(const FeedEdge& e, int node) { return e.a == node ? e.b : e.a; }

bool ValidNode(const FeedNetwork& n, int i) { return i >= 0 && i < static_cast<int>(n.nodes.size()); }

}  // namespace

void TagVolumeBoundary(PreviewState& state, const AssignFeedContactsFn& assign) {
    VolumeMesh& mesh = state.volumeMesh;
    // Cleared before the check, so an invalid mesh does not keep the tags of an earlier run.
    mesh.boundaryTags = VolumeBoundaryTags();
    if (!mesh.IsValid()) return;

    FeedContactRequest request;
    request.partingNormal = {0.0, 1.0, 0.0};
    request.partingOffset = 0.0;
    request.tolerance = std::max(0.001, mesh.envelope);
    request.probeDistance = 2.0 * mesh.envelope + 0.02;

    const FeedNetwork& net = state.feedNetwork;
    const bool haveNetwork = state.hasFeedNetwork && !net.nodes.empty();
    bool wholeShotWithoutSprue = false;
    if (haveNetwork) {
        if (mesh.fullShot) {
            const int s = net.sprueInlet;
            if (ValidNode(net, s)) {
                FeedContact c;
                c.name = "Sprue inlet";
                c.feedNode = s;
                c.centre = NodePosition(net, s);
                const int e = FindFeedSegmentAt(net, s, FeedEdgeType::Sprue);
                if (e >= 0) {
                    // Out of the sprue through its entry face.
                    c.direction = -FeedNodeDirection(net, s, OtherEnd(net.edges[e], s));
                    c.radius = ChannelSectionRadius(net.edges[e].section);
                }
                request.fullShot = true;
                request.inlets.push_back(c);
            } else {
                wholeShotWithoutSprue = true;
            }
        } else {
            double rMin = 1e300;
            for (const FeedEdge& link : net.edges) {
                if (link.type != FeedEdgeType::PartFeed || !ValidNode(net, link.a)) continue;
                const int a = link.a;
                FeedContact c;
                c.feedNode = a;
                c.centre = NodePosition(net, a);
                c.name = net.Node(a).name.empty() ? "Inlet" : net.Node(a).name;
                // The gate is preferred; a node without one takes its sprue segment, as with
                // direct injection. With neither, the contact keeps its default direction and
                // radius.
                int e = FindFeedSegmentAt(net, a, FeedEdgeType::Gate);
                if (e < 0) e = FindFeedSegmentAt(net, a, FeedEdgeType::Sprue);
                if (e >= 0) {
                    c.direction = FeedNodeDirection(net, a, OtherEnd(net.edges[e], a));
                    c.radius = ChannelSectionRadius(net.edges[e].section);
                    c.axisLength = glm::length(NodePosition(net, OtherEnd(net.edges[e], a)) - c.centre);
                }
                if (net.Node(a).kind == FeedNodeKind::SprueEnd) c.name = "Sprue (direct injection)";
                rMin = std::min(rMin, c.radius);
                request.inlets.push_back(c);
            }
            // Narrow inlets shorten the probe to half the smallest radius, but not below 1.2
            // envelopes. With an envelope of 0.05 the probe starts at 0.12; a smallest radius of
            // 0.2 makes it 0.1, and one of 0.1 makes it 0.06.
            if (!request.inlets.empty() && rMin > 0.0)
                request.probeDistance =
                    std::max(1.2 * mesh.envelope, std::min(request.probeDistance, 0.5 * rMin));
        }
        for (const FeedEdge& vent : net.edges) {
            if (vent.type != FeedEdgeType::Vent || !ValidNode(net, vent.a) || !ValidNode(net, vent.b)) continue;
            // When a is not the mouth, b is taken for it without a check of its kind.
            const int m = net.Node(vent.a).kind == FeedNodeKind::VentMouth ? vent.a : vent.b;
            FeedContact c;
            c.feedNode = m;
            c.centre = NodePosition(net, m);
            c.direction = FeedNodeDirection(net, m, OtherEnd(vent, m));
            c.radius = vent.section.shape == ChannelShape::Rectangle ? 0.5 * vent.section.width
                                                                      : 0.5 * vent.section.diameter;
            c.name = net.Node(m).name.empty() ? "Vent" : net.Node(m).name;
            request.vents.push_back(c);
        }
    }

    // A probe in front of a cavity face that is in the shot but in no part lies in feed material.
    std::unique_ptr<FeedSurfaceIndex> shotIndex, partsIndex;
    if (!mesh.fullShot && state.hasShot && !state.shotMesh.vertexData.empty()) {
        NewFeedSurfaceIndex(shotIndex);
        NewFeedSurfaceIndex(partsIndex);
        BuildFeedSurfaceFromShot(*shotIndex, state.shotMesh.vertexData, state.shotMesh.indices);
        BuildFeedSurfaceFromParts(*partsIndex, state.parts);
        if (shotIndex->built && !shotIndex->triangles.empty()) {
            // The lambda holds plain pointers, so both indexes must outlive its last call.
            const FeedSurfaceIndex* shot = shotIndex.get();
            const FeedSurfaceIndex* parts = partsIndex.get();
            // With no part surface to exclude, a point inside the shot counts as feed.
            const bool partsEmpty = !parts->built || parts->triangles.empty();
            request.insideFeed = [shot, parts, partsEmpty](const glm::dvec3& p) {
                if (!IsPointInsideMesh(*shot, p)) return false;
                return partsEmpty || !IsPointInsideMesh(*parts, p);
            };
        }
    }

    mesh.boundaryTags = assign ? assign(mesh, mesh.neighbours, request)
                               : AssignFeedContacts(mesh, mesh.neighbours, request);

    if (!haveNetwork)
        mesh.boundaryTags.notes.push_back(kNoFeedNetworkNote);
    else if (mesh.fullShot && wholeShotWithoutSprue)
        mesh.boundaryTags.notes.push_back(kNoSprueNote);
    else if (!mesh.fullShot && request.inlets.empty())
        mesh.boundaryTags.notes.push_back(kNoCavityInletNote);

    // Dropped before the indexes it points into are deleted.
    request.insideFeed = nullptr;
    DeleteFeedSurfaceIndex(shotIndex);
    DeleteFeedSurfaceIndex(partsIndex);
}
