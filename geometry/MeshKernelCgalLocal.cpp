// Corefinement of the faces near where two operands meet, the rest of each operand
// kept whole (apart from the whole-operand corefinement: each CGAL file stays
// light enough to compile).

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/parallel_invoke.h>

#include <CGAL/Polygon_mesh_processing/corefinement.h>

#include "geometry/MeshEdgeContacts.h"
#include "geometry/MeshFaceCuts.h"
#include "geometry/MeshKernel.h"
#include "geometry/MeshHalfEdges.h"
#include "geometry/MeshKernelCgal.h"

namespace PMP = CGAL::Polygon_mesh_processing;

namespace MeshKernelCgal {

namespace {

// ---- Corefinement of the meeting region only ---------------------------------------
// Most of a large boolean went into CGAL's box-intersection sweep over every face
// of both operands, although only the faces near where the operands meet can
// intersect. Faces whose boxes reach no grid cell that the other operand's faces
// reach are kept as they are; the rest is corefined, and every patch between
// intersection curves is classified as inside or outside the other operand by one
// ray. Anything unusual (coplanar contact, a grazing ray, a sub-mesh CGAL will not
// build) falls back to the corefinement of the whole operands.

using Point = BoolKernel::Point_3;
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Fewer near faces than this are corefined on one thread.
constexpr size_t kSlabFaces = 20000;
// Near faces per block of the side-by-side corefinement, and the most blocks.
constexpr size_t kBlockFaces = 2500;
constexpr size_t kMaxBlocks = 512;
// The same for the faces left to the exact corefinement: few, and slow each.
constexpr size_t kExactBlockFaces = 16;
// Tasks per operand of the cuts in doubles.
constexpr size_t kCutChunks = 64;
// Cells across each axis of the check that the faces cut in doubles do not cross.
constexpr int kCheckCells = 4;

struct Box3 {
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    void Add(const double* p) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], double(p[a]));
            hi[a] = std::max(hi[a], double(p[a]));
        }
    }
};

Box3 FaceBox(const DoubleMesh& m, size_t t) {
    Box3 b;
    for (int k = 0; k < 3; ++k) b.Add(&m.vertices[3 * size_t(m.indices[3 * t + k])]);
    return b;
}

// A grid over the overlap of the operands' boxes.
struct OverlapGrid {
    Box3 box;
    int n = 1;
    double cell[3] = {1, 1, 1};
    // Cell range of a box; false when it misses the grid.
    bool Range(const Box3& b, int lo[3], int hi[3]) const {
        for (int a = 0; a < 3; ++a) {
            if (b.hi[a] < box.lo[a] || b.lo[a] > box.hi[a]) return false;
            auto at = [&](double x) {
                const double q = std::floor((x - box.lo[a]) / cell[a]);
                return q < 0 ? 0 : q > n - 1 ? n - 1 : int(q);
            };
            lo[a] = at(std::max(b.lo[a], box.lo[a]));
            hi[a] = at(std::min(b.hi[a], box.hi[a]));
        }
        return true;
    }
    size_t Index(int i, int j, int k) const { return (size_t(i) * size_t(n) + size_t(j)) * size_t(n) + size_t(k); }
};

// Faces of a mesh binned by their boxes across y and z, so that a ray along +x meets
// only the faces of one bin.
struct RayGrid {
    double lo[2] = {0, 0};
    double cell[2] = {1, 1};
    int n[2] = {1, 1};
    std::vector<uint32_t> start, faces;

    void Build(const DoubleMesh& m, const Box3& box) {
        const size_t nt = m.indices.size() / 3;
        const int side = int(std::clamp(std::sqrt(double(nt)) * 0.5, 1.0, 1024.0));
        for (int a = 0; a < 2; ++a) {
            lo[a] = box.lo[a + 1];
            n[a] = side;
            cell[a] = std::max(box.hi[a + 1] - box.lo[a + 1], 1e-12) / side;
        }
        start.assign(size_t(n[0]) * n[1] + 1, 0);
        auto range = [&](size_t t, int r[4]) {
            const Box3 b = FaceBox(m, t);
            for (int a = 0; a < 2; ++a) {
                r[2 * a] = Bin(a, b.lo[a + 1]);
                r[2 * a + 1] = Bin(a, b.hi[a + 1]);
            }
        };
        int r[4];
        for (size_t t = 0; t < nt; ++t) {
            range(t, r);
            for (int i = r[0]; i <= r[1]; ++i)
                for (int j = r[2]; j <= r[3]; ++j) ++start[size_t(i) * n[1] + j + 1];
        }
        for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
        faces.resize(start.back());
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t t = 0; t < nt; ++t) {
            range(t, r);
            for (int i = r[0]; i <= r[1]; ++i)
                for (int j = r[2]; j <= r[3]; ++j) faces[fill[size_t(i) * n[1] + j]++] = uint32_t(t);
        }
    }
    // Monotone in x, so a face whose box holds a point is binned where the point is.
    int Bin(int a, double x) const {
        const double q = std::floor((x - lo[a]) / cell[a]);
        return q < 0 ? 0 : q > n[a] - 1 ? n[a] - 1 : int(q);
    }
};

using MeshFaceCuts::Meetings;

// One operand's part of the local corefinement.
struct Side {
    const DoubleMesh* mesh = nullptr;
    Box3 box;
    std::vector<uint8_t> reached;    // grid cells its faces' boxes reach
    std::vector<uint8_t> isNear;     // per face
    std::vector<uint32_t> nearFaces;
    Meetings meet;                   // the other operand's faces each face meets
    BoolMesh near;
    std::vector<uint32_t> nearToOrig;  // near vertex -> operand vertex
    // The operand after corefinement: its own vertices first, then the new ones.
    std::vector<Point> points;
    std::vector<uint32_t> tris;
    std::vector<uint64_t> curveEdges;  // sorted (low << 32 | high), each once
    std::vector<uint8_t> onCurve;      // per vertex
    std::vector<uint32_t> patchOf;     // per face
    std::vector<uint32_t> patchFace;   // a face to classify each patch by
    std::vector<int> inside;           // per patch: inside the other operand
};

void MarkReached(Side& s, const OverlapGrid& g) {
    const DoubleMesh& m = *s.mesh;
    s.reached.assign(size_t(g.n) * g.n * g.n, 0);
    const size_t nt = m.indices.size() / 3;
    int lo[3], hi[3];
    for (size_t t = 0; t < nt; ++t) {
        if (!g.Range(FaceBox(m, t), lo, hi)) continue;
        for (int i = lo[0]; i <= hi[0]; ++i)
            for (int j = lo[1]; j <= hi[1]; ++j)
                for (int k = lo[2]; k <= hi[2]; ++k) s.reached[g.Index(i, j, k)] = 1;
    }
}

void FindNear(Side& s, const Side& other, const OverlapGrid& g) {
    const DoubleMesh& m = *s.mesh;
    const size_t nt = m.indices.size() / 3;
    s.isNear.assign(nt, 0);
    s.nearFaces.clear();
    int lo[3], hi[3];
    for (size_t t = 0; t < nt; ++t) {
        if (!g.Range(FaceBox(m, t), lo, hi)) continue;
        bool hit = false;
        for (int i = lo[0]; i <= hi[0] && !hit; ++i)
            for (int j = lo[1]; j <= hi[1] && !hit; ++j)
                for (int k = lo[2]; k <= hi[2] && !hit; ++k) hit = other.reached[g.Index(i, j, k)] != 0;
        if (hit) {
            s.isNear[t] = 1;
            s.nearFaces.push_back(uint32_t(t));
        }
    }
}

// The near faces of one side listed by the grid cells their boxes reach.
struct CellFaces {
    std::vector<uint32_t> start, faces;
};

CellFaces ListByCell(const Side& s, const OverlapGrid& g) {
    CellFaces c;
    c.start.assign(size_t(g.n) * g.n * g.n + 1, 0);
    int lo[3], hi[3];
    auto each = [&](auto&& fn) {
        for (uint32_t t : s.nearFaces) {
            if (!g.Range(FaceBox(*s.mesh, t), lo, hi)) continue;
            for (int i = lo[0]; i <= hi[0]; ++i)
                for (int j = lo[1]; j <= hi[1]; ++j)
                    for (int k = lo[2]; k <= hi[2]; ++k) fn(g.Index(i, j, k), t);
        }
    };
    each([&](size_t cell, uint32_t) { ++c.start[cell + 1]; });
    for (size_t i = 1; i < c.start.size(); ++i) c.start[i] += c.start[i - 1];
    c.faces.resize(c.start.back());
    std::vector<uint32_t> fill(c.start.begin(), c.start.end() - 1);
    each([&](size_t cell, uint32_t t) { c.faces[fill[cell]++] = t; });
    return c;
}

// For each near face of `s`, the faces of `o` listed in `cells` that it meets (exact
// test, touching included).
Meetings FindMeetings(const Side& s, const DoubleMesh& o, const CellFaces& cells, const OverlapGrid& g) {
    const DoubleMesh& m = *s.mesh;
    auto triangle = [](const DoubleMesh& d, uint32_t t) {
        auto at = [&](int k) {
            const double* p = &d.vertices[3 * size_t(d.indices[3 * size_t(t) + k])];
            return Point(p[0], p[1], p[2]);
        };
        return BoolKernel::Triangle_3(at(0), at(1), at(2));
    };
    std::vector<std::vector<uint32_t>> met(s.nearFaces.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, s.nearFaces.size()), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<uint32_t> tried;  // a face reaching several cells is tested once
        for (size_t n = r.begin(); n != r.end(); ++n) {
            const uint32_t t = s.nearFaces[n];
            const Box3 box = FaceBox(m, t);
            int lo[3], hi[3];
            if (!g.Range(box, lo, hi)) continue;
            const BoolKernel::Triangle_3 mine = triangle(m, t);
            tried.clear();
            for (int i = lo[0]; i <= hi[0]; ++i)
                for (int j = lo[1]; j <= hi[1]; ++j)
                    for (int k = lo[2]; k <= hi[2]; ++k) {
                        const size_t cell = g.Index(i, j, k);
                        for (uint32_t e = cells.start[cell]; e < cells.start[cell + 1]; ++e) {
                            const uint32_t f = cells.faces[e];
                            const Box3 fb = FaceBox(o, f);
                            bool apart = false;
                            for (int a = 0; a < 3 && !apart; ++a) apart = fb.hi[a] < box.lo[a] || fb.lo[a] > box.hi[a];
                            if (apart || std::find(tried.begin(), tried.end(), f) != tried.end()) continue;
                            tried.push_back(f);
                            if (CGAL::do_intersect(mine, triangle(o, f))) met[n].push_back(f);
                        }
                    }
        }
    });
    Meetings out;
    out.start.assign(m.indices.size() / 3 + 1, 0);
    for (size_t n = 0; n < met.size(); ++n) out.start[size_t(s.nearFaces[n]) + 1] = uint32_t(met[n].size());
    for (size_t i = 1; i < out.start.size(); ++i) out.start[i] += out.start[i - 1];
    out.faces.resize(out.start.back());
    for (size_t n = 0; n < met.size(); ++n)
        std::copy(met[n].begin(), met[n].end(), out.faces.begin() + out.start[s.nearFaces[n]]);
    return out;
}

// The same meetings seen from the other operand, whose faces number `faces`.
Meetings Transpose(const Meetings& m, size_t faces) {
    Meetings t;
    t.start.assign(faces + 1, 0);
    for (uint32_t f : m.faces) ++t.start[size_t(f) + 1];
    for (size_t i = 1; i < t.start.size(); ++i) t.start[i] += t.start[i - 1];
    t.faces.resize(m.faces.size());
    std::vector<uint32_t> fill(t.start.begin(), t.start.end() - 1);
    for (uint32_t a = 0; a + 1 < m.start.size(); ++a)
        for (uint32_t e = m.start[a]; e < m.start[a + 1]; ++e) t.faces[fill[m.faces[e]]++] = a;
    return t;
}

// Surfaces close everywhere (a part and its offset, equal spheres slightly apart)
// make every face near by cells although they cross along a few curves only: the
// near faces are narrowed to those that meet a face of the other side, and the
// faces around their corners, so the corefined strip stays connected.
void KeepMeeting(Side& s) {
    const DoubleMesh& m = *s.mesh;
    const size_t nt = m.indices.size() / 3;
    std::vector<uint8_t> corner(m.vertices.size() / 3, 0);
    for (size_t t = 0; t < nt; ++t)
        if (s.meet.start[t] != s.meet.start[t + 1])
            for (int k = 0; k < 3; ++k) corner[m.indices[3 * t + k]] = 1;
    s.nearFaces.clear();
    for (size_t t = 0; t < nt; ++t) {
        const uint32_t* c = &m.indices[3 * t];
        s.isNear[t] = corner[c[0]] || corner[c[1]] || corner[c[2]];
        if (s.isNear[t]) s.nearFaces.push_back(uint32_t(t));
    }
}

bool BuildNear(Side& s) {
    const DoubleMesh& m = *s.mesh;
    std::vector<uint32_t> local(m.vertices.size() / 3, kNone);
    s.nearToOrig.clear();
    for (uint32_t t : s.nearFaces)
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = m.indices[3 * size_t(t) + k];
            if (local[v] == kNone) {
                local[v] = uint32_t(s.nearToOrig.size());
                s.nearToOrig.push_back(v);
            }
        }
    s.near.clear();
    s.near.reserve(s.nearToOrig.size(), 2 * s.nearFaces.size(), s.nearFaces.size());
    for (uint32_t v : s.nearToOrig)
        s.near.add_vertex(Point(m.vertices[3 * size_t(v)], m.vertices[3 * size_t(v) + 1], m.vertices[3 * size_t(v) + 2]));
    using V = BoolMesh::Vertex_index;
    for (uint32_t t : s.nearFaces) {
        const uint32_t* c = &m.indices[3 * size_t(t)];
        if (s.near.add_face(V(local[c[0]]), V(local[c[1]]), V(local[c[2]])) == BoolMesh::null_face()) return false;
    }
    return true;
}

// The whole operand again, its near part replaced by the corefined one.
void Assemble(Side& s, const BoolMesh::Property_map<BoolMesh::Edge_index, bool>& curve) {
    const DoubleMesh& m = *s.mesh;
    const size_t nv = m.vertices.size() / 3;
    s.points.clear();
    s.points.reserve(nv + s.near.number_of_vertices() - s.nearToOrig.size());
    for (size_t i = 0; i < nv; ++i)
        s.points.emplace_back(m.vertices[3 * i], m.vertices[3 * i + 1], m.vertices[3 * i + 2]);
    std::vector<uint32_t> number(s.near.number_of_vertices() + s.near.number_of_removed_vertices(), kNone);
    for (auto v : s.near.vertices()) {
        const size_t i = size_t(v);
        if (i < s.nearToOrig.size()) {
            number[i] = s.nearToOrig[i];
        } else {
            number[i] = uint32_t(s.points.size());
            s.points.push_back(s.near.point(v));
        }
    }
    const size_t nt = m.indices.size() / 3;
    s.tris.clear();
    s.tris.reserve(3 * (nt - s.nearFaces.size() + s.near.number_of_faces()));
    for (size_t t = 0; t < nt; ++t)
        if (!s.isNear[t]) s.tris.insert(s.tris.end(), {m.indices[3 * t], m.indices[3 * t + 1], m.indices[3 * t + 2]});
    for (auto f : s.near.faces())
        for (auto v : CGAL::vertices_around_face(s.near.halfedge(f), s.near)) s.tris.push_back(number[size_t(v)]);
    s.onCurve.assign(s.points.size(), 0);
    s.curveEdges.clear();
    for (auto e : s.near.edges()) {
        if (!get(curve, e)) continue;
        const uint32_t a = number[size_t(s.near.vertex(e, 0))], b = number[size_t(s.near.vertex(e, 1))];
        s.onCurve[a] = s.onCurve[b] = 1;
        s.curveEdges.push_back((uint64_t(std::min(a, b)) << 32) | std::max(a, b));
    }
    std::sort(s.curveEdges.begin(), s.curveEdges.end());
}

uint32_t FindRoot(std::vector<uint32_t>& parent, uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
}

// Faces joined across every edge that is not on an intersection curve. False when
// an edge lacks its twin (the assembly is then not the closed surface it must be).
bool FindPatches(Side& s) {
    const size_t nv = s.points.size();
    const size_t nc = s.tris.size();
    const std::vector<uint32_t>& idx = s.tris;
    auto next = [](size_t c) { return c - c % 3 + (c % 3 + 1) % 3; };
    std::vector<uint32_t> start(nv + 1, 0), corners(nc);
    for (size_t c = 0; c < nc; ++c) ++start[size_t(idx[c]) + 1];
    for (size_t i = 0; i < nv; ++i) start[i + 1] += start[i];
    {
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t c = 0; c < nc; ++c) corners[fill[idx[c]]++] = uint32_t(c);
    }
    // The half-edges on a curve, by their place in the rows. Only the half-edge leaving an
    // edge's higher end is ever looked up below (the twin of one seen from the lower end).
    std::vector<uint8_t> curveEntry(nc, 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, s.curveEdges.size()), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
            const uint32_t low = uint32_t(s.curveEdges[i] >> 32), high = uint32_t(s.curveEdges[i]);
            for (uint32_t e = start[high]; e < start[high + 1]; ++e)
                if (idx[next(corners[e])] == low) curveEntry[e] = 1;
        }
    });
    // The face across each edge not on a curve (kNone for none), found side by side;
    // the joining itself is cheap and stays in order.
    std::vector<uint32_t> across(nc, kNone);
    std::atomic<bool> closed{true};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nc), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t c = r.begin(); c != r.end(); ++c) {
            const uint32_t a = idx[c], b = idx[next(c)];
            if (a > b) continue;  // each edge once, from its lower end
            uint32_t twin = kNone;
            int found = 0;
            for (uint32_t e = start[b]; e < start[b + 1]; ++e)
                if (idx[next(corners[e])] == a) {
                    ++found;
                    twin = e;
                }
            if (found != 1) {
                closed.store(false, std::memory_order_relaxed);
                return;
            }
            if (!curveEntry[twin]) across[c] = corners[twin] / 3;
        }
    });
    if (!closed) return false;
    std::vector<uint32_t> parent(nc / 3);
    for (size_t f = 0; f < parent.size(); ++f) parent[f] = uint32_t(f);
    for (size_t c = 0; c < nc; ++c) {
        if (across[c] == kNone) continue;
        const uint32_t ra = FindRoot(parent, uint32_t(c / 3)), rb = FindRoot(parent, across[c]);
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
    }
    const size_t nf = nc / 3;
    s.patchOf.assign(nf, kNone);
    s.patchFace.clear();
    std::vector<uint32_t> patchOfRoot(nf, kNone);
    std::vector<double> bestArea;
    for (size_t f = 0; f < nf; ++f) {
        const uint32_t r = FindRoot(parent, uint32_t(f));
        if (patchOfRoot[r] == kNone) {
            patchOfRoot[r] = uint32_t(s.patchFace.size());
            s.patchFace.push_back(uint32_t(f));
            bestArea.push_back(-1.0);
        }
        const uint32_t p = patchOfRoot[r];
        s.patchOf[f] = p;
        // Classify by a face of the operand's own (its centre lies clearly off the
        // other surface unless the two are coplanar there), else by the largest.
        const uint32_t* c = &idx[3 * f];
        const bool own = c[0] < s.mesh->vertices.size() / 3 && c[1] < s.mesh->vertices.size() / 3 &&
                         c[2] < s.mesh->vertices.size() / 3;
        const double area = own ? HUGE_VAL
                                : CGAL::to_double(CGAL::squared_area(s.points[c[0]], s.points[c[1]], s.points[c[2]]));
        if (area > bestArea[p]) {
            bestArea[p] = area;
            s.patchFace[p] = uint32_t(f);
        }
    }
    return true;
}

// Parity of the crossings of segment o-e with the mesh's faces `faces`: 1 or 0, or -1
// when the point lies on the surface, or -2 when the segment grazes a face (runs in
// its plane or through an edge or vertex). Exact predicates.
template <class Faces>
int CrossingParity(const Point& o, const Point& e, const DoubleMesh& m, const Faces& faces) {
    auto at = [&](uint32_t v) {
        return Point(m.vertices[3 * size_t(v)], m.vertices[3 * size_t(v) + 1], m.vertices[3 * size_t(v) + 2]);
    };
    int crossings = 0;
    for (const size_t t : faces) {
        const Point p = at(m.indices[3 * t]), q = at(m.indices[3 * t + 1]), r = at(m.indices[3 * t + 2]);
        const CGAL::Orientation so = CGAL::orientation(p, q, r, o);
        const CGAL::Orientation se = CGAL::orientation(p, q, r, e);
        if (so == se && so != CGAL::COPLANAR) continue;
        if (so == CGAL::COPLANAR) {
            if (BoolKernel::Triangle_3(p, q, r).has_on(o)) return -1;
            if (se == CGAL::COPLANAR) return -2;  // the ray runs in the triangle's plane
            continue;
        }
        if (se == CGAL::COPLANAR) return -2;
        const CGAL::Orientation s1 = CGAL::orientation(o, e, p, q);
        const CGAL::Orientation s2 = CGAL::orientation(o, e, q, r);
        const CGAL::Orientation s3 = CGAL::orientation(o, e, r, p);
        const bool anyPos = s1 == CGAL::POSITIVE || s2 == CGAL::POSITIVE || s3 == CGAL::POSITIVE;
        const bool anyNeg = s1 == CGAL::NEGATIVE || s2 == CGAL::NEGATIVE || s3 == CGAL::NEGATIVE;
        if (anyPos && anyNeg) continue;
        if (s1 == CGAL::COPLANAR || s2 == CGAL::COPLANAR || s3 == CGAL::COPLANAR) return -2;
        ++crossings;
    }
    return crossings & 1;
}

// Face numbers [begin, end) of an index range, or of one grid bin.
struct FaceRange {
    const uint32_t* first = nullptr;
    const uint32_t* last = nullptr;
    size_t count = 0;  // used instead when first is null: faces 0 .. count-1
    struct It {
        const uint32_t* p;
        size_t i;
        size_t operator*() const { return p ? size_t(*p) : i; }
        It& operator++() {
            if (p)
                ++p;
            else
                ++i;
            return *this;
        }
        bool operator!=(const It& o) const { return p != o.p || i != o.i; }
    };
    It begin() const { return {first, 0}; }
    It end() const { return first ? It{last, 0} : It{nullptr, count}; }
};

// 1 when the point is inside the closed mesh, 0 outside, -1 when undecided (the
// point on the surface, or every ray tried grazes an edge). Exact predicates.
// `grid` (may be null) lists the faces to try first.
int PointInside(const Point& o, const DoubleMesh& m, const Box3& box, const RayGrid* grid) {
    double reach = 1.0;
    for (int a = 0; a < 3; ++a)
        reach += std::fabs(box.hi[a] - box.lo[a]) + std::fabs(CGAL::to_double(o[a]) - box.lo[a]);
    const double ox = CGAL::to_double(o.x()), oy = CGAL::to_double(o.y()), oz = CGAL::to_double(o.z());
    // Outside the box along y or z: the +x ray meets nothing.
    if (oy < box.lo[1] || oy > box.hi[1] || oz < box.lo[2] || oz > box.hi[2] || ox > box.hi[0]) return 0;
    const Point e(ox + reach, oy, oz);
    if (grid) {
        const size_t bin = size_t(grid->Bin(0, oy)) * grid->n[1] + grid->Bin(1, oz);
        const FaceRange faces{grid->faces.data() + grid->start[bin], grid->faces.data() + grid->start[bin + 1]};
        const int parity = CrossingParity(o, e, m, faces);
        if (parity != -2) return parity;
    } else {
        // Only faces whose boxes hold the ray's line and reach past the point can cross it.
        std::vector<uint32_t> faces;
        const size_t nt = m.indices.size() / 3;
        for (size_t t = 0; t < nt; ++t) {
            const Box3 b = FaceBox(m, t);
            if (b.lo[1] <= oy && oy <= b.hi[1] && b.lo[2] <= oz && oz <= b.hi[2] && b.hi[0] >= ox)
                faces.push_back(uint32_t(t));
        }
        const int parity = CrossingParity(o, e, m, FaceRange{faces.data(), faces.data() + faces.size()});
        if (parity != -2) return parity;
    }
    const double dirs[3][3] = {{1.0, 0.5773502691896258, 0.3090169943749474},
                               {-0.4142135623730951, 1.0, 0.7071067811865476},
                               {0.2679491924311227, -0.6180339887498949, 1.0}};
    const FaceRange all{nullptr, nullptr, m.indices.size() / 3};
    for (const auto& d : dirs) {
        const Point e(ox + reach * d[0], oy + reach * d[1], oz + reach * d[2]);
        const int parity = CrossingParity(o, e, m, all);
        if (parity != -2) return parity;
    }
    return -1;
}

bool Classify(Side& s, const Side& other) {
    const size_t patches = s.patchFace.size();
    s.inside.assign(patches, -1);
    std::vector<Point> centres(patches);
    size_t inBox = 0;
    for (size_t p = 0; p < patches; ++p) {
        const uint32_t* c = &s.tris[3 * size_t(s.patchFace[p])];
        centres[p] = CGAL::centroid(s.points[c[0]], s.points[c[1]], s.points[c[2]]);
        bool in = true;
        for (int a = 0; a < 3; ++a) {
            const double x = CGAL::to_double(centres[p][a]);
            in = in && x >= other.box.lo[a] && x <= other.box.hi[a];
        }
        inBox += in;
    }
    // Binning the faces costs a few scans of them: worth it only for many rays.
    RayGrid grid;
    const bool binned = inBox > 8;
    if (binned) grid.Build(*other.mesh, other.box);
    tbb::parallel_for(size_t(0), patches, [&](size_t p) {
        s.inside[p] = PointInside(centres[p], *other.mesh, other.box, binned ? &grid : nullptr);
    });
    return std::find(s.inside.begin(), s.inside.end(), -1) == s.inside.end();
}

// Checks that the seam (vertices flagged in `seam`, `count` in all) joins the kept
// faces as a closed two-manifold (operands that only touch there would not), and
// where it touches itself gives each fan of faces around a seam vertex its own copy.
bool CloseSeam(DoubleMesh& out, const std::vector<uint8_t>& seam, uint32_t count) {
    // Every face around a seam vertex: each edge with a seam end is among them twice,
    // once each way, when the surface is closed there.
    std::vector<uint32_t> around, corners;
    for (size_t t = 0; t < out.indices.size(); t += 3)
        if (seam[out.indices[t]] || seam[out.indices[t + 1]] || seam[out.indices[t + 2]])
            for (size_t k = 0; k < 3; ++k) {
                corners.push_back(uint32_t(t + k));
                around.push_back(out.indices[t + k]);
            }
    const MeshHalfEdges::HalfEdges he(count, around);
    std::atomic<bool> closed{true};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, around.size()), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t c = r.begin(); c != r.end() && closed.load(std::memory_order_relaxed); ++c) {
            const uint32_t u = around[c], v = around[MeshHalfEdges::NextCorner(c)];
            if ((seam[u] || seam[v]) && (he.Count(u, v) != 1 || he.Count(v, u) != 1))
                closed.store(false, std::memory_order_relaxed);
        }
    });
    if (!closed) return false;
    MeshHalfEdges::SplitPinchedVertices(out.vertices, around, he, &seam);
    for (size_t c = 0; c < corners.size(); ++c) out.indices[corners[c]] = around[c];
    return true;
}

// ---- Results that touch themselves along an edge -----------------------------------
// CGAL's booleans refuse a result whose solids meet along an edge (two cavities edge to
// edge, a part's edge lying on the parting face): four faces share such an edge. Here
// the whole operands are corefined, each patch is kept or dropped by where it lies
// (inside or outside the other operand, or on its surface facing the same way or the
// other), and the faces around each shared edge are paired by angle.

enum Place { kOutside = 0, kInside = 1, kOnSame = 2, kOnOpposite = 3 };

// The operand after corefinement, whole: its own vertices first (Surface_mesh appends
// the points the corefinement adds), then the new ones.
void TakeWhole(Side& s, const BoolMesh& sm, const BoolMesh::Property_map<BoolMesh::Edge_index, bool>& curve) {
    std::vector<uint32_t> number(sm.number_of_vertices() + sm.number_of_removed_vertices(), kNone);
    s.points.clear();
    for (auto v : sm.vertices()) {
        number[size_t(v)] = uint32_t(s.points.size());
        s.points.push_back(sm.point(v));
    }
    s.tris.clear();
    for (auto f : sm.faces())
        for (auto v : CGAL::vertices_around_face(sm.halfedge(f), sm)) s.tris.push_back(number[size_t(v)]);
    s.onCurve.assign(s.points.size(), 0);
    s.curveEdges.clear();
    for (auto e : sm.edges()) {
        if (!get(curve, e)) continue;
        const uint32_t a = number[size_t(sm.vertex(e, 0))], b = number[size_t(sm.vertex(e, 1))];
        s.onCurve[a] = s.onCurve[b] = 1;
        s.curveEdges.push_back((uint64_t(std::min(a, b)) << 32) | std::max(a, b));
    }
    std::sort(s.curveEdges.begin(), s.curveEdges.end());
}

// Where face f of `s` lies on the other operand's surface: kOnSame or kOnOpposite by
// the face of `o` that holds its centre (coplanar faces are parallel, so the sign of
// their normals' product in doubles is sure), -1 when no face holds it.
int OnSurface(const Side& s, uint32_t f, const DoubleMesh& o) {
    const Point* c[3] = {&s.points[s.tris[3 * size_t(f)]], &s.points[s.tris[3 * size_t(f) + 1]],
                         &s.points[s.tris[3 * size_t(f) + 2]]};
    const Point centre = CGAL::centroid(*c[0], *c[1], *c[2]);
    const BoolKernel::Vector_3 n = CGAL::cross_product(*c[1] - *c[0], *c[2] - *c[0]);
    auto at = [&](uint32_t v) {
        return Point(o.vertices[3 * size_t(v)], o.vertices[3 * size_t(v) + 1], o.vertices[3 * size_t(v) + 2]);
    };
    for (size_t t = 0; t + 2 < o.indices.size(); t += 3) {
        const Point p = at(o.indices[t]), q = at(o.indices[t + 1]), r = at(o.indices[t + 2]);
        if (CGAL::orientation(p, q, r, centre) != CGAL::COPLANAR) continue;
        if (!BoolKernel::Triangle_3(p, q, r).has_on(centre)) continue;
        const double d = CGAL::to_double(n * CGAL::cross_product(q - p, r - p));
        if (d > 0) return kOnSame;
        if (d < 0) return kOnOpposite;
    }
    return -1;
}

// Places every patch of `s` against the other operand; false when one stays undecided.
bool PlacePatches(Side& s, const Side& other) {
    Classify(s, other);
    std::vector<std::vector<uint32_t>> undecided(s.patchFace.size());
    bool any = false;
    for (size_t p = 0; p < s.patchFace.size(); ++p)
        if (s.inside[p] < 0) any = true;
    if (!any) return true;
    // A few more faces of each undecided patch, each tried on the surface and by rays.
    for (size_t f = 0; f < s.patchOf.size(); ++f) {
        auto& list = undecided[s.patchOf[f]];
        if (s.inside[s.patchOf[f]] < 0 && list.size() < 8) list.push_back(uint32_t(f));
    }
    for (size_t p = 0; p < s.patchFace.size(); ++p) {
        if (s.inside[p] >= 0) continue;
        for (uint32_t f : undecided[p]) {
            const int on = OnSurface(s, f, *other.mesh);
            if (on >= 0) {
                s.inside[p] = on;
                break;
            }
            const uint32_t* c = &s.tris[3 * size_t(f)];
            const int in = PointInside(CGAL::centroid(s.points[c[0]], s.points[c[1]], s.points[c[2]]), *other.mesh,
                                       other.box, nullptr);
            if (in >= 0) {
                s.inside[p] = in;
                break;
            }
        }
        if (s.inside[p] < 0) return false;
    }
    return true;
}

// ---- Corefinement in slabs, side by side ----------------------------------------
// Operands that meet over most of their faces (equal spheres tessellated differently)
// leave CGAL's corefinement, which runs on one thread, all the work. The near faces
// are dealt by their centres into compact blocks (slabs), halving the longest spread
// each time; each slab is corefined on its own, on its own thread, with every near
// face of either operand that reaches into it, and keeps the faces it owns: those met every face
// that can cross them, so their refinement is the whole corefinement's. The pieces
// join at their points, each known by the simplices of the operands it lies on (two
// slabs may round one exact point a unit in the last place apart).

// Where an intersection point lies: the simplex of each operand holding it (a vertex,
// an edge by its two vertices, or a face), in the operands' own numbers. Slabs that
// both find a point name it alike, whichever half-edges they found it from.
using MeshFaceCuts::NodeKey;

// What a slab's corefinement tells of its faces and points.
struct SlabTrace {
    BoolMesh* meshes[2] = {nullptr, nullptr};
    BoolMesh::Property_map<BoolMesh::Face_index, uint32_t> origins[2];
    const std::vector<uint32_t>* toOrig[2] = {nullptr, nullptr};
    uint32_t current = kNone;
    std::vector<NodeKey> nodes;                        // per node id
    std::vector<uint32_t> nodeOf[2];  // new vertex -> node id, kNone for none
    int Which(const BoolMesh& tm) const { return &tm == meshes[0] ? 0 : 1; }
};

// Records which operand face each face of a slab came from, and where each point lies.
struct SlabVisitor : PMP::Corefinement::Default_visitor<BoolMesh> {
    SlabTrace* trace = nullptr;  // shared by the copies CGAL makes of the visitor
    using H = BoolMesh::Halfedge_index;
    void before_subface_creations(BoolMesh::Face_index old, BoolMesh& tm) {
        trace->current = trace->origins[trace->Which(tm)][old];
    }
    void after_subface_created(BoolMesh::Face_index made, BoolMesh& tm) {
        trace->origins[trace->Which(tm)][made] = trace->current;
    }
    void intersection_point_detected(std::size_t node, int type, H h1, H h2, const BoolMesh& tm1,
                                     const BoolMesh& tm2, bool targetOn, bool sourceOn) {
        NodeKey key;
        auto vertex = [&](int m, BoolMesh::Vertex_index v, uint32_t* out) {
            out[0] = 0;
            out[1] = (*trace->toOrig[m])[size_t(v)];
        };
        const int m1 = trace->Which(tm1), m2 = trace->Which(tm2);
        uint32_t* k1 = key.v + 3 * m1;
        uint32_t* k2 = key.v + 3 * m2;
        auto edge = [&](int m, const BoolMesh& tm, H h, uint32_t* out) {
            const uint32_t a = (*trace->toOrig[m])[size_t(tm.source(h))], b = (*trace->toOrig[m])[size_t(tm.target(h))];
            out[0] = 1;
            out[1] = std::min(a, b);
            out[2] = std::max(a, b);
        };
        if (targetOn)
            vertex(m1, tm1.target(h1), k1);
        else if (sourceOn)
            vertex(m1, tm1.source(h1), k1);
        else
            edge(m1, tm1, h1, k1);
        if (type == PMP::Corefinement::ON_VERTEX) {
            vertex(m2, tm2.target(h2), k2);
        } else if (type == PMP::Corefinement::ON_EDGE) {
            edge(m2, tm2, h2, k2);
        } else {
            k2[0] = 2;
            k2[1] = trace->origins[m2][tm2.face(h2)];
        }
        if (trace->nodes.size() <= node) trace->nodes.resize(node + 1);
        trace->nodes[node] = key;
    }
    void new_vertex_added(std::size_t node, BoolMesh::Vertex_index v, const BoolMesh& tm) {
        std::vector<uint32_t>& of = trace->nodeOf[trace->Which(tm)];
        if (of.size() <= size_t(v)) of.resize(std::max(2 * of.size(), size_t(v) + 1), kNone);
        of[size_t(v)] = uint32_t(node);
    }
};

// What one slab keeps of one operand: its owned faces after corefinement, each corner
// an operand vertex (below `kNew`) or kNew + a point of `points`; and its curve edges.
using MeshFaceCuts::kNew;
using SlabPiece = MeshFaceCuts::Piece;

// The slab's sub-mesh of one operand; false when CGAL will not build it.
bool BuildSlabMesh(const DoubleMesh& m, const std::vector<uint32_t>& faces, BoolMesh& sm,
                   std::vector<uint32_t>& toOrig, BoolMesh::Property_map<BoolMesh::Face_index, uint32_t>& origin) {
    // Numbers in the sub-mesh by operand vertex: kept per thread and cleared after use,
    // as the blocks are many and small.
    static thread_local std::vector<uint32_t> local;
    if (local.size() < m.vertices.size() / 3) local.assign(m.vertices.size() / 3, kNone);
    struct Clear {
        const std::vector<uint32_t>& used;
        ~Clear() {
            for (uint32_t v : used) local[v] = kNone;
        }
    } clear{toOrig};
    toOrig.clear();
    for (uint32_t t : faces)
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = m.indices[3 * size_t(t) + k];
            if (local[v] == kNone) {
                local[v] = uint32_t(toOrig.size());
                toOrig.push_back(v);
            }
        }
    sm.reserve(toOrig.size(), 2 * faces.size(), faces.size());
    for (uint32_t v : toOrig) sm.add_vertex(Point(m.vertices[3 * size_t(v)], m.vertices[3 * size_t(v) + 1], m.vertices[3 * size_t(v) + 2]));
    origin = sm.add_property_map<BoolMesh::Face_index, uint32_t>("f:origin", kNone).first;
    using V = BoolMesh::Vertex_index;
    for (uint32_t t : faces) {
        const uint32_t* c = &m.indices[3 * size_t(t)];
        const auto f = sm.add_face(V(local[c[0]]), V(local[c[1]]), V(local[c[2]]));
        if (f == BoolMesh::null_face()) return false;
        origin[f] = t;
    }
    return true;
}

bool KeepOwned(const BoolMesh& sm, const SlabTrace& trace, int side,
               const BoolMesh::Property_map<BoolMesh::Edge_index, bool>& curve, const std::vector<uint16_t>& owner,
               uint16_t slab, SlabPiece& piece) {
    const std::vector<uint32_t>& toOrig = *trace.toOrig[side];
    const auto& origin = trace.origins[side];
    bool known = true;
    std::vector<uint32_t> corner(sm.number_of_vertices() + sm.number_of_removed_vertices(), kNone);
    auto ref = [&](BoolMesh::Vertex_index v) {
        const size_t i = size_t(v);
        if (corner[i] == kNone) {
            if (i < toOrig.size()) {
                corner[i] = toOrig[i];
            } else {
                corner[i] = kNew + uint32_t(piece.points.size());
                const Point& p = sm.point(v);
                piece.points.push_back({p.x(), p.y(), p.z()});
                const std::vector<uint32_t>& of = trace.nodeOf[side];
                const uint32_t node = i < of.size() ? of[i] : kNone;
                if (node >= trace.nodes.size()) {
                    known = false;
                    piece.keys.emplace_back();
                } else {
                    piece.keys.push_back(trace.nodes[node]);
                }
            }
        }
        return corner[i];
    };
    auto owned = [&](BoolMesh::Face_index f) {
        if (f == BoolMesh::null_face()) return false;
        const uint32_t o = origin[f];
        return o != kNone && owner[o] == slab;
    };
    for (auto f : sm.faces()) {
        if (!owned(f)) continue;
        for (auto v : CGAL::vertices_around_face(sm.halfedge(f), sm)) piece.tris.push_back(ref(v));
    }
    for (auto e : sm.edges()) {
        if (!get(curve, e)) continue;
        const auto h = sm.halfedge(e);
        if (!owned(sm.face(h)) && !owned(sm.face(sm.opposite(h)))) continue;
        piece.curve.push_back(ref(sm.source(h)));
        piece.curve.push_back(ref(sm.target(h)));
    }
    return known;
}

struct PointKeyHash {
    size_t operator()(const std::array<double, 3>& p) const {
        return std::hash<double>()(p[0]) ^ (std::hash<double>()(p[1]) * 31) ^ (std::hash<double>()(p[2]) * 131);
    }
};

// Sign of det(a - d, b - d, c - d), exact: the opposite of CGAL's orientation of d
// against a, b, c.
int ExactOrientation(const double* a, const double* b, const double* c, const double* d) {
    return -int(CGAL::orientation(Point(a[0], a[1], a[2]), Point(b[0], b[1], b[2]), Point(c[0], c[1], c[2]),
                                  Point(d[0], d[1], d[2])));
}

bool SlabBoolean(MeshKernel::BooleanOp op, Side& sa, Side& sb, DoubleMesh& out) {
    using MeshKernel::BooleanOp;
    Side* sides[2] = {&sa, &sb};
    const size_t total = sa.nearFaces.size() + sb.nearFaces.size();
    // Faces whose crossings are all in general position are cut in doubles; the rest
    // (`toExact`) go to the exact corefinement in blocks. The faces cut in doubles were
    // never checked for crossing each other: every face that meets the other operand
    // is, beside the cuts.
    std::vector<SlabPiece> cut[2];
    std::vector<uint8_t> toExact[2];
    bool crossesItself[2] = {false, false};
    {
        const MeshFaceCuts::Operand ops[2] = {{&sa.mesh->vertices, &sa.mesh->indices, &sa.meet},
                                              {&sb.mesh->vertices, &sb.mesh->indices, &sb.meet}};
        const std::vector<uint32_t>* const faces[2] = {&sa.nearFaces, &sb.nearFaces};
        auto check = [&](int s) {
            const Meetings& met = sides[s]->meet;
            std::vector<uint32_t> toOrig;
            BoolMesh sm;
            BoolMesh::Property_map<BoolMesh::Face_index, uint32_t> origin;
            if (!BuildSlabMesh(*sides[s]->mesh, sides[s]->nearFaces, sm, toOrig, origin)) {
                crossesItself[s] = true;
                return;
            }
            // Checked cell by cell side by side: two faces that cross share a point,
            // and so a cell that both their boxes reach.
            std::vector<BoolMesh::Face_index> meeting;
            std::vector<Box3> boxes;
            Box3 all;
            for (auto f : sm.faces())
                if (met.start[origin[f]] != met.start[origin[f] + 1]) {
                    meeting.push_back(f);
                    boxes.push_back(FaceBox(*sides[s]->mesh, origin[f]));
                    all.Add(boxes.back().lo);
                    all.Add(boxes.back().hi);
                }
            OverlapGrid cells;
            cells.box = all;
            cells.n = kCheckCells;
            for (int k = 0; k < 3; ++k) cells.cell[k] = std::max(all.hi[k] - all.lo[k], 1e-12) / cells.n;
            std::vector<std::vector<BoolMesh::Face_index>> inCell(size_t(cells.n) * cells.n * cells.n);
            int lo[3], hi[3];
            for (size_t i = 0; i < meeting.size(); ++i) {
                if (!cells.Range(boxes[i], lo, hi)) continue;
                for (int x = lo[0]; x <= hi[0]; ++x)
                    for (int y = lo[1]; y <= hi[1]; ++y)
                        for (int z = lo[2]; z <= hi[2]; ++z) inCell[cells.Index(x, y, z)].push_back(meeting[i]);
            }
            std::atomic<bool> crossing{false};
            tbb::parallel_for(size_t(0), inCell.size(), [&](size_t c) {
                if (!crossing && inCell[c].size() > 1 && PMP::does_self_intersect(inCell[c], sm)) crossing = true;
            });
            crossesItself[s] = crossing;
        };
        tbb::parallel_invoke([&] { MeshFaceCuts::CutFaces(ops, faces, kCutChunks, ExactOrientation, cut, toExact); },
                             [&] { check(0); }, [&] { check(1); });
    }
    if (crossesItself[0] || crossesItself[1]) return false;
    std::vector<uint32_t> exact[2];
    for (int s = 0; s < 2; ++s)
        for (uint32_t t : sides[s]->nearFaces)
            if (toExact[s][t]) exact[s].push_back(t);
    const size_t exactTotal = exact[0].size() + exact[1].size();
    // Many more blocks than cores, so that no thread is left with a long last one, and
    // compact, so that few faces are taken by two.
    const int slabs = int(std::clamp(exactTotal / kExactBlockFaces, std::min(exactTotal, size_t(8)), kMaxBlocks));
    // Blocks by the face centres, split in halves at the median across the longest
    // spread until each holds its share: blocks of about equal work.
    struct Centre {
        double c[3];
        uint32_t face;
        uint8_t side;
    };
    std::vector<Centre> centres;
    centres.reserve(exactTotal);
    for (int s = 0; s < 2; ++s)
        for (uint32_t t : exact[s]) {
            const Box3 b = FaceBox(*sides[s]->mesh, t);
            centres.push_back({{0.5 * (b.lo[0] + b.hi[0]), 0.5 * (b.lo[1] + b.hi[1]), 0.5 * (b.lo[2] + b.hi[2])},
                               t, uint8_t(s)});
        }
    std::vector<uint16_t> owner[2];
    for (int s = 0; s < 2; ++s) owner[s].assign(sides[s]->mesh->indices.size() / 3, 0xFFFF);
    auto split = [&](auto&& self, Centre* first, Centre* last, int firstBlock, int blocks) -> void {
        if (blocks == 1) {
            for (Centre* c = first; c != last; ++c) owner[c->side][c->face] = uint16_t(firstBlock);
            return;
        }
        double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (Centre* c = first; c != last; ++c)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], c->c[k]);
                hi[k] = std::max(hi[k], c->c[k]);
            }
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
        const int left = blocks / 2;
        Centre* mid = first + (last - first) * left / blocks;
        std::nth_element(first, mid, last, [axis](const Centre& x, const Centre& y) {
            if (x.c[axis] != y.c[axis]) return x.c[axis] < y.c[axis];
            return x.side != y.side ? x.side < y.side : x.face < y.face;
        });
        tbb::parallel_invoke([&] { self(self, first, mid, firstBlock, left); },
                             [&] { self(self, mid, last, firstBlock + left, blocks - left); });
    };
    if (slabs > 0) split(split, centres.data(), centres.data() + centres.size(), 0, slabs);
    // Each block takes the faces it owns, and every face of the other operand that
    // meets one of them: an owned face then meets all it meets in the whole.
    std::vector<std::vector<uint32_t>> members[2];
    size_t taken = 0, largest = 0;
    tbb::parallel_for(0, 2, [&](int s) {
        members[s].resize(size_t(slabs));
        const Meetings& met = sides[s]->meet;
        const std::vector<uint16_t>& theirs = owner[1 - s];
        std::vector<uint16_t> blocksMet;
        for (uint32_t t : sides[s]->nearFaces) {
            blocksMet.clear();
            if (owner[s][t] != 0xFFFF) blocksMet.push_back(owner[s][t]);
            for (uint32_t e = met.start[t]; e < met.start[t + 1]; ++e)
                if (theirs[met.faces[e]] != 0xFFFF) blocksMet.push_back(theirs[met.faces[e]]);
            std::sort(blocksMet.begin(), blocksMet.end());
            blocksMet.erase(std::unique(blocksMet.begin(), blocksMet.end()), blocksMet.end());
            for (uint16_t k : blocksMet) members[s][k].push_back(t);
        }
    });
    for (int k = 0; k < slabs; ++k) {
        const size_t n = members[0][size_t(k)].size() + members[1][size_t(k)].size();
        taken += n;
        largest = std::max(largest, n);
    }
    // Large faces reaching across many slabs would be corefined again in each.
    if (2 * taken > 5 * total || 2 * largest > total) return false;

    std::vector<SlabPiece> pieces[2];
    pieces[0].resize(size_t(slabs));
    pieces[1].resize(size_t(slabs));
    std::vector<char> failed(size_t(slabs), 0);
    auto corefineSlab = [&](int k) {
        try {
            BoolMesh sub[2];
            std::vector<uint32_t> toOrig[2];
            SlabTrace trace;
            SlabVisitor visitor;
            visitor.trace = &trace;
            for (int s = 0; s < 2; ++s) {
                trace.meshes[s] = &sub[s];
                trace.toOrig[s] = &toOrig[s];
                if (!BuildSlabMesh(*sides[s]->mesh, members[s][size_t(k)], sub[s], toOrig[s], trace.origins[s])) {
                    failed[size_t(k)] = 1;
                    return;
                }
            }
            auto curveA = sub[0].add_property_map<BoolMesh::Edge_index, bool>("e:on_curve", false).first;
            auto curveB = sub[1].add_property_map<BoolMesh::Edge_index, bool>("e:on_curve", false).first;
            PMP::corefine(sub[0], sub[1], CGAL::parameters::edge_is_constrained_map(curveA).visitor(visitor),
                          CGAL::parameters::edge_is_constrained_map(curveB));
            if (!KeepOwned(sub[0], trace, 0, curveA, owner[0], uint16_t(k), pieces[0][size_t(k)]) ||
                !KeepOwned(sub[1], trace, 1, curveB, owner[1], uint16_t(k), pieces[1][size_t(k)]))
                failed[size_t(k)] = 1;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            failed[size_t(k)] = 1;
        }
    };
    // One task per slab: a thread that is done takes the next slab whole.
    tbb::parallel_for(
        tbb::blocked_range<int>(0, slabs, 1),
        [&](const tbb::blocked_range<int>& r) {
            for (int k = r.begin(); k != r.end(); ++k) corefineSlab(k);
        },
        tbb::simple_partitioner());
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;
    for (int s = 0; s < 2; ++s)
        for (SlabPiece& piece : cut[s]) pieces[s].push_back(std::move(piece));
    const size_t pieceRow = pieces[0].size();  // pieces per operand: blocks, then cuts

    // One numbering for both operands: A's vertices, B's, then the new points, each
    // known by where it lies. A point on an operand vertex is that vertex, and a vertex
    // of B on the curves that is also one of A's is A's.
    const uint32_t nA = uint32_t(sa.mesh->vertices.size() / 3), nB = uint32_t(sb.mesh->vertices.size() / 3);
    const uint32_t base[2] = {0, nA};
    std::vector<std::array<double, 3>> where;
    where.reserve(size_t(nA) + nB);
    for (Side* s : sides)
        for (size_t i = 0; i + 2 < s->mesh->vertices.size(); i += 3)
            where.push_back({s->mesh->vertices[i], s->mesh->vertices[i + 1], s->mesh->vertices[i + 2]});
    std::vector<uint32_t> rep(size_t(nA) + nB);
    for (uint32_t i = 0; i < rep.size(); ++i) rep[i] = i;
    {
        std::unordered_map<std::array<double, 3>, uint32_t, PointKeyHash> byPoint;
        for (int s = 0; s < 2; ++s)
            for (const SlabPiece& piece : pieces[s])
                for (uint32_t c : piece.curve)
                    if (c < kNew) {
                        const uint32_t id = base[s] + c;
                        rep[id] = byPoint.emplace(where[id], id).first->second;
                    }
    }
    // The other points by where they lie: sorted side by side, each run of equal keys
    // becomes one point, placed where the first of them in slab order is. Each piece's
    // points have their own places in slab order, so the pieces are read side by side.
    struct Entry {
        NodeKey key;
        uint32_t seq;  // place in slab order
        const std::array<double, 3>* point;
    };
    const size_t pieceCount = 2 * pieceRow;
    auto pieceAt = [&](size_t i) -> const SlabPiece& { return pieces[i / pieceRow][i % pieceRow]; };
    // Per piece: where its points start in slab order, and its entries among all.
    std::vector<size_t> seqStart(pieceCount + 1, 0), entryStart(pieceCount + 1, 0);
    auto keyed = [](const NodeKey& key) { return key.v[0] != 0 && key.v[3] != 0; };
    tbb::parallel_for(size_t(0), pieceCount, [&](size_t i) {
        const SlabPiece& piece = pieceAt(i);
        seqStart[i + 1] = piece.points.size();
        entryStart[i + 1] = size_t(std::count_if(piece.keys.begin(), piece.keys.end(), keyed));
    });
    for (size_t i = 0; i < pieceCount; ++i) {
        seqStart[i + 1] += seqStart[i];
        entryStart[i + 1] += entryStart[i];
    }
    std::vector<uint32_t> idOfSeq(seqStart.back());
    std::vector<Entry> entries(entryStart.back());
    tbb::parallel_for(size_t(0), pieceCount, [&](size_t i) {
        const SlabPiece& piece = pieceAt(i);
        size_t e = entryStart[i];
        for (size_t j = 0; j < piece.points.size(); ++j) {
            const NodeKey& key = piece.keys[j];
            const uint32_t seq = uint32_t(seqStart[i] + j);
            if (key.v[0] == 0) {
                idOfSeq[seq] = key.v[1];
            } else if (key.v[3] == 0) {
                idOfSeq[seq] = base[1] + key.v[4];
            } else {
                idOfSeq[seq] = kNone;
                entries[e++] = {key, seq, &piece.points[j]};
            }
        }
    });
    tbb::parallel_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
        for (int j = 0; j < 6; ++j)
            if (x.key.v[j] != y.key.v[j]) return x.key.v[j] < y.key.v[j];
        return x.seq < y.seq;
    });
    // A run's number is the count of runs before it: numbered in one pass, then each
    // entry written side by side.
    std::vector<uint32_t> runOf(entries.size());
    uint32_t runs = 0;
    for (size_t e = 0; e < entries.size(); ++e) {
        if (e > 0 && !(entries[e].key == entries[e - 1].key)) ++runs;
        runOf[e] = runs;
    }
    if (!entries.empty()) ++runs;
    const uint32_t firstNew = uint32_t(where.size());
    where.resize(where.size() + runs);
    rep.resize(rep.size() + runs);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, entries.size()), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t e = r.begin(); e != r.end(); ++e) {
            const uint32_t id = firstNew + runOf[e];
            idOfSeq[entries[e].seq] = id;
            if (e == 0 || runOf[e] != runOf[e - 1]) {
                where[id] = *entries[e].point;
                rep[id] = id;
            }
        }
    });
    std::vector<std::vector<uint32_t>> newIds[2];
    for (int s = 0; s < 2; ++s) newIds[s].resize(pieceRow);
    tbb::parallel_for(size_t(0), pieceCount, [&](size_t i) {
        newIds[i / pieceRow][i % pieceRow].assign(idOfSeq.begin() + long(seqStart[i]),
                                                             idOfSeq.begin() + long(seqStart[i + 1]));
    });
    const size_t count = where.size();
    std::vector<uint8_t> seam(count, 0);

    // Each operand after corefinement, numbered as Assemble does: its own vertices
    // first (so FindPatches tells its own faces), the others after.
    std::vector<uint32_t> globalOf[2];
    auto assemble = [&](int s) {
        Side& side = *sides[s];
        const DoubleMesh& m = *side.mesh;
        const uint32_t own = uint32_t(m.vertices.size() / 3);
        std::vector<uint32_t> localOf(count, kNone);
        globalOf[s].clear();
        side.points.clear();
        for (uint32_t i = 0; i < own; ++i) {
            localOf[base[s] + i] = i;
            globalOf[s].push_back(base[s] + i);
            side.points.emplace_back(m.vertices[3 * size_t(i)], m.vertices[3 * size_t(i) + 1], m.vertices[3 * size_t(i) + 2]);
        }
        auto local = [&](uint32_t id) {
            id = rep[id];
            if (localOf[id] == kNone) {
                localOf[id] = uint32_t(side.points.size());
                globalOf[s].push_back(id);
                side.points.emplace_back(where[id][0], where[id][1], where[id][2]);
            }
            return localOf[id];
        };
        auto corner = [&](size_t k, uint32_t c) { return local(c < kNew ? base[s] + c : newIds[s][k][c - kNew]); };
        side.tris.clear();
        const size_t nt = m.indices.size() / 3;
        for (size_t t = 0; t < nt; ++t)
            if (!side.isNear[t])
                for (int j = 0; j < 3; ++j) side.tris.push_back(local(base[s] + m.indices[3 * t + j]));
        side.curveEdges.clear();
        for (size_t k = 0; k < pieceRow; ++k) {
            const SlabPiece& piece = pieces[s][k];
            for (uint32_t c : piece.tris) side.tris.push_back(corner(k, c));
            for (size_t i = 0; i + 1 < piece.curve.size(); i += 2) {
                const uint32_t a = corner(k, piece.curve[i]), b = corner(k, piece.curve[i + 1]);
                side.curveEdges.push_back((uint64_t(std::min(a, b)) << 32) | std::max(a, b));
            }
        }
        tbb::parallel_sort(side.curveEdges.begin(), side.curveEdges.end());
        side.curveEdges.erase(std::unique(side.curveEdges.begin(), side.curveEdges.end()), side.curveEdges.end());
        side.onCurve.assign(side.points.size(), 0);
        for (uint64_t e : side.curveEdges) side.onCurve[uint32_t(e >> 32)] = side.onCurve[uint32_t(e)] = 1;
    };
    tbb::parallel_invoke([&] { assemble(0); }, [&] { assemble(1); });
    for (int s = 0; s < 2; ++s)
        for (uint32_t v = 0; v < sides[s]->points.size(); ++v)
            if (sides[s]->onCurve[v]) seam[globalOf[s][v]] = 1;
    bool okA = false, okB = false;
    tbb::parallel_invoke([&] { okA = FindPatches(sa); }, [&] { okB = FindPatches(sb); });
    if (!okA || !okB) return false;
    tbb::parallel_invoke([&] { okA = Classify(sa, sb); }, [&] { okB = Classify(sb, sa); });
    if (!okA || !okB) return false;

    const bool keepInside[2] = {op == BooleanOp::Intersection, op != BooleanOp::Union};
    const bool flipB = op == BooleanOp::Difference;
    std::vector<uint32_t> number(count, kNone);
    out.vertices.clear();
    out.indices.clear();
    uint32_t emitted = 0;
    std::vector<uint8_t> outSeam;
    for (int s = 0; s < 2; ++s) {
        const Side& side = *sides[s];
        for (size_t f = 0; f < side.patchOf.size(); ++f) {
            if ((side.inside[side.patchOf[f]] == 1) != keepInside[s]) continue;
            uint32_t c[3];
            for (int k = 0; k < 3; ++k) {
                const uint32_t id = globalOf[s][side.tris[3 * f + k]];
                if (number[id] == kNone) {
                    number[id] = emitted++;
                    out.vertices.insert(out.vertices.end(), where[id].begin(), where[id].end());
                    outSeam.push_back(seam[id]);
                }
                c[k] = number[id];
            }
            if (s == 1 && flipB) std::swap(c[1], c[2]);
            out.indices.insert(out.indices.end(), {c[0], c[1], c[2]});
        }
    }
    // The result must be closed and two-manifold where the pieces and the operands met.
    return CloseSeam(out, outSeam, emitted);
}

}  // namespace

bool LocalBoolean(MeshKernel::BooleanOp op, const DoubleMesh& a, const DoubleMesh& b, DoubleMesh& out) {
    using MeshKernel::BooleanOp;
    Side sa, sb;
    sa.mesh = &a;
    sb.mesh = &b;
    for (size_t i = 0; i + 2 < a.vertices.size(); i += 3) sa.box.Add(&a.vertices[i]);
    for (size_t i = 0; i + 2 < b.vertices.size(); i += 3) sb.box.Add(&b.vertices[i]);
    OverlapGrid g;
    for (int k = 0; k < 3; ++k) {
        g.box.lo[k] = std::max(sa.box.lo[k], sb.box.lo[k]);
        g.box.hi[k] = std::min(sa.box.hi[k], sb.box.hi[k]);
        if (g.box.lo[k] > g.box.hi[k]) return false;  // apart: nothing to gain
    }
    const size_t faces = (a.indices.size() + b.indices.size()) / 3;
    if (faces < 1000) return false;  // the whole sweep is cheap enough
    // About one face per cell and operand where the surfaces pass.
    g.n = int(std::clamp(std::cbrt(double(faces)) * 0.7, 4.0, 128.0));
    for (int k = 0; k < 3; ++k) g.cell[k] = std::max(g.box.hi[k] - g.box.lo[k], 1e-12) / g.n;

    // Degenerate faces are repaired on the whole operand by the full path.
    auto degenerate = [](const DoubleMesh& m) {
        for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
            const double* p = &m.vertices[3 * size_t(m.indices[t])];
            const double* q = &m.vertices[3 * size_t(m.indices[t + 1])];
            const double* r = &m.vertices[3 * size_t(m.indices[t + 2])];
            if (CGAL::collinear(Point(p[0], p[1], p[2]), Point(q[0], q[1], q[2]), Point(r[0], r[1], r[2]))) return true;
        }
        return false;
    };
    bool degA = false, degB = false;
    tbb::parallel_invoke([&] { MarkReached(sa, g); degA = degenerate(a); }, [&] { MarkReached(sb, g); degB = degenerate(b); });
    if (degA || degB) return false;
    bool builtA = false, builtB = false;
    tbb::parallel_invoke([&] { FindNear(sa, sb, g); }, [&] { FindNear(sb, sa, g); });
    {
        // Each meeting once, from A's side.
        sa.meet = FindMeetings(sa, b, ListByCell(sb, g), g);
        sb.meet = Transpose(sa.meet, b.indices.size() / 3);
        tbb::parallel_invoke([&] { KeepMeeting(sa); }, [&] { KeepMeeting(sb); });
    }
    // When most faces are near, the whole sweep costs about the same, unless it is
    // shared out in slabs.
    if (2 * (sa.nearFaces.size() + sb.nearFaces.size()) > faces)
        return sa.nearFaces.size() + sb.nearFaces.size() >= kSlabFaces && SlabBoolean(op, sa, sb, out);
    tbb::parallel_invoke([&] { builtA = BuildNear(sa); }, [&] { builtB = BuildNear(sb); });
    if (!builtA || !builtB) return false;

    auto curveA = sa.near.add_property_map<BoolMesh::Edge_index, bool>("e:on_curve", false).first;
    auto curveB = sb.near.add_property_map<BoolMesh::Edge_index, bool>("e:on_curve", false).first;
    try {
        PMP::corefine(sa.near, sb.near,
                      CGAL::parameters::throw_on_self_intersection(true).edge_is_constrained_map(curveA),
                      CGAL::parameters::edge_is_constrained_map(curveB));
    } catch (...) {
        return false;  // the full path tells which operand is at fault
    }
    bool okA = false, okB = false;
    tbb::parallel_invoke([&] { Assemble(sa, curveA); okA = FindPatches(sa); },
                         [&] { Assemble(sb, curveB); okB = FindPatches(sb); });
    if (!okA || !okB) return false;
    tbb::parallel_invoke([&] { okA = Classify(sa, sb); }, [&] { okB = Classify(sb, sa); });
    if (!okA || !okB) return false;

    const bool keepAInside = op == BooleanOp::Intersection;
    const bool keepBInside = op != BooleanOp::Union;
    const bool flipB = op == BooleanOp::Difference;
    // A's curve points by coordinates, to weld B's onto them.
    struct PointHash {
        size_t operator()(const std::array<double, 3>& p) const {
            return std::hash<double>()(p[0]) ^ (std::hash<double>()(p[1]) * 31) ^ (std::hash<double>()(p[2]) * 131);
        }
    };
    std::unordered_map<std::array<double, 3>, uint32_t, PointHash> curvePoints;
    std::vector<uint32_t> numberA(sa.points.size(), kNone), numberB(sb.points.size(), kNone);
    out.vertices.clear();
    out.indices.clear();
    uint32_t count = 0;
    auto emit = [&](const Point& p) {
        out.vertices.insert(out.vertices.end(),
                            {CGAL::to_double(p.x()), CGAL::to_double(p.y()), CGAL::to_double(p.z())});
        return count++;
    };
    for (size_t f = 0; f < sa.patchOf.size(); ++f) {
        if ((sa.inside[sa.patchOf[f]] == 1) != keepAInside) continue;
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = sa.tris[3 * f + k];
            if (numberA[v] == kNone) {
                numberA[v] = emit(sa.points[v]);
                if (sa.onCurve[v]) {
                    const Point& p = sa.points[v];
                    curvePoints.emplace(std::array<double, 3>{CGAL::to_double(p.x()), CGAL::to_double(p.y()),
                                                              CGAL::to_double(p.z())},
                                        numberA[v]);
                }
            }
            out.indices.push_back(numberA[v]);
        }
    }
    const size_t fromA = out.indices.size();
    size_t keptCurveA = 0, keptCurveB = 0;
    for (uint32_t v = 0; v < sa.points.size(); ++v) keptCurveA += sa.onCurve[v] && numberA[v] != kNone;
    for (size_t f = 0; f < sb.patchOf.size(); ++f) {
        if ((sb.inside[sb.patchOf[f]] == 1) != keepBInside) continue;
        uint32_t c[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = sb.tris[3 * f + k];
            if (numberB[v] == kNone) {
                if (sb.onCurve[v]) {
                    const Point& p = sb.points[v];
                    const auto it = curvePoints.find(
                        std::array<double, 3>{CGAL::to_double(p.x()), CGAL::to_double(p.y()), CGAL::to_double(p.z())});
                    if (it == curvePoints.end()) return false;  // the seams must meet
                    numberB[v] = it->second;
                    ++keptCurveB;
                } else {
                    numberB[v] = emit(sb.points[v]);
                }
            }
            c[k] = numberB[v];
        }
        if (flipB) std::swap(c[1], c[2]);
        out.indices.insert(out.indices.end(), {c[0], c[1], c[2]});
    }
    // Both sides must bring the same seam, and the seam must join the two sides as a
    // closed two-manifold (operands that only touch there would not).
    if (keptCurveA != keptCurveB) return false;
    std::vector<uint8_t> seam(count, 0);
    for (uint32_t v = 0; v < sa.points.size(); ++v)
        if (sa.onCurve[v] && numberA[v] != kNone) seam[numberA[v]] = 1;
    (void)fromA;
    return CloseSeam(out, seam, count);
}

namespace {

// Edges a rounding long, where the kernel's exact points nearly coincide (an edge of one
// operand passing 1e-16 beside a corner of the other), made points: the faces on them
// drop out, and so do two faces left on the same corners facing opposite ways. The
// faces around such an edge cannot be told apart by angle.
void CollapseRoundingEdges(DoubleMesh& m) {
    const size_t nv = m.vertices.size() / 3;
    double span = 0;
    for (double x : m.vertices) span = std::max(span, std::fabs(x));
    const double tiny = 1e-12 * (1 + span);
    auto d2 = [&](uint32_t u, uint32_t v) {
        double sum = 0;
        for (int e = 0; e < 3; ++e) {
            const double x = m.vertices[3 * size_t(u) + e] - m.vertices[3 * size_t(v) + e];
            sum += x * x;
        }
        return sum;
    };
    std::vector<uint32_t> parent(nv);
    for (uint32_t v = 0; v < nv; ++v) parent[v] = v;
    bool any = false;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3)
        for (int j = 0; j < 3; ++j) {
            const uint32_t u = m.indices[t + j], v = m.indices[t + (j + 1) % 3];
            if (d2(u, v) > tiny * tiny) continue;
            const uint32_t ru = FindRoot(parent, u), rv = FindRoot(parent, v);
            if (ru != rv) parent[std::max(ru, rv)] = std::min(ru, rv);
            any = true;
        }
    if (!any) return;
    std::vector<std::array<uint32_t, 3>> faces;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const uint32_t a = FindRoot(parent, m.indices[t]), b = FindRoot(parent, m.indices[t + 1]),
                       c = FindRoot(parent, m.indices[t + 2]);
        if (a != b && b != c && c != a) faces.push_back({a, b, c});
    }
    // Faces on the same three corners facing opposite ways bound nothing.
    auto sorted = [](std::array<uint32_t, 3> f) {
        std::sort(f.begin(), f.end());
        return f;
    };
    std::vector<std::pair<std::array<uint32_t, 3>, size_t>> bySet;
    for (size_t i = 0; i < faces.size(); ++i) bySet.push_back({sorted(faces[i]), i});
    std::sort(bySet.begin(), bySet.end());
    std::vector<uint8_t> drop(faces.size(), 0);
    for (size_t i = 0; i + 1 < bySet.size(); ++i)
        if (bySet[i].first == bySet[i + 1].first) {
            drop[bySet[i].second] = drop[bySet[i + 1].second] = 1;
            ++i;
        }
    std::vector<uint32_t> number(nv, kNone);
    DoubleMesh kept;
    for (size_t i = 0; i < faces.size(); ++i) {
        if (drop[i]) continue;
        for (uint32_t v : faces[i]) {
            if (number[v] == kNone) {
                number[v] = uint32_t(kept.vertices.size() / 3);
                kept.vertices.insert(kept.vertices.end(), &m.vertices[3 * size_t(v)], &m.vertices[3 * size_t(v)] + 3);
            }
            kept.indices.push_back(number[v]);
        }
    }
    m = std::move(kept);
}

}  // namespace

bool ContactBoolean(MeshKernel::BooleanOp op, const DoubleMesh& a, const DoubleMesh& b, DoubleMesh& out) {
    using MeshKernel::BooleanOp;
    out.vertices.clear();
    out.indices.clear();
    BoolMesh ma, mb;
    if (PrepareOperand(a, ma) != kOk || PrepareOperand(b, mb) != kOk) return false;
    auto curveA = ma.add_property_map<BoolMesh::Edge_index, bool>("e:on_curve", false).first;
    auto curveB = mb.add_property_map<BoolMesh::Edge_index, bool>("e:on_curve", false).first;
    try {
        PMP::corefine(ma, mb, CGAL::parameters::throw_on_self_intersection(true).edge_is_constrained_map(curveA),
                      CGAL::parameters::edge_is_constrained_map(curveB));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
    Side sa, sb;
    sa.mesh = &a;
    sb.mesh = &b;
    for (size_t i = 0; i + 2 < a.vertices.size(); i += 3) sa.box.Add(&a.vertices[i]);
    for (size_t i = 0; i + 2 < b.vertices.size(); i += 3) sb.box.Add(&b.vertices[i]);
    TakeWhole(sa, ma, curveA);
    TakeWhole(sb, mb, curveB);
    if (!FindPatches(sa) || !FindPatches(sb)) return false;
    if (!PlacePatches(sa, sb) || !PlacePatches(sb, sa)) return false;

    // Faces on both surfaces facing the same way stand once (A's), facing each other
    // they bound nothing; a difference keeps A's faces where B only touches from outside.
    auto keepA = [&](int at) {
        switch (op) {
            case BooleanOp::Union: return at == kOutside || at == kOnSame;
            case BooleanOp::Intersection: return at == kInside || at == kOnSame;
            case BooleanOp::Difference: return at == kOutside || at == kOnOpposite;
        }
        return false;
    };
    auto keepB = [&](int at) { return op == BooleanOp::Union ? at == kOutside : at == kInside; };
    const bool flipB = op == BooleanOp::Difference;

    struct PointHash {
        size_t operator()(const std::array<double, 3>& p) const {
            return std::hash<double>()(p[0]) ^ (std::hash<double>()(p[1]) * 31) ^ (std::hash<double>()(p[2]) * 131);
        }
    };
    // Points by coordinates: the corefinement puts one point of a curve on both
    // operands, and distinct points a rounding apart (an edge passing 1e-16 from a
    // corner) become one, the faces between them dropped.
    std::unordered_map<std::array<double, 3>, uint32_t, PointHash> points;
    auto key = [](const Point& p) {
        return std::array<double, 3>{CGAL::to_double(p.x()), CGAL::to_double(p.y()), CGAL::to_double(p.z())};
    };
    uint32_t count = 0;
    auto take = [&](const Side& s, std::vector<uint32_t>& number, uint32_t v) {
        if (number[v] != kNone) return number[v];
        const std::array<double, 3> k = key(s.points[v]);
        const auto [it, added] = points.emplace(k, count);
        if (added) {
            out.vertices.insert(out.vertices.end(), k.begin(), k.end());
            ++count;
        }
        return number[v] = it->second;
    };
    auto emit = [&](uint32_t a, uint32_t b, uint32_t c) {
        if (a != b && b != c && c != a) out.indices.insert(out.indices.end(), {a, b, c});
    };
    std::vector<uint32_t> numberA(sa.points.size(), kNone), numberB(sb.points.size(), kNone);
    for (size_t f = 0; f < sa.patchOf.size(); ++f) {
        if (!keepA(sa.inside[sa.patchOf[f]])) continue;
        uint32_t c[3];
        for (int k = 0; k < 3; ++k) c[k] = take(sa, numberA, sa.tris[3 * f + k]);
        emit(c[0], c[1], c[2]);
    }
    for (size_t f = 0; f < sb.patchOf.size(); ++f) {
        if (!keepB(sb.inside[sb.patchOf[f]])) continue;
        uint32_t c[3];
        for (int k = 0; k < 3; ++k) c[k] = take(sb, numberB, sb.tris[3 * f + k]);
        if (flipB) std::swap(c[1], c[2]);
        emit(c[0], c[1], c[2]);
    }
    CollapseRoundingEdges(out);
    if (!MeshEdgeContacts::SplitEdgeContacts(out.vertices, out.indices)) {
        out.vertices.clear();
        out.indices.clear();
        return false;
    }
    return true;
}

}  // namespace MeshKernelCgal
