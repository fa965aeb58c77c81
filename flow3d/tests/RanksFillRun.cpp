// Runs one thermal fill with packing on a small plate and writes its figures to the file named
// by the first argument (rank 0 only). Started directly it runs on one rank; under mpiexec every
// rank runs the same fill and the linear solves are shared out.
#include <cstdio>
#include <string>

#include "flow3d/Fill3DSolver.h"
#include "flow3d/StokesSolver.h"
#include "flow3d/tests/FillFixtures.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string message;
    if (!Flow3D::StartStokesSolver(message)) return 4;
    const TaggedMesh plate = EndFedBox(8, 1, 4, 16, 2, 8);
    Flow3D::FillSetup setup = ThermalPackSetup();
    setup.tolerance = 1e-9;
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
