/*
 * Sorts the outer faces of a tetrahedral mesh into inlets, vents, walls and parting line, and
 * tests points against a triangle surface. AssignFeedContacts collects the faces without a
 * neighbour and gives them region numbers in one working array: inlets first, then vents from what
 * is left. A last pass turns that array into tags, areas and centroids, on which the closing notes
 * depend. Separately, two builders fill a FeedSurfaceIndex with triangles and outward normals, and
 * IsPointInsideMesh needs one of them to have run.
 */
#include "flow3d/FeedContacts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <unordered_map>

#include <glm/geometric.hpp>

namespace {

// faceRegion holds int16 indices.
constexpr size_t kMaxRegions = static_cast<size_t>(std::numeric_limits<int16_t>::max()) + 1;

glm::dvec3 NodePoint(const std::vector<double>& nodes, int32_t i) {
    const size_t k = 3 * static_cast<size_t>(i);
    return {nodes[k], nodes[k + 1], nodes[k + 2]};
}

// Guards the node lookups in AssignFeedContacts, which index the coordinates without checks of
// their own.
bool TetsInRange(const VolumeMesh& mesh) {
    const auto count = static_cast<int64_t>(mesh.NodeCount());
    return std::all_of(mesh.tets.begin(), mesh.tets.end(), [count](int32_t n) { return n >= 0 && n < count; });
}

struct UnionFind {
    std::vector<int> parent;
    explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    // Each step points x at its grandparent, which shortens the chain for later calls. With 5 → 3
    // → 1 → 0, Find(5) relinks 5 to 1 and returns 0.
    int Find(int x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void Unite(int a, int b) {
        a = Find(a);
        b = Find(b);
        // The smaller root wins, so a root is the smallest member of its set whatever the order of
        // the unions.
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

// The directions are oblique to all three axes, so a ray is unlikely to run along an axis-aligned
// face or edge.
const std::array<glm::vec3, 3>& RayDirections() {
    static const std::array<glm::vec3, 3> dirs = {
        glm::normalize(glm::vec3(0.5377f, 0.8311f, 0.1419f)),
        glm::normalize(glm::vec3(-0.6015f, 0.2013f, 0.7729f)),
        glm::normalize(glm::vec3(0.3129f, -0.5627f, -0.765f)),
    };
    return dirs;
}

}  // namespace

std::string GateContactNote(const BoundaryRegion& region, double radius, double keptArea) {
    if (!(radius > 0.0) || region.faceCount == 0 || !(region.area > 0.0)) return {};
    // A found footprint lies within half a face of the gate's rim; twice the disc grown by a
    // whole face is more than any mesh makes of a gate that only opens into the part.
    const double edge = std::sqrt(4.0 * region.area / (std::sqrt(3.0) * double(region.faceCount)));
    // The edge is the side of an equilateral triangle of the mean face area. For radius 1 and 25
    // mm² over 100 faces it is about 0.76, so the limit is 2π · 1.76² ≈ 19.5 and the note is
    // written.
    if (region.area <= 2.0 * CircleArea(radius + edge)) return {};
    // The message compares with the plain section, not the grown disc used for the decision.
    const double section = CircleArea(radius);
    char text[400];
    std::snprintf(text, sizeof text,
                  ": the gate meets the part over %.2f mm\u00b2, %.1f times its %.2f mm\u00b2 section; it runs along or "
                  "into the part's surface (a slanted gate pushed deep by auto-embed, say), and the melt is let in "
                  "over the %.2f mm\u00b2 of that contact nearest the gate's axis.",
                  region.area, region.area / section, section, keptArea);
    return region.name + text;
}

std::string SliverContactNote(const BoundaryRegion& region, double radius) {
    const double section = CircleArea(radius);
    // A region placed by position is left out, since its area is not a footprint found on the
    // mesh. With radius 2 the section is 12.57, so a contact of 5 mm² lies below half and is
    // reported as 40%.
    if (!(section > 0.0) || region.faceCount == 0 || region.fallback || !(region.area < 0.5 * section)) return {};
    char text[320];
    std::snprintf(text, sizeof text,
                  ": the footprint found on the mesh is %.2f mm\u00b2, %.0f%% of the %.2f mm\u00b2 section (a tapered "
                  "gate's narrow end, a feed that only grazes the part, or elements coarse against it); the melt "
                  "enters over that.",
                  region.area, region.area * 100.0 / section, section);
    return region.name + text;
}

// Measures to a segment that starts at the centre and runs axisLength along the direction, not to
// an endless line. With the centre at the origin, direction +z and length 10, the point (3, 0, 14)
// is clamped to t = 10 and lies 5 away. A zero direction or length gives the distance to the
// centre.
double DistanceToContactAxis(const FeedContact& c, const glm::dvec3& p) {
    const glm::dvec3 d = NormalizeOrZero(c.direction);
    const double t = std::clamp(glm::dot(p - c.centre, d), 0.0, std::max(c.axisLength, 0.0));
    return glm::length(p - (c.centre + t * d));
}

void NewFeedSurfaceIndex(std::unique_ptr<FeedSurfaceIndex>& index) { index = std::make_unique<FeedSurfaceIndex>(); }

void DeleteFeedSurfaceIndex(std::unique_ptr<FeedSurfaceIndex>& index) { index.reset(); }

// Parts are appended one after another, their vertex indices shifted by the vertices already
// there. Normals hold three floats per triangle, in the order of the triangle list, so the same
// offset serves both arrays.
void BuildFeedSurfaceFromParts(FeedSurfaceIndex& index, const std::vector<MouldedPart>& parts) {
    for (const MouldedPart& part : parts) {
        const size_t vertexCount = part.vertices.size() / 3;
        if (vertexCount < 3 || part.triangles.size() < 3) continue;
        const auto base = static_cast<uint32_t>(index.positions.size() / 3);
        index.positions.insert(index.positions.end(), part.vertices.begin(), part.vertices.begin() + 3 * vertexCount);
        // Marks where this part's normals begin, so that turning them leaves earlier parts alone.
        const size_t firstNormal = index.normals.size();
        double signedVolume = 0.0;
        for (size_t t = 0; t + 2 < part.triangles.size(); t += 3) {
            const uint32_t i0 = part.triangles[t], i1 = part.triangles[t + 1], i2 = part.triangles[t + 2];
            // A triangle naming a missing vertex is left out of both arrays, which keeps them in
            // step.
            if (std::max({i0, i1, i2}) >= vertexCount) continue;
            auto at = [&](uint32_t i) {
                return glm::dvec3(part.vertices[3 * i], part.vertices[3 * i + 1], part.vertices[3 * i + 2]);
            };
            const glm::dvec3 a = at(i0), b = at(i1), c = at(i2);
            // Left at twice the triangle's area in length, because IsPointInsideMesh looks only at
            // the sign of a dot product.
            const glm::dvec3 n = glm::cross(b - a, c - a);
            index.triangles.insert(index.triangles.end(), {base + i0, base + i1, base + i2});
            index.normals.insert(index.normals.end(), {float(n.x), float(n.y), float(n.z)});
            // Over a closed surface this adds up to six times the enclosed volume, negative if the
            // winding faces inward. A tetrahedron with unit legs at the origin, wound outward,
            // gives 1 = 6 · 1/6.
            signedVolume += glm::dot(a, glm::cross(b, c));
        }
        // Normals out of each part, whichever way it is wound.
        if (signedVolume < 0.0)
            for (size_t k = firstNormal; k < index.normals.size(); ++k) index.normals[k] = -index.normals[k];
    }
    index.normals.resize(index.triangles.size(), 0.0f);
    index.grid.Build(index.positions, index.triangles);
    index.built = true;
}

// Takes six floats per vertex, position then normal, and replaces the index's arrays where
// BuildFeedSurfaceFromParts appends to them.
void BuildFeedSurfaceFromShot(FeedSurfaceIndex& index, const std::vector<float>& vertices,
                              const std::vector<uint32_t>& indices) {
    const size_t vertexCount = vertices.size() / 6;
    index.positions.resize(3 * vertexCount);
    for (size_t v = 0; v < vertexCount; ++v)
        for (int k = 0; k < 3; ++k) index.positions[3 * v + k] = vertices[6 * v + k];
    index.triangles = indices;
    index.normals.assign(indices.size(), 0.0f);
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t i[3] = {indices[t], indices[t + 1], indices[t + 2]};
        if (std::max({i[0], i[1], i[2]}) >= vertexCount) continue;
        auto pos = [&](uint32_t v) { return glm::vec3(vertices[6 * v], vertices[6 * v + 1], vertices[6 * v + 2]); };
        auto nrm = [&](uint32_t v) { return glm::vec3(vertices[6 * v + 3], vertices[6 * v + 4], vertices[6 * v + 5]); };
        glm::vec3 n = glm::cross(pos(i[1]) - pos(i[0]), pos(i[2]) - pos(i[0]));
        // The winding is not relied on: the triangle's normal is turned to the side its three
        // vertex normals point to together.
        if (glm::dot(n, nrm(i[0]) + nrm(i[1]) + nrm(i[2])) < 0.0f) n = -n;
        for (int k = 0; k < 3; ++k) index.normals[t + k] = n[k];
    }
    index.grid.Build(index.positions, index.triangles);
    index.built = true;
}

// Casts up to three rays and goes by the majority. A ray that meets a face from behind, its normal
// pointing along the ray, is leaving the solid, so it votes inside. A miss, or a face met from the
// front, votes outside.
bool IsPointInsideMesh(const FeedSurfaceIndex& index, const glm::dvec3& p) {
    if (!index.built || index.positions.empty() || index.triangles.size() < 3) return false;
    const glm::vec3 origin(p);
    int inside = 0, outside = 0;
    for (const glm::vec3& d : RayDirections()) {
        float t = 0.0f;
        const int tri = index.grid.CastRay(origin, d, 0.0f, {}, t);
        bool leaves = false;
        if (tri >= 0 && 3 * static_cast<size_t>(tri) + 2 < index.normals.size()) {
            const size_t k = 3 * static_cast<size_t>(tri);
            leaves = d.x * index.normals[k] + d.y * index.normals[k + 1] + d.z * index.normals[k + 2] > 0.0f;
        }
        (leaves ? inside : outside) += 1;
        // Two equal votes settle it, so the third ray is saved.
        if (inside == 2 || outside == 2) break;
    }
    return inside >= 2;
}

// A zero result matters to the callers: its dot product with any normal is 0, so the facing tests
// fail and NearestBoundaryFace falls back on distance alone.
glm::dvec3 NormalizeOrZero(const glm::dvec3& v) {
    const double len = glm::length(v);
    return len > 0.0 ? v / len : glm::dvec3(0.0);
}

// A negative or NaN radius also gives 0, which the callers read as having no section.
double CircleArea(double radius) { return radius > 0.0 ? M_PI * radius * radius : 0.0; }

// The returned position in tags.regions is the number that faces carry in the working array.
int AddBoundaryRegion(VolumeBoundaryTags& tags, const std::string& name, BoundaryTag kind, int32_t feedNode,
                      double nominalArea) {
    BoundaryRegion r;
    r.name = name;
    r.kind = static_cast<uint8_t>(kind);
    r.feedNode = feedNode;
    r.nominalArea = nominalArea;
    tags.regions.push_back(std::move(r));
    return static_cast<int>(tags.regions.size()) - 1;
}

// Prefers the closest unclaimed face whose normal points along the direction, and takes the
// closest of any orientation if none does. Returns -1 once no unclaimed face is left.
int NearestBoundaryFace(const std::vector<BoundaryFace>& faces, const std::vector<int32_t>& region,
                        const glm::dvec3& point, const glm::dvec3& direction) {
    int nearest = -1, facing = -1;
    double nearestD = std::numeric_limits<double>::infinity(), facingD = nearestD;
    for (size_t i = 0; i < faces.size(); ++i) {
        if (region[i] >= 0) continue;
        const glm::dvec3 v = faces[i].centroid - point;
        const double d2 = glm::dot(v, v);
        if (d2 < nearestD) {
            nearestD = d2;
            nearest = static_cast<int>(i);
        }
        if (glm::dot(faces[i].normal, direction) > 0.0 && d2 < facingD) {
            facingD = d2;
            facing = static_cast<int>(i);
        }
    }
    return facing >= 0 ? facing : nearest;
}

// Works on face centroids, so a large face that reaches into the radius is missed when its centre
// lies outside. The cosine test is meaningful only for a unit direction.
std::vector<int> BoundaryFacesWithinRadius(const std::vector<BoundaryFace>& faces, const std::vector<int32_t>& region,
                                           const glm::dvec3& point, const glm::dvec3& direction, double radius,
                                           double minCosine) {
    std::vector<int> out;
    for (size_t i = 0; i < faces.size(); ++i) {
        if (region[i] >= 0) continue;
        if (glm::length(faces[i].centroid - point) <= radius && glm::dot(faces[i].normal, direction) > minCosine)
            out.push_back(static_cast<int>(i));
    }
    return out;
}

VolumeBoundaryTags AssignFeedContacts(const VolumeMesh& mesh, const std::vector<int32_t>& neighbours,
                                      const FeedContactRequest& request) {
    VolumeBoundaryTags tags;
    const size_t tetCount = mesh.TetCount();
    // Tags without any entries come back for an empty mesh, a neighbour list that is not four per
    // tetrahedron, or a node index out of range.
    if (tetCount == 0 || neighbours.size() != 4 * tetCount || !TetsInRange(mesh)) return tags;

    tags.faceTags.assign(4 * tetCount, kUntaggedFace);
    tags.faceRegion.assign(4 * tetCount, -1);

    std::vector<BoundaryFace> faces;
    for (size_t t = 0; t < tetCount; ++t)
        for (int f = 0; f < 4; ++f) {
            // A neighbour index of 0 or more means the face is shared with another tetrahedron and
            // so lies inside.
            if (neighbours[4 * t + f] >= 0) continue;
            BoundaryFace b;
            // Faces are numbered through the whole mesh, so face 2 of tetrahedron 5 is 22;
            // faceTags and faceRegion use the same numbers.
            b.face = static_cast<int32_t>(4 * t + f);
            for (int k = 0; k < 3; ++k) b.nodes[k] = mesh.tets[4 * t + kTetFaces[f][k]];
            const glm::dvec3 a = NodePoint(mesh.nodes, b.nodes[0]), p1 = NodePoint(mesh.nodes, b.nodes[1]),
                             p2 = NodePoint(mesh.nodes, b.nodes[2]);
            b.centroid = (a + p1 + p2) / 3.0;
            // Half the length of this product is the area. The probe and the facing tests below
            // take its direction as pointing out of the part.
            const glm::dvec3 n = glm::cross(p1 - a, p2 - a);
            const double len = glm::length(n);
            b.area = 0.5 * len;
            b.normal = len > 0.0 ? n / len : glm::dvec3(0.0);
            faces.push_back(b);
        }
    // Runs parallel to faces, not to the mesh's face numbers; -1 marks a face nobody has claimed.
    std::vector<int32_t> region(faces.size(), -1);
    // The region of each cavity inlet contact, in the order of request.inlets.
    std::vector<int> gateRegion;
    // Ignores the -1 that NearestBoundaryFace returns when it finds nothing.
    auto assign = [&region](int face, int r) {
        if (face >= 0) region[face] = r;
    };

    const double tol = std::max(request.tolerance, 1e-6);

    // With the whole shot meshed, the melt enters at the flat end of the first inlet; the others
    // get no region.
    if (request.fullShot && !request.inlets.empty()) {
        const FeedContact& c = request.inlets.front();
        const glm::dvec3 d = NormalizeOrZero(c.direction);
        const double h = std::max(tol, c.radius);
        std::vector<std::pair<int, double>> candidates;
        double amax = -1e300;
        for (size_t i = 0; i < faces.size(); ++i) {
            // Keeps faces turned at most about 37° from the direction.
            if (glm::dot(faces[i].normal, d) < 0.8) continue;
            const glm::dvec3 v = faces[i].centroid - c.centre;
            const double a = glm::dot(v, d);
            // What remains of v without its part along d is the distance from the axis.
            if (glm::length(v - d * a) > 1.25 * h + tol) continue;
            candidates.emplace_back(static_cast<int>(i), a);
            amax = std::max(amax, a);
        }
        const int r = AddBoundaryRegion(tags, c.name, BoundaryTag::Inlet, c.feedNode, CircleArea(c.radius));
        bool any = false;
        // Only the faces farthest along the direction form the entry. With h = 2 and tol = 0.01
        // the band is 0.2 + 0.04 deep, so beside a face at 10 one at 9.8 stays and one at 9.7 does
        // not.
        for (const auto& [i, a] : candidates)
            if (a >= amax - (0.1 * h + 4.0 * tol)) {
                assign(i, r);
                any = true;
            }
        if (!any) {
            assign(NearestBoundaryFace(faces, region, c.centre, d), r);
            tags.regions[r].fallback = true;
            tags.notes.push_back(c.name +
                                 ": no flat entry face found at the sprue inlet; the nearest face is used instead.");
        }
    } else {
        // Another name for gateRegion, which the sliver check at the end reads; after a full shot
        // it stays empty.
        std::vector<int>& contactRegion = gateRegion;
        for (const FeedContact& c : request.inlets)
            contactRegion.push_back(
                AddBoundaryRegion(tags, c.name, BoundaryTag::Inlet, c.feedNode, CircleArea(c.radius)));

        if (request.insideFeed) {
            std::vector<int> contactFaces;
            // Steps outward from each face's centre: feed material there means the face is a
            // contact. Without the insideFeed callback, every inlet goes on to placement by
            // position.
            for (size_t i = 0; i < faces.size(); ++i)
                if (request.insideFeed(faces[i].centroid + faces[i].normal * request.probeDistance))
                    contactFaces.push_back(static_cast<int>(i));

            // Contact faces that share an edge are joined into patches, so that each patch is
            // given to one feed as a whole.
            UnionFind sets(contactFaces.size());
            std::unordered_map<uint64_t, int> firstFaceOfEdge;
            firstFaceOfEdge.reserve(3 * contactFaces.size());
            for (size_t j = 0; j < contactFaces.size(); ++j) {
                const auto& n = faces[contactFaces[j]].nodes;
                for (int e = 0; e < 3; ++e) {
                    const auto u = static_cast<uint32_t>(n[e]), w = static_cast<uint32_t>(n[(e + 1) % 3]);
                    // Larger node in the upper half, smaller in the lower, so an edge has the same
                    // key from both sides: 3–7 and 7–3 both give 7 above 3.
                    const uint64_t key = (uint64_t(std::max(u, w)) << 32) | std::min(u, w);
                    const auto [it, fresh] = firstFaceOfEdge.try_emplace(key, static_cast<int>(j));
                    // Later faces join the first one seen on this edge, even if more than two meet
                    // there.
                    if (!fresh) sets.Unite(static_cast<int>(j), it->second);
                }
            }
            // Patches in the order of their first face: the union keeps the smallest member as root.
            std::vector<std::vector<int>> patches;
            std::vector<int> patchOfRoot(contactFaces.size(), -1);
            for (size_t j = 0; j < contactFaces.size(); ++j) {
                const int root = sets.Find(static_cast<int>(j));
                if (patchOfRoot[root] < 0) {
                    patchOfRoot[root] = static_cast<int>(patches.size());
                    patches.emplace_back();
                }
                patches[patchOfRoot[root]].push_back(contactFaces[j]);
            }

            int strayCount = 0, lastStray = -1, joined = 0;
            for (const std::vector<int>& patch : patches) {
                double A = 0.0;
                glm::dvec3 m(0.0);
                for (int i : patch) {
                    A += faces[i].area;
                    m += faces[i].area * faces[i].centroid;
                }
                // The area-weighted centre stands for the patch when its owner is sought.
                if (A > 0.0) m /= A;
                int owner = -1;
                double best = std::numeric_limits<double>::infinity();
                for (size_t i = 0; i < request.inlets.size(); ++i) {
                    const FeedContact& c = request.inlets[i];
                    const double dist = DistanceToContactAxis(c, m);
                    // The reach grows with the patch and the feed: area 4 and radius 0.3 allow 2 +
                    // 3 · 0.5 = 3.5. The nearest axis wins, and on a tie the earlier inlet.
                    // Several patches may belong to one inlet.
                    if (dist <= std::sqrt(A) + 3.0 * std::max(0.5, c.radius) && dist < best) {
                        best = dist;
                        owner = static_cast<int>(i);
                    }
                }
                // An owned patch takes its inlet's region. A stray one opens a wall region as long
                // as an index remains for each vent still to come, because the vents are added
                // later.
                int r;
                if (owner >= 0) {
                    r = contactRegion[owner];
                } else if (tags.regions.size() + request.vents.size() < kMaxRegions) {
                    // No feed node reaches it, so the fill cannot feed it: a wall, and said so once.
                    const std::string name = "Feed contact " + std::to_string(++strayCount);
                    r = lastStray = AddBoundaryRegion(tags, name, BoundaryTag::Wall, -1, 0.0);
                    tags.notes.push_back("Feed material touches the part away from any gate or sprue (" + name +
                                         "); no feed reaches it in the 3D fill, so it is a closed wall there.");
                } else if (lastStray >= 0) {
                    // No region index left: later stray patches join the last stray region.
                    r = lastStray;
                    ++joined;
                } else {
                    // With no index free and no stray region to join, the patch stays unclaimed.
                    continue;
                }
                for (int i : patch) assign(i, r);
            }
            if (joined > 0)
                tags.notes.push_back(std::to_string(joined) +
                                     " more patches of feed material away from any gate were joined to " +
                                     tags.regions[lastStray].name + ".");

            // The melt enters over no more than the feed's section: of a contact beyond it, the
            // faces nearest the channel's axis (at a gate lying along the part, those at its mouth).
            for (size_t i = 0; i < request.inlets.size(); ++i) {
                const FeedContact& c = request.inlets[i];
                const double section = CircleArea(c.radius);
                std::vector<int> mine;
                // A stand-alone record of the contact before trimming, from which GateContactNote
                // judges how far it exceeded the section.
                BoundaryRegion whole;
                whole.name = c.name;
                for (size_t f = 0; f < faces.size(); ++f)
                    if (region[f] == contactRegion[i]) {
                        mine.push_back(static_cast<int>(f));
                        whole.area += faces[f].area;
                        whole.faceCount += 1;
                    }
                if (!(section > 0.0) || !(whole.area > section)) continue;
                std::vector<double> distance(mine.size());
                for (size_t k = 0; k < mine.size(); ++k) distance[k] = DistanceToContactAxis(c, faces[mine[k]].centroid);
                std::vector<size_t> order(mine.size());
                std::iota(order.begin(), order.end(), size_t(0));
                // A stable sort keeps faces at equal distance in mesh order, so the choice among
                // them is repeatable.
                std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return distance[a] < distance[b]; });
                double kept = 0.0;
                bool full = false;
                for (size_t k = 0; k < order.size(); ++k) {
                    const int f = mine[order[k]];
                    // The nearest face is kept even if it alone exceeds the section, so trimming
                    // cannot empty an inlet. Once full, it stays full, and no small face farther
                    // out slips in. With a section of 3 and faces of 1.2, two are kept and the
                    // third, reaching 3.6, ends it.
                    full = full || (k > 0 && kept + faces[f].area > section);
                    // A released face is free again for a later inlet's fallback, a vent or the
                    // parting line.
                    if (full)
                        region[f] = -1;
                    else
                        kept += faces[f].area;
                }
                const std::string note = GateContactNote(whole, c.radius, kept);
                if (!note.empty()) tags.notes.push_back(note);
            }
        }

        for (size_t i = 0; i < request.inlets.size(); ++i) {
            const int r = contactRegion[i];
            // An inlet that owns a face already needs no placement by position.
            if (std::find(region.begin(), region.end(), r) != region.end()) continue;
            const FeedContact& c = request.inlets[i];
            const glm::dvec3 d = NormalizeOrZero(c.direction);
            // Gathers faces around the centre that are turned less than about 73° from the
            // direction; the single nearest face is the last resort.
            const std::vector<int> near =
                BoundaryFacesWithinRadius(faces, region, c.centre, d, 1.2 * c.radius + request.probeDistance, 0.3);
            if (!near.empty())
                for (int f : near) assign(f, r);
            else
                assign(NearestBoundaryFace(faces, region, c.centre, d), r);
            tags.regions[r].fallback = true;
            tags.notes.push_back(c.name +
                                 ": the gate's footprint wasn't found on the mesh (a gate smaller than the elements, "
                                 "or not touching the part); it is placed by position instead.");
        }
    }

    for (const FeedContact& v : request.vents) {
        // Vents come after the inlets and search unclaimed faces only, so they cannot take a face
        // from a gate.
        const int r = AddBoundaryRegion(tags, v.name, BoundaryTag::Vent, v.feedNode, 0.0);
        const glm::dvec3 d = NormalizeOrZero(v.direction);
        const std::vector<int> near =
            BoundaryFacesWithinRadius(faces, region, v.centre, d, 1.1 * v.radius + request.probeDistance, 0.3);
        if (!near.empty()) {
            for (int f : near) assign(f, r);
        } else {
            const int f = NearestBoundaryFace(faces, region, v.centre, d);
            assign(f, r);
            tags.regions[r].fallback = true;
        }
    }

    const glm::dvec3 pn = NormalizeOrZero(request.partingNormal);
    // A zero parting normal switches the parting-line test off.
    const bool hasPlane = glm::dot(pn, pn) > 0.0;
    std::vector<glm::dvec3> centroidSum(tags.regions.size(), glm::dvec3(0.0));
    for (size_t i = 0; i < faces.size(); ++i) {
        const BoundaryFace& b = faces[i];
        uint8_t tag = static_cast<uint8_t>(BoundaryTag::Wall);
        const int r = region[i];
        if (r >= 0) {
            BoundaryRegion& reg = tags.regions[r];
            tag = reg.kind;
            reg.faceCount += 1;
            reg.area += b.area;
            centroidSum[r] += b.area * b.centroid;
            // Here the region number narrows to 16 bits; one that does not fit leaves the face at
            // -1, though its tag and area still count.
            if (static_cast<size_t>(r) < kMaxRegions) tags.faceRegion[b.face] = static_cast<int16_t>(r);
        } else if (hasPlane) {
            // Collects the range of the corners' signed distances from the parting plane.
            double lo = std::numeric_limits<double>::infinity(), hi = -lo;
            for (int k = 0; k < 3; ++k) {
                const double d = glm::dot(pn, NodePoint(mesh.nodes, b.nodes[k])) - request.partingOffset;
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
            // The face must reach the plane within the tolerance and also extend away from it.
            // Corners at 0, 0 and 0.5 make a parting-line face; three at 0 lie flat in the plane
            // and stay wall.
            if (lo <= tol && hi >= -tol && hi - lo > tol) tag = static_cast<uint8_t>(BoundaryTag::PartingLine);
        }
        tags.faceTags[b.face] = tag;
        if (tag < 4) {
            tags.tagFaceCount[tag] += 1;
            tags.tagArea[tag] += b.area;
        }
    }
    for (size_t r = 0; r < tags.regions.size(); ++r) {
        BoundaryRegion& reg = tags.regions[r];
        if (reg.area > 0.0) {
            // The sum was weighted by area, so dividing by the total area gives the centroid; the
            // check above avoids dividing by zero.
            const glm::dvec3 c = centroidSum[r] / reg.area;
            reg.centroid = {c.x, c.y, c.z};
        }
    }
    for (size_t i = 0; i < gateRegion.size(); ++i) {
        // Must wait until the pass above has filled in area and faceCount, which the note reads.
        // Entry i of gateRegion belongs to inlet i.
        const std::string note = SliverContactNote(tags.regions[gateRegion[i]], request.inlets[i].radius);
        if (!note.empty()) tags.notes.push_back(note);
    }
    for (const BoundaryRegion& reg : tags.regions)
        if (reg.faceCount == 0) tags.notes.push_back(reg.name + ": no faces could be assigned.");
    return tags;
}
