// The solver program: one rank of a 3D fill handed over in a job file. Started by Plenvox under
// mpiexec, or by hand on a cluster:
//   mpiexec -n 64 plenvox-fill-solver JOB RESULT [PROGRESS]
#include <cstdio>

#include "flow3d/FillSolverProcess.h"
#include "flow3d/SolverYield.h"
#include "flow3d/StokesSolver.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s JOB RESULT [PROGRESS]\n", argc > 0 ? argv[0] : Flow3D::kFillSolverProgram);
        return 2;
    }
    Flow3D::NapWhileWaiting(true);
    // The ranks nap only while other programs take the cores; on a quiet machine they yield.
    Flow3D::SetNapSwitch(&Flow3D::NapWhileBusy);
    return Flow3D::RunFillSolverMain(argv[1], argv[2], argc > 3 ? argv[3] : "");
}
