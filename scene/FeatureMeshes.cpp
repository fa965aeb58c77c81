/*
 * Builds indexed triangle meshes for tubes, spheres, runners, vent channels and gate solids, each
 * vertex being six floats: position, then normal. The path builders sample a FeedPath, place a
 * cross-section at each sample, join neighbouring samples and cap both ends of each piece, a new
 * piece beginning where segmentStart is set. Joints fill the places where pieces meet and overlap
 * the sweep instead of being merged with it. Builders that take a FeatureMeshData replace its
 * contents and the returning overloads wrap them, while BuildProfiledSweep appends to what the
 * caller passes in.
 */
#include "scene/FeatureMeshes.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "scene/FeedPathSampling.h"
#include "scene/SectionProfile.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegToRad = 0.017453292f;
constexpr int kIndexerBands = 16;
constexpr int kIndexerSegments = 24;
constexpr int kJointBands = 16;
constexpr int kJointSegments = 32;
constexpr int kVentCornerSegments = 24;
const glm::vec3 kUp(0.0f, 1.0f, 0.0f);

// Index that the next pushed vertex will get. It has to be read before a shape's first Push,
// because the shape's triangles are numbered from it.
uint32_t Base(const std::vector<float>& v) { return static_cast<uint32_t>(v.size() / 6); }

void Push(std::vector<float>& v, const glm::vec3& p, const glm::vec3& n)
{
    const size_t k = v.size();
    v.resize(k + 6);
    // The pointer is taken after the resize, since growing the vector can move its storage.
    float* out = v.data() + k;
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
    out[3] = n.x;
    out[4] = n.y;
    out[5] = n.z;
}

void Tri(std::vector<uint32_t>& idx, uint32_t a, uint32_t b, uint32_t c)
{
    idx.push_back(a);
    idx.push_back(b);
    idx.push_back(c);
}

// j may equal count, which gives the full turn; the spheres use that to repeat their first column
// at the seam. Angle(8, 32) is a quarter turn.
float Angle(int j, int count) { return static_cast<float>(j) / static_cast<float>(count) * 2.0f * kPi; }

// With five samples and segmentStart set on sample 3, the pieces are 0 to 2 and 3 to 4: starts at
// 0 and 3, ends at 2 and 4.
bool PieceStart(const std::vector<PathSample>& s, size_t i) { return i == 0 || s[i].segmentStart; }
bool PieceEnd(const std::vector<PathSample>& s, size_t i) { return i + 1 == s.size() || s[i + 1].segmentStart; }

// Moves the two end samples outward along their tangents, so it must run before any ring or cap is
// built from them. The list must not be empty; callers check its size first. A negative overrun
// shortens the path.
void ApplyOverruns(std::vector<PathSample>& s, float overrunStart, float overrunEnd)
{
    s.front().pos -= s.front().tangent * overrunStart;
    s.back().pos += s.back().tangent * overrunEnd;
}

// Sphere of rows 0..bands and columns 0..segments (the seam repeated), as the joints use.
void AppendJointSphere(FeatureMeshData& m, const glm::vec3& c, float r)
{
    const uint32_t base = Base(m.vertices);
    for (int i = 0; i <= kJointBands; ++i) {
        const float theta = static_cast<float>(i) * kPi / kJointBands;
        for (int j = 0; j <= kJointSegments; ++j) {
            const float phi = Angle(j, kJointSegments);
            const glm::vec3 n(std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta));
            Push(m.vertices, c + n * r, n);
        }
    }
    // Each row holds one vertex more than it has segments, so a + 1 is valid in the last column
    // without wrapping. At the poles a whole row falls on one point and half of the triangles
    // there have no area.
    const uint32_t cols = kJointSegments + 1;
    for (int i = 0; i < kJointBands; ++i) {
        for (int k = 0; k < kJointSegments; ++k) {
            const uint32_t a = base + cols * static_cast<uint32_t>(i) + static_cast<uint32_t>(k);
            const uint32_t b = a + cols;
            Tri(m.indices, a, b, a + 1);
            Tri(m.indices, a + 1, b, b + 1);
        }
    }
}

// The corners must run in order round the quad, as it is split along the diagonal from a to c. It
// gets four vertices of its own, so n is not blended with that of adjoining faces.
void AppendQuad(FeatureMeshData& m, const glm::vec3& a, const glm::vec3& b, const glm::vec3& c, const glm::vec3& d,
                const glm::vec3& n)
{
    const uint32_t q = Base(m.vertices);
    for (const glm::vec3* p : {&a, &b, &c, &d}) Push(m.vertices, *p, n);
    Tri(m.indices, q, q + 1, q + 2);
    Tri(m.indices, q, q + 2, q + 3);
}

// Horizontal disc of `count` segments centred at c, normal n, triangles (centre, j, j1).
void AppendFlatDisc(FeatureMeshData& m, const glm::vec3& c, float r, const glm::vec3& n, int count)
{
    const uint32_t centre = Base(m.vertices);
    Push(m.vertices, c, n);
    for (int j = 0; j < count; ++j) {
        const float phi = Angle(j, count);
        Push(m.vertices, c + glm::vec3(std::cos(phi) * r, 0.0f, std::sin(phi) * r), n);
    }
    // The centre is vertex 0 of the disc and the rim starts one later; the modulo leads the last
    // segment back to the first rim vertex.
    for (int j = 0; j < count; ++j)
        Tri(m.indices, centre, centre + 1 + static_cast<uint32_t>(j), centre + 1 + static_cast<uint32_t>((j + 1) % count));
}

// The section as a solid of revolution at a sample: the joint of a profiled sweep.
void AppendProfileJoint(FeatureMeshData& m, const ProfileRecord& rec, const glm::vec3& p, float sign)
{
    const int n = kJointSegments;
    const float ds = rec.bottomDepth - rec.topDepth;
    const float dw = rec.bottomHalfWidth - rec.topHalfWidth;
    const float ls = std::sqrt(ds * ds + dw * dw);
    float ca = 1.0f, cy = 0.0f;
    // The side wall's normal is its slope turned by a right angle. Half widths 5 and 2 at depths 0
    // and 4 give ds = 4, dw = -3 and ls = 5, so with sign = 1 the normal is 0.8 outward and 0.6
    // up. If both ends of the wall coincide there is no slope to divide by, and the plain outward
    // normal stays.
    if (ls > 1e-9f) {
        ca = ds / ls;
        cy = -sign * dw / ls;
    }
    const uint32_t top = Base(m.vertices);
    const float yTop = p.y + sign * rec.topDepth;
    const float yBottom = p.y + sign * rec.bottomDepth;
    // Two rings, top first, so the bottom ring starts n vertices later. They share the wall's
    // normals; the discs below add their own vertices to keep the rims sharp.
    for (int ring = 0; ring < 2; ++ring) {
        const float r = ring == 0 ? rec.topHalfWidth : rec.bottomHalfWidth;
        const float y = ring == 0 ? yTop : yBottom;
        for (int j = 0; j < n; ++j) {
            const float phi = Angle(j, n);
            const glm::vec3 normal = glm::normalize(glm::vec3(std::cos(phi) * ca, cy, std::sin(phi) * ca));
            Push(m.vertices, glm::vec3(p.x + r * std::cos(phi), y, p.z + r * std::sin(phi)), normal);
        }
    }
    const uint32_t bottom = top + static_cast<uint32_t>(n);
    for (int i = 0; i < n; ++i) {
        const uint32_t i0 = static_cast<uint32_t>(i);
        const uint32_t i1 = static_cast<uint32_t>((i + 1) % n);
        Tri(m.indices, top + i0, bottom + i0, bottom + i1);
        Tri(m.indices, top + i0, bottom + i1, top + i1);
    }
    // Depth grows in the direction of sign, so the top disc faces against it and the bottom disc
    // along it.
    AppendFlatDisc(m, glm::vec3(p.x, yTop, p.z), rec.topHalfWidth, glm::vec3(0.0f, -sign, 0.0f), n);
    AppendFlatDisc(m, glm::vec3(p.x, yBottom, p.z), rec.bottomHalfWidth, glm::vec3(0.0f, sign, 0.0f), n);
    if (rec.hasSphere && rec.sphereRadius > 1e-6f)
        AppendJointSphere(m, glm::vec3(p.x, p.y + sign * rec.sphereCenterDepth, p.z), rec.sphereRadius);
}

// Upright cylinder at an inner corner of a vent channel.
void AppendVentCorner(FeatureMeshData& m, const glm::vec3& p, float hw, float hh)
{
    // Two straight channels meeting at an angle leave a wedge open on the outside of the bend. A
    // cylinder whose radius is the half width closes it flush with both side walls.
    const int n = kVentCornerSegments;
    const glm::vec3 lo = p - kUp * hh;
    const glm::vec3 hi = p + kUp * hh;
    const uint32_t bottom = Base(m.vertices);
    for (const glm::vec3* c : {&lo, &hi}) {
        for (int j = 0; j < n; ++j) {
            const float phi = Angle(j, n);
            const glm::vec3 dir(std::cos(phi), 0.0f, std::sin(phi));
            Push(m.vertices, *c + dir * hw, dir);
        }
    }
    const uint32_t top = bottom + static_cast<uint32_t>(n);
    for (int i = 0; i < n; ++i) {
        const uint32_t i0 = static_cast<uint32_t>(i);
        const uint32_t i1 = static_cast<uint32_t>((i + 1) % n);
        Tri(m.indices, bottom + i0, bottom + i1, top + i1);
        Tri(m.indices, bottom + i0, top + i1, top + i0);
    }
    AppendFlatDisc(m, hi, hw, kUp, n);
    AppendFlatDisc(m, lo, hw, -kUp, n);
}

} // namespace

// Cone frustum from p0 to p1 with closed ends, widening by the tangent of the draft angle along
// its length. Radius 2, length 10 and a draft of 3 degrees give an end radius of about 2.52. The
// draft is held to 0 to 45 degrees, so a negative one gives a straight tube.
void BuildTubeGeometry(FeatureMeshData& m, const glm::vec3& p0, const glm::vec3& p1, float radius, float draftDeg)
{
    // Clearing a vector keeps its capacity, so a caller that passes the same mesh again avoids new
    // allocations.
    m.vertices.clear();
    m.indices.clear();
    const glm::vec3 d = p1 - p0;
    const float len = glm::length(d);
    // Written as negated comparisons so that NaN is turned away too; the mesh is then left empty.
    if (!(len >= 1e-6f) || !(radius >= 1e-6f)) return;
    const glm::vec3 a = d / len;
    // The helper axis must not be nearly parallel to the tube. For a tube along x, the x axis
    // would leave nothing after the projection and u could not be normalized.
    const glm::vec3 e = std::fabs(a.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    const glm::vec3 u = glm::normalize(e - a * glm::dot(a, e));
    const glm::vec3 v = glm::cross(a, u);
    const float t = std::tan(std::clamp(draftDeg, 0.0f, 45.0f) * kDegToRad);
    const float endRadius = radius + t * len;
    const int n = kTubeSegments;

    // 130 vertices are two wall rings of 32 and two caps of 33; 384 indices are 64 wall and 64 cap
    // triangles.
    m.vertices.reserve(130 * 6);
    m.indices.reserve(384);
    for (int ring = 0; ring < 2; ++ring) {
        const glm::vec3& c = ring == 0 ? p0 : p1;
        const float r = ring == 0 ? radius : endRadius;
        for (int j = 0; j < n; ++j) {
            const float phi = Angle(j, n);
            const glm::vec3 radial = u * std::cos(phi) + v * std::sin(phi);
            // The wall runs along a + radial * t, and radial - a * t is perpendicular to that, so
            // the shading follows the draft.
            Push(m.vertices, c + radial * r, glm::normalize(radial - a * t));
        }
    }
    for (int i = 0; i < n; ++i) {
        const uint32_t i0 = static_cast<uint32_t>(i);
        const uint32_t i1 = static_cast<uint32_t>((i + 1) % n);
        // The 32 is the offset of the second ring and has to equal kTubeSegments. Ring indices
        // start at 0 because the mesh was just cleared.
        Tri(m.indices, i0, 32 + i0, 32 + i1);
        Tri(m.indices, i0, 32 + i1, i1);
    }
    for (int cap = 0; cap < 2; ++cap) {
        const glm::vec3& c = cap == 0 ? p0 : p1;
        const float r = cap == 0 ? radius : endRadius;
        const glm::vec3 normal = cap == 0 ? -a : a;
        const uint32_t centre = Base(m.vertices);
        Push(m.vertices, c, normal);
        for (int j = 0; j < n; ++j) {
            const float phi = Angle(j, n);
            Push(m.vertices, c + (u * std::cos(phi) + v * std::sin(phi)) * r, normal);
        }
        for (int i = 0; i < n; ++i) {
            const uint32_t ri = centre + 1 + static_cast<uint32_t>(i);
            const uint32_t ri1 = centre + 1 + static_cast<uint32_t>((i + 1) % n);
            // Since u x v = a, the order centre, ri, ri1 faces along the axis. The cap at p0 looks
            // the other way, so its order is reversed.
            if (cap == 0)
                Tri(m.indices, centre, ri1, ri);
            else
                Tri(m.indices, centre, ri, ri1);
        }
    }
    return;
}

FeatureMeshData BuildTubeGeometry(const glm::vec3& p0, const glm::vec3& p1, float radius, float draftDeg)
{
    FeatureMeshData m;
    BuildTubeGeometry(m, p0, p1, radius, draftDeg);
    return m;
}

void BuildSphereGeometry(FeatureMeshData& m, const glm::vec3& c, float radius)
{
    m.vertices.clear();
    m.indices.clear();
    if (!(radius >= 1e-6f)) return;
    // The first column is repeated at the full turn, so a row has 25 vertices for 24 segments and
    // the mesh 17 * 25 = 425.
    const int cols = kIndexerSegments + 1;
    m.vertices.reserve(6 * (kIndexerBands + 1) * cols);
    m.indices.reserve(6 * kIndexerBands * kIndexerSegments);
    for (int i = 0; i <= kIndexerBands; ++i) {
        const float theta = static_cast<float>(i) * kPi / kIndexerBands;
        for (int j = 0; j <= kIndexerSegments; ++j) {
            const float phi = Angle(j, kIndexerSegments);
            const glm::vec3 n(std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(phi) * std::sin(theta));
            Push(m.vertices, c + n * radius, n);
        }
    }
    for (int i = 0; i < kIndexerBands; ++i) {
        for (int j = 0; j < kIndexerSegments; ++j) {
            const uint32_t a = static_cast<uint32_t>(cols * i + j);
            const uint32_t b = a + static_cast<uint32_t>(cols);
            Tri(m.indices, a, b, a + 1);
            Tri(m.indices, b, b + 1, a + 1);
        }
    }
    return;
}

FeatureMeshData BuildSphereGeometry(const glm::vec3& c, float radius)
{
    FeatureMeshData m;
    BuildSphereGeometry(m, c, radius);
    return m;
}

void BuildPathTubeGeometry(FeatureMeshData& m, const FeedPath& path, float radius, float overrunStart, float overrunEnd,
                                      bool sphereAtStart, bool sphereAtEnd)
{
    m.vertices.clear();
    m.indices.clear();
    if (!path.valid || !(radius >= 1e-6f)) return;
    std::vector<PathSample> s = SampleFeedPath(path, kDefaultPathSampleStep);
    // With at least two samples the ends are distinct entries, and the last one closes a piece, so
    // pieces - 1 below cannot wrap round.
    if (s.size() < 2) return;
    ApplyOverruns(s, overrunStart, overrunEnd);
    const int n = kTubeSegments;
    {
        // Joints are the requested end spheres plus one between each two pieces. Three pieces with
        // a sphere at the start alone make 1 + 2 = 3. These counts only size the buffers.
        size_t pieces = 0, joints = (sphereAtStart ? 1 : 0) + (sphereAtEnd ? 1 : 0);
        for (size_t i = 0; i < s.size(); ++i)
            if (PieceEnd(s, i)) ++pieces;
        joints += pieces - 1;
        m.vertices.reserve(6 * (s.size() * n + pieces * 2 * (n + 1) + joints * (kJointBands + 1) * (kJointSegments + 1)));
        m.indices.reserve(6 * s.size() * n + pieces * 6 * n + joints * 6 * kJointBands * kJointSegments);
    }
    // One table of the ring angles serves every sample.
    float cosTable[kTubeSegments], sinTable[kTubeSegments];
    for (int j = 0; j < n; ++j) {
        cosTable[j] = std::cos(Angle(j, n));
        sinTable[j] = std::sin(Angle(j, n));
    }
    // The ring is spanned by world up and the sample's side vector, not derived from the tangent,
    // so it does not twist about the path from sample to sample.
    auto ringPoint = [&](const PathSample& p, int j) { return kUp * sinTable[j] + p.side * cosTable[j]; };

    // The rings go in first, one per sample, whether or not a wall follows. That is why the wall
    // loop can take j * n as the start of ring j; anything pushed earlier would shift it.
    for (const PathSample& p : s) {
        for (int j = 0; j < n; ++j) {
            const glm::vec3 dir = ringPoint(p, j);
            Push(m.vertices, p.pos + dir * radius, dir);
        }
    }
    for (size_t j = 0; j + 1 < s.size(); ++j) {
        // The next sample opens a new piece, so no wall is drawn across the break. The caps and
        // the joint sphere cover that place.
        if (s[j + 1].segmentStart) continue;
        const uint32_t a = static_cast<uint32_t>(j * n);
        const uint32_t b = a + static_cast<uint32_t>(n);
        for (int k = 0; k < n; ++k) {
            const uint32_t k0 = static_cast<uint32_t>(k);
            const uint32_t k1 = static_cast<uint32_t>((k + 1) % n);
            Tri(m.indices, a + k0, b + k0, b + k1);
            Tri(m.indices, a + k0, b + k1, a + k1);
        }
    }
    auto disc = [&](const PathSample& p, const glm::vec3& normal) {
        const uint32_t centre = Base(m.vertices);
        Push(m.vertices, p.pos, normal);
        for (int j = 0; j < n; ++j) Push(m.vertices, p.pos + ringPoint(p, j) * radius, normal);
        for (int i = 0; i < n; ++i)
            Tri(m.indices, centre, centre + 1 + static_cast<uint32_t>(i), centre + 1 + static_cast<uint32_t>((i + 1) % n));
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (PieceStart(s, i)) disc(s[i], -s[i].tangent);
        if (PieceEnd(s, i)) {
            disc(s[i], s[i].tangent);
            // The joint goes at the end of a piece alone, which gives one per break. The last
            // sample is left to sphereAtEnd.
            if (i + 1 != s.size()) AppendJointSphere(m, s[i].pos, radius);
        }
    }
    // The end positions already include the overruns, so these spheres sit on the moved ends.
    if (sphereAtStart) AppendJointSphere(m, s.front().pos, radius);
    if (sphereAtEnd) AppendJointSphere(m, s.back().pos, radius);
    return;
}

FeatureMeshData BuildPathTubeGeometry(const FeedPath& path, float radius, float overrunStart, float overrunEnd,
                                      bool sphereAtStart, bool sphereAtEnd)
{
    FeatureMeshData m;
    BuildPathTubeGeometry(m, path, radius, overrunStart, overrunEnd, sphereAtStart, sphereAtEnd);
    return m;
}

// Sweeps a non-round section along the path and appends it to the given vectors, keeping what they
// hold. An invalid path, a round profile or an empty outline returns before the vectors are
// touched.
void BuildProfiledSweep(const FeedPath& path, const RunnerProfile& profile, bool jointAtStart, bool jointAtEnd,
                        std::vector<float>& vertices, std::vector<uint32_t>& indices)
{
    if (!path.valid || profile.type == RunnerProfileType::Round) return;
    const std::vector<ProfileSegment> outline = BuildProfileOutline(profile, 0.0f);
    const std::vector<ProfileEdge> edges = TessellateProfileOutline(outline);
    std::vector<PathSample> s = SampleFeedPath(path, kDefaultPathSampleStep);
    if (outline.empty() || edges.empty() || s.size() < 2) return;

    // The vectors are moved into a local mesh so the shared helpers can append to it, and moved
    // back at the end. No return may be added in between, or the caller would lose its data.
    FeatureMeshData m;
    m.vertices = std::move(vertices);
    m.indices = std::move(indices);
    const float sign = profile.side == FeatureCutSide::SideA ? 1.0f : -1.0f;
    // Outline x runs sideways and outline y is depth, which goes up for SideA and down otherwise.
    auto mapPoint = [&](const PathSample& p, const glm::vec2& q) { return p.pos + p.side * q.x + kUp * (sign * q.y); };
    auto mapNormal = [&](const PathSample& p, const glm::vec2& q) {
        return glm::normalize(p.side * q.x + kUp * (sign * q.y));
    };
    // The average of the edge starts is the hub of the cap's triangle fan, so the fan fits the
    // section as long as the whole outline can be seen from that point.
    glm::vec2 capCentre(0.0f);
    for (const ProfileEdge& e : edges) capCentre += e.start;
    capCentre /= static_cast<float>(edges.size());

    m.vertices.reserve(m.vertices.size() + 6 * (s.size() * 2 * edges.size() + 4 * (edges.size() + 1)));
    m.indices.reserve(m.indices.size() + 6 * s.size() * edges.size());
    // Earlier content may precede the sweep, so its rings are counted from here and not from 0.
    const uint32_t first = Base(m.vertices);
    // Each edge has its own two vertices with their own normals, which keeps the section's corners
    // sharp. With 6 edges a ring is 12 vertices, and edge 2 of sample 3 starts at first + 36 + 4.
    const uint32_t ringSize = static_cast<uint32_t>(2 * edges.size());
    for (const PathSample& p : s) {
        for (const ProfileEdge& e : edges) {
            Push(m.vertices, mapPoint(p, e.start), mapNormal(p, e.startNormal));
            Push(m.vertices, mapPoint(p, e.end), mapNormal(p, e.endNormal));
        }
    }
    for (size_t j = 0; j + 1 < s.size(); ++j) {
        if (s[j + 1].segmentStart) continue;
        const uint32_t ringA = first + static_cast<uint32_t>(j) * ringSize;
        const uint32_t ringB = ringA + ringSize;
        for (uint32_t k = 0; k < edges.size(); ++k) {
            const uint32_t a0 = ringA + 2 * k, a1 = a0 + 1, b0 = ringB + 2 * k, b1 = b0 + 1;
            Tri(m.indices, a0, a1, b1);
            Tri(m.indices, a0, b1, b0);
        }
    }
    auto cap = [&](const PathSample& p, const glm::vec3& normal) {
        const uint32_t centre = Base(m.vertices);
        Push(m.vertices, mapPoint(p, capCentre), normal);
        // The edge starts alone trace the rim, given that each edge begins where the one before it
        // ends.
        for (const ProfileEdge& e : edges) Push(m.vertices, mapPoint(p, e.start), normal);
        const uint32_t count = static_cast<uint32_t>(edges.size());
        for (uint32_t i = 0; i < count; ++i) Tri(m.indices, centre, centre + 1 + i, centre + 1 + (i + 1) % count);
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (PieceStart(s, i)) cap(s[i], -s[i].tangent);
        if (PieceEnd(s, i)) cap(s[i], s[i].tangent);
    }
    const ProfileRecord rec = BuildProfileRecord(profile, 0.0f);
    // The loop stops before the last sample, so it adds a joint at each break between pieces; the
    // path's own two ends depend on the flags below.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (PieceEnd(s, i)) AppendProfileJoint(m, rec, s[i].pos, sign);
    if (jointAtStart) AppendProfileJoint(m, rec, s.front().pos, sign);
    if (jointAtEnd) AppendProfileJoint(m, rec, s.back().pos, sign);
    vertices = std::move(m.vertices);
    indices = std::move(m.indices);
}

void BuildRunnerGeometry(FeatureMeshData& m, const FeedPath& path, const RunnerProfile& profile, bool jointAtStart,
                         bool jointAtEnd)
{
    // A round runner is a plain tube without overruns, built from half the diameter. Other
    // sections go through the sweep.
    if (profile.type == RunnerProfileType::Round) {
        BuildPathTubeGeometry(m, path, profile.diameter / 2.0f, 0.0f, 0.0f, jointAtStart, jointAtEnd);
        return;
    }
    // The sweep appends, so the old contents have to be cleared here for this function to replace
    // them.
    m.vertices.clear();
    m.indices.clear();
    BuildProfiledSweep(path, profile, jointAtStart, jointAtEnd, m.vertices, m.indices);
    if (m.Empty()) {
        m.vertices.clear();
        m.indices.clear();
    }
}

FeatureMeshData BuildRunnerGeometry(const FeedPath& path, const RunnerProfile& profile, bool jointAtStart,
                                    bool jointAtEnd)
{
    FeatureMeshData m;
    BuildRunnerGeometry(m, path, profile, jointAtStart, jointAtEnd);
    return m;
}

// Rectangular channel centred on the path, width across it and height along world up. Each stretch
// between samples gets four separate flat quads, and the bends between pieces are filled by
// cylinders.
void BuildFeedPathGeometry(FeatureMeshData& m, const FeedPath& path, float width, float height, float overrunStart,
                                      float overrunEnd)
{
    m.vertices.clear();
    m.indices.clear();
    if (!path.valid) return;
    std::vector<PathSample> s = SampleFeedPath(path, kDefaultPathSampleStep);
    if (s.size() <= 1) return;
    ApplyOverruns(s, overrunStart, overrunEnd);
    const float hw = width / 2.0f;
    const float hh = height / 2.0f;
    struct Corners {
        glm::vec3 c, d, e, f;
    };
    // The corners run round the section: low on the negative side, low on the positive side, then
    // high on the positive and high on the negative. The quads below rely on this order.
    auto corners = [&](const PathSample& p) {
        return Corners{p.pos - p.side * hw - kUp * hh, p.pos + p.side * hw - kUp * hh, p.pos + p.side * hw + kUp * hh,
                       p.pos - p.side * hw + kUp * hh};
    };
    for (size_t i = 0; i < s.size(); ++i) {
        const Corners q = corners(s[i]);
        // The start cap takes the corners in the opposite order to the end cap, because the two
        // face opposite ways.
        if (PieceStart(s, i)) AppendQuad(m, q.c, q.f, q.e, q.d, -s[i].tangent);
        if (PieceEnd(s, i)) {
            AppendQuad(m, q.c, q.d, q.e, q.f, s[i].tangent);
            if (i + 1 != s.size()) AppendVentCorner(m, s[i].pos, hw, hh);
        } else {
            // Sample i does not end a piece here, so i + 1 exists and belongs to the same piece.
            // The side quads take the normal of sample i for their whole length, which gives a
            // curve flat facets.
            const Corners r = corners(s[i + 1]);
            AppendQuad(m, q.c, q.d, r.d, r.c, -kUp);
            AppendQuad(m, q.d, q.e, r.e, r.d, s[i].side);
            AppendQuad(m, q.e, q.f, r.f, r.e, kUp);
            AppendQuad(m, q.f, q.c, r.c, r.f, -s[i].side);
        }
    }
    return;
}

FeatureMeshData BuildFeedPathGeometry(const FeedPath& path, float width, float height, float overrunStart,
                                      float overrunEnd)
{
    FeatureMeshData m;
    BuildFeedPathGeometry(m, path, width, height, overrunStart, overrunEnd);
    return m;
}

// Closes the eight corners of a gate solid into six flat faces. Base corner i must correspond to
// tip corner i, since the side faces join them pairwise. An invalid solid leaves the mesh empty.
void BuildBoxGeometry(FeatureMeshData& m, const GateSolid& solid)
{
    m.vertices.clear();
    m.indices.clear();
    if (!solid.valid) return;
    glm::vec3 centre(0.0f);
    for (int i = 0; i < 4; ++i) centre += solid.baseCorners[i] + solid.tipCorners[i];
    centre /= 8.0f;

    glm::vec3 faces[6][4];
    for (int i = 0; i < 4; ++i) {
        faces[0][i] = solid.baseCorners[i];
        faces[1][i] = solid.tipCorners[i];
    }
    for (int i = 0; i < 4; ++i) {
        const int i1 = (i + 1) % 4;
        faces[2 + i][0] = solid.baseCorners[i];
        faces[2 + i][1] = solid.baseCorners[i1];
        faces[2 + i][2] = solid.tipCorners[i1];
        faces[2 + i][3] = solid.tipCorners[i];
    }
    for (const auto& f : faces) {
        glm::vec3 n = glm::cross(f[1] - f[0], f[2] - f[0]);
        // Where two corners coincide the first triangle may have no area, and the other half of
        // the face then supplies the normal. If that fails as well the face is dropped, as when
        // one end shrinks to a point.
        if (glm::length(n) < 1e-12f) n = glm::cross(f[2] - f[0], f[3] - f[0]);
        if (glm::length(n) < 1e-12f) continue;
        n = glm::normalize(n);
        const glm::vec3 faceCentre = (f[0] + f[1] + f[2] + f[3]) / 4.0f;
        // The corner order is not relied on to face outward. With the solid's centre at the origin
        // and a face centre at (0, 0, -2), a normal of (0, 0, 1) gives -2 and is flipped. This
        // holds for convex solids, whose centre lies behind each face.
        const bool flipped = glm::dot(n, faceCentre - centre) < 0.0f;
        if (flipped) n = -n;
        const uint32_t q = Base(m.vertices);
        for (int i = 0; i < 4; ++i) Push(m.vertices, f[i], n);
        // The triangle order is reversed together with the normal, so the winding and the stored
        // normal agree.
        if (flipped) {
            Tri(m.indices, q, q + 2, q + 1);
            Tri(m.indices, q, q + 3, q + 2);
        } else {
            Tri(m.indices, q, q + 1, q + 2);
            Tri(m.indices, q, q + 2, q + 3);
        }
    }
    return;
}

FeatureMeshData BuildBoxGeometry(const GateSolid& solid)
{
    FeatureMeshData m;
    BuildBoxGeometry(m, solid);
    return m;
}
