// CGAL's corefinement booleans (slow to build: keep it small; the hull and the
// repairs are in MeshKernelCgalRepairs.cpp). Operands arrive already welded and
// checked as closed, oriented solids.

#include "geometry/MeshKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <CGAL/Polygon_mesh_processing/corefinement.h>

#include "geometry/MeshKernelCgal.h"
#include "geometry/MeshOrder.h"

namespace PMP = CGAL::Polygon_mesh_processing;
using namespace MeshKernelCgal;

namespace {

// ---- Splitting along an operand's axis planes ----------------------------------------
// A mould half's parting face crosses every long face of a part that passes through
// it. Each crossing becomes an intersection point the kernel constructs and then
// tests in exact arithmetic while retriangulating both faces: a 48k-triangle part
// whose cylinders all cross the plane took over a second. Splitting the part's faces
// along the plane first puts those points on its own vertices, lying exactly in the
// plane (its coordinate there is the plane's; the other two round as the constructed
// points did), and the parting face meets them as input points.

// Fewer crossing edges than this are left to the kernel: its cost stays small, and the
// faces refined in the plane would stay in the result (a tetrahedral mesher keeps
// every surface triangle).
constexpr size_t kSplitCrossings = 10000;
constexpr uint32_t kNoVertex = 0xFFFFFFFFu;
// The faces in a split plane are refined to about this many edges across it.
constexpr double kPlaneCells = 96;

struct AxisPlane {
    int axis = 0;
    double at = 0;
};

// Axis planes holding faces of `m`, largest area first.
std::vector<AxisPlane> FacePlanes(const DoubleMesh& m) {
    std::vector<std::pair<double, AxisPlane>> found;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const double* p[3];
        for (int j = 0; j < 3; ++j) p[j] = &m.vertices[3 * size_t(m.indices[t + j])];
        for (int k = 0; k < 3; ++k) {
            if (p[0][k] != p[1][k] || p[0][k] != p[2][k]) continue;
            const int u = (k + 1) % 3, v = (k + 2) % 3;
            const double area = std::fabs((p[1][u] - p[0][u]) * (p[2][v] - p[0][v]) -
                                          (p[1][v] - p[0][v]) * (p[2][u] - p[0][u]));
            auto it = std::find_if(found.begin(), found.end(),
                                   [&](const auto& f) { return f.second.axis == k && f.second.at == p[0][k]; });
            if (it == found.end())
                found.push_back({area, AxisPlane{k, p[0][k]}});
            else
                it->first += area;
            if (found.size() > 64) return {};  // many small steps: not a parting face
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<AxisPlane> planes;
    for (const auto& f : found) planes.push_back(f.second);
    return planes;
}

double Distance2(const DoubleMesh& m, uint32_t u, uint32_t v) {
    double sum = 0;
    for (int e = 0; e < 3; ++e) {
        const double x = m.vertices[3 * size_t(u) + e] - m.vertices[3 * size_t(v) + e];
        sum += x * x;
    }
    return sum;
}

// Splits the faces of `m` that the plane crosses; false (m unchanged) when fewer
// than kSplitCrossings edges cross it or a piece would come out degenerate.
bool SplitAlong(DoubleMesh& m, const AxisPlane& plane) {
    const int k = plane.axis;
    auto side = [&](uint32_t v) {
        const double x = m.vertices[3 * size_t(v) + k];
        return x < plane.at ? -1 : x > plane.at ? 1 : 0;
    };
    std::vector<std::pair<uint64_t, uint32_t>> crossing;  // edge (low << 32 | high), new vertex
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3)
        for (int j = 0; j < 3; ++j) {
            const uint32_t a = m.indices[t + j], b = m.indices[t + (j + 1) % 3];
            if (a < b && side(a) * side(b) < 0) crossing.push_back({(uint64_t(a) << 32) | b, 0});
        }
    if (crossing.size() < kSplitCrossings) return false;
    std::sort(crossing.begin(), crossing.end());
    DoubleMesh out;
    out.vertices = m.vertices;
    out.vertices.reserve(m.vertices.size() + 3 * crossing.size());
    for (auto& [edge, id] : crossing) {
        const double* a = &m.vertices[3 * size_t(edge >> 32)];
        const double* b = &m.vertices[3 * size_t(uint32_t(edge))];
        const double f = (plane.at - a[k]) / (b[k] - a[k]);
        id = uint32_t(out.vertices.size() / 3);
        for (int c = 0; c < 3; ++c) {
            const double x = c == k ? plane.at : a[c] + f * (b[c] - a[c]);
            out.vertices.push_back(std::clamp(x, std::min(a[c], b[c]), std::max(a[c], b[c])));
        }
    }
    auto cut = [&](uint32_t a, uint32_t b) {
        const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
        return std::lower_bound(crossing.begin(), crossing.end(), std::make_pair(key, 0u))->second;
    };
    auto point = [&](uint32_t v) {
        const double* p = &out.vertices[3 * size_t(v)];
        return FastKernel::Point_3(p[0], p[1], p[2]);
    };
    bool degenerate = false;
    auto emit = [&](uint32_t a, uint32_t b, uint32_t c) {
        degenerate = degenerate || CGAL::collinear(point(a), point(b), point(c));
        out.indices.insert(out.indices.end(), {a, b, c});
    };
    out.indices.reserve(m.indices.size() + 6 * crossing.size());
    for (size_t t = 0; t + 2 < m.indices.size() && !degenerate; t += 3) {
        const uint32_t* c = &m.indices[t];
        const int s[3] = {side(c[0]), side(c[1]), side(c[2])};
        int crossed = 0;
        for (int j = 0; j < 3; ++j) crossed += s[j] * s[(j + 1) % 3] < 0;
        if (crossed == 0) {
            emit(c[0], c[1], c[2]);
            continue;
        }
        // Rotated so that corner 0 is alone on its side (two edges cross) or on the plane (one).
        int r = 0;
        for (int j = 0; j < 3; ++j)
            if ((crossed == 2 && s[(j + 1) % 3] * s[j] < 0 && s[(j + 2) % 3] * s[j] < 0) || (crossed == 1 && s[j] == 0))
                r = j;
        const uint32_t a = c[r], b = c[(r + 1) % 3], d = c[(r + 2) % 3];
        if (crossed == 1) {
            const uint32_t q = cut(b, d);
            emit(a, b, q);
            emit(a, q, d);
            continue;
        }
        const uint32_t ab = cut(a, b), ad = cut(a, d);
        emit(a, ab, ad);
        // The quad ab-b-d-ad, cut along its shorter diagonal.
        auto dist2 = [&](uint32_t u, uint32_t v) { return Distance2(out, u, v); };
        if (dist2(ab, d) <= dist2(b, ad)) {
            emit(ab, b, d);
            emit(ab, d, ad);
        } else {
            emit(ab, b, ad);
            emit(b, d, ad);
        }
    }
    if (degenerate) return false;
    m = std::move(out);
    return true;
}

// Halves the edges of faces lying in the plane until none is longer than `longest`
// (the faces beside them split too, so the mesh stays closed). Midpoints are kept
// only where they are exact, so the surface does not move; a large face would meet
// every face the plane split in the kernel's box search.
void RefineInPlane(DoubleMesh& m, const AxisPlane& plane, double longest) {
    const int k = plane.axis;
    auto inPlane = [&](size_t t) {
        for (int j = 0; j < 3; ++j)
            if (m.vertices[3 * size_t(m.indices[t + j]) + k] != plane.at) return false;
        return true;
    };
    auto len2 = [&](uint32_t u, uint32_t v) { return Distance2(m, u, v); };
    for (int level = 0; level < 16; ++level) {
        std::vector<std::pair<uint64_t, uint32_t>> marked;
        for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
            if (!inPlane(t)) continue;
            int best = 0;
            double bestLen = -1;
            for (int j = 0; j < 3; ++j) {
                const double l = len2(m.indices[t + j], m.indices[t + (j + 1) % 3]);
                if (l > bestLen) {
                    bestLen = l;
                    best = j;
                }
            }
            if (bestLen <= longest * longest) continue;
            const uint32_t a = m.indices[t + best], b = m.indices[t + (best + 1) % 3];
            const double* pa = &m.vertices[3 * size_t(a)];
            const double* pb = &m.vertices[3 * size_t(b)];
            bool exact = true;
            for (int e = 0; e < 3 && exact; ++e) {
                const double mid = 0.5 * (pa[e] + pb[e]);
                exact = mid - pa[e] == pb[e] - mid;
            }
            if (exact) marked.push_back({(uint64_t(std::min(a, b)) << 32) | std::max(a, b), 0});
        }
        if (marked.empty()) return;
        std::sort(marked.begin(), marked.end());
        marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
        for (auto& [edge, id] : marked) {
            const uint32_t a = uint32_t(edge >> 32), b = uint32_t(edge);
            id = uint32_t(m.vertices.size() / 3);
            for (int e = 0; e < 3; ++e)
                m.vertices.push_back(0.5 * (m.vertices[3 * size_t(a) + e] + m.vertices[3 * size_t(b) + e]));
        }
        auto mid = [&](uint32_t a, uint32_t b) {
            const uint64_t key = (uint64_t(std::min(a, b)) << 32) | std::max(a, b);
            const auto it = std::lower_bound(marked.begin(), marked.end(), std::make_pair(key, 0u));
            return it != marked.end() && it->first == key ? it->second : kNoVertex;
        };
        std::vector<uint32_t> out;
        out.reserve(m.indices.size() + 9 * marked.size());
        for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
            const uint32_t* c = &m.indices[t];
            uint32_t h[3];
            int count = 0;
            for (int j = 0; j < 3; ++j) count += (h[j] = mid(c[j], c[(j + 1) % 3])) != kNoVertex;
            if (count == 0) {
                out.insert(out.end(), {c[0], c[1], c[2]});
            } else if (count == 3) {
                out.insert(out.end(), {c[0], h[0], h[2], h[0], c[1], h[1], h[2], h[1], c[2], h[0], h[1], h[2]});
            } else if (count == 1) {
                int j = 0;
                while (h[j] == kNoVertex) ++j;
                const uint32_t a = c[j], b = c[(j + 1) % 3], d = c[(j + 2) % 3];
                out.insert(out.end(), {a, h[j], d, h[j], b, d});
            } else {
                int j = 0;  // the edge without a midpoint
                while (h[j] != kNoVertex) ++j;
                const uint32_t a = c[j], b = c[(j + 1) % 3], d = c[(j + 2) % 3];
                const uint32_t mbd = h[(j + 1) % 3], mda = h[(j + 2) % 3];
                out.insert(out.end(), {mbd, d, mda});
                // The quad a-b-mbd-mda along its shorter diagonal.
                if (len2(a, mbd) <= len2(b, mda))
                    out.insert(out.end(), {a, b, mbd, a, mbd, mda});
                else
                    out.insert(out.end(), {a, b, mda, b, mbd, mda});
            }
        }
        m.indices = std::move(out);
    }
}

// Diagonal of the box of the mesh's faces in the plane.
double InPlaneSpan(const DoubleMesh& m, const AxisPlane& plane) {
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        bool in = true;
        for (int j = 0; j < 3 && in; ++j) in = m.vertices[3 * size_t(m.indices[t + j]) + plane.axis] == plane.at;
        if (!in) continue;
        for (int j = 0; j < 3; ++j)
            for (int e = 0; e < 3; ++e) {
                const double x = m.vertices[3 * size_t(m.indices[t + j]) + e];
                lo[e] = std::min(lo[e], x);
                hi[e] = std::max(hi[e], x);
            }
    }
    double sum = 0;
    for (int e = 0; e < 3; ++e) sum += hi[e] > lo[e] ? (hi[e] - lo[e]) * (hi[e] - lo[e]) : 0.0;
    return std::sqrt(sum);
}

// Splits each operand along the other's two largest axis planes where it crosses
// them often, and refines the other's faces in those planes; true when it did.
bool SplitAlongPlanes(DoubleMesh& a, DoubleMesh& b) {
    bool any = false;
    auto split = [&any](DoubleMesh& planar, DoubleMesh& crossing) {
        const std::vector<AxisPlane> planes = FacePlanes(planar);
        for (size_t i = 0; i < planes.size() && i < 2; ++i)
            if (SplitAlong(crossing, planes[i])) {
                RefineInPlane(planar, planes[i], InPlaneSpan(planar, planes[i]) / kPlaneCells);
                any = true;
            }
    };
    split(a, b);
    split(b, a);
    return any;
}

// Runs one corefinement boolean; operands that intersect themselves near the other
// operand make the kernel throw, and are then named by a full test.
template <class Fn>
int RunCorefinement(Fn&& fn, const IndexedMesh& a, const IndexedMesh* b, MeshKernel::BooleanStatus& st) {
    try {
        if (!fn()) return kRefused;
    } catch (const PMP::Corefinement::Self_intersection_exception&) {
        if (SelfIntersects(a))
            st.operandA = kSelfIntersecting;
        else if (b && SelfIntersects(*b))
            st.operandB = kSelfIntersecting;
        else
            return kRefused;
        return kOk;
    } catch (...) {
        return kRefused;
    }
    return kOk;
}

// ---- Union of many bodies ----------------------------------------------------------
// Folding the list re-corefines the whole accumulated union at every step (N^1.7 for
// N overlapping bodies). Instead the bodies are paired by position into a balanced
// tree whose two halves are united side by side; halves whose boxes are apart are
// simply put together, and the others meet only over part of their surfaces, which
// the meeting-region corefinement takes alone.

struct Bounds {
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    void Add(const Bounds& b) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], b.lo[k]);
            hi[k] = std::max(hi[k], b.hi[k]);
        }
    }
    double Centre(int k) const { return 0.5 * (lo[k] + hi[k]); }
};

Bounds BoundsOf(const DoubleMesh& m) {
    Bounds b;
    for (size_t i = 0; i + 2 < m.vertices.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            b.lo[k] = std::min(b.lo[k], m.vertices[i + k]);
            b.hi[k] = std::max(b.hi[k], m.vertices[i + k]);
        }
    return b;
}

// Strictly apart along some axis: boxes that only touch may hold flush faces.
bool Apart(const Bounds& a, const Bounds& b) {
    for (int k = 0; k < 3; ++k)
        if (a.hi[k] < b.lo[k] || b.hi[k] < a.lo[k]) return true;
    return false;
}

struct Piece {
    DoubleMesh mesh;
    Bounds box;
};

void Append(DoubleMesh& into, const DoubleMesh& from) {
    const uint32_t base = uint32_t(into.vertices.size() / 3);
    into.vertices.insert(into.vertices.end(), from.vertices.begin(), from.vertices.end());
    into.indices.reserve(into.indices.size() + from.indices.size());
    for (uint32_t i : from.indices) into.indices.push_back(base + i);
}

// Union of two closed pieces; false when neither corefinement gives one (the caller
// then folds the list as it is, which names members that intersect themselves).
bool UnitePair(Piece& a, Piece& b, Piece& out) {
    out.box = a.box;
    out.box.Add(b.box);
    if (Apart(a.box, b.box)) {
        out.mesh = std::move(a.mesh);
        Append(out.mesh, b.mesh);
        return true;
    }
    bool united = false;
    try {
        united = LocalBoolean(MeshKernel::BooleanOp::Union, a.mesh, b.mesh, out.mesh);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        united = false;
    }
    if (united) return true;
    BoolMesh ma, mb;
    if (PrepareOperand(a.mesh, ma) != kOk || PrepareOperand(b.mesh, mb) != kOk) return false;
    bool refused = false;
    try {
        refused = !PMP::corefine_and_compute_union(ma, mb, ma, CGAL::parameters::throw_on_self_intersection(true));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
    // Refused: most often pieces that touch along an edge.
    if (refused) return ContactBoolean(MeshKernel::BooleanOp::Union, a.mesh, b.mesh, out.mesh);
    ToIndexedMesh(ma, out.mesh);
    return true;
}

// Unites the pieces named by [first, last), split at the median of their centres
// along the axis where the centres spread most.
bool UniteRange(std::vector<Piece>& pieces, uint32_t* first, uint32_t* last, Piece& out) {
    if (last - first == 1) {
        out = std::move(pieces[*first]);
        return true;
    }
    Bounds centres;
    for (uint32_t* i = first; i != last; ++i)
        for (int k = 0; k < 3; ++k) {
            const double c = pieces[*i].box.Centre(k);
            centres.lo[k] = std::min(centres.lo[k], c);
            centres.hi[k] = std::max(centres.hi[k], c);
        }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (centres.hi[k] - centres.lo[k] > centres.hi[axis] - centres.lo[axis]) axis = k;
    uint32_t* mid = first + (last - first) / 2;
    std::nth_element(first, mid, last, [&](uint32_t x, uint32_t y) {
        const double cx = pieces[x].box.Centre(axis), cy = pieces[y].box.Centre(axis);
        return cx < cy || (cx == cy && x < y);
    });
    Piece left, right;
    bool okLeft = false, okRight = false;
    tbb::parallel_invoke([&] { okLeft = UniteRange(pieces, first, mid, left); },
                         [&] { okRight = UniteRange(pieces, mid, last, right); });
    return okLeft && okRight && UnitePair(left, right, out);
}

MeshKernel::BooleanStatus FoldUnion(const std::vector<const IndexedMesh*>& solids, IndexedMesh& out, int& used) {
    MeshKernel::BooleanStatus st;
    out.vertices.clear();
    out.indices.clear();
    used = 0;
    BoolMesh acc;
    const auto check = CGAL::parameters::throw_on_self_intersection(true);
    for (const IndexedMesh* m : solids) {
        BoolMesh next;
        if (PrepareOperand(*m, next) != kOk) continue;
        if (used == 0) {
            acc = std::move(next);
            ++used;
            continue;
        }
        MeshKernel::BooleanStatus step;
        BoolMesh saved = acc;  // corefinement changes the accumulator even when it fails
        st.result = RunCorefinement([&] { return PMP::corefine_and_compute_union(acc, next, acc, check); }, *m,
                                    nullptr, step);
        if (st.result != kOk) return st;
        if (step.operandA != kOk) {
            // This member intersects itself: leave it out, as members that are not solids are.
            acc = std::move(saved);
            continue;
        }
        ++used;
    }
    if (used > 0) ToIndexedMesh(acc, out);
    return st;
}

}  // namespace

namespace MeshKernel {

namespace {

// A op B moved by `offset`, split along each other's planes when `split` is set;
// `reshaped`, when given, tells whether any split was made.
BooleanStatus OffsetBoolean(BooleanOp op, const IndexedMesh& a, const IndexedMesh& b, IndexedMesh& out, Corefine scope,
                            const Offset& offset, bool split, bool* reshaped = nullptr) {
    BooleanStatus st;
    out.vertices.clear();
    out.indices.clear();
    DoubleMesh da = OffsetMesh(a.vertices, a.indices, offset), db = OffsetMesh(b.vertices, b.indices, offset);
    const bool splitDone = split && SplitAlongPlanes(da, db);
    if (reshaped) *reshaped = splitDone;
    if (scope == Corefine::MeetingRegion) {
        try {
            DoubleMesh local;
            if (MeshKernelCgal::LocalBoolean(op, da, db, local)) {
                OffsetBack(local, offset);
                ToFloatMesh(local, out);
                st.local = true;
                return st;
            }
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // the whole operands get their say below
        }
    }
    // The result replaces the first operand in place: appending the second operand's
    // kept patches is much cheaper than filling a fresh mesh.
    BoolMesh ma, mb;
    BoolMesh& result = ma;
    tbb::parallel_invoke([&] { st.operandA = PrepareOperand(da, ma); }, [&] { st.operandB = PrepareOperand(db, mb); });
    if (st.operandA != kOk) {
        st.operandB = kOk;  // the first operand's fault is the one reported
        return st;
    }
    if (st.operandB != kOk) return st;
    const auto check = CGAL::parameters::throw_on_self_intersection(true);
    st.result = RunCorefinement(
        [&] {
            switch (op) {
                case BooleanOp::Union: return PMP::corefine_and_compute_union(ma, mb, result, check);
                case BooleanOp::Difference: return PMP::corefine_and_compute_difference(ma, mb, result, check);
                case BooleanOp::Intersection: return PMP::corefine_and_compute_intersection(ma, mb, result, check);
            }
            return false;
        },
        a, &b, st);
    if (st.operandA == kOk && st.operandB == kOk && st.result == kOk) {
        DoubleMesh whole;
        ToIndexedMesh(result, whole);
        OffsetBack(whole, offset);
        ToFloatMesh(whole, out);
    }
    return st;
}

}  // namespace

namespace {

// The corefinements visit their face pairs in an order that follows addresses and
// threads; the result is put in an order of its geometry alone, so that one mould
// gives the same exported bytes in every run.
BooleanStatus InOneOrder(const BooleanStatus& st, IndexedMesh& out) {
    SortMeshCanonically(out);
    return st;
}

}  // namespace

BooleanStatus Boolean(BooleanOp op, const IndexedMesh& a, const IndexedMesh& b, IndexedMesh& out, Corefine scope) {
    const Offset offset = ChooseOffset({&a.vertices, &b.vertices});
    bool reshaped = false;
    BooleanStatus st = OffsetBoolean(op, a, b, out, scope, offset, true, &reshaped);
    if (st.operandA == kOk && st.operandB == kOk && st.result == kOk) return InOneOrder(st, out);
    // Coordinates rounded by the move or the splits could make a near miss a touch:
    // the operands as they are get the last word. An exact move without splits gives
    // the kernel's exact tests the same answers, so running again would only repeat them.
    if (!offset.exact || reshaped) st = OffsetBoolean(op, a, b, out, scope, Offset{}, false);
    if (st.operandA == kOk && st.operandB == kOk && st.result == kOk) return InOneOrder(st, out);
    if (st.operandA != kOk || st.operandB != kOk || st.result != kRefused) return st;
    // Refused: most often a result whose solids touch along an edge.
    const Offset moved = offset.exact ? offset : Offset{};
    DoubleMesh touching;
    if (!ContactBoolean(op, OffsetMesh(a.vertices, a.indices, moved), OffsetMesh(b.vertices, b.indices, moved),
                        touching))
        return st;
    OffsetBack(touching, moved);
    ToFloatMesh(touching, out);
    st.result = kOk;
    return InOneOrder(st, out);
}

BooleanStatus UnionAll(const std::vector<const IndexedMesh*>& solids, IndexedMesh& out, int& used, Corefine scope) {
    out.vertices.clear();
    out.indices.clear();
    used = 0;
    if (scope == Corefine::Whole) return InOneOrder(FoldUnion(solids, out, used), out);
    std::vector<Piece> pieces(solids.size());
    std::vector<char> ready(solids.size(), 0);
    // Moved away from zero as a single boolean is (see Offset); only an exact move, as
    // there is no second run here.
    std::vector<const std::vector<float>*> vertexLists;
    for (const IndexedMesh* m : solids) vertexLists.push_back(&m->vertices);
    Offset offset = ChooseOffset(vertexLists);
    if (!offset.exact) offset = Offset{};
    tbb::parallel_for(size_t(0), solids.size(), [&](size_t i) {
        BoolMesh sm;
        if (PrepareOperand(*solids[i], sm) != kOk) return;
        ToIndexedMesh(sm, pieces[i].mesh);
        for (size_t j = 0; j < pieces[i].mesh.vertices.size(); ++j) pieces[i].mesh.vertices[j] += offset.d[j % 3];
        pieces[i].box = BoundsOf(pieces[i].mesh);
        ready[i] = 1;
    });
    std::vector<uint32_t> order;
    for (size_t i = 0; i < solids.size(); ++i)
        if (ready[i]) order.push_back(uint32_t(i));
    if (order.empty()) return BooleanStatus{};
    Piece united;
    if (!UniteRange(pieces, order.data(), order.data() + order.size(), united))
        return InOneOrder(FoldUnion(solids, out, used), out);
    used = int(order.size());
    OffsetBack(united.mesh, offset);
    ToFloatMesh(united.mesh, out);
    BooleanStatus st;
    st.local = true;
    return InOneOrder(st, out);
}

}  // namespace MeshKernel
