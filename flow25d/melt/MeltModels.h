#pragma once

// Melt laws the flow solvers evaluate in their inner loops: the tabulated
// Cross fluidity and the contact temperature of two touching bodies. The
// Cross-WLF and Tait laws themselves are members of the records in
// TestMaterial.h. Units: K, Pa, Pa·s, 1/s, 1/(Pa·s).

#include "flow25d/melt/TestMaterial.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

/// Interface temperature of two bodies at T1 and T2 with effusivities w1 and
/// w2 (melt first, mould second). A missing weight (at or below zero) leaves T2.
double ContactTemperature(double T1, double w1, double T2, double w2);

/// Cross fluidity 1/η tabulated in ln η0 over temperature, so the solvers'
/// per-layer evaluation needs no WLF exponential. Built once per run, then read.
struct FluidityTable {
    TestMaterial::CrossWLF crossWLF;  ///< copy of the melt's coefficients
    double cutoffTemperature = 0;     ///< K; below it the melt counts as frozen
    double tableStart = 0;            ///< K, temperature of the first entry
    double tableStep = 0.1;           ///< K, spacing of the entries
    std::vector<double> logViscosity;  ///< ln η0 at tableStart + i·tableStep, zero pressure
    double oneMinusN = 0.75;          ///< 1 − n
    double logTauStar = 0;            ///< ln max(τ*, 1e-9)
    double frozenFluidity = 0;        ///< 1/(Pa·s), returned below cutoffTemperature

    /// Most entries a table holds (a 200 000 K span). Absurd or non-finite
    /// temperature bounds are clamped to it instead of exhausting memory.
    static constexpr std::size_t kMaxEntries = 2000000;

    /// Fills the table to cover [min(Tcut, Tlow) − 1, max(start + 10, Thigh) + 1]
    /// and returns frozenFluidity, a millionth of the fluidity at Tcut.
    static double Build(FluidityTable& table, const TestMaterial::CrossWLF& crossWLF,
                        double cutoffTemperature, double lowTemperature, double highTemperature);

    /// ln η0(T) at zero pressure: the first entry below the table, linear
    /// extrapolation of the last interval above it. An empty table evaluates
    /// the law directly; a one-entry table returns its entry.
    double LogViscosityAt(double T) const {
        const std::size_t m = logViscosity.size();
        if (m < 2) return m == 1 ? logViscosity[0] : DirectLogViscosity(T);
        const double x = (T - tableStart) / tableStep;
        if (!(x > 0)) return logViscosity[0];  // also catches NaN before the integer cast
        const double last = static_cast<double>(m - 1);
        if (x >= last) {
            const double e1 = logViscosity[m - 1];
            return e1 + (e1 - logViscosity[m - 2]) * (x - last);
        }
        const std::size_t i = static_cast<std::size_t>(x);
        const double e0 = logViscosity[i];
        return e0 + (logViscosity[i + 1] - e0) * (x - static_cast<double>(i));
    }

    /// Cross fluidity (1 + (η0 γ̇/τ*)^(1−n)) / η0 at a shear rate (1/s) and T (K);
    /// frozenFluidity strictly below the cut-off; the Cross exponent is capped
    /// at 600 so the result stays finite.
    double FluidityAt(double shearRate, double T) const {
        if (T < cutoffTemperature) return frozenFluidity;
        const double L = LogViscosityAt(T);
        double factor = 1.0;
        if (shearRate > 0) {
            const double s = std::min((std::log(shearRate) + L - logTauStar) * oneMinusN, 600.0);
            factor = 1.0 + std::exp(s);
        }
        return std::exp(-L) * factor;
    }

    /// FluidityAt of each layer of a row, count entries; within a few units in
    /// the last place of it: where the processor has AVX2, the row's exp and
    /// log run four at a time (the flow solvers spend most of their
    /// conductance updates in them).
    void FluidityRow(const double* shearRates, const double* T, int count, double* out) const;

private:
    double DirectLogViscosity(double T) const;
};
