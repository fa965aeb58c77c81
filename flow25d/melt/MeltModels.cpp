#include "flow25d/melt/MeltModels.h"

#include <immintrin.h>

// glibc's vector exp and log (libmvec), four doubles in an AVX2 register; declared for
// that target, as clang will not pass such a register to a function of the default one.
extern "C" __attribute__((target("avx2,fma"))) __m256d _ZGVdN4v_exp(__m256d);
extern "C" __attribute__((target("avx2,fma"))) __m256d _ZGVdN4v_log(__m256d);

namespace {

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

// In place over x[0 .. count): count a multiple of 4.
__attribute__((target("avx2,fma"))) void ExpFours(double* x, int count) {
    for (int i = 0; i < count; i += 4) _mm256_storeu_pd(x + i, _ZGVdN4v_exp(_mm256_loadu_pd(x + i)));
}

__attribute__((target("avx2,fma"))) void LogFours(double* x, int count) {
    for (int i = 0; i < count; i += 4) _mm256_storeu_pd(x + i, _ZGVdN4v_log(_mm256_loadu_pd(x + i)));
}

// x holds count values, room for count rounded up to 4; the padding gets pad, a value the vector
// function takes without trouble.
void Row(double* x, int count, double pad, double (*one)(double), void (*fours)(double*, int)) {
    if (!HasAvx2()) {
        for (int i = 0; i < count; ++i) x[i] = one(x[i]);
        return;
    }
    const int padded = (count + 3) & ~3;
    std::fill(x + count, x + padded, pad);
    fours(x, padded);
}

double ScalarExp(double x) { return std::exp(x); }
double ScalarLog(double x) { return std::log(x); }

void ExpRow(double* x, int count) { Row(x, count, 0.0, ScalarExp, ExpFours); }
void LogRow(double* x, int count) { Row(x, count, 1.0, ScalarLog, LogFours); }

}  // namespace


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

void FluidityTable::FluidityRow(const double* shearRates, const double* T, int count,
                                double* out) const {
    constexpr int kChunk = 64;
    double L[kChunk], s[kChunk + 4], e[kChunk + 4];
    for (int first = 0; first < count; first += kChunk) {
        const int n = std::min(count - first, kChunk);
        const double* rate = shearRates + first;
        const double* t = T + first;
        // The same steps as FluidityAt, each over the row; a rate at or below zero
        // takes the log of one and then no shear thinning.
        for (int i = 0; i < n; ++i) {
            L[i] = LogViscosityAt(t[i]);
            s[i] = rate[i] > 0 ? rate[i] : 1.0;
        }
        LogRow(s, n);
        for (int i = 0; i < n; ++i) {
            s[i] = std::min((s[i] + L[i] - logTauStar) * oneMinusN, 600.0);
            e[i] = -L[i];
        }
        ExpRow(s, n);
        ExpRow(e, n);
        for (int i = 0; i < n; ++i) {
            const double factor = rate[i] > 0 ? 1.0 + s[i] : 1.0;
            out[first + i] = t[i] < cutoffTemperature ? frozenFluidity : e[i] * factor;
        }
    }
}
