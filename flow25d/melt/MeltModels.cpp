#include "flow25d/melt/MeltModels.h"


double TestMaterial::CrossWLF::ZeroShearViscosity(double T, double p) const {
    const double tStar = d2 + d3 * p;
    const double a2p = a2 + d3 * p;
    const double dT = T - tStar;
    const double den = a2p + dT;
    // At or below a zero denominator the law has no finite value; the melt is
    // far below its glass point there, so it counts as frozen.
    if (!(den > 0)) return kFrozenViscosity;
    const double eta0 = d1 * std::exp(-a1 * dT / den);
    if (!(eta0 < kFrozenViscosity)) return kFrozenViscosity;
    return eta0;
}

double TestMaterial::CrossWLF::Viscosity(double shearRate, double T, double p) const {
    return ShearThinned(ZeroShearViscosity(T, p), shearRate);
}

double TestMaterial::CrossWLF::ShearThinned(double eta0, double shearRate) const {
    // A frozen melt does not shear-thin.
    if (!(shearRate > 0) || eta0 >= kFrozenViscosity) return eta0;
    return eta0 / (1.0 + std::pow(eta0 * shearRate / tau_star, 1.0 - n));
}

double TestMaterial::Tait::SpecificVolume(double T, double p) const {
    const bool melt = T > b5 + b6 * p;
    const double b1 = melt ? b1m : b1s;
    const double b2 = melt ? b2m : b2s;
    const double b3 = melt ? b3m : b3s;
    const double b4 = melt ? b4m : b4s;
    // The offset is from b5 in both domains, not from the pressure-shifted transition.
    const double v0 = b1 + b2 * (T - b5);
    const double B = b3 * std::exp(-b4 * (T - b5));
    return v0 * (1.0 - c * std::log(1.0 + p / B));
}

double ContactTemperature(double T1, double w1, double T2, double w2) {
    if (w2 <= 0 || w1 <= 0) return T2;
    return (T1 * w1 + T2 * w2) / (w1 + w2);
}

double FluidityTable::DirectLogViscosity(double T) const {
    return std::log(std::max(crossWLF.ZeroShearViscosity(T, 0.0), 1e-6));
}

double FluidityTable::Build(FluidityTable& table, const TestMaterial::CrossWLF& crossWLF,
                            double cutoffTemperature, double lowTemperature,
                            double highTemperature) {
    table.crossWLF = crossWLF;
    table.cutoffTemperature = cutoffTemperature;
    table.tableStep = 0.1;
    table.tableStart = std::min(cutoffTemperature, lowTemperature) - 1.0;
    if (!std::isfinite(table.tableStart))  // a NaN or infinite bound: start somewhere finite
        table.tableStart = std::isfinite(cutoffTemperature) ? cutoffTemperature - 1.0 : 0.0;

    const double span = std::max(table.tableStart + 10.0, highTemperature) + 1.0 - table.tableStart;
    const double wanted = std::ceil(span / 0.1);
    // A huge or infinite upper bound would overflow the count or exhaust memory.
    std::size_t count = kMaxEntries - 2;
    if (wanted < static_cast<double>(kMaxEntries - 2))
        count = static_cast<std::size_t>(std::max(wanted, 0.0));

    table.logViscosity.resize(count + 2);
    for (std::size_t i = 0; i < table.logViscosity.size(); ++i) {
        const double T = table.tableStart + static_cast<double>(i) * 0.1;
        table.logViscosity[i] = std::log(std::max(crossWLF.ZeroShearViscosity(T, 0.0), 1e-6));
    }
    table.oneMinusN = 1.0 - crossWLF.n;
    table.logTauStar = std::log(std::max(crossWLF.tau_star, 1e-9));
    table.frozenFluidity = std::exp(-table.LogViscosityAt(cutoffTemperature)) * 1e-6;
    return table.frozenFluidity;
}
