// CGAL's corefinement booleans (slow to build: keep it small; the hull and the
// repairs are in MeshKernelCgalRepairs.cpp). Operands arrive already welded and
// checked as closed, oriented solids.

#include "geometry/MeshKernel.h"

#include <cstdint>
#include <exception>

#include <tbb/parallel_invoke.h>

#include <CGAL/Polygon_mesh_processing/corefinement.h>

#include "geometry/MeshKernelCgal.h"

namespace PMP = CGAL::Polygon_mesh_processing;
using namespace MeshKernelCgal;

namespace {

// Builds a boolean operand. Zero-area faces (rounding of an earlier result can make
// them) are removed when the rest stays closed; the kernel would take them for
// self-intersections.
int PrepareOperand(const IndexedMesh& m, BoolMesh& sm) {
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


}  // namespace

namespace MeshKernel {

BooleanStatus Boolean(BooleanOp op, const IndexedMesh& a, const IndexedMesh& b, IndexedMesh& out, Corefine scope) {
    BooleanStatus st;
    out.vertices.clear();
    out.indices.clear();
    if (scope == Corefine::MeetingRegion) {
        try {
            if (MeshKernelCgal::LocalBoolean(op, a, b, out)) {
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

BooleanStatus UnionAll(const std::vector<const IndexedMesh*>& solids, IndexedMesh& out, int& used) {
    BooleanStatus st;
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
        BooleanStatus step;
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

}  // namespace MeshKernel
