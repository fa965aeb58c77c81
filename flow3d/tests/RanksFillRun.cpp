// Runs one thermal fill with packing on a small plate and writes its figures to the file named
// by the first argument (rank 0 only). Started directly it runs on one rank; under mpiexec every
// rank runs the same fill and the linear solves are shared out. With "matrix" as the second
// argument it runs one flow step of the half-filled plate instead and every rank writes the rows
// it assembled to <first argument>.<rank>.
#include <cstdio>
#include <cstring>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string message;
    if (!Flow3D::StartStokesSolver(message)) return 4;
    const TaggedMesh plate = EndFedBox(8, 1, 4, 16, 2, 8);
    Flow3D::FillSetup setup = ThermalPackSetup();
    setup.tolerance = 1e-9;
    if (argc > 2 && std::strcmp(argv[2], "shares") == 0) {
        // A time step's shares of 100 nodes after the ranks looked at the machine.
        Flow3D::FollowFreeCores();
        const std::vector<int64_t> shares = Flow3D::RankShares(100);
        std::FILE* out = std::fopen((std::string(argv[1]) + "." + std::to_string(Flow3D::StokesSolverRank())).c_str(), "w");
        if (!out) return 3;
        for (int64_t s : shares) std::fprintf(out, "%lld ", static_cast<long long>(s));
        std::fclose(out);
        Flow3D::StopStokesSolver();
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[2], "matrix") == 0) {
        // A constant viscosity: the assembled values do not depend on the last solve.
        const int code = WriteAssembledRows(plate, WholeShot(100.0, 8.0), argv[1]);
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
