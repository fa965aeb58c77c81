/*
 * Derives the flow properties of circular and rectangular channels and stores them in a graph of
 * nodes and edges. Circle and Rect work out the flow factor once, AddEdge copies the finished
 * section into its edge, and the feed solve later reads that factor for conductance and calls
 * WallShearRate for shear. Nodes must exist before an edge can name them, because AddEdge checks
 * its ends against the current node list.
 */
#include "flow25d/FeedNetwork.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// NaN counts as 0 as well: a NaN side would poison every conductance downstream.
float NonNegative(float v) { return v > 0.0f ? v : 0.0f; }
} // namespace

ChannelSection ChannelSection::Circle(float diameter)
{
    ChannelSection s;
    const float d = NonNegative(diameter);
    s.shape = ChannelShape::Circle;
    s.diameter = d;
    s.hydraulicDiameter = d;
    const double r = 0.5 * static_cast<double>(d);
    const double area = std::numbers::pi * r * r;
    s.area = static_cast<float>(area);
    s.perimeter = static_cast<float>(std::numbers::pi * static_cast<double>(d));
    // Equals π r⁴ / 8. For d = 4, r is 2 and the area 12.566, so the factor is 12.566 × 4 / 8 =
    // 6.283.
    s.flowFactor = area * r * r / 8.0;
    return s;
}

ChannelSection ChannelSection::Rect(float width, float height)
{
    ChannelSection s;
    s.shape = ChannelShape::Rectangle;
    s.width = NonNegative(width);
    s.height = NonNegative(height);
    // The formulas below take the short side as the gap, so swapping width and height gives the
    // same flow factor.
    const double small = std::min<double>(s.width, s.height);
    const double large = std::max<double>(s.width, s.height);
    s.area = static_cast<float>(small * large);
    s.perimeter = static_cast<float>(2.0 * (small + large));
    s.hydraulicDiameter = small + large > 0.0 ? static_cast<float>(2.0 * small * large / (small + large)) : 0.0f;
    // A zero side would divide by zero below; skipping it leaves flowFactor at 0, which the solve
    // turns into zero conductance.
    if (small > 0.0 && large > 0.0) {
        // Series solution of laminar flow in a rectangular duct, odd terms up to 41.
        double sum = 0.0;
        for (int n = 1; n <= 41; n += 2) {
            const double dn = n;
            sum += std::tanh(dn * std::numbers::pi * large / (2.0 * small)) / (dn * dn * dn * dn * dn);
        }
        const double pi5 = std::pow(std::numbers::pi, 5);
        // The first bracket is the flow between wide parallel plates, the second takes off the
        // drag of the short side walls. A 1 × 1 square has a sum near 0.9217, so the factor is
        // 0.4217 / 12 = 0.0351.
        s.flowFactor = (small * small * small * large / 12.0) * (1.0 - (192.0 * small / (pi5 * large)) * sum);
    }
    return s;
}

double ChannelSection::WallShearRate(double flow) const
{
    const double q = std::fabs(flow);
    if (shape == ChannelShape::Circle && diameter > 0.0f) {
        const double d = diameter;
        return 32.0 * q / (std::numbers::pi * d * d * d);
    }
    if (shape == ChannelShape::Rectangle && width > 0.0f && height > 0.0f) {
        const double small = std::min<double>(width, height);
        const double large = std::max<double>(width, height);
        // Wide-slot formula, without the side walls: a flow of 100 through 4 × 2 gives 600 / (4 ×
        // 4) = 37.5.
        return 6.0 * q / (large * small * small);
    }
    return 0.0;
}

int FeedNetwork::AddNode(const glm::vec3& position, FeedNodeKind kind, int objectIndex, float mergeRadius,
                         const std::string& name)
{
    if (mergeRadius > 0.0f) {
        const float r2 = mergeRadius * mergeRadius;
        for (size_t i = 0; i < nodes.size(); ++i) {
            const FeedNode& n = nodes[i];
            if (n.kind == FeedNodeKind::Part)
                continue; // a feed point on a part's centre stays its own node
            const float dx = n.x - position.x;
            const float dy = n.y - position.y;
            const float dz = n.z - position.z;
            float d2 = dy * dy + dx * dx;
            d2 += dz * dz;
            // First match wins, not the nearest: with radius 1, node 0 at distance 0.9 is returned
            // even if node 1 lies at 0.1.
            if (d2 <= r2)
                return static_cast<int>(i);
        }
    }
    FeedNode n;
    n.x = position.x;
    n.y = position.y;
    n.z = position.z;
    n.kind = kind;
    n.objectIndex = objectIndex;
    n.name = name;
    nodes.push_back(std::move(n));
    return static_cast<int>(nodes.size() - 1);
}

int FeedNetwork::AddEdge(int a, int b, FeedEdgeType type, float length, const ChannelSection& section,
                         int sourceIndex, const std::string& name)
{
    const int count = static_cast<int>(nodes.size());
    if (a < 0 || b < 0 || a >= count || b >= count || a == b)
        return -1;
    FeedEdge e;
    e.a = a;
    e.b = b;
    e.type = type;
    e.length = NonNegative(length);
    e.section = section;
    e.sourceIndex = sourceIndex;
    e.name = name;
    edges.push_back(std::move(e));
    return static_cast<int>(edges.size() - 1);
}

int FeedNetwork::CountCavityNodes() const
{
    return static_cast<int>(std::count_if(nodes.begin(), nodes.end(),
                                          [](const FeedNode& n) { return n.kind == FeedNodeKind::Part; }));
}

int FeedNetwork::CountEdgesOfType(FeedEdgeType type) const
{
    return static_cast<int>(
        std::count_if(edges.begin(), edges.end(), [type](const FeedEdge& e) { return e.type == type; }));
}

float PolylineLength(const std::vector<glm::vec3>& points)
{
    if (points.size() < 2)
        return 0.0f;
    // Summed in double so that many short segments do not lose their share to float rounding.
    double total = 0.0;
    for (size_t i = 1; i < points.size(); ++i) {
        const float dx = points[i].x - points[i - 1].x;
        const float dy = points[i].y - points[i - 1].y;
        const float dz = points[i].z - points[i - 1].z;
        total += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return static_cast<float>(total);
}
