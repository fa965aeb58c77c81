// Welding, validation, pieces and measures of the mesh booleans; the kernel calls
// themselves live in MeshKernelCgal.cpp.

#include "geometry/MeshBooleans.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numeric>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "geometry/MeshHalfEdges.h"
#include "geometry/MeshKernel.h"

using namespace MeshHalfEdges;

namespace {

// Statuses travel as plain ints between the solids, the kernel and the messages, so the success
// value is cast once for all comparisons.
constexpr int kOk = static_cast<int>(MeshStatus::NoError);

// Why a mesh cannot be used at all, or nullptr when it can.
const char* UnusableReason(const IndexedMesh& m) {
    // Looks only at the buffers' sizes; index range and finite coordinates are checked in
    // MakeManifold. The text is a fragment that callers place between a prefix and a full stop.
    if (m.vertices.empty() || m.indices.empty()) return "mesh is empty";
    if (m.vertices.size() % 3 != 0) return "vertex buffer is not a multiple of 3";
    if (m.indices.size() % 3 != 0) return "index buffer is not a multiple of 3";
    return nullptr;
}

// Merges vertices that lie on open edges and within `tol` of each other.
// Returns true when any vertex was merged; `idx` is remapped in place.
bool WeldOpenVertices(const std::vector<float>& v, std::vector<uint32_t>& idx, float tol, const HalfEdges& he) {
    // An edge is open when no triangle runs it the other way, and both its ends become candidates.
    // Vertices inside closed surface are left out, so a weld cannot join fine detail that is
    // already sound.
    const size_t nv = v.size() / 3;
    std::vector<uint32_t> open;
    {
        std::vector<char> isOpen(nv, 0);
        for (uint32_t a = 0; a < nv; ++a)
            for (uint32_t e = he.start[a]; e < he.start[a + 1]; ++e)
                if (he.Count(he.dest[e], a) == 0) isOpen[a] = isOpen[he.dest[e]] = 1;
        for (size_t i = 0; i < nv; ++i)
            if (isOpen[i]) open.push_back(uint32_t(i));
    }
    if (open.size() < 2) return false;

    // Grid of cells no smaller than the tolerance: close pairs sit in neighbouring cells.
    double lo[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::max()};
    double hi[3] = {-lo[0], -lo[1], -lo[2]};
    for (uint32_t i : open)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], double(v[3 * i + k]));
            hi[k] = std::max(hi[k], double(v[3 * i + k]));
        }
    double span = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    // The span divided by 2^20 is a lower limit for the cell size, which keeps cell numbers at or
    // below about 1048576. They then fit the 21 bits each axis gets in the packed key, and two
    // different cells cannot share a key.
    double cell = std::max(double(tol), span / double(1 << 20));
    if (!(cell > 0.0)) cell = 1.0;  // all open vertices coincide, or tolerance 0
    const double tol2 = double(tol) * double(tol);
    auto cellOf = [&](uint32_t i, int k) { return int64_t(std::floor((double(v[3 * i + k]) - lo[k]) / cell)); };
    auto pack = [](int64_t x, int64_t y, int64_t z) {
        return (uint64_t(x & 0x1fffff) << 42) | (uint64_t(y & 0x1fffff) << 21) | uint64_t(z & 0x1fffff);
    };
    std::vector<std::pair<uint64_t, uint32_t>> cells;
    cells.reserve(open.size());
    for (uint32_t i : open) cells.push_back({pack(cellOf(i, 0), cellOf(i, 1), cellOf(i, 2)), i});
    // Sorted by key and then vertex, so a search for a key with vertex 0 lands on the first entry
    // of that cell.
    std::sort(cells.begin(), cells.end());

    UnionFind uf(v.size() / 3);
    for (uint32_t i : open) {
        const int64_t cx = cellOf(i, 0), cy = cellOf(i, 1), cz = cellOf(i, 2);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    // A negative cell number would wrap under the mask to a large one and name the
                    // wrong cell.
                    if (cx + dx < 0 || cy + dy < 0 || cz + dz < 0) continue;
                    const uint64_t key = pack(cx + dx, cy + dy, cz + dz);
                    auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(key, 0u));
                    for (; it != cells.end() && it->first == key; ++it) {
                        const uint32_t j = it->second;
                        // Each pair is measured once, from its lower-numbered vertex, and a vertex
                        // is not compared with itself.
                        if (j <= i) continue;
                        double d2 = 0.0;
                        for (int k = 0; k < 3; ++k) {
                            const double d = double(v[3 * i + k]) - double(v[3 * j + k]);
                            d2 += d * d;
                        }
                        // Uniting is transitive: of three points in a row, each 0.8 of the
                        // tolerance from the next, all become one vertex although the ends are 1.6
                        // apart. The limit is inclusive, so coincident vertices merge even at
                        // tolerance 0.
                        if (d2 <= tol2) uf.Unite(i, j);
                    }
                }
    }
    bool merged = false;
    // Only the corners are renumbered. The merged-away positions stay in the vertex array until
    // Compact drops them, and `he` no longer describes `idx`, so callers must rebuild it after a
    // merge.
    for (uint32_t& c : idx) {
        const uint32_t r = uf.Find(c);
        if (r != c) {
            c = r;
            merged = true;
        }
    }
    return merged;
}

// Compacts in place: the write position never passes the triangle being read, whose corners are
// copied out first. Order and winding of the kept triangles are unchanged.
void DropCollapsedTriangles(std::vector<uint32_t>& idx) {
    size_t w = 0;
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
        const uint32_t a = idx[t], b = idx[t + 1], c = idx[t + 2];
        if (a == b || b == c || a == c) continue;
        idx[w++] = a;
        idx[w++] = b;
        idx[w++] = c;
    }
    idx.resize(w);
}

// Closed and consistently wound: every directed edge once, its reverse once.
bool IsClosedOriented(const HalfEdges& he) {
    // A border edge fails on its missing reverse. Two neighbours wound in opposite senses fail
    // because they run their shared edge in the same direction, which counts 2.
    const size_t nv = he.start.size() - 1;
    for (uint32_t a = 0; a < nv; ++a)
        for (uint32_t e = he.start[a]; e < he.start[a + 1]; ++e)
            if (he.Count(a, he.dest[e]) != 1 || he.Count(he.dest[e], a) != 1) return false;
    return true;
}

// Adds up a . (b x c) per triangle, six times the signed volume of the tetrahedron it forms with
// the origin. For a closed mesh the parts outside the body cancel, so the total is positive when
// wound outward. The triangle (1,0,0), (0,1,0), (0,0,1) contributes 1, a volume of 1/6. Products
// are taken in double because float cancellation could spoil the sign.
double SignedVolume6(const std::vector<float>& v, const std::vector<uint32_t>& idx) {
    double sum = 0.0;
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
        const float* a = &v[3 * size_t(idx[t])];
        const float* b = &v[3 * size_t(idx[t + 1])];
        const float* c = &v[3 * size_t(idx[t + 2])];
        const double bc0 = double(b[1]) * c[2] - double(b[2]) * c[1];
        const double bc1 = double(b[2]) * c[0] - double(b[0]) * c[2];
        const double bc2 = double(b[0]) * c[1] - double(b[1]) * c[0];
        sum += a[0] * bc0 + a[1] * bc1 + a[2] * bc2;
    }
    return sum;
}

// Keeps only vertices that a triangle uses, in their original order.
IndexedMesh Compact(const std::vector<float>& v, const std::vector<uint32_t>& idx) {
    IndexedMesh out;
    // Uses one array for two purposes: first UINT32_MAX for unused and 0 for used, then the new
    // number. With vertices 0, 2 and 4 of five in use, the numbers become 0, 1 and 2.
    std::vector<uint32_t> number(v.size() / 3, UINT32_MAX);
    for (uint32_t c : idx) number[c] = 0;
    uint32_t n = 0;
    for (size_t i = 0; i < number.size(); ++i)
        if (number[i] == 0) number[i] = n++;
    out.vertices.reserve(3 * size_t(n));
    for (size_t i = 0; i < number.size(); ++i)
        if (number[i] != UINT32_MAX) out.vertices.insert(out.vertices.end(), {v[3 * i], v[3 * i + 1], v[3 * i + 2]});
    out.indices.reserve(idx.size());
    for (uint32_t c : idx) out.indices.push_back(number[c]);
    return out;
}

// Rounding exact results to float can make a short edge's two ends equal; such edges
// are collapsed, and the result kept only when it is still closed around the merged
// vertices (every other edge is as it was).
void CollapseRoundedEdges(IndexedMesh& m) {
    // Refers to the mesh being changed, so it is valid only until the assignment to `m` at the
    // end. Each return before that leaves the mesh exactly as it came.
    const std::vector<float>& v = m.vertices;
    auto same = [&](uint32_t a, uint32_t b) {
        return v[3 * a] == v[3 * b] && v[3 * a + 1] == v[3 * b + 1] && v[3 * a + 2] == v[3 * b + 2];
    };
    const size_t nv = v.size() / 3;
    UnionFind uf(nv);
    std::vector<uint8_t> merged(nv, 0);
    bool any = false;
    // Only the two ends of an existing edge are united. Vertices that share a position without an
    // edge between them, such as the separate copies along a touching edge, stay apart.
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = m.indices[t + k], b = m.indices[t + (k + 1) % 3];
            if (same(a, b)) {
                uf.Unite(a, b);
                merged[a] = merged[b] = 1;
                any = true;
            }
        }
    if (!any) return;
    std::vector<uint32_t> idx = m.indices;
    for (uint32_t& c : idx) c = uf.Find(c);
    DropCollapsedTriangles(idx);
    if (idx.empty()) return;
    // The faces around the merged vertices, as in the mesh.
    std::vector<uint32_t> around, corners;
    for (size_t t = 0; t < idx.size(); t += 3)
        if (merged[idx[t]] || merged[idx[t + 1]] || merged[idx[t + 2]])
            for (size_t k = 0; k < 3; ++k) {
                corners.push_back(uint32_t(t + k));
                around.push_back(idx[t + k]);
            }
    const HalfEdges he(nv, around);
    for (size_t c = 0; c < around.size(); ++c) {
        const uint32_t a = around[c], b = around[NextCorner(c)];
        // Edges with neither end merged are skipped, because the triangle on their other side may
        // not be in this partial list and would look missing. An edge at a merged vertex has both
        // its triangles here if the mesh is closed.
        if ((merged[a] || merged[b]) && (he.Count(a, b) != 1 || he.Count(b, a) != 1)) return;
    }
    std::vector<float> verts = m.vertices;
    // The split can give corners new vertex numbers, which the next line carries back into the
    // full index list before unused vertices are dropped.
    SplitPinchedVertices(verts, around, he, &merged);
    for (size_t c = 0; c < corners.size(); ++c) idx[corners[c]] = around[c];
    m = Compact(verts, idx);
}

// Steps shared by the difference and the intersection.
struct BooleanTexts {
    // Both tables below fill these by position, so the field order matters. A prefix is followed
    // by UnusableReason's text; the texts ending in an open bracket get a status number and the
    // closing bracket in RunBoolean.
    const char* firstPrefix;
    const char* secondPrefix;
    const char* firstStatus;
    const char* secondStatus;
    const char* failure;
    const char* empty;
};

const BooleanTexts kDifferenceTexts{
    "Minuend unusable: ",
    "Subtrahend unusable: ",
    "Minuend is not a watertight solid (error code ",
    "Subtrahend is not a watertight solid (error code ",
    "Boolean difference failed (error code ",
    "Boolean difference produced an empty solid (the subtrahend may fully enclose the minuend).",
};

const BooleanTexts kIntersectionTexts{
    "First operand unusable: ",
    "Second operand unusable: ",
    "First operand is not a watertight solid (error code ",
    "Second operand is not a watertight solid (error code ",
    "Boolean intersection failed (error code ",
    "Intersection is empty (the operands do not overlap).",
};

void AppendMesh(IndexedMesh& into, const IndexedMesh& from) {
    // Taken before the insert: after a first mesh of 8 vertices, index 0 of the second becomes 8.
    // Nothing is welded, so the two stay separate components.
    const uint32_t base = uint32_t(into.vertices.size() / 3);
    into.vertices.insert(into.vertices.end(), from.vertices.begin(), from.vertices.end());
    for (uint32_t i : from.indices) into.indices.push_back(base + i);
}

// Strictly apart along some axis.
bool BoxesApart(const IndexedMesh& a, const IndexedMesh& b) {
    // An empty mesh keeps its reversed limits and therefore counts as apart from everything. Boxes
    // that merely share a face do not count as apart and go to the kernel.
    auto bounds = [](const IndexedMesh& m, float lo[3], float hi[3]) {
        for (int k = 0; k < 3; ++k) lo[k] = std::numeric_limits<float>::max(), hi[k] = -lo[k];
        for (size_t i = 0; i + 2 < m.vertices.size(); i += 3)
            for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], m.vertices[i + k]), hi[k] = std::max(hi[k], m.vertices[i + k]);
    };
    float la[3], ha[3], lb[3], hb[3];
    bounds(a, la, ha);
    bounds(b, lb, hb);
    for (int k = 0; k < 3; ++k)
        if (ha[k] < lb[k] || hb[k] < la[k]) return true;
    return false;
}

// The pieces of a welded solid that touches itself, or none when it does not (or
// crosses itself, or is one piece).
std::vector<IndexedMesh> TouchingPieces(const IndexedMesh& m) {
    std::vector<IndexedMesh> pieces;
    std::string ignored;
    // Order matters: the self-contact test comes first, so a solid that crosses itself is never
    // split. Splitting then works because touching solids have their own vertices along the common
    // edge, and components are joined by vertex number only.
    if (!MeshKernel::TouchesItselfOnly(m) || !SplitMeshComponents(m, pieces, ignored) || pieces.size() < 2) return {};
    // A cavity's shell (wound inward) is no solid of its own: such a solid is pulled apart whole.
    for (const IndexedMesh& p : pieces)
        if (!(SignedVolume6(p.vertices, p.indices) > 0.0)) return {};
    return pieces;
}

// A welded solid that touches itself (two cavities edge to edge: each wedge beside the
// edge keeps its own copy of it) with every such copy moved a few units in the last
// place of the largest coordinate into its own wedge, along its faces' summed inward
// normal: the wedges then part by a hair (6e-5 mm within 30 mm of the origin, 2e-3 mm at
// a metre) and the solid is an ordinary operand. Empty when no vertex shares its
// position with another.
IndexedMesh PulledApart(const IndexedMesh& m) {
    const size_t nv = m.vertices.size() / 3;
    std::vector<uint32_t> order(nv);
    std::iota(order.begin(), order.end(), 0u);
    auto at = [&](uint32_t v) { return &m.vertices[3 * size_t(v)]; };
    auto less = [&](uint32_t u, uint32_t v) { return std::lexicographical_compare(at(u), at(u) + 3, at(v), at(v) + 3); };
    // Sorting by coordinates puts vertices of equal position next to each other, so comparing
    // neighbours finds all shared ones.
    std::sort(order.begin(), order.end(), less);
    std::vector<uint8_t> shared(nv, 0);
    bool any = false;
    for (size_t i = 0; i + 1 < nv; ++i)
        if (std::equal(at(order[i]), at(order[i]) + 3, at(order[i + 1]))) shared[order[i]] = shared[order[i + 1]] = 1, any = true;
    if (!any) return {};
    float span = 0.0f;
    for (float x : m.vertices) span = std::max(span, std::abs(x));
    // Scaled by the largest coordinate because float spacing grows with it; a smaller step could
    // vanish when rounded back to float. Within 1 mm of the origin the step stays at about 1.9e-6.
    const double step = 16.0 * double(std::numeric_limits<float>::epsilon()) * std::max(1.0f, span);
    std::vector<double> normal(3 * nv, 0.0);
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const float *a = at(m.indices[t]), *b = at(m.indices[t + 1]), *c = at(m.indices[t + 2]);
        const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A triangle without area has no direction to contribute. The others add unit normals, so
        // a large face does not outweigh a small one.
        if (!(len > 0)) continue;
        for (int k = 0; k < 3; ++k)
            if (shared[m.indices[t + k]])
                for (int e = 0; e < 3; ++e) normal[3 * size_t(m.indices[t + k]) + e] += n[e] / len;
    }
    IndexedMesh out = m;
    for (size_t v = 0; v < nv; ++v) {
        if (!shared[v]) continue;
        const double* n = &normal[3 * v];
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The faces' normals cancel out and give no inward direction. The whole attempt is
        // dropped, since moving only some of the copies would leave the solid touching itself.
        if (!(len > 1e-9)) return {};
        // The mesh is wound outward, so subtracting the normal moves the copy into its own
        // material.
        for (int e = 0; e < 3; ++e) out.vertices[3 * v + e] = float(out.vertices[3 * v + e] - step * n[e] / len);
    }
    return out;
}

// A op B (difference or intersection) on welded solids. Several solids touching one
// another along an edge (an earlier result) look to the kernel like an operand that
// cuts itself, and where the other operand meets that edge no corefinement can be
// built; one solid at a time they are ordinary operands. The pieces' insides are
// apart, so A - B and A ^ B are their pieces' results side by side; A - (B1 + B2) is
// (A - B1) - B2, and A ^ (B1 + B2) is (A ^ B1) beside (A ^ B2).
MeshKernel::BooleanStatus PiecewiseBoolean(MeshKernel::BooleanOp op, const IndexedMesh& a, const IndexedMesh& b,
                                           IndexedMesh& out) {
    using MeshKernel::BooleanOp;
    // Cleared before the operands are read, so `out` must be a different object from `a` and `b`;
    // the recursive calls below keep to this with `piece`.
    out = IndexedMesh{};
    // Without overlap the answer is known: the difference is `a` unchanged and the intersection is
    // empty, both with a success status. This also spares the kernel a call for each piece that
    // lies away from the other operand.
    if (BoxesApart(a, b)) {
        if (op == BooleanOp::Difference) out = a;
        return {};
    }
    MeshKernel::BooleanStatus st = MeshKernel::Boolean(op, a, b, out);
    if (st.operandA == kOk && st.operandB == kOk && st.result == kOk) {
        CollapseRoundedEdges(out);
        return st;
    }
    const int kSelf = static_cast<int>(MeshStatus::SelfIntersecting);
    const int kRefusedStatus = static_cast<int>(MeshStatus::KernelRefused);
    // Only an operand that cuts or touches itself, or a kernel refusal, can be helped by taking
    // solids apart; other statuses go back at once.
    if (st.operandA != kSelf && st.operandB != kSelf && st.result != kRefusedStatus) return st;
    // Kept so that a failed retry reports what happened to the caller's operands, not the status
    // of some piece of them.
    const MeshKernel::BooleanStatus failed = st;
    IndexedMesh result, piece;
    // Splits `a` first; each piece then meets the whole of `b`, which the nested call may split in
    // turn. The recursion ends because a piece is a single component, for which TouchingPieces
    // returns nothing.
    if (std::vector<IndexedMesh> pa = TouchingPieces(a); !pa.empty()) {
        for (const IndexedMesh& p : pa) {
            st = PiecewiseBoolean(op, p, b, piece);
            if (st.operandA != kOk || st.operandB != kOk || st.result != kOk) return failed;
            AppendMesh(result, piece);
        }
    } else if (std::vector<IndexedMesh> pb = TouchingPieces(b); !pb.empty()) {
        // A difference is a running remainder: it starts as `a` and loses one piece of `b` per
        // round. An intersection starts empty and collects the overlap with each piece.
        if (op == BooleanOp::Difference) result = a;
        for (const IndexedMesh& p : pb) {
            // Nothing is left to subtract from, and the kernel should not be handed an empty
            // operand.
            if (op == BooleanOp::Difference && result.IsEmpty()) break;
            st = PiecewiseBoolean(op, op == BooleanOp::Difference ? result : a, p, piece);
            if (st.operandA != kOk || st.operandB != kOk || st.result != kOk) return failed;
            if (op == BooleanOp::Difference)
                result = std::move(piece);
            else
                AppendMesh(result, piece);
        }
    } else {
        // One solid touching itself: parted by a hair at the touch, it is an ordinary operand.
        const bool selfA = MeshKernel::TouchesItselfOnly(a);
        if (!selfA && !MeshKernel::TouchesItselfOnly(b)) return failed;
        const IndexedMesh parted = PulledApart(selfA ? a : b);
        if (parted.IsEmpty()) return failed;
        st = selfA ? MeshKernel::Boolean(op, parted, b, result) : MeshKernel::Boolean(op, a, parted, result);
        if (st.operandA != kOk || st.operandB != kOk || st.result != kOk) return failed;
        CollapseRoundedEdges(result);
    }
    out = std::move(result);
    return {};
}

bool RunBoolean(MeshKernel::BooleanOp op, const BooleanTexts& texts, const IndexedMesh& a, const IndexedMesh& b,
                IndexedMesh& out, std::string& message) {
    message.clear();
    // Results are built here and moved out at the end, and both operands are copied while welding,
    // so a caller may pass one of them as `out`. Every failure goes through `fail`, which leaves
    // `out` empty.
    IndexedMesh result;
    auto fail = [&](std::string text) {
        message = std::move(text);
        out = IndexedMesh{};
        return false;
    };
    if (const char* r = UnusableReason(a)) return fail(std::string(texts.firstPrefix) + r + ".");
    if (const char* r = UnusableReason(b)) return fail(std::string(texts.secondPrefix) + r + ".");
    // The two operands are welded and checked independently: side by side.
    MeshSolid sa, sb;
    // Each task writes only its own solid, so no lock is needed. The merge flags are discarded
    // because a boolean does not report repairs.
    tbb::parallel_invoke(
        [&] {
            bool merged = false;
            sa = MakeManifold(a, merged, 1.0f);
        },
        [&] {
            bool merged = false;
            sb = MakeManifold(b, merged, 1.0f);
        });
    // Status comes before emptiness: a rejected solid has no mesh either and would otherwise be
    // reported as an empty result.
    if (sa.status != kOk) return fail(texts.firstStatus + std::to_string(sa.status) + ").");
    if (sb.status != kOk) return fail(texts.secondStatus + std::to_string(sb.status) + ").");
    if (sa.IsEmpty()) return fail(texts.empty);
    if (sb.IsEmpty()) {
        if (op == MeshKernel::BooleanOp::Intersection) return fail(texts.empty);
        // Returns the welded and outward-wound minuend, not the caller's raw mesh, so this result
        // has the same form as any other.
        out = std::move(sa.mesh);  // nothing to take away
        return true;
    }
    const MeshKernel::BooleanStatus st = PiecewiseBoolean(op, sa.mesh, sb.mesh, result);
    if (st.operandA != kOk) return fail(texts.firstStatus + std::to_string(st.operandA) + ").");
    if (st.operandB != kOk) return fail(texts.secondStatus + std::to_string(st.operandB) + ").");
    if (st.result != kOk) return fail(texts.failure + std::to_string(st.result) + ").");
    // An empty result is a failure here even when the kernel succeeded, so a caller that gets true
    // has a mesh to work with.
    if (result.IsEmpty()) return fail(texts.empty);
    out = std::move(result);
    return true;
}

}  // namespace

// CGAL's corefinement and the repairs grow with the operands; running out of memory
// is a failed operation like any other.
constexpr const char* kOutOfMemory = "Not enough memory for the mesh operation.";

// One millionth of the bounding box diagonal: a box of 30 x 40 x 120 mm has a diagonal of 130 mm
// and a tolerance of 0.00013 mm. Being relative, it suits small and large models alike. If all
// vertices coincide it is 0.
float MeshWeldTolerance(const IndexedMesh& mesh) {
    const float F = std::numeric_limits<float>::max();
    float lo[3] = {F, F, F}, hi[3] = {-F, -F, -F};
    const size_t nv = mesh.vertices.size() / 3;
    for (size_t i = 0; i < nv; ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], mesh.vertices[3 * i + k]);
            hi[k] = std::max(hi[k], mesh.vertices[3 * i + k]);
        }
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    return d > 0.0f ? d * 1e-6f : 0.0f;
}

// Turns raw triangles into a closed, outward-wound solid or a status saying why not. Checks come
// first because the later steps index and sort by the data. Welding comes before the closed test,
// since meshes with separate vertices per triangle are open until welded. An ok status with an
// empty mesh means nothing was left, so callers must test both. `factor` scales the weld
// tolerance.
MeshSolid MakeManifold(const IndexedMesh& mesh, bool& merged, float factor) {
    merged = false;
    MeshSolid solid;
    const size_t nv = mesh.vertices.size() / 3;
    const size_t wholeFloats = 3 * nv;
    // An incomplete last triangle is cut off, so all later loops can step by three.
    std::vector<uint32_t> idx(mesh.indices.begin(), mesh.indices.begin() + (mesh.indices.size() / 3) * 3);
    if (nv == 0 || idx.empty()) return solid;  // nothing to build: an empty solid
    // Has to precede the weld: a NaN or infinity would spoil the bounds, the tolerance and the
    // grid cells.
    for (size_t i = 0; i < wholeFloats; ++i)
        if (!std::isfinite(mesh.vertices[i])) {
            solid.status = static_cast<int>(MeshStatus::NonFiniteVertex);
            return solid;
        }
    // From here on corners are used as array positions without further checks.
    for (uint32_t c : idx)
        if (c >= nv) {
            solid.status = static_cast<int>(MeshStatus::VertexIndexOutOfRange);
            return solid;
        }
    std::vector<float> verts(mesh.vertices.begin(), mesh.vertices.begin() + wholeFloats);
    DropCollapsedTriangles(idx);  // a triangle naming one vertex twice encloses nothing
    if (idx.empty()) return solid;
    HalfEdges he(nv, idx);
    merged = WeldOpenVertices(verts, idx, MeshWeldTolerance(mesh) * factor, he);
    if (merged) {
        DropCollapsedTriangles(idx);
        if (idx.empty()) return solid;  // the weld collapsed every triangle
        // The weld changed vertex numbers and may have removed triangles, so the old edge table no
        // longer matches.
        he = HalfEdges(nv, idx);
    }
    if (!IsClosedOriented(he)) {
        solid.status = static_cast<int>(MeshStatus::NotManifold);
        return solid;
    }
    // Needs the table of a mesh already known to be closed. Compact later drops the vertices that
    // welding left unused.
    SplitPinchedVertices(verts, idx, he);
    // A closed mesh wound inward encloses negative volume: turn it outward.
    if (SignedVolume6(verts, idx) < 0.0)
        for (size_t t = 0; t < idx.size(); t += 3) std::swap(idx[t + 1], idx[t + 2]);
    solid.mesh = Compact(verts, idx);
    return solid;
}

WatertightResult CheckWatertight(const IndexedMesh& mesh) {
    WatertightResult result;
    if (const char* reason = UnusableReason(mesh)) {
        result.message = std::string("Not a usable mesh: ") + reason + ".";
        return result;
    }
    bool merged = false;
    MeshSolid solid = MakeManifold(mesh, merged, 1.0f);
    bool widened = false;
    // The wide weld is tried only when the normal one fails, because a tolerance 100 times larger
    // can also merge real detail: at a diagonal of 130 mm it is 0.013 mm instead of 0.00013 mm.
    if (solid.status != kOk || solid.IsEmpty()) {
        bool merged2 = false;
        MeshSolid second = MakeManifold(mesh, merged2, 100.0f);
        // The second attempt is taken only if it fully succeeded; otherwise the status reported
        // below is that of the normal weld.
        if (second.status == kOk && !second.IsEmpty()) {
            solid = std::move(second);
            merged = merged2;
            widened = true;
        }
    }
    if (solid.status != kOk) {
        result.message = "Mesh is not a watertight solid (mesh kernel error code " + std::to_string(solid.status) +
                         ") even after welding coincident vertices";
        // What is left to mend, counted after the widest weld tried.
        const MeshEdgeDefects left = solid.status == static_cast<int>(MeshStatus::NotManifold)
                                         ? CountEdgeDefects(mesh, 100.0f)
                                         : MeshEdgeDefects{};
        // The count ignores direction. With no defect counted, a mesh that is still not manifold
        // has neighbours running their common edge the same way, which the other branch says.
        if (left.Any())
            result.message += ": " + EdgeDefectsText(left) + (left.open + left.overShared == 1 ? " remains" : " remain");
        else if (solid.status == static_cast<int>(MeshStatus::NotManifold))
            result.message += ": every edge has two triangles, but they are not wound alike";
        result.message += ".";
        return result;
    }
    if (solid.IsEmpty()) {
        result.message = "Mesh collapsed to nothing after cleanup.";
        return result;
    }
    result.ok = true;
    // Means that vertices were welded. Turning an inward mesh outward or dropping unused vertices
    // does not set it, though `mesh` then also differs from the input.
    result.repaired = widened || merged;
    result.mesh = std::move(solid.mesh);
    if (widened)
        result.message = "Repaired: welded near-coincident vertices (widened tolerance) into a watertight solid.";
    else if (merged)
        result.message = "Repaired: welded coincident vertices into a watertight solid.";
    else
        result.message = "Mesh is a watertight solid.";
    return result;
}

// The catch covers the welding, the kernel call and the repairs, including an allocation failure
// inside a parallel task, which TBB passes on to the waiting thread. `out` is emptied so that no
// partial mesh remains.
bool MeshDifference(const IndexedMesh& a, const IndexedMesh& b, IndexedMesh& out, std::string& message) try {
    return RunBoolean(MeshKernel::BooleanOp::Difference, kDifferenceTexts, a, b, out, message);
} catch (const std::bad_alloc&) {
    out = IndexedMesh{};
    message = kOutOfMemory;
    return false;
}

// Operands that do not overlap end as a failure with the "Intersection is empty" text, not as a
// success with an empty mesh.
bool MeshIntersection(const IndexedMesh& a, const IndexedMesh& b, IndexedMesh& out, std::string& message) try {
    return RunBoolean(MeshKernel::BooleanOp::Intersection, kIntersectionTexts, a, b, out, message);
} catch (const std::bad_alloc&) {
    out = IndexedMesh{};
    message = kOutOfMemory;
    return false;
}

bool MeshUnion(const std::vector<IndexedMesh>& meshes, IndexedMesh& out, std::string& message, int* leftOut) try {
    message.clear();
    // Starts with all meshes counted as left out, so the early returns already report the right
    // number.
    if (leftOut) *leftOut = int(meshes.size());
    std::vector<IndexedMesh> welded(meshes.size());
    // Each index writes only its own slot, so the tasks need no lock. Unusable or open meshes
    // leave an empty slot, and the union goes on without them.
    tbb::parallel_for(size_t(0), meshes.size(), [&](size_t i) {
        if (UnusableReason(meshes[i])) return;
        bool merged = false;
        MeshSolid s = MakeManifold(meshes[i], merged, 1.0f);
        if (s.status == kOk) welded[i] = std::move(s.mesh);
    });
    std::vector<IndexedMesh> solids;
    solids.reserve(meshes.size());
    for (IndexedMesh& m : welded)
        if (!m.IsEmpty()) solids.push_back(std::move(m));
    if (solids.empty()) {
        out = IndexedMesh{};
        message = "No valid solids to union.";
        return false;
    }
    // These pointers refer to elements of `solids`, which must not grow or be reordered from here
    // on.
    std::vector<const IndexedMesh*> ptrs;
    for (const IndexedMesh& s : solids) ptrs.push_back(&s);
    IndexedMesh result;
    int used = 0;
    MeshKernel::BooleanStatus st = MeshKernel::UnionAll(ptrs, result, used);
    // Also retried when the kernel succeeded but left members out, not only when it failed.
    if (st.result != kOk || used < int(ptrs.size())) {
        // A member whose solids touch one another along an edge looks to the kernel
        // like one that cuts itself: its pieces, united with the rest, make the same
        // union. A single solid touching itself takes part parted by a hair there.
        std::vector<IndexedMesh> split;
        std::vector<const IndexedMesh*> spread;
        for (const IndexedMesh& m : solids) {
            std::vector<IndexedMesh> pieces = TouchingPieces(m);
            if (pieces.empty() && MeshKernel::TouchesItselfOnly(m)) {
                if (IndexedMesh parted = PulledApart(m); !parted.IsEmpty()) pieces.push_back(std::move(parted));
            }
            // Members that need no splitting are used where they are. Pieces are only collected
            // here and their addresses taken after the loop, because a growing `split` moves its
            // elements.
            if (pieces.empty()) spread.push_back(&m);
            for (IndexedMesh& p : pieces) split.push_back(std::move(p));
        }
        if (!split.empty()) {
            for (const IndexedMesh& p : split) spread.push_back(&p);
            IndexedMesh again;
            int usedAgain = 0;
            const MeshKernel::BooleanStatus retry = MeshKernel::UnionAll(spread, again, usedAgain);
            // The retry counts only if it took every entry; otherwise the first result stands.
            if (retry.result == kOk && usedAgain == int(spread.size())) {
                st = retry;
                result = std::move(again);
                // Counts members again, not pieces: with three members, one of them split in two,
                // the retry uses four entries but `used` is 3.
                used = int(ptrs.size());
            }
        }
    }
    if (used == 0) {
        out = IndexedMesh{};
        message = "No valid solids to union.";
        return false;
    }
    // Includes the meshes rejected while welding: of five meshes with one open, a union of the
    // other four reports 1.
    if (leftOut) *leftOut = int(meshes.size()) - used;
    if (st.result == kOk) CollapseRoundedEdges(result);
    if (st.result != kOk || result.IsEmpty()) {
        out = IndexedMesh{};
        message = "Union produced no valid solid.";
        return false;
    }
    out = std::move(result);
    return true;
} catch (const std::bad_alloc&) {
    out = IndexedMesh{};
    message = kOutOfMemory;
    return false;
}

// Groups triangles that are linked through shared vertex numbers. Positions are not compared, so
// an unwelded mesh falls into many pieces, and solids that touch at equal coordinates but keep
// their own vertices come apart.
bool SplitMeshComponents(const IndexedMesh& mesh, std::vector<IndexedMesh>& out, std::string& message) try {
    message.clear();
    const size_t nt = mesh.indices.size() / 3;
    const size_t nv = mesh.vertices.size() / 3;
    std::vector<IndexedMesh> pieces;
    if (nt == 0 || nv == 0) {
        out.clear();
        message = "Empty mesh.";
        return false;
    }
    // The union-find below indexes by vertex number: refuse rather than read out of bounds.
    for (size_t c = 0; c < 3 * nt; ++c)
        if (mesh.indices[c] >= nv) {
            out.clear();
            message = "Mesh has a vertex index out of range.";
            return false;
        }
    UnionFind uf(nv);
    // Plain union (no smaller-root rule needed): any root numbering gives the same pieces.
    auto unite = [&](uint32_t x, uint32_t y) {
        const uint32_t rx = uf.Find(x), ry = uf.Find(y);
        if (rx != ry) uf.parent[rx] = ry;
    };
    for (size_t t = 0; t < nt; ++t) {
        unite(mesh.indices[3 * t], mesh.indices[3 * t + 1]);
        unite(mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]);
    }
    // Indexed by the root of each group. Numbers are given as triangles first reach a group, so
    // the pieces come in the order of their first triangles.
    std::vector<int> component(nv, -1);
    int count = 0;
    std::vector<int> pieceOfTri(nt);
    for (size_t t = 0; t < nt; ++t) {
        const uint32_t r = uf.Find(mesh.indices[3 * t]);
        if (component[r] < 0) component[r] = count++;
        pieceOfTri[t] = component[r];
    }
    // A connected mesh is copied whole, including vertices no triangle uses. The path below for
    // several pieces copies only the vertices in use.
    if (count == 1) {
        pieces.push_back(mesh);
        out = std::move(pieces);
        return true;
    }
    pieces.resize(size_t(count));
    // A vertex belongs to exactly one piece, so one map serves them all.
    std::vector<int64_t> map(nv, -1);
    for (size_t t = 0; t < nt; ++t) {
        IndexedMesh& piece = pieces[size_t(pieceOfTri[t])];
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = mesh.indices[3 * t + k];
            // A vertex is copied when a triangle first uses it, and `map` then holds its number
            // within its piece.
            if (map[v] < 0) {
                map[v] = int64_t(piece.vertices.size() / 3);
                piece.vertices.insert(piece.vertices.end(),
                                      {mesh.vertices[3 * v], mesh.vertices[3 * v + 1], mesh.vertices[3 * v + 2]});
            }
            piece.indices.push_back(uint32_t(map[v]));
        }
    }
    out = std::move(pieces);
    return true;
} catch (const std::bad_alloc&) {
    out.clear();
    message = kOutOfMemory;
    return false;
}

bool MeshConvexHull(const IndexedMesh& mesh, IndexedMesh& out, std::string& message) try {
    message.clear();
    // Twelve floats are four points, the fewest that can enclose a volume. The index buffer plays
    // no part, so vertices without a triangle also shape the hull.
    if (mesh.vertices.size() < 12) {
        out = IndexedMesh{};
        message = "Too few vertices to form a convex hull.";
        return false;
    }
    const size_t whole = (mesh.vertices.size() / 3) * 3;
    std::vector<float> points(mesh.vertices.begin(), mesh.vertices.begin() + whole);
    IndexedMesh hull;
    const bool finite = std::all_of(points.begin(), points.end(), [](float x) { return std::isfinite(x); });
    // Evaluated left to right, so points that are not finite never reach the kernel; a flat or
    // otherwise unusable set ends in the same message.
    if (!finite || !MeshKernel::ConvexHull(points, hull) || hull.IsEmpty()) {
        out = IndexedMesh{};
        message = "Convex hull could not be computed for this point set.";
        return false;
    }
    out = std::move(hull);
    return true;
} catch (const std::bad_alloc&) {
    out = IndexedMesh{};
    message = kOutOfMemory;
    return false;
}

// The same sum as SignedVolume6, but fit for unchecked meshes: triangles with an index out of
// range are skipped, and the absolute value makes the winding irrelevant. A closed cube of 10 mm
// sums to 6000 and gives 1000 cubic mm. On an open mesh the value depends on where the origin
// lies.
double MeshVolume(const IndexedMesh& mesh) {
    if (mesh.indices.size() < 3 || mesh.vertices.size() < 9) return 0.0;
    const size_t nv = mesh.vertices.size() / 3;
    double sum = 0.0;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t ia = mesh.indices[t], ib = mesh.indices[t + 1], ic = mesh.indices[t + 2];
        if (ia >= nv || ib >= nv || ic >= nv) continue;
        const float* a = &mesh.vertices[3 * size_t(ia)];
        const float* b = &mesh.vertices[3 * size_t(ib)];
        const float* c = &mesh.vertices[3 * size_t(ic)];
        const double bc0 = double(b[1]) * c[2] - double(b[2]) * c[1];
        const double bc1 = double(b[2]) * c[0] - double(b[0]) * c[2];
        const double bc2 = double(b[0]) * c[1] - double(b[1]) * c[0];
        sum += a[0] * bc0 + a[1] * bc1 + a[2] * bc2;
    }
    return std::abs(sum) / 6.0;
}

// Merges equal positions, optionally welds what is still open, then counts how many triangles use
// each edge. A `weldFactor` of 0 skips the weld. An index out of range returns zero counts, so a
// result without defects does not prove the mesh valid.
MeshEdgeDefects CountEdgeDefects(const IndexedMesh& mesh, float weldFactor) {
    MeshEdgeDefects d;
    const size_t nv = mesh.vertices.size() / 3;
    std::vector<uint32_t> idx(mesh.indices.begin(), mesh.indices.begin() + (mesh.indices.size() / 3) * 3);
    for (uint32_t c : idx)
        if (c >= nv) return d;
    if (nv == 0 || idx.empty()) return d;
    // Bit-equal positions are one vertex.
    {
        std::vector<uint32_t> order(nv);
        std::iota(order.begin(), order.end(), 0u);
        const float* v = mesh.vertices.data();
        auto less = [&](uint32_t a, uint32_t b) {
            return std::lexicographical_compare(v + 3 * size_t(a), v + 3 * size_t(a) + 3, v + 3 * size_t(b),
                                                v + 3 * size_t(b) + 3);
        };
        std::sort(order.begin(), order.end(), less);
        std::vector<uint32_t> first(nv);
        // In sorted order a vertex not greater than its predecessor has the same position and
        // takes over that one's representative. If 5, 2 and 7 coincide and sort in that order, all
        // three map to 5.
        for (size_t k = 0; k < nv; ++k)
            first[order[k]] = k > 0 && !less(order[k - 1], order[k]) ? first[order[k - 1]] : order[k];
        for (uint32_t& c : idx) c = first[c];
    }
    DropCollapsedTriangles(idx);
    if (weldFactor > 0.0f && !idx.empty()) {
        const std::vector<float> verts(mesh.vertices.begin(), mesh.vertices.begin() + 3 * nv);
        // The edge table is built after the exact merge, so only vertices still on open edges can
        // be welded.
        if (WeldOpenVertices(verts, idx, MeshWeldTolerance(mesh) * weldFactor, HalfEdges(nv, idx)))
            DropCollapsedTriangles(idx);
    }
    std::vector<uint64_t> edges;
    edges.reserve(idx.size());
    for (size_t c = 0; c < idx.size(); ++c) {
        const uint64_t a = idx[c], b = idx[NextCorner(c)];
        // Puts the smaller number in the upper half, so 7 to 3 and 3 to 7 give the same key and
        // direction drops out.
        edges.push_back(a < b ? (a << 32) | b : (b << 32) | a);
    }
    std::sort(edges.begin(), edges.end());
    // Walks runs of equal keys. A run of 1 is an open edge, 2 is an ordinary one, and a longer run
    // adds one over-shared edge however many triangles meet there.
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j] == edges[i]) ++j;
        if (j - i == 1) ++d.open;
        if (j - i > 2) ++d.overShared;
        i = j;
    }
    return d;
}

// Returns a fragment without a full stop for use inside a sentence. With 1 open and 2 over-shared
// edges and `faces` as "triangles" it reads "1 open edge and 2 edges on more than two triangles".
std::string EdgeDefectsText(const MeshEdgeDefects& d, const std::string& faces) {
    const std::string open =
        d.open == 0 ? "" : std::to_string(d.open) + (d.open == 1 ? " open edge" : " open edges");
    const std::string shared = d.overShared == 0 ? ""
                               : std::to_string(d.overShared) + (d.overShared == 1 ? " edge" : " edges") +
                                     " on more than two " + faces;
    if (open.empty() && shared.empty()) return "no open edge and no edge on more than two " + faces;
    if (open.empty()) return shared;
    if (shared.empty()) return open;
    return open + " and " + shared;
}
