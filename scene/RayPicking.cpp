/*
 * Turns a mouse position into a world ray and finds what a ray meets: part triangles, the parts'
 * outlines at y = 0, inserts, placed meshes or a horizontal plane. The accelerated part searches
 * run through NearestHit, which takes the ray into each body's frame, lets the body's hierarchy
 * propose triangles and ranks the hits by world distance. Outline picks first find the ground
 * point, then scan section segments that are kept in the body's pick cache and rebuilt when stale.
 * The fast and brute-force variants share the same triangle and section code, so a change to
 * either helper affects both alike.
 */
#include "scene/RayPicking.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

namespace {

// Stands for no distance limit; a search started with it accepts a hit at any finite distance.
constexpr float kInf = std::numeric_limits<float>::infinity();

inline glm::vec3 Vertex(const std::vector<float>& p, uint32_t i)
{
    return glm::vec3(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
}

// The caller keeps tri below indices.size() / 3; only the vertex numbers are checked here. A
// trailing incomplete vertex does not count: 10 floats give 3 vertices, so index 3 is refused. On
// false a, b and c are not written.
inline bool TriangleVertices(const SceneObject& body, size_t tri, glm::vec3& a, glm::vec3& b, glm::vec3& c)
{
    const size_t vertexCount = body.positions.size() / 3;
    const uint32_t i0 = body.indices[3 * tri], i1 = body.indices[3 * tri + 1], i2 = body.indices[3 * tri + 2];
    if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) return false;
    a = Vertex(body.positions, i0);
    b = Vertex(body.positions, i1);
    c = Vertex(body.positions, i2);
    return true;
}

bool HasPickMesh(const SceneObject& body)
{
    return !body.positions.empty() && body.indices.size() >= 3;
}

bool Finite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The one triangle test both searches share, so their numbers agree bit for bit.
struct BodyRayTest {
    const SceneObject& body;
    glm::mat4 model;
    Ray local;
    glm::vec3 worldOrigin;
    bool cullBackFaces = false;

    // Intersects in the body frame but measures in the world, because local distances of
    // differently scaled bodies cannot be compared. With a scale of 2, a local t of 5 is a world
    // distance of 10.
    bool Test(size_t tri, glm::vec3& world, float& distance) const
    {
        glm::vec3 a, b, c;
        if (!TriangleVertices(body, tri, a, b, c)) return false;
        float t = 0.0f;
        if (!RayTriangleIntersect(local.origin, local.dir, a, b, c, t, cullBackFaces)) return false;
        const glm::vec3 hitLocal = local.origin + t * local.dir;
        world = glm::vec3(model * glm::vec4(hitLocal, 1.0f));
        distance = glm::length(world - worldOrigin);
        return true;
    }
};

// One triangle's piece of the parting section, in world coordinates.
bool SectionOfTriangle(const SceneObject& body, const glm::mat4& model, const glm::mat3& normalMatrix, size_t tri,
                       SectionSegment& out)
{
    glm::vec3 la, lb, lc;
    if (!TriangleVertices(body, tri, la, lb, lc)) return false;
    const glm::vec3 w[3] = {glm::vec3(model * glm::vec4(la, 1.0f)), glm::vec3(model * glm::vec4(lb, 1.0f)),
                            glm::vec3(model * glm::vec4(lc, 1.0f))};
    const float lo = std::min({w[0].y, w[1].y, w[2].y});
    const float hi = std::max({w[0].y, w[1].y, w[2].y});
    // Quick rejection of triangles wholly on one side of the band; one whose lowest vertex is
    // exactly at 0.1 is already out.
    if (lo >= 0.1f || hi <= -0.1f) return false;
    glm::vec3 pts[3];
    int n = 0;
    // Vertices inside the band count as lying on the plane and are flattened to y = 0. If all
    // three do, the segment is simply the edge between the first two.
    for (int k = 0; k < 3 && n < 3; ++k)
        if (std::abs(w[k].y) <= 0.1f) pts[n++] = glm::vec3(w[k].x, 0.0f, w[k].z);
    for (int k = 0; k < 3 && n < 3; ++k) {
        const glm::vec3& p = w[k];
        const glm::vec3& q = w[(k + 1) % 3];
        // Both ends must be strictly outside the band on opposite sides. An edge with an end
        // inside it has already given its vertex above and would otherwise add a near duplicate.
        // It also keeps the divisor's size above 0.2.
        if ((p.y < -0.1f && q.y > 0.1f) || (p.y > 0.1f && q.y < -0.1f)) {
            // Fraction of the edge at which y is 0: from p.y = -1 to q.y = 3 it is 1 / 4.
            const float s = -p.y / (q.y - p.y);
            glm::vec3 x = p + s * (q - p);
            x.y = 0.0f;
            pts[n++] = x;
        }
    }
    // One point means the triangle only touches the band with a corner, the other two vertices
    // lying on the same side, so there is no segment.
    if (n < 2) return false;
    out.a = pts[0];
    out.b = pts[1];
    // The normal is taken in the body frame and then transformed. A degenerate triangle gives a
    // zero vector, which passes through the length checks without a division by zero.
    glm::vec3 nl = glm::cross(lb - la, lc - la);
    const float len = glm::length(nl);
    nl = len > 0.0f ? nl / len : nl;
    glm::vec3 nw = normalMatrix * nl;
    const float wl = glm::length(nw);
    if (wl > 0.0f) nw /= wl;
    const glm::vec2 h(nw.x, nw.z);
    const float hl = glm::length(h);
    // Only the horizontal part is kept. A face nearly parallel to the parting plane has no usable
    // horizontal direction and gets +Z, so the outline normal is unit length in either case.
    out.normal = hl > 1e-4f ? glm::vec3(h.x / hl, 0.0f, h.y / hl) : glm::vec3(0.0f, 0.0f, 1.0f);
    return true;
}

// The inverse transpose keeps normals perpendicular under uneven scale. With x scaled by 2, the
// tangent (1, -1, 0) becomes (2, -1, 0) and the normal (1, 1, 0) becomes (0.5, 1, 0), whose dot
// product is still 0. The upper 3x3 of the model must be invertible.
glm::mat3 NormalMatrix(const glm::mat4& model)
{
    return glm::transpose(glm::inverse(glm::mat3(model)));
}

// Nearest section point to G among the segments; `best` holds the distance to beat.
void ScanSection(const std::vector<SectionSegment>& section, const glm::vec3& g, int32_t partIndex, float& best,
                 bool& found, glm::vec3& point, glm::vec3& normal, int32_t& part)
{
    for (const SectionSegment& seg : section) {
        const glm::vec3 ab = seg.b - seg.a;
        const float len2 = glm::dot(ab, ab);
        glm::vec3 q = seg.a;
        // Segments shorter than 1e-5 are treated as the single point seg.a, which avoids dividing
        // by a vanishing length.
        if (len2 >= 1e-10f) {
            const float s = std::clamp(glm::dot(ab, g - seg.a) / len2, 0.0f, 1.0f);
            q = seg.a + s * ab;
        }
        const float dx = q.x - g.x, dz = q.z - g.z;
        const float d = std::sqrt(dx * dx + dz * dz);
        // The strict comparison keeps the earlier segment on a tie. As best carries over between
        // calls, the earlier part wins too, and the outputs change only on an improvement.
        if (d < best) {
            best = d;
            found = true;
            point = glm::vec3(q.x, 0.0f, q.z);
            normal = seg.normal;
            part = partIndex;
        }
    }
}

} // namespace

Ray ScreenToRay(Camera& camera, int clientWidth, int clientHeight, int mouseX, int mouseY)
{
    const float w = clientWidth < 2 ? 1.0f : static_cast<float>(clientWidth);
    const float h = clientHeight < 2 ? 1.0f : static_cast<float>(clientHeight);
    // The aspect has to be set before the projection matrix is read below, or the ray would belong
    // to the previous window shape.
    camera.SetAspect(std::max(w / h, Camera::kMinAspect));
    const glm::mat4 inv = glm::inverse(camera.GetProjectionMatrix() * camera.GetViewMatrix());
    // Pixels map to -1..1 with y turned upwards. In an 800 x 600 client area, the mouse at (200,
    // 150) gives x = -0.5 and y = 0.5.
    const float x = 2.0f * static_cast<float>(mouseX) / w - 1.0f;
    const float y = 1.0f - 2.0f * static_cast<float>(mouseY) / h;
    glm::vec4 n = inv * glm::vec4(x, y, -1.0f, 1.0f);
    glm::vec4 f = inv * glm::vec4(x, y, 1.0f, 1.0f);
    // Both points must be divided by w before they are subtracted, since a perspective inverse
    // gives them different w. The ray starts at the unprojected point of depth -1, not at the eye.
    n /= n.w;
    f /= f.w;
    Ray ray;
    ray.origin = glm::vec3(n);
    ray.dir = glm::normalize(glm::vec3(f) - glm::vec3(n));
    return ray;
}

float RayPointDistance(const glm::vec3& p, const glm::vec3& origin, const glm::vec3& dir)
{
    // The projection is a distance only for a unit dir; the foot point below relies on that as
    // well.
    const float t = glm::dot(dir, p - origin);
    if (t < 0.0f) return glm::length(p - origin);
    return glm::length(p - (origin + t * dir));
}

bool RayTriangleIntersect(const glm::vec3& origin, const glm::vec3& dir, const glm::vec3& a, const glm::vec3& b,
                          const glm::vec3& c, float& t, bool cullBackFaces)
{
    const glm::vec3 e1 = b - a;
    const glm::vec3 e2 = c - a;
    const glm::vec3 p = glm::cross(dir, e2);
    const float det = glm::dot(e1, p);
    // The sign of det tells the facing: positive for a front face, negative for a back face.
    // Values near zero mean that the ray runs along the triangle's plane or that the triangle is
    // degenerate.
    if (cullBackFaces ? det < 1e-7f : std::abs(det) < 1e-7f) return false;
    const glm::vec3 s = origin - a;
    const float u = glm::dot(s, p) / det;
    // u and v are the weights of b and c, and a has the rest. Edges are included, so a ray through
    // a shared edge can hit both neighbours.
    if (u < 0.0f || u > 1.0f) return false;
    const glm::vec3 q = glm::cross(s, e1);
    const float v = glm::dot(dir, q) / det;
    if (v < 0.0f || u + v > 1.0f) return false;
    // t is in units of dir's length. It is also written when the plane lies at or behind the
    // origin, so callers may use it only after a true result.
    t = glm::dot(e2, q) / det;
    return t > 1e-7f;
}

Ray RayIntoBody(const glm::mat4& modelMatrix, const Ray& worldRay)
{
    const glm::mat4 inv = glm::inverse(modelMatrix);
    Ray local;
    local.origin = glm::vec3(inv * glm::vec4(worldRay.origin, 1.0f));
    // The zero w keeps the translation out of the direction. Normalising drops the body's scale,
    // so a local t is not a world distance. A singular matrix gives non-finite values, which
    // NearestHit checks for.
    local.dir = glm::normalize(glm::vec3(inv * glm::vec4(worldRay.dir, 0.0f)));
    return local;
}

bool GroundPoint(const Ray& ray, glm::vec3& point)
{
    if (std::abs(ray.dir.y) < 1e-6f) return false;
    // From a height of 50 with dir.y = -0.5, t is 100. An origin already on the plane gives 0 and
    // counts as a hit.
    const float t = -ray.origin.y / ray.dir.y;
    if (t < 0.0f) return false;
    point = ray.origin + t * ray.dir;
    return true;
}

bool FindNearestPartHitBruteForce(const std::vector<SceneObject>& parts, const Ray& ray, float maxDistance,
                                  PartHit& hit)
{
    float best = maxDistance;
    bool found = false;
    for (size_t p = 0; p < parts.size(); ++p) {
        const SceneObject& body = parts[p];
        if (!HasPickMesh(body)) continue;
        const glm::mat4 m = body.GetModelMatrix();
        const BodyRayTest test{body, m, RayIntoBody(m, ray), ray.origin};
        const size_t triangles = body.indices.size() / 3;
        for (size_t t = 0; t < triangles; ++t) {
            glm::vec3 world;
            float d = 0.0f;
            // Parts and triangles are visited in ascending order, so the strict comparison alone
            // gives ties to the first. A hit exactly at maxDistance is refused.
            if (test.Test(t, world, d) && d < best) {
                best = d;
                found = true;
                hit = {static_cast<int32_t>(p), static_cast<int32_t>(t), world, d};
            }
        }
    }
    return found;
}

namespace {

// The accelerated search over bodies[i] (nullptr entries skipped; hit.part is i).
template <class BodyAt>
bool NearestHit(size_t count, BodyAt bodyAt, const Ray& ray, float maxDistance, PartHit& hit, bool cullBackFaces)
{
    float best = maxDistance;
    bool found = false;
    // Rounding errors grow with the size of the coordinates, so the tolerance in limitFor takes
    // the origin's distance from zero into account.
    const float originSize = std::abs(ray.origin.x) + std::abs(ray.origin.y) + std::abs(ray.origin.z);
    for (size_t p = 0; p < count; ++p) {
        const SceneObject* bodyPtr = bodyAt(p);
        if (!bodyPtr) continue;
        const SceneObject& body = *bodyPtr;
        if (!HasPickMesh(body)) continue;
        const glm::mat4 m = body.GetModelMatrix();
        const BodyRayTest test{body, m, RayIntoBody(m, ray), ray.origin, cullBackFaces};
        // A ray that does not survive the trip into the frame hits nothing there.
        if (!Finite(test.local.origin) || !Finite(test.local.dir)) continue;
        // World distance along the ray per unit of the local parameter.
        const float k = glm::length(glm::vec3(m * glm::vec4(test.local.dir, 0.0f)));
        // k is divided by in limitFor; the negated comparison also catches NaN.
        if (!(k > 0.0f) || !std::isfinite(k)) continue;
        const BodyBvh& bvh = PickCacheOf(body).bvh;
        // The local limit is widened beyond rounding so that equal distances still meet.
        auto limitFor = [&](float worldDistance) {
            if (!std::isfinite(worldDistance)) return kInf;
            // With a world distance of 100, an origin size of 300 and k = 2, the limit is (100 +
            // 0.04 + 0.0001) / 2 = 50.02005, a little past the exact 50. Too tight a limit could
            // drop a triangle at an equal distance and break the tie rule.
            return (worldDistance + 1e-4f * (worldDistance + originSize) + 1e-4f) / k;
        };
        const int32_t partIndex = static_cast<int32_t>(p);
        bvh.ForEachAlongRay(test.local.origin, test.local.dir, limitFor(best), [&](uint32_t t) {
            glm::vec3 world;
            float d = 0.0f;
            if (test.Test(t, world, d)) {
                // The result must not depend on the order in which the hierarchy offers triangles,
                // so an equal distance in the same part goes to the lower index. A later part
                // never wins a tie, because parts are taken in ascending order. Until something is
                // found, best is still the caller's limit and must be beaten strictly.
                const bool better = !found ? d < best
                                           : (d < best || (d == best && partIndex == hit.part &&
                                                           static_cast<int32_t>(t) < hit.triangle));
                if (better) {
                    best = d;
                    found = true;
                    hit = {partIndex, static_cast<int32_t>(t), world, d};
                }
            }
            // Hands back the limit for the best hit so far, so that the rest of the walk can
            // ignore farther boxes.
            return limitFor(best);
        });
    }
    return found;
}

} // namespace

bool FindNearestPartHit(const std::vector<SceneObject>& parts, const Ray& ray, float maxDistance, PartHit& hit)
{
    // The addresses are never null here, so the hit's part index is the index in parts.
    return NearestHit(parts.size(), [&](size_t i) { return &parts[i]; }, ray, maxDistance, hit, false);
}

bool FindNearestBodyHit(const std::vector<const SceneObject*>& bodies, const Ray& ray, float maxDistance,
                        PartHit& hit, bool cullBackFaces)
{
    return NearestHit(bodies.size(), [&](size_t i) { return bodies[i]; }, ray, maxDistance, hit, cullBackFaces);
}

bool PickObjectFace(const std::vector<SceneObject>& parts, const Ray& ray, int32_t& part, int32_t& triangle)
{
    part = -1;
    triangle = -1;
    PartHit hit;
    if (!FindNearestPartHit(parts, ray, kInf, hit)) return false;
    part = hit.part;
    triangle = hit.triangle;
    return true;
}

glm::vec3 PartTriangleWorldNormal(const SceneObject& part, int32_t triangle)
{
    glm::vec3 a, b, c;
    // An index outside the mesh or a bad vertex number yields straight up instead of failing. A
    // degenerate triangle with valid indices returns a zero vector, so the result is not unit
    // length in every case.
    if (triangle < 0 || static_cast<size_t>(triangle) >= part.indices.size() / 3 ||
        !TriangleVertices(part, static_cast<size_t>(triangle), a, b, c))
        return glm::vec3(0.0f, 1.0f, 0.0f);
    glm::vec3 n = glm::cross(b - a, c - a);
    const float len = glm::length(n);
    if (len > 0.0f) n /= len;
    n = NormalMatrix(part.GetModelMatrix()) * n;
    const float wl = glm::length(n);
    return wl > 0.0f ? n / wl : n;
}

bool PickNearestPartHit(const std::vector<SceneObject>& parts, const Ray& ray, glm::vec3& point, glm::vec3& normal)
{
    PartHit hit;
    if (!FindNearestPartHit(parts, ray, kInf, hit)) return false;
    point = hit.point;
    normal = PartTriangleWorldNormal(parts[hit.part], hit.triangle);
    // The search also accepts back faces, whose normal points along the ray; flipping it makes the
    // normal face the origin.
    if (glm::dot(normal, ray.dir) > 0.0f) normal = -normal;
    return true;
}

bool RayCastParts(const std::vector<SceneObject>& parts, const glm::vec3& origin, const glm::vec3& dir,
                  float maxDistance, glm::vec3& point)
{
    PartHit hit;
    // dir may have any non-zero length: RayIntoBody normalises it and hits are measured in world
    // units, so maxDistance keeps its meaning.
    if (!FindNearestPartHit(parts, Ray{origin, dir}, maxDistance, hit)) return false;
    point = hit.point;
    return true;
}

std::vector<SectionSegment> PartingSection(const SceneObject& part)
{
    std::vector<SectionSegment> out;
    if (!HasPickMesh(part)) return out;
    const glm::mat4 m = part.GetModelMatrix();
    const glm::mat3 nm = NormalMatrix(m);
    const size_t triangles = part.indices.size() / 3;
    for (size_t t = 0; t < triangles; ++t) {
        SectionSegment seg;
        if (SectionOfTriangle(part, m, nm, t, seg)) out.push_back(seg);
    }
    return out;
}

bool PickPartSurfacePointBruteForce(const std::vector<SceneObject>& parts, const Ray& ray, glm::vec3& point,
                                    glm::vec3& normal, int32_t* part)
{
    if (part) *part = -1;
    glm::vec3 g;
    if (!GroundPoint(ray, g)) return false;
    // The pick radius doubles as the starting distance to beat, so an outline point exactly 8 away
    // is not picked. Without a pick, point and normal stay untouched.
    float best = 8.0f;
    bool found = false;
    int32_t bestPart = -1;
    for (size_t p = 0; p < parts.size(); ++p)
        ScanSection(PartingSection(parts[p]), g, static_cast<int32_t>(p), best, found, point, normal, bestPart);
    if (part) *part = bestPart;
    return found;
}

namespace {

// The body's parting section, made again only when its mesh or its pose changed.
const std::vector<SectionSegment>& CachedPartingSection(const SceneObject& body, std::vector<uint32_t>& candidates)
{
    // The cache is written although the body is const. The returned reference points into it and
    // holds only until the section is rebuilt. candidates is just scratch space that callers reuse
    // from body to body.
    BodyPickCache& cache = PickCacheOf(body);
    const glm::mat4 m = body.GetModelMatrix();
    if (!cache.sectionValid || cache.sectionMatrix != m) {
        // Only triangles whose boxes reach the band, taken in triangle order.
        candidates.clear();
        // glm stores columns first, so these are the entries of the matrix row that produces world
        // y: dot(rowY, p) + m[3][1] is the world height of a body point p.
        const glm::vec3 rowY(m[0][1], m[1][1], m[2][1]);
        // The half-width must match the 0.1 in SectionOfTriangle; a narrower band here would lose
        // segments that PartingSection finds.
        cache.bvh.CollectInBand(rowY, m[3][1], 0.1f, candidates);
        // Sorting restores the order in which PartingSection visits triangles, so ties between
        // segments fall the same way in both picks.
        std::sort(candidates.begin(), candidates.end());
        const glm::mat3 nm = NormalMatrix(m);
        cache.section.clear();
        for (uint32_t t : candidates) {
            SectionSegment seg;
            if (SectionOfTriangle(body, m, nm, t, seg)) cache.section.push_back(seg);
        }
        // The pose is stored with the section and compared exactly, so even a tiny move of the
        // body triggers a rebuild.
        cache.sectionMatrix = m;
        cache.sectionValid = true;
    }
    return cache.section;
}

} // namespace

bool PickPartSurfacePoint(const std::vector<SceneObject>& parts, const Ray& ray, glm::vec3& point, glm::vec3& normal,
                          int32_t* part)
{
    if (part) *part = -1;
    glm::vec3 g;
    if (!GroundPoint(ray, g)) return false;
    float best = 8.0f;
    bool found = false;
    int32_t bestPart = -1;
    std::vector<uint32_t> candidates;
    for (size_t p = 0; p < parts.size(); ++p) {
        // PartingSection makes this check itself, but CachedPartingSection does not, so it has to
        // come before the call.
        if (!HasPickMesh(parts[p])) continue;
        ScanSection(CachedPartingSection(parts[p], candidates), g, static_cast<int32_t>(p), best, found, point, normal,
                    bestPart);
    }
    if (part) *part = bestPart;
    return found;
}

std::vector<glm::vec3> PartingOutlinePoints(const std::vector<SceneObject>& parts)
{
    std::vector<glm::vec3> points;
    std::vector<uint32_t> candidates;
    for (const SceneObject& body : parts) {
        if (!HasPickMesh(body)) continue;
        for (const SectionSegment& seg : CachedPartingSection(body, candidates)) {
            // Points come in pairs and are not joined or deduplicated: segment i of the list is at
            // 2i and 2i + 1, and three segments give six points.
            points.push_back(seg.a);
            points.push_back(seg.b);
        }
    }
    return points;
}

int32_t PickInsert(const std::vector<SceneInsert>& inserts, const Ray& ray)
{
    int32_t result = -1;
    float best = kInf;
    for (size_t i = 0; i < inserts.size(); ++i) {
        const SceneObject& body = inserts[i].body;
        if (!HasPickMesh(body)) continue;
        // The insert's own worldMatrix places it; the body's model matrix is not consulted.
        const glm::mat4 inv = glm::inverse(inserts[i].worldMatrix);
        // Not normalised: t stays the world ray's parameter.
        const glm::vec3 o(inv * glm::vec4(ray.origin, 1.0f));
        // With a scale of 2 and a unit ray, a face 10 away is 5 away locally while d has length
        // 0.5, so t is still 10 and can be compared between inserts.
        const glm::vec3 d(inv * glm::vec4(ray.dir, 0.0f));
        const size_t triangles = body.indices.size() / 3;
        for (size_t t = 0; t < triangles; ++t) {
            glm::vec3 a, b, c;
            if (!TriangleVertices(body, t, a, b, c)) continue;
            float hitT = 0.0f;
            // An equal t leaves the earlier insert selected.
            if (RayTriangleIntersect(o, d, a, b, c, hitT) && hitT < best) {
                best = hitT;
                result = static_cast<int32_t>(i);
            }
        }
    }
    return result;
}

glm::vec3 NearestSegmentPointToRay(const glm::vec3& a, const glm::vec3& b, const glm::vec3& o, const glm::vec3& d)
{
    const glm::vec3 u = b - a;
    const float c = glm::dot(u, u);
    if (c < 1e-10f) return a;
    const float aa = glm::dot(d, d);
    const float bb = glm::dot(d, u);
    // This is zero when the segment and d are parallel. No single nearest point exists then, so s
    // stays 0 and a is returned.
    const float den = aa * c - bb * bb;
    float s = 0.0f;
    if (den >= 1e-10f) {
        const glm::vec3 w = a - o;
        // Nearest point between the two lines, with the ray's parameter eliminated. For a = (0, 0,
        // 0), b = (10, 0, 0), o = (4, 5, 0) and d = (0, -1, 0), s is 40 / 100 = 0.4, giving (4, 0,
        // 0). The clamp below keeps the result on the segment.
        s = (bb * glm::dot(d, w) - aa * glm::dot(u, w)) / den;
    }
    s = std::clamp(s, 0.0f, 1.0f);
    return a + s * u;
}

bool RayCastMeshes(const std::vector<PlacedMesh>& meshes, const glm::vec3& origin, const glm::vec3& dir,
                   float maxDist, glm::vec3& hit)
{
    float best = maxDist;
    bool found = false;
    for (const PlacedMesh& mesh : meshes) {
        if (mesh.positions == nullptr || mesh.indices == nullptr) continue;
        const std::vector<float>& pos = *mesh.positions;
        const std::vector<uint32_t>& idx = *mesh.indices;
        const glm::mat4 inv = glm::inverse(mesh.matrix);
        const glm::vec3 lo = glm::vec3(inv * glm::vec4(origin, 1.0f));
        glm::vec3 ld = glm::vec3(inv * glm::vec4(dir, 0.0f));
        const float len = glm::length(ld);
        // Skips a mesh whose matrix leaves the direction without length or makes it NaN.
        if (!(len > 0.0f)) continue;
        ld /= len;
        const size_t vertexCount = pos.size() / 3;
        // Written as i + 2 < size so that an empty list is handled without unsigned wrap-around
        // and a trailing incomplete triple is ignored.
        for (size_t i = 0; i + 2 < idx.size(); i += 3) {
            if (idx[i] >= vertexCount || idx[i + 1] >= vertexCount || idx[i + 2] >= vertexCount) continue;
            auto v = [&](uint32_t k) { return glm::vec3(pos[3 * k], pos[3 * k + 1], pos[3 * k + 2]); };
            float t = 0.0f;
            if (!RayTriangleIntersect(lo, ld, v(idx[i]), v(idx[i + 1]), v(idx[i + 2]), t)) continue;
            // The hit goes back to the world before it is ranked, since ld was normalised in the
            // mesh frame and t no longer compares between meshes of different scale.
            const glm::vec3 world = glm::vec3(mesh.matrix * glm::vec4(lo + ld * t, 1.0f));
            const float dist = glm::length(world - origin);
            if (dist < best) {
                best = dist;
                hit = world;
                found = true;
            }
        }
    }
    return found;
}

bool RayHitsHorizontalPlane(const glm::vec3& origin, const glm::vec3& dir, float height, glm::vec3& point)
{
    if (std::fabs(dir.y) < 1e-6f) return false;
    // For height 10, origin.y 60 and dir.y -0.5, t is 100. dir need not be unit length for the
    // point to be right, though the parallel check above does depend on its scale.
    const float t = (height - origin.y) / dir.y;
    if (t < 0.0f) return false;
    point = origin + t * dir;
    return true;
}
