#pragma once

// Fills the Cross-WLF set of a run: the material's own set when it is full
// and valid, else D1 fitted to the one melt-flow test point, else the generic.

#include "materials/MaterialRecords.h"
#include "materials/SimulationInputs.h"

/// Fits d1 of `set` so the melt-flow tester (standard capillary die, Rabinowitsch
/// correction) passes `flowRate` (m³/s) under `load` (kg) at `testTemperature`
/// (°C). Reads n, tau_star, d2, a1, a2; leaves d3. On success `eta0` receives the
/// zero-shear viscosity at the test temperature (Pa·s). Fixed iteration counts,
/// so the same inputs always give the same d1.
bool FitCrossWlfD1(double flowRate, double load, double testTemperature, TestMaterial::CrossWLF& set,
                   double& eta0);

/// What the viscosity step takes from the steps before it.
struct ViscosityStepContext {
    double meltTempK = 0;         ///< recommended melt temperature, K
    double meltTemp = 0;          ///< the same in °C
    double meltDensity = 0;       ///< kg/m³, as derived
    int meltDensityNote = -1;     ///< index of the melt-density note, or -1
    bool meltDensityFellBack = false;
};

/// The viscosity step of the injection derivation: sets inputs.material.viscosity
/// and writes its note (and may add the fill bit to the melt-density note).
void DeriveViscosity(InjectionInputs& inputs, const InjectionMaterial& material,
                     const ViscosityStepContext& context);
