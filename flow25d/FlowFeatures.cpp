/*
 * Turns the fill times of a finished run into weld and meld lines, air traps and last-to-fill
 * points on each part's midplane. FindFlowFeatures passes over parts whose data is incomplete, and
 * AnalysePart appends the findings of each remaining part to one shared set, whose traps and
 * points are then sorted across parts. Within a part the order of the steps matters: node volumes,
 * neighbours and open flags feed the pocket growth, front directions feed the weld test, and the
 * traps must be known before the last-to-fill points, which give way to a trap close by.
 */
#include "flow25d/FlowFeatures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "flow25d/FootprintMesher.h"

namespace {

using dvec3 = glm::dvec3;

size_t Index(int32_t i) { return static_cast<size_t>(i); }

// Halves the path while climbing, so later lookups get shorter; this is why the parent array is
// not const. A root is its own parent, and an entry of -1 must not be passed in, as it would be
// used as an index.
int32_t FindRoot(std::vector<int32_t>& parent, int32_t i)
{
    while (parent[Index(i)] != i) {
        parent[Index(i)] = parent[Index(parent[Index(i)])];
        i = parent[Index(i)];
    }
    return i;
}

dvec3 Position(const Midplane& m, int32_t i) { return dvec3(m.nodes[Index(i)]); }

// Gives the same key for both directions of an edge, so the triangles on its two sides meet in one
// entry. The smaller node number sits in the upper 32 bits, and AnalysePart unpacks the two ends
// from there.
uint64_t EdgeKey(int32_t a, int32_t b)
{
    const uint32_t lo = static_cast<uint32_t>(std::min(a, b)), hi = static_cast<uint32_t>(std::max(a, b));
    return (static_cast<uint64_t>(lo) << 32) | hi;
}

/// Unreached nodes count as filling last.
double SortTime(float t) { return t < 0.0f ? std::numeric_limits<double>::infinity() : static_cast<double>(t); }

// Positions in the triangle list of the triangles on an edge. `second` stays -1 on a border edge,
// which can then carry no weld segment.
struct EdgeTriangles {
    int32_t first = -1;
    int32_t second = -1;
};

// Running totals of a connected group of nodes during the backward pass. They are current only at
// the group's root; `open` says that some node of the group lies on the outline or in a vent disc,
// and `latest` is its last-filling node.
struct Pocket {
    bool open = false;
    double volume = 0.0;
    int32_t count = 0;
    int32_t latest = -1;
};

// Relies on fill times and thicknesses having one entry per node, which FindFlowFeatures checks
// before the call. `partPosition` is the index in the midplane list and goes into the findings,
// whereas vents are matched by the midplane's own `partIndex`.
void AnalysePart(const FeedNetwork& network, const Midplane& mp, const FlowPartResult& pr, bool thermal,
                 const FlowFeatureOptions& o, int32_t partPosition, FlowFeatureSet& set)
{
    const size_t N = mp.nodes.size();
    const std::vector<float>& t = pr.fillTimes;
    const bool useTemperature = thermal && pr.frontTemperaturesC.size() == N;

    // Node volumes and neighbours.
    std::vector<double> volume(N, 0.0);
    std::vector<std::vector<int32_t>> neighbours(N);
    for (const auto& tri : mp.triangles) {
        const dvec3 p0 = Position(mp, tri[0]), p1 = Position(mp, tri[1]), p2 = Position(mp, tri[2]);
        const double thick = (static_cast<double>(mp.thickness[Index(tri[0])]) + mp.thickness[Index(tri[1])] +
                              mp.thickness[Index(tri[2])]) / 3.0;
        // Half the cross product's length is the area, and each corner gets a third of area times
        // mean thickness. With area 6 and thicknesses 1, 2 and 3 the volume is 12 and each corner
        // receives 4.
        const double share = thick * glm::length(glm::cross(p1 - p0, p2 - p0)) / 2.0 / 3.0;
        for (int c = 0; c < 3; ++c) {
            volume[Index(tri[c])] += share;
            neighbours[Index(tri[c])].push_back(tri[(c + 1) % 3]);
            neighbours[Index(tri[c])].push_back(tri[(c + 2) % 3]);
        }
    }
    // Two triangles sharing an edge list each other's ends twice, so duplicates are removed here.
    for (auto& list : neighbours) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }

    // Vents of this part: the Vent edges touching the mouth give its channel size.
    std::vector<VentDisc> vents;
    for (size_t f = 0; f < network.nodes.size(); ++f) {
        const FeedNode& fn = network.nodes[f];
        if (fn.kind != FeedNodeKind::VentMouth || fn.objectIndex != mp.partIndex)
            continue;
        // The widest Vent edge at the mouth sets the disc. A mouth without such an edge keeps size
        // 0, and its radius is the margin alone.
        double size = 0.0;
        for (const FeedEdge& e : network.edges)
            if (e.type == FeedEdgeType::Vent && (Index(e.a) == f || Index(e.b) == f))
                size = std::max(size, static_cast<double>(std::max(e.section.diameter, e.section.width)));
        vents.push_back({fn.x, fn.y, fn.z, 0.5 * size + o.ventMargin});
    }

    std::vector<uint8_t> open(N, 0);
    for (size_t i = 0; i < N; ++i) {
        bool inside = false;
        // Only the `inside` flag is wanted here; the returned distance is dropped.
        NearestVentDistance(vents, &mp.nodes[i].x, inside);
        const bool outline = i < mp.nodeFlags.size() && (mp.nodeFlags[i] & MidplaneNodeFlags::OnOutline);
        open[i] = outline || inside;
    }

    // Front directions.
    const size_t T = mp.triangles.size();
    std::vector<dvec3> direction(T, dvec3(0.0)), centroid(T, dvec3(0.0));
    std::vector<uint8_t> hasDirection(T, 0);
    for (size_t k = 0; k < T; ++k) {
        const auto& tri = mp.triangles[k];
        const double t0 = t[Index(tri[0])], t1 = t[Index(tri[1])], t2 = t[Index(tri[2])];
        // A negative time marks a node the melt never reached, so no gradient can be formed from
        // it.
        if (t0 < 0.0 || t1 < 0.0 || t2 < 0.0)
            continue;
        const dvec3 p0 = Position(mp, tri[0]), p1 = Position(mp, tri[1]), p2 = Position(mp, tri[2]);
        const dvec3 n = glm::cross(p1 - p0, p2 - p0);
        const double len = glm::length(n);
        // Written as a negated comparison so that a NaN length is skipped along with a degenerate
        // triangle.
        if (!(len > 1e-12))
            continue;
        const dvec3 m = n / len;
        // Gradient of the fill time, taken as linear over the triangle; it points towards later
        // filling, the way the front moves. Each corner's time weights the in-plane normal of the
        // opposite edge, and `len` is twice the area. For corners (0,0,0), (1,0,0), (0,1,0) with
        // times 0, 1, 0 it gives (1,0,0), towards the second corner.
        const dvec3 g = (t0 * glm::cross(m, p2 - p1) + t1 * glm::cross(m, p0 - p2) + t2 * glm::cross(m, p1 - p0)) / len;
        const double gl = glm::length(g);
        // Three equal fill times give no gradient, hence no direction to normalise.
        if (!(gl > 1e-12))
            continue;
        direction[k] = g / gl;
        centroid[k] = (p0 + p1 + p2) / 3.0;
        hasDirection[k] = 1;
    }

    // Shared edges, in first-seen order.
    std::unordered_map<uint64_t, size_t> edgeSlot;
    // The map only finds an edge's slot; walking this vector instead keeps the order of the
    // results independent of hashing.
    std::vector<std::pair<uint64_t, EdgeTriangles>> edges;
    edgeSlot.reserve(T * 2);
    for (size_t k = 0; k < T; ++k) {
        const auto& tri = mp.triangles[k];
        for (int c = 0; c < 3; ++c) {
            const uint64_t key = EdgeKey(tri[c], tri[(c + 1) % 3]);
            auto [it, fresh] = edgeSlot.try_emplace(key, edges.size());
            if (fresh)
                edges.push_back({key, {static_cast<int32_t>(k), -1}});
            else
                edges[it->second].second.second = static_cast<int32_t>(k);
        }
    }

    // Weld segments.
    const double cosWeld = std::cos(o.weldAngleDeg * std::numbers::pi / 180.0);
    std::vector<WeldSegment> segments;
    double edgeLengthSum = 0.0;
    for (const auto& [key, tris] : edges) {
        const int32_t a = static_cast<int32_t>(key >> 32), b = static_cast<int32_t>(key & 0xffffffffu);
        const dvec3 pa = Position(mp, a), pb = Position(mp, b);
        edgeLengthSum += glm::length(pb - pa);
        if (tris.second < 0 || !hasDirection[Index(tris.first)] || !hasDirection[Index(tris.second)])
            continue;
        const dvec3 d1 = direction[Index(tris.first)], d2 = direction[Index(tris.second)];
        const dvec3 mid = (pa + pb) / 2.0;
        // Both fronts must run from their own centroid towards the shared edge. Fronts that part
        // from the edge also differ in direction, but no melt meets there.
        if (!(glm::dot(d1, mid - centroid[Index(tris.first)]) > 0.0) ||
            !(glm::dot(d2, mid - centroid[Index(tris.second)]) > 0.0))
            continue;
        const double c = glm::dot(d1, d2);
        // The cosine falls as the angle grows, so this keeps edges whose fronts differ by at least
        // `weldAngleDeg`. Opposed fronts give -1, which is 180 degrees.
        if (!(c <= cosWeld))
            continue;
        // Rounding can carry the dot product of unit vectors just past ±1, where acos would return
        // NaN.
        segments.push_back({a, b, std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / std::numbers::pi,
                            glm::length(pb - pa)});
    }

    // Lines.
    std::vector<int32_t> parent(N);
    for (size_t i = 0; i < N; ++i)
        parent[i] = static_cast<int32_t>(i);
    // Segments that share a node, directly or through others, end up in one set and form one line.
    for (const WeldSegment& s : segments) {
        const int32_t ra = FindRoot(parent, s.a), rb = FindRoot(parent, s.b);
        if (ra != rb)
            parent[Index(ra)] = rb;
    }
    std::unordered_map<int32_t, size_t> groupOf;
    std::vector<std::vector<size_t>> groups;
    for (size_t k = 0; k < segments.size(); ++k) {
        // Both ends of a segment are in the same set by now, so looking up `a` is enough.
        auto [it, fresh] = groupOf.try_emplace(FindRoot(parent, segments[k].a), groups.size());
        if (fresh)
            groups.emplace_back();
        groups[it->second].push_back(k);
    }
    std::vector<WeldLine> lines;
    for (const auto& group : groups) {
        double length = 0.0, headOn = 0.0, angleSum = 0.0, maxAngle = 0.0;
        double meet = std::numeric_limits<double>::infinity(), front = std::numeric_limits<double>::infinity();
        dvec3 centre(0.0);
        for (size_t k : group) {
            const WeldSegment& s = segments[k];
            length += s.length;
            if (s.angleDeg >= o.headOnAngleDeg)
                headOn += s.length;
            angleSum += s.angleDeg * s.length;
            maxAngle = std::max(maxAngle, s.angleDeg);
            // A segment counts as met once its later end has filled, and the line takes the
            // earliest such moment. Segments with end times 1.2/1.5 and 1.3/1.4 give 1.4.
            meet = std::min(meet, static_cast<double>(std::max(t[Index(s.a)], t[Index(s.b)])));
            centre += (Position(mp, s.a) + Position(mp, s.b)) / 2.0 * s.length;
            // The line reports its coldest front temperature, not a mean.
            if (useTemperature)
                front = std::min({front, static_cast<double>(pr.frontTemperaturesC[Index(s.a)]),
                                  static_cast<double>(pr.frontTemperaturesC[Index(s.b)])});
        }
        if (length < o.minLineLength)
            continue;
        centre /= length;
        WeldLine line;
        line.part = partPosition;
        line.length = static_cast<float>(length);
        line.meanAngleDeg = static_cast<float>(angleSum / length);
        line.maxAngleDeg = static_cast<float>(maxAngle);
        line.headOnShare = static_cast<float>(headOn / length);
        // A line is a weld when at least a third of its length meets head-on: 4 of 10 gives 0.4
        // and a weld, 3 of 10 a meld.
        line.isWeld = line.headOnShare >= 1.0f / 3.0f;
        line.meetTime = static_cast<float>(meet);
        line.hasTemperature = useTemperature;
        line.frontTemperature = useTemperature ? static_cast<float>(front) : 0.0f;
        // The length-weighted centre of a curved line can lie off the line, so the reported
        // position is the line's node nearest to it.
        double best = std::numeric_limits<double>::infinity();
        int32_t nearest = -1;
        for (size_t k : group) {
            line.segments.emplace_back(segments[k].a, segments[k].b);
            for (int32_t v : {segments[k].a, segments[k].b}) {
                const double d = glm::length(Position(mp, v) - centre);
                if (d < best) {
                    best = d;
                    nearest = v;
                }
            }
        }
        line.x = mp.nodes[Index(nearest)].x;
        line.y = mp.nodes[Index(nearest)].y;
        line.z = mp.nodes[Index(nearest)].z;
        lines.push_back(std::move(line));
    }
    // Longest first within this part only; FindFlowFeatures does not sort lines again, so they
    // stay grouped by part.
    std::stable_sort(lines.begin(), lines.end(), [](const WeldLine& a, const WeldLine& b) { return a.length > b.length; });
    for (WeldLine& line : lines) {
        ++(line.isWeld ? set.weldCount : set.meldCount);
        set.weldLines.push_back(std::move(line));
    }

    // Air traps: grow pockets from the latest-filling nodes back in time.
    std::vector<int32_t> order(N);
    for (size_t i = 0; i < N; ++i)
        order[i] = static_cast<int32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return SortTime(t[Index(a)]) > SortTime(t[Index(b)]); });
    // Strict order of nodes by fill time, with unreached ones last to fill; on a tie the lower
    // number counts as later, so `latest` is unambiguous.
    auto later = [&](int32_t a, int32_t b) {
        const double ta = SortTime(t[Index(a)]), tb = SortTime(t[Index(b)]);
        return ta > tb || (ta == tb && a < b);
    };
    // -1 means the backward pass has not come to the node yet. The check on neighbours below keeps
    // such nodes away from FindRoot.
    std::vector<int32_t> pocketParent(N, -1);
    std::vector<Pocket> pockets(N);
    std::vector<AirTrap> traps;
    std::vector<int32_t> roots;
    // Walks back in time, so the pockets present at each step are the regions still unfilled when
    // the melt reaches `node`. A closed pocket that touches an open region only through this node
    // loses its way out at that moment, and the node's fill time becomes the seal time. Pockets
    // that meet without an open one merge and stay closed. If no node of the part is open, no trap
    // is reported.
    for (int32_t node : order) {
        const size_t n = Index(node);
        pocketParent[n] = node;
        pockets[n] = {open[n] != 0, volume[n], 1, node};
        roots.clear();
        bool anyOpen = open[n] != 0;
        for (int32_t nb : neighbours[n]) {
            if (pocketParent[Index(nb)] < 0)
                continue;
            const int32_t r = FindRoot(pocketParent, nb);
            // Several neighbours may belong to one pocket; listing its root once keeps its volume
            // from being added twice.
            if (r == node || std::find(roots.begin(), roots.end(), r) != roots.end())
                continue;
            roots.push_back(r);
            anyOpen = anyOpen || pockets[Index(r)].open;
        }
        // Has to run before the merge below, which folds the separate pockets into one open one.
        // An unreached node has no time at which it could seal anything.
        if (anyOpen && t[n] >= 0.0f && !roots.empty())
            for (int32_t r : roots) {
                const Pocket& p = pockets[Index(r)];
                if (p.open || p.volume < o.minTrapVolume || p.count < o.minTrapNodes)
                    continue;
                AirTrap trap;
                trap.part = partPosition;
                trap.node = p.latest;
                trap.x = mp.nodes[Index(p.latest)].x;
                trap.y = mp.nodes[Index(p.latest)].y;
                trap.z = mp.nodes[Index(p.latest)].z;
                trap.volume = static_cast<float>(p.volume);
                trap.sealTime = t[n];
                trap.fillTime = t[Index(p.latest)];
                trap.nodeCount = p.count;
                traps.push_back(trap);
            }
        Pocket& mine = pockets[n];
        for (int32_t r : roots) {
            const Pocket& p = pockets[Index(r)];
            mine.open = mine.open || p.open;
            mine.volume += p.volume;
            mine.count += p.count;
            if (later(p.latest, mine.latest))
                mine.latest = p.latest;
            // The newest node becomes the root of all it joins, so the merged totals belong in
            // `pockets[n]`.
            pocketParent[Index(r)] = node;
        }
    }

    // Last-to-fill points.
    const double mean = edges.empty() ? 1.0 : edgeLengthSum / static_cast<double>(edges.size());
    // At least two mean edge lengths, so that on a coarse mesh the search still reaches past a
    // node's direct neighbours.
    const double spacing = std::max(2.0 * mean, o.pointSpacing);
    SpatialHash3 hash;
    // A cell no smaller than `spacing` ensures that the 27 cells searched hold every node within
    // that distance. The lower bound keeps Cell from dividing by zero.
    hash.cellSize = std::max(spacing, 0.001);
    for (size_t i = 0; i < N; ++i)
        hash.Insert(static_cast<int32_t>(i), &mp.nodes[i].x);
    std::vector<LastFillPoint> points;
    for (size_t i = 0; i < N; ++i) {
        const float ti = t[i];
        if (ti < 0.0f)
            continue;
        bool candidate = true;
        // Keeps local maxima of the fill time. Equal neighbours pass here, and nodes beside an
        // unreached region do not.
        for (int32_t nb : neighbours[i])
            if (t[Index(nb)] < 0.0f || t[Index(nb)] > ti)
                candidate = false;
        if (!candidate)
            continue;
        const dvec3 pi = Position(mp, static_cast<int32_t>(i));
        bool rejected = false;
        hash.ForEachNear(&mp.nodes[i].x, [&](int32_t j) {
            // The cells also hold nodes farther away than `spacing`, so the true distance is
            // tested. The visit cannot be stopped early; once rejected, the remaining calls just
            // return.
            if (rejected || Index(j) == i || glm::length(Position(mp, j) - pi) > spacing)
                return;
            const float tj = t[Index(j)];
            // Among nodes with equal times the lowest number wins, so a patch that fills at once
            // yields one point within the spacing instead of many.
            if (tj < 0.0f || tj > ti || (tj == ti && Index(j) < i))
                rejected = true;
        });
        for (const AirTrap& trap : traps)
            if (!rejected && glm::length(dvec3(trap.x, trap.y, trap.z) - pi) <= spacing)
                rejected = true;
        if (rejected)
            continue;
        LastFillPoint p;
        p.part = partPosition;
        p.node = static_cast<int32_t>(i);
        p.x = mp.nodes[i].x;
        p.y = mp.nodes[i].y;
        p.z = mp.nodes[i].z;
        p.fillTime = ti;
        p.onOutline = i < mp.nodeFlags.size() && (mp.nodeFlags[i] & MidplaneNodeFlags::OnOutline);
        p.ventDistance = static_cast<float>(NearestVentDistance(vents, &mp.nodes[i].x, p.insideVent));
        points.push_back(p);
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const LastFillPoint& a, const LastFillPoint& b) { return a.fillTime > b.fillTime; });
    // The limit applies to each part, after sorting, so the latest points survive. A negative
    // `maxPoints` counts as 0.
    if (points.size() > Index(std::max(o.maxPoints, 0)))
        points.resize(Index(std::max(o.maxPoints, 0)));
    set.lastFillPoints.insert(set.lastFillPoints.end(), points.begin(), points.end());
    set.airTraps.insert(set.airTraps.end(), traps.begin(), traps.end());
}

} // namespace

// Packs 21 bits per axis, so cells 2097152 apart along an axis share a key, and negative cells
// wrap into the upper half of the range. Visitors therefore have to test the distance themselves.
uint64_t SpatialHash3::Key(int64_t cx, int64_t cy, int64_t cz)
{
    const uint64_t mask = 0x1fffff;
    return ((static_cast<uint64_t>(cx) & mask) << 42) | ((static_cast<uint64_t>(cy) & mask) << 21) |
           (static_cast<uint64_t>(cz) & mask);
}

// Floor, not truncation, keeps the cells around zero the same size: with cell size 1, -0.5 falls
// in cell -1 and 0.5 in cell 0. `cellSize` must be set before the first Insert and left alone
// afterwards, or lookups go to other cells.
int64_t SpatialHash3::Cell(double coordinate) const
{
    return static_cast<int64_t>(std::floor(coordinate / cellSize));
}

void SpatialHash3::Insert(int32_t index, const float* p)
{
    cells[Key(Cell(p[0]), Cell(p[1]), Cell(p[2]))].push_back(index);
}

// Visits the point's own cell and its 26 neighbours, which covers any radius up to `cellSize`. The
// points passed on are candidates, some of them farther away.
void SpatialHash3::ForEachNear(const float* p, const std::function<void(int32_t)>& visitor) const
{
    const int64_t cx = Cell(p[0]), cy = Cell(p[1]), cz = Cell(p[2]);
    for (int64_t dx = -1; dx <= 1; ++dx)
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dz = -1; dz <= 1; ++dz) {
                const auto it = cells.find(Key(cx + dx, cy + dy, cz + dz));
                if (it != cells.end())
                    for (int32_t i : it->second)
                        visitor(i);
            }
}

void FlowFeatureSet::Clear()
{
    weldLines.clear();
    airTraps.clear();
    lastFillPoints.clear();
    weldCount = 0;
    meldCount = 0;
}

// Measures to the vent centres in the x-z plane and ignores height. Returns -1 with `insideVent`
// false when there are no vents. A point at x 12 is at distance 2 from a centre at x 10 with the
// same z, and inside if the radius is 2 or more.
double NearestVentDistance(const std::vector<VentDisc>& vents, const float* p, bool& insideVent)
{
    insideVent = false;
    if (vents.empty())
        return -1.0;
    double best = std::numeric_limits<double>::infinity();
    for (const VentDisc& v : vents) {
        const double d = std::hypot(static_cast<double>(p[0]) - v.x, static_cast<double>(p[2]) - v.z);
        best = std::min(best, d);
        if (d <= v.radius)
            insideVent = true;
    }
    return best;
}

// Returns an empty set for a run that is not valid. Parts that are skipped still count in the
// numbering, so a finding's `part` can index the midplane list directly.
FlowFeatureSet FindFlowFeatures(const FeedNetwork& network, const std::vector<Midplane>& midplanes,
                                const FlowResult& result, const FlowFeatureOptions& options)
{
    FlowFeatureSet set;
    set.Clear();
    if (!result.valid)
        return set;
    const size_t count = std::min(midplanes.size(), result.parts.size());
    for (size_t i = 0; i < count; ++i) {
        const Midplane& mp = midplanes[i];
        const FlowPartResult& pr = result.parts[i];
        // AnalysePart indexes fill times and thicknesses by node number without checking, so parts
        // whose sizes differ must stop here.
        if (mp.triangles.empty() || !pr.fed || pr.fillTimes.size() != mp.nodes.size() ||
            mp.thickness.size() != mp.nodes.size())
            continue;
        AnalysePart(network, mp, pr, result.thermal, options, static_cast<int32_t>(i), set);
    }
    // Each part appended its own block, so traps and points are put in order over the whole set;
    // equal entries keep the part order.
    std::stable_sort(set.airTraps.begin(), set.airTraps.end(),
                     [](const AirTrap& a, const AirTrap& b) { return a.volume > b.volume; });
    std::stable_sort(set.lastFillPoints.begin(), set.lastFillPoints.end(),
                     [](const LastFillPoint& a, const LastFillPoint& b) { return a.fillTime > b.fillTime; });
    return set;
}
