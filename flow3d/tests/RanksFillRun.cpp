// Runs one thermal fill with packing on a small plate and writes its figures to the file named
// by the first argument (rank 0 only). Started directly it runs on one rank; under mpiexec every
// rank runs the same fill and the linear solves are shared out. With "matrix" as the second
// argument it runs one flow step of the half-filled plate instead and every rank writes the rows
// it assembled to <first argument>.<rank>. With "handover" the ranks solve small systems, the
// first rank some of them before the others start theirs, and every rank writes its solutions
// to <first argument>.<rank>.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "flow3d/Fill3DFlow.h"
#include "flow3d/Fill3DSolver.h"
#include "flow3d/StokesSolver.h"
#include "flow3d/tests/FillFixtures.h"

namespace {

int WriteAssembledRows(const TaggedMesh& plate, const Flow3D::FillSetup& setup, const std::string& path) {
    Flow3D::Fill3DState state;
    Fill3DResult result;
    if (!Flow3D::PrepareFill3D(state, result, plate.mesh, plate.mesh.neighbours, plate.tags, setup)) return 5;
    for (size_t i = 0; i < state.NodeCount(); ++i)
        if (plate.mesh.nodes[3 * i] <= 4.0) {
            state.fillFraction[i] = 1.0;
            state.fillTime[i] = 0.0;
        }
    Flow3D::FlowWork work;
    if (Flow3D::FillFlowStep(state, work, result, true) != Flow3D::FlowStepOutcome::Solved) return 6;
    std::FILE* out = std::fopen((path + "." + std::to_string(Flow3D::StokesSolverRank())).c_str(), "w");
    if (!out) return 3;
    const Flow3D::CsrMatrix& m = work.matrix;
    const Flow3D::StokesRows& own = work.rows;
    std::fprintf(out, "%lld %lld %lld %lld %lld %lld\n", static_cast<long long>(m.size),
                 static_cast<long long>(work.numbering.FirstPressure()), static_cast<long long>(own.velocityBegin),
                 static_cast<long long>(own.velocityEnd), static_cast<long long>(own.pressureBegin),
                 static_cast<long long>(own.pressureEnd));
    for (int64_t row = 0; row < m.size; ++row)
        for (int64_t e = m.rowStart[static_cast<size_t>(row)]; e < m.rowStart[static_cast<size_t>(row) + 1]; ++e)
            std::fprintf(out, "%lld %lld %a\n", static_cast<long long>(row), static_cast<long long>(m.columns[static_cast<size_t>(e)]),
                         m.values[static_cast<size_t>(e)]);
    std::fclose(out);
    return 0;
}

// A system too small to share out, so the first rank solves it alone and hands the solution over:
// three chains of 50 velocities, each a discrete Laplacian with a small mass term.
Flow3D::CsrMatrix ChainSystem() {
    Flow3D::CsrMatrix m;
    m.size = 150;
    m.rowStart.push_back(0);
    for (int64_t row = 0; row < m.size; ++row) {
        for (int64_t next : {row - 3, row, row + 3}) {
            if (next < 0 || next >= m.size) continue;
            m.columns.push_back(next);
            m.values.push_back(next == row ? 2.01 : -1.0);
        }
        m.rowStart.push_back(static_cast<int64_t>(m.columns.size()));
    }
    return m;
}

// The first rank solves kAhead systems while the others have not come to them: they wait for
// its word (a file) first. Were it to wait for them at its hand-over, the run would stop there
// until the alarm ends it.
int HandOverWithoutWaiting(const std::string& path) {
    constexpr int kAhead = 3;
    const Flow3D::CsrMatrix m = ChainSystem();
    Flow3D::StokesSolver solver;
    std::vector<std::vector<double>> solutions;
    const auto solve = [&](double factor) {
        std::vector<double> rhs(static_cast<size_t>(m.size), factor), x;
        const Flow3D::StokesSolveStatus status = solver.Solve(m, rhs, m.size, 1e-10, 200, x);
        solutions.push_back(x);
        return status.ran;
    };
    // All together first: the first solve makes the communicator of the ranks that solve.
    if (!solve(1.0)) return 6;
    const std::string word = path + ".go";
    if (Flow3D::StokesSolverRank() == 0) {
        ::alarm(30);
        for (int k = 1; k <= kAhead; ++k)
            if (!solve(1.0 + k)) return 6;
        ::alarm(0);
        std::FILE* go = std::fopen(word.c_str(), "w");
        if (!go) return 3;
        std::fclose(go);
    } else {
        while (!std::filesystem::exists(word)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int k = 1; k <= kAhead; ++k)
            if (!solve(1.0 + k)) return 6;
    }
    std::FILE* out = std::fopen((path + "." + std::to_string(Flow3D::StokesSolverRank())).c_str(), "w");
    if (!out) return 3;
    for (const std::vector<double>& x : solutions) {
        for (double v : x) std::fprintf(out, "%a ", v);
        std::fprintf(out, "\n");
    }
    std::fclose(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string message;
    if (!Flow3D::StartStokesSolver(message)) return 4;
    const TaggedMesh plate = EndFedBox(8, 1, 4, 16, 2, 8);
    Flow3D::FillSetup setup = ThermalPackSetup();
    setup.tolerance = 1e-9;
    if (argc > 2 && std::strcmp(argv[2], "matrix") == 0) {
        // A constant viscosity: the assembled values do not depend on the last solve.
        const int code = WriteAssembledRows(plate, WholeShot(100.0, 8.0), argv[1]);
        Flow3D::StopStokesSolver();
        return code;
    }
    if (argc > 2 && std::strcmp(argv[2], "handover") == 0) {
        const int code = HandOverWithoutWaiting(argv[1]);
        Flow3D::StopStokesSolver();
        return code;
    }
    Fill3DResult r;
    Flow3D::SolveFill3D(r, plate.mesh, plate.mesh.neighbours, plate.tags, setup);
    if (Flow3D::StokesSolverRank() == 0) {
        std::FILE* out = std::fopen(argv[1], "w");
        if (!out) return 3;
        std::fprintf(out, "%d %d %d %.12g %.12g %.12g %zu\n", Flow3D::StokesSolverRanks(), r.completed ? 1 : 0, r.packed ? 1 : 0, r.fillDuration,
                     r.peakInletPressure, r.shotMass, r.fillTime.size());
        for (float t : r.fillTime) std::fprintf(out, "%.9g\n", static_cast<double>(t));
        for (float p : r.pressure) std::fprintf(out, "%.9g\n", static_cast<double>(p));
        std::fclose(out);
    }
    Flow3D::StopStokesSolver();
    return r.completed ? 0 : 1;
}
