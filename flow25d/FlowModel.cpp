/*
 * Joins a feed system and the part midplanes into one network of pressure nodes, with the geometry
 * and first conductances a filling run starts from. AssembleFlowModel follows the melt from the
 * sprue inlet, ties gates to midplane nodes, then numbers part blocks, feed nodes and segment
 * interiors, in that order. Volumes are summed once the node count is final, because the flow rate
 * needs the total volume and the first conductances need the flow rate. Thermal runs get
 * conductances through FlowAssemblyContext from per-layer fluidities; isothermal runs use one
 * viscosity per segment or element.
 */
#include "flow25d/FlowModel.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "flow25d/FlowResult.h"

// Stores addresses only, so the list, grid and rows must outlive the context. Fluidities written
// after this call are seen, since the row is looked up anew at each conductance call. The element
// pointer is cleared, so only SegmentConductance may follow.
void FlowAssemblyContext::Init(const std::vector<FeedSegment>& list, const LayerGrid& layerGrid,
                               const std::vector<double>& rows, int32_t layerCount)
{
    segments = &list;
    elements = nullptr;
    grid = &layerGrid;
    fluidity = &rows;
    layers = layerCount;
}

// The counterpart for elements: it clears the segment pointer, so only ElementConductance may
// follow.
void FlowAssemblyContext::Init(const std::vector<MidplaneElement>& list, const LayerGrid& layerGrid,
                               const std::vector<double>& rows, int32_t layerCount)
{
    segments = nullptr;
    elements = &list;
    grid = &layerGrid;
    fluidity = &rows;
    layers = layerCount;
}

// Row k of the fluidities starts at k × layers. The grid's conductance for this half-size is
// scaled by the width factor and divided by the length. There is no range check on k, and the
// length must not be zero; step 9 ensures that with its minimum edge length.
double FlowAssemblyContext::SegmentConductance(int32_t k) const
{
    const FeedSegment& s = (*segments)[static_cast<size_t>(k)];
    const double* row = fluidity->data() + static_cast<size_t>(k) * static_cast<size_t>(layers);
    return LayerGrid::FlowConductance(*grid, s.cylindrical, s.size, row) * s.widthFactor / s.length;
}

// Passes 0 as the tube flag and half the thickness as the size. Nothing is divided by a length
// here, because the element's stiffness matrix already carries the triangle's shape.
double FlowAssemblyContext::ElementConductance(int32_t k) const
{
    const MidplaneElement& e = (*elements)[static_cast<size_t>(k)];
    const double* row = fluidity->data() + static_cast<size_t>(k) * static_cast<size_t>(layers);
    return LayerGrid::FlowConductance(*grid, 0, e.thickness / 2.0, row);
}

// A rectangle is treated as a flat gap as high as its smaller side a. The gap's own factor per
// unit width is a³/12, so the width factor is whatever restores the section's flowFactor: for 4 ×
// 2 with flowFactor 2, a = 2, size = 1 and the factor is 2 / (8/12) = 3. A zero side gives 0
// instead of a division by zero. Each other shape counts as a circle of the given diameter.
void SegmentHydraulics(const ChannelSection& section, uint8_t& cylindrical, double& size, double& widthFactor)
{
    if (section.shape == ChannelShape::Rectangle) {
        const double a = std::min<double>(section.width, section.height);
        cylindrical = 0;
        size = a / 2.0;
        widthFactor = a > 0.0 ? section.flowFactor / (a * a * a / 12.0) : 0.0;
        return;
    }
    cylindrical = 1;
    size = section.diameter / 2.0;
    widthFactor = 1.0;
}

// Does not look for duplicates, so an edge shared by two triangles is entered twice; the caller
// sorts and removes repeats. Both indices must be valid positions in lists.
void AddAdjacency(std::vector<std::vector<int32_t>>& lists, int32_t i, int32_t j)
{
    lists[static_cast<size_t>(i)].push_back(j);
    lists[static_cast<size_t>(j)].push_back(i);
}

namespace {

using Vec3 = std::array<double, 3>;

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Returns false in every case, so a caller can set the message and leave in one statement.
// Warnings collected so far stay in the result.
bool Fail(FlowResult& result, const char* text)
{
    result.message = text;
    result.valid = false;
    return false;
}

} // namespace

bool AssembleFlowModel(FlowResult& result, const FeedNetwork& network, const std::vector<Midplane>& midplanes,
                       const HeleShawSetup& setup, FlowModel& model)
{
    // 1. Result defaults.
    result = FlowResult{};
    // Both outputs are cleared first, so objects reused from an earlier run carry nothing over,
    // even when a check below ends the run early.
    model = FlowModel{};
    result.thermal = setup.thermal;
    model.thermal = setup.thermal;
    const size_t feedNodes = network.nodes.size();
    result.feedNodeFillTime.assign(feedNodes, -1.0f);
    result.feedNodePressureMPa.assign(feedNodes, -1.0f);
    result.feedEdges.assign(network.edges.size(), FeedEdgeResult{});
    // parts runs parallel to midplanes, unfed and empty ones included, so the same index p serves
    // both lists throughout.
    result.parts.resize(midplanes.size());
    for (size_t p = 0; p < midplanes.size(); ++p) {
        result.parts[p].partIndex = midplanes[p].partIndex;
        result.parts[p].name = midplanes[p].name;
    }

    // 2, 3.
    if (!setup.thermal && !setup.viscosityModel)
        return Fail(result, "No viscosity model supplied.");
    if (network.sprueInlet < 0 || static_cast<size_t>(network.sprueInlet) >= feedNodes)
        return Fail(result, "The feed network has no sprue inlet.");

    // 4. Melt path.
    std::vector<uint8_t> onPath(feedNodes, 0);
    {
        // Links go both ways because an edge's a and b need not follow the flow direction.
        std::vector<std::vector<int32_t>> links(feedNodes);
        for (const FeedEdge& e : network.edges)
            if (e.IsFlowEdge() && e.a >= 0 && e.b >= 0 && static_cast<size_t>(e.a) < feedNodes &&
                static_cast<size_t>(e.b) < feedNodes) {
                links[static_cast<size_t>(e.a)].push_back(e.b);
                links[static_cast<size_t>(e.b)].push_back(e.a);
            }
        std::vector<int32_t> queue{network.sprueInlet};
        onPath[static_cast<size_t>(network.sprueInlet)] = 1;
        // Breadth-first search over a queue that grows while it is read, hence the index instead
        // of an iterator. A node is marked when it is queued, so it enters once and loops in the
        // network still end.
        for (size_t q = 0; q < queue.size(); ++q)
            for (int32_t n : links[static_cast<size_t>(queue[q])])
                if (!onPath[static_cast<size_t>(n)]) {
                    onPath[static_cast<size_t>(n)] = 1;
                    queue.push_back(n);
                }
    }

    // 5. Part lookup.
    std::map<int32_t, int32_t> partLookup;
    // Maps a part index to its position in the midplane list. Empty midplanes are left out, so a
    // gate leading to one ends in the dead-end warning below.
    for (size_t p = 0; p < midplanes.size(); ++p)
        if (!Midplane::Empty(midplanes[p]))
            partLookup[midplanes[p].partIndex] = static_cast<int32_t>(p);

    // 6. Connections.
    auto isPart = [&](int32_t n) {
        return n >= 0 && static_cast<size_t>(n) < feedNodes && network.nodes[static_cast<size_t>(n)].kind ==
                                                                     FeedNodeKind::Part;
    };
    for (const FeedEdge& e : network.edges) {
        if (e.type != FeedEdgeType::PartFeed)
            continue;
        if (e.a < 0 || e.b < 0 || static_cast<size_t>(e.a) >= feedNodes || static_cast<size_t>(e.b) >= feedNodes)
            continue;
        // Exactly one end must be a part; with two or none there is no way to tell gate from part.
        if (isPart(e.a) == isPart(e.b))
            continue;
        const int32_t partNode = isPart(e.a) ? e.a : e.b;
        const int32_t feedNode = isPart(e.a) ? e.b : e.a;
        const FeedNode& pn = network.nodes[static_cast<size_t>(partNode)];
        const FeedNode& fn = network.nodes[static_cast<size_t>(feedNode)];
        // A gate the sprue cannot reach only gives a warning. The run goes on as long as one other
        // connection remains.
        if (!onPath[static_cast<size_t>(feedNode)]) {
            result.warnings.push_back(fn.name + " is not reached by the feed system.");
            continue;
        }
        const auto found = partLookup.find(pn.objectIndex);
        if (found == partLookup.end()) {
            result.warnings.push_back(pn.name + " has no midplane mesh, so " + fn.name + " is a dead end.");
            continue;
        }
        const Midplane& m = midplanes[static_cast<size_t>(found->second)];
        const int32_t entry = m.NearestNode(glm::vec3(fn.x, fn.y, fn.z));
        if (entry < 0)
            continue;
        model.connections.push_back({feedNode, found->second, entry});
        FlowPartResult& part = result.parts[static_cast<size_t>(found->second)];
        part.entryNodes.push_back(entry);
        // The offset is measured in the x-z plane, ignoring y: dx = 3 and dz = 4 give 5. It is
        // pushed together with the entry node, so the two lists share their indices.
        const float dx = fn.x - m.nodes[static_cast<size_t>(entry)].x;
        const float dz = fn.z - m.nodes[static_cast<size_t>(entry)].z;
        part.entryOffsets.push_back(std::sqrt(dx * dx + dz * dz));
    }

    // 7.
    if (model.connections.empty())
        return Fail(result, "No gate (or direct-injection sprue) reaches a part midplane.");

    // 8. Numbering.
    int32_t next = 0;
    model.partOffsets.assign(midplanes.size(), -1);
    model.partNodeCounts.resize(midplanes.size());
    for (size_t p = 0; p < midplanes.size(); ++p)
        model.partNodeCounts[p] = static_cast<int32_t>(midplanes[p].nodes.size());
    // Blocks are handed out in the order in which connections first name a part. If part 1 with
    // 100 nodes comes first and part 0 follows, their offsets are 0 and 100. A second gate into
    // the same part finds the offset set and is skipped. Within a block, the model node is always
    // offset + midplane node.
    for (const FlowConnection& c : model.connections) {
        const size_t p = static_cast<size_t>(c.part);
        if (model.partOffsets[p] >= 0)
            continue;
        model.partOffsets[p] = next;
        next += model.partNodeCounts[p];
        result.parts[p].fed = true;
    }
    // A gate's feed node takes over the number of the midplane node it enters. Both then share one
    // pressure, and no extra element is needed to join them.
    model.feedNodeNumber.assign(feedNodes, -1);
    for (const FlowConnection& c : model.connections)
        model.feedNodeNumber[static_cast<size_t>(c.feedNode)] =
            model.partOffsets[static_cast<size_t>(c.part)] + c.entryNode;
    // The other feed nodes on the melt path are numbered after the part blocks. The test for a
    // negative number protects the gates already merged with a midplane node.
    for (size_t n = 0; n < feedNodes; ++n)
        if (onPath[n] && model.feedNodeNumber[n] < 0 && network.nodes[n].kind != FeedNodeKind::Part)
            model.feedNodeNumber[n] = next++;
    for (size_t p = 0; p < midplanes.size(); ++p)
        if (!Midplane::Empty(midplanes[p]) && model.partOffsets[p] < 0)
            result.warnings.push_back(midplanes[p].name + " is not fed (no gate reaches it).");

    // 9. Feed segments.
    model.interiorEdge.assign(static_cast<size_t>(next), -1);
    const double segmentLength = std::max(setup.segmentLength, 0.5);
    for (size_t k = 0; k < network.edges.size(); ++k) {
        const FeedEdge& e = network.edges[k];
        if (!e.IsFlowEdge() || e.a < 0 || e.b < 0 || static_cast<size_t>(e.a) >= feedNodes ||
            static_cast<size_t>(e.b) >= feedNodes)
            continue;
        const int32_t na = model.feedNodeNumber[static_cast<size_t>(e.a)];
        const int32_t nb = model.feedNodeNumber[static_cast<size_t>(e.b)];
        // An edge whose two ends merged into one model node would be a loop without a pressure
        // difference. Writing the last test as a negated comparison also rejects a NaN flow
        // factor.
        if (na < 0 || nb < 0 || na == nb || !(e.section.flowFactor > 0.0))
            continue;
        result.feedEdges[k].inMeltPath = 1;
        const double L = std::max<double>(e.length, 0.001);
        // At least two pieces, so each edge in the melt path has an interior node of its own. The
        // small subtraction keeps rounding from adding a piece at exact multiples: 10 mm at 2.5 mm
        // gives 4 pieces, while 11 mm gives 5 of 2.2 mm.
        const int32_t n = std::max(2, static_cast<int32_t>(std::ceil(L / segmentLength - 1e-9)));
        uint8_t cylindrical = 1;
        double size = 0.0, widthFactor = 1.0;
        SegmentHydraulics(e.section, cylindrical, size, widthFactor);
        int32_t from = na;
        for (int32_t s = 0; s < n; ++s) {
            int32_t to = nb;
            if (s + 1 < n) {
                // The counter and interiorEdge must advance together; the list's length would
                // otherwise no longer match the node numbers.
                to = next++;
                model.interiorEdge.push_back(static_cast<int32_t>(k));
            }
            FeedSegment seg;
            seg.a = from;
            seg.b = to;
            seg.flowFactor = e.section.flowFactor;
            seg.length = L / n;
            seg.section = e.section;
            seg.edgeIndex = static_cast<int32_t>(k);
            seg.cylindrical = cylindrical;
            // The floor keeps the half-size above zero for the thermal columns and the
            // conductance.
            seg.size = std::max(size, 0.01);
            seg.widthFactor = widthFactor;
            model.segments.push_back(seg);
            from = to;
        }
    }
    // No node is added after this point, so arrays sized with N stay valid.
    const int32_t N = next;
    model.nodeCount = N;
    result.nodeCount = N;
    const size_t nn = static_cast<size_t>(N);

    // 10. Node arrays.
    model.volume.assign(nn, 0.0);
    model.feedVolume.assign(nn, 0.0);
    model.projectedArea.assign(nn, 0.0);
    model.cylindrical.assign(nn, 0);
    model.halfThickness.assign(nn, 1.0);
    model.partNode.assign(nn, 0);
    for (size_t p = 0; p < midplanes.size(); ++p) {
        if (model.partOffsets[p] < 0)
            continue;
        const Midplane& m = midplanes[p];
        for (size_t i = 0; i < m.nodes.size(); ++i) {
            const size_t node = static_cast<size_t>(model.partOffsets[p]) + i;
            // The thickness list may be shorter than the node list. A missing entry counts as 0
            // and is then raised to the floor of 0.025 mm.
            const double t = i < m.thickness.size() ? m.thickness[i] : 0.0;
            model.partNode[node] = 1;
            model.cylindrical[node] = 0;
            model.halfThickness[node] = std::max(0.5 * t, 0.5 * kSmallestModelGap);
        }
    }

    // 11. Segment volumes; a feed node's thermal column follows its largest segment.
    {
        std::vector<double> largest(nn, 0.0);
        double feedVolume = 0.0;
        for (const FeedSegment& s : model.segments) {
            const double A = s.section.area;
            const double share = A * s.length / 2.0;
            // Each end receives half of the segment's volume: area 10 and length 4 give 20 mm³ per
            // end. The node volumes thus add up to the feed volume.
            for (int32_t end : {s.a, s.b}) {
                const size_t e = static_cast<size_t>(end);
                model.volume[e] += share;
                model.feedVolume[e] += share;
                // Part nodes keep the half-thickness of their wall even where a gate enters. Among
                // equal shares the first segment wins, because the comparison is strict.
                if (!model.partNode[e] && share > largest[e]) {
                    largest[e] = share;
                    model.cylindrical[e] = s.cylindrical;
                    model.halfThickness[e] = s.size;
                }
            }
            feedVolume += A * s.length;
        }
        result.feedVolume = static_cast<float>(feedVolume);
        model.totalVolume = feedVolume;
    }

    // 12. Midplane elements.
    double partVolume = 0.0, projected = 0.0;
    for (size_t p = 0; p < midplanes.size(); ++p) {
        if (model.partOffsets[p] < 0)
            continue;
        const Midplane& m = midplanes[p];
        const int32_t offset = model.partOffsets[p];
        auto thicknessAt = [&](int32_t i) { return static_cast<size_t>(i) < m.thickness.size() ? m.thickness[i] : 0.0; };
        for (size_t k = 0; k < m.triangles.size(); ++k) {
            const auto& tri = m.triangles[k];
            bool inRange = true;
            for (int32_t v : tri)
                inRange = inRange && v >= 0 && static_cast<size_t>(v) < m.nodes.size();
            // Checked before any corner is read, since the code below indexes the nodes with these
            // values directly.
            if (!inRange)
                continue;
            Vec3 P[3];
            for (int c = 0; c < 3; ++c) {
                const glm::vec3& q = m.nodes[static_cast<size_t>(tri[c])];
                P[c] = {q.x, q.y, q.z};
            }
            const Vec3 c = Cross(Sub(P[1], P[0]), Sub(P[2], P[0]));
            const double cn = std::sqrt(Dot(c, c));
            // cn is twice the triangle's area and the divisor for the cotangents, normal and
            // gradients below, so slivers without area must be dropped here. The negated form also
            // drops NaN.
            if (!(cn > 1e-12))
                continue;
            const double t = (thicknessAt(tri[0]) + thicknessAt(tri[1]) + thicknessAt(tri[2])) / 3.0;
            // Only a triangle whose mean is not positive is left out. Corners of 2, 2 and 0 mm
            // still make an element of 1.33 mm.
            if (!(t > 0.0))
                continue;
            MidplaneElement el;
            for (int i = 0; i < 3; ++i)
                el.nodes[i] = offset + tri[i];
            for (int i = 0; i < 3; ++i)
                for (int j = i + 1; j < 3; ++j) {
                    // The corner opposite edge i-j; this k hides the triangle index of the outer
                    // loop only inside these braces. Dot product over cross product length is the
                    // cotangent of the angle at that corner. For a right triangle with equal legs
                    // and the right angle at corner 0, edge 1-2 gets 0 and the other two edges get
                    // -0.5.
                    const int k = 3 - i - j;
                    const double cot = Dot(Sub(P[i], P[k]), Sub(P[j], P[k])) / cn;
                    el.stiffness[i * 3 + j] = el.stiffness[j * 3 + i] = -0.5 * cot;
                }
            // The diagonal is minus the sum of the rest of its row, so equal pressures at all
            // corners cause no flow. In the example above the diagonal is 1, 0.5, 0.5.
            for (int i = 0; i < 3; ++i) {
                double d = 0.0;
                for (int j = 0; j < 3; ++j)
                    if (j != i)
                        d -= el.stiffness[i * 3 + j];
                el.stiffness[i * 3 + i] = d;
            }
            const Vec3 nhat = {c[0] / cn, c[1] / cn, c[2] / cn};
            std::array<std::array<double, 3>, 3> gradients;
            for (int i = 0; i < 3; ++i) {
                // The gradient of corner i's shape function lies in the triangle's plane, at right
                // angles to the opposite edge. Crossing the unit normal with that edge gives the
                // direction, and dividing by cn, twice the area, gives the size.
                const Vec3 edge = Sub(P[(i + 2) % 3], P[(i + 1) % 3]);
                const Vec3 g = Cross(nhat, edge);
                gradients[static_cast<size_t>(i)] = {g[0] / cn, g[1] / cn, g[2] / cn};
            }
            el.thickness = t;
            // The sheet's area × thickness, but a step holds the material over its footprint.
            el.volume = MidplaneTriangleVolume(m, k);
            // Area of the triangle seen along y; a wall standing parallel to y adds nothing. Legs
            // of 3 along x and 4 along z give 6 mm².
            const double xz = std::fabs((P[2][2] - P[0][2]) * (P[1][0] - P[0][0]) -
                                        (P[1][2] - P[0][2]) * (P[2][0] - P[0][0])) / 2.0;
            for (int i = 0; i < 3; ++i) {
                // Walls stacked beside the one the sheet follows fill and cool with its node.
                const double stacked = xz / 3.0 * MidplaneStackedThickness(m, static_cast<size_t>(tri[i]));
                // Each corner gets a third of the element's volume plus a third of the footprint
                // times its own stacked thickness: with xz = 6 and 1.5 mm stacked, 3 mm³ more.
                model.volume[static_cast<size_t>(el.nodes[i])] += el.volume / 3.0 + stacked;
                model.projectedArea[static_cast<size_t>(el.nodes[i])] += xz / 3.0;
                // The stacked share goes into the total as well, so that the node volumes still
                // sum to the cavity volume.
                partVolume += stacked;
            }
            partVolume += el.volume;
            projected += xz;
            model.elements.push_back(el);
            // Pushed in step with the elements, so both lists use the same index. A skipped
            // triangle is missing from both, which is why element numbers can differ from triangle
            // numbers.
            model.elementGradients.push_back(gradients);
        }
    }
    result.partVolume = static_cast<float>(partVolume);
    result.projectedArea = static_cast<float>(projected);
    model.totalVolume += partVolume;

    // 13, 14.
    if (!(model.totalVolume > 0.0) || model.elements.empty())
        return Fail(result, "Nothing to fill (zero cavity volume).");
    // The flow rate that fills the whole cavity, feed included, in the target time: 20000 mm³ in 2
    // s gives 10000 mm³/s. The lower bound prevents a division by zero.
    const double Q = model.totalVolume / std::max(setup.targetFillTime, 1e-6);
    model.flowRate = Q;
    result.flowRate = static_cast<float>(Q);

    // 15. Adjacency and the node-to-element index.
    {
        std::vector<std::vector<int32_t>> lists(nn);
        for (const FeedSegment& s : model.segments)
            AddAdjacency(lists, s.a, s.b);
        for (const MidplaneElement& e : model.elements) {
            AddAdjacency(lists, e.nodes[0], e.nodes[1]);
            AddAdjacency(lists, e.nodes[1], e.nodes[2]);
            AddAdjacency(lists, e.nodes[2], e.nodes[0]);
        }
        // Start positions are running sums of the list lengths, taken after duplicates are gone:
        // lengths 2 and 3 give 0, 2, 5. The extra last entry closes the final node's range.
        model.adjacencyStart.assign(nn + 1, 0);
        for (size_t i = 0; i < nn; ++i) {
            std::vector<int32_t>& l = lists[i];
            std::sort(l.begin(), l.end());
            l.erase(std::unique(l.begin(), l.end()), l.end());
            model.adjacencyStart[i + 1] = model.adjacencyStart[i] + static_cast<int32_t>(l.size());
        }
        model.adjacency.reserve(static_cast<size_t>(model.adjacencyStart[nn]));
        for (const auto& l : lists)
            model.adjacency.insert(model.adjacency.end(), l.begin(), l.end());

        model.nodeElementStart.assign(nn + 1, 0);
        // Counts are stored one place further on, so that the running sum below turns them into
        // start positions in the same array.
        for (const MidplaneElement& e : model.elements)
            for (int32_t v : e.nodes)
                ++model.nodeElementStart[static_cast<size_t>(v) + 1];
        for (size_t i = 0; i < nn; ++i)
            model.nodeElementStart[i + 1] += model.nodeElementStart[i];
        model.nodeElements.assign(static_cast<size_t>(model.nodeElementStart[nn]), -1);
        // A separate write position per node, because nodeElementStart itself must stay unchanged.
        // Going through the elements in rising order leaves each node's list sorted by element.
        std::vector<int32_t> fillAt(model.nodeElementStart.begin(), model.nodeElementStart.end() - 1);
        for (size_t k = 0; k < model.elements.size(); ++k)
            for (int32_t v : model.elements[k].nodes)
                model.nodeElements[static_cast<size_t>(fillAt[static_cast<size_t>(v)]++)] = static_cast<int32_t>(k);
    }

    // 16. Thermal set-up.
    const size_t segmentCount = model.segments.size();
    const size_t elementCount = model.elements.size();
    if (setup.thermal) {
        model.layers = std::max(setup.layers, 2);
        LayerGrid::Build(model.grid, model.layers, 0.5);
        // The rows below are sized by the count the grid holds, not by the requested one.
        model.layers = model.grid.count;
        model.meltTemperature = setup.meltTemperature + 273.15;
        model.mouldTemperature = setup.mouldTemperature + 273.15;
        model.noFlowTemperature = setup.noFlowTemperature + 273.15;
        model.heatCapacity = setup.meltSpecificHeat * setup.meltDensity;
        model.conductivity = setup.meltConductivity;
        // The clamp keeps a negative product from turning the root, and every temperature derived
        // from it, into NaN.
        const double effusivity = std::sqrt(std::max(model.conductivity * model.heatCapacity, 0.0));
        model.wallTemperature =
            ContactTemperature(model.meltTemperature, effusivity, model.mouldTemperature, setup.mouldEffusivity);
        // The two temperatures passed last reach from 5 K below the colder of wall and no-flow
        // temperature to 80 K above the melt: wall 340, no-flow 400 and melt 500 K give 335 and
        // 580 K.
        FluidityTable::Build(model.fluidityTable, setup.crossWLF, model.noFlowTemperature,
                             std::min(model.wallTemperature, model.noFlowTemperature) - 5.0,
                             model.meltTemperature + 80.0);
        model.halfThicknessMetres.resize(nn);
        for (size_t i = 0; i < nn; ++i)
            model.halfThicknessMetres[i] = model.halfThickness[i] * 0.001;
        result.meltTemperatureC = static_cast<float>(setup.meltTemperature);
        result.contactTemperatureC = static_cast<float>(model.wallTemperature - 273.15);
    }

    // 17. First conductances: the whole target flow in every segment, 1000 1/s in every element.
    if (setup.thermal) {
        const size_t nl = static_cast<size_t>(model.layers);
        model.segmentFluidity.assign(segmentCount * nl, 0.0);
        model.segmentShares.assign(segmentCount * nl, 0.0);
        model.elementFluidity.assign(elementCount * nl, 0.0);
        model.elementShares.assign(elementCount * nl, 0.0);
        FlowAssemblyContext sc, ec;
        sc.Init(model.segments, model.grid, model.segmentFluidity, model.layers);
        ec.Init(model.elements, model.grid, model.elementFluidity, model.layers);
        for (size_t k = 0; k < segmentCount; ++k) {
            FeedSegment& s = model.segments[k];
            // Shear rate at the wall for the full flow Q, at least 1. Each layer takes its
            // midpoint's fraction of it, so 2000 1/s at midpoint 0.25 gives 500. All layers start
            // at melt temperature, with no cooled skin yet.
            const double gamma = std::max(s.section.WallShearRate(Q), 1.0);
            for (size_t l = 0; l < nl; ++l)
                model.segmentFluidity[k * nl + l] =
                    model.fluidityTable.FluidityAt(gamma * model.grid.midpoints[l], model.meltTemperature);
            // The row for k must be complete before this call, which reads it through the context.
            s.conductance = sc.SegmentConductance(static_cast<int32_t>(k));
        }
        for (size_t k = 0; k < elementCount; ++k) {
            for (size_t l = 0; l < nl; ++l)
                model.elementFluidity[k * nl + l] =
                    model.fluidityTable.FluidityAt(1000.0 * model.grid.midpoints[l], model.meltTemperature);
            model.elements[k].conductance = ec.ElementConductance(static_cast<int32_t>(k));
        }
    } else {
        // Without layers, one viscosity taken at the wall shear rate stands for the whole section;
        // the floor of 0.001 Pa·s avoids dividing by zero.
        for (FeedSegment& s : model.segments) {
            s.viscosity = std::max(setup.viscosityModel(std::max(s.section.WallShearRate(Q), 1.0)), 0.001);
            s.conductance = s.flowFactor / (s.viscosity * s.length);
        }
        const double mu = std::max(setup.viscosityModel(1000.0), 0.001);
        for (MidplaneElement& e : model.elements) {
            e.viscosity = mu;
            // Flat-gap conductance h³ / 12μ: 2 mm at 200 Pa·s gives 8 / 2400 = 0.0033.
            e.conductance = e.thickness * e.thickness * e.thickness / (12.0 * e.viscosity);
        }
    }

    // 18.
    model.inlet = model.feedNodeNumber[static_cast<size_t>(network.sprueInlet)];
    // The inlet always lies on the path, so it lacks a number only when the node is itself of kind
    // Part. With direct injection the inlet can be a midplane node.
    if (model.inlet < 0)
        return Fail(result, "The sprue inlet is not part of the melt path.");
    return true;
}
