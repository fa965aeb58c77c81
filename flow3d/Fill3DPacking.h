#pragma once
// Packing, holding and cooling after a complete 3D fill: a compressible Stokes flow with the
// melt's Tait pvT density under the pack pressure, freezing 1D gates, the hold and its end, and
// cooling to the ejection temperature.

#include <cstdint>
#include <vector>

#include "flow3d/Fill3DFlow.h"

namespace Flow3D {

/// Density (kg/m^3) by the two-domain Tait law at T (K) and max(p, 0) (Pa).
double TaitDensity(const TestMaterial::Tait& tait, double temperature, double pressure);
/// d rho / d p (kg/(m^3 Pa)) of the same law at max(p, 0).
double TaitCompressibility(const TestMaterial::Tait& tait, double temperature, double pressure);

/// A 1D gate that can freeze shut.
struct GateFreeze {
    int32_t feedNode = -1;
    /// m.
    double radius = 0.0;
    /// K per layer of the shared grid, centre first.
    std::vector<double> layers;
    double frozenFraction = 0.0;
    /// s from injection start; -1 until sealed.
    double sealTime = -1.0;
};

/// Appends one pack/cool timeline entry with its three snapshots, then thins the pack/cool part
/// of the timeline (after `fillFrames` entries) to the budget `maxPackFrames`.
void RecordPackFrame(const Fill3DState& state, Fill3DResult& result, double time, double inletPressure,
                     FlowPhase phase, size_t fillFrames, int32_t maxPackFrames);

/// Packs, holds and cools from the end of fill at `fillEnd` s. Writes the packing fields of
/// `result` and adds the pack steps to `timeSteps`.
void PackAndCool(Fill3DState& state, FlowWork& work, Fill3DResult& result, double fillEnd);

}  // namespace Flow3D
