#pragma once
// The 3D fill, packing and cooling solver: fills a tagged tet mesh with a shear-thinning melt
// fed through the feed system by the machine, then packs, holds and cools it.

#include <vector>

#include "flow3d/Fill3DRecords.h"
#include "flow3d/TetMesh.h"

namespace Flow3D {

/// Runs on the caller's thread (the solver thread); one run at a time in the process, as the
/// linear solver is not thread-safe. `result` is reset and filled; the return is `result`.
/// Never throws on bad input: every refusal or failure is the result's `message`.
Fill3DResult& SolveFill3D(Fill3DResult& result, const VolumeMesh& mesh, const std::vector<int32_t>& neighbours,
                          const VolumeBoundaryTags& tags, const FillSetup& setup);

}  // namespace Flow3D
