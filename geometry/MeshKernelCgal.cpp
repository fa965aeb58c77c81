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

namespace PMP = CGAL::Polygon_mesh_processing;
using namespace MeshKernelCgal;

namespace {

// Builds a boolean operand. Zero-area faces (rounding of an earlier result can make
// them) are removed when the rest stays closed; the kernel would take them for
// self-intersections.
template <class M>
int PrepareOperand(const M& m, BoolMesh& sm) {
    if (!BuildClosedSurfaceMesh(m, sm)) return kNotManifold;
    bool degenerate = false;
    for (auto f : sm.faces()) {
        auto h = sm.halfedge(f);
        if (CGAL::collinear(sm.point(sm.source(h)), sm.point(sm.target(h)), sm.point(sm.target(sm.next(h))))) {
            degenerate = true;
            break;
        }
    }
    if (degenerate) {
        if (!RemoveDegenerateFaces(sm)) return kSelfIntersecting;
        sm.collect_garbage();
        if (sm.is_empty() || !CGAL::is_closed(sm) || !sm.is_valid(false)) return kSelfIntersecting;
    }
    return kOk;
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
    try {
        if (!PMP::corefine_and_compute_union(ma, mb, ma, CGAL::parameters::throw_on_self_intersection(true)))
            return false;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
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

BooleanStatus Boolean(BooleanOp op, const IndexedMesh& a, const IndexedMesh& b, IndexedMesh& out, Corefine scope) {
    BooleanStatus st;
    out.vertices.clear();
    out.indices.clear();
    if (scope == Corefine::MeetingRegion) {
        try {
            DoubleMesh local;
            if (MeshKernelCgal::LocalBoolean(op, ToDoubleMesh(a), ToDoubleMesh(b), local)) {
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
    out.vertices.clear();
    out.indices.clear();
    // The result replaces the first operand in place: appending the second operand's
    // kept patches is much cheaper than filling a fresh mesh.
    BoolMesh ma, mb;
    BoolMesh& result = ma;
    tbb::parallel_invoke([&] { st.operandA = PrepareOperand(a, ma); }, [&] { st.operandB = PrepareOperand(b, mb); });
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
    if (st.operandA == kOk && st.operandB == kOk && st.result == kOk) ToIndexedMesh(result, out);
    return st;
}

BooleanStatus UnionAll(const std::vector<const IndexedMesh*>& solids, IndexedMesh& out, int& used, Corefine scope) {
    out.vertices.clear();
    out.indices.clear();
    used = 0;
    if (scope == Corefine::Whole) return FoldUnion(solids, out, used);
    std::vector<Piece> pieces(solids.size());
    std::vector<char> ready(solids.size(), 0);
    tbb::parallel_for(size_t(0), solids.size(), [&](size_t i) {
        BoolMesh sm;
        if (PrepareOperand(*solids[i], sm) != kOk) return;
        ToIndexedMesh(sm, pieces[i].mesh);
        pieces[i].box = BoundsOf(pieces[i].mesh);
        ready[i] = 1;
    });
    std::vector<uint32_t> order;
    for (size_t i = 0; i < solids.size(); ++i)
        if (ready[i]) order.push_back(uint32_t(i));
    if (order.empty()) return BooleanStatus{};
    Piece united;
    if (!UniteRange(pieces, order.data(), order.data() + order.size(), united)) return FoldUnion(solids, out, used);
    used = int(order.size());
    ToFloatMesh(united.mesh, out);
    BooleanStatus st;
    st.local = true;
    return st;
}

}  // namespace MeshKernel
