#pragma once

// The melt and mould inputs of one simulation run, in SI units. Both flow
// solvers read these; the material library derives them from a datasheet.

#include <string>

/// Zero-shear viscosity returned where the WLF law has no finite value (its
/// denominator at or below zero, or an overflowing exponent): the melt counts
/// as frozen. Pa·s. Large enough to stop any flow, small enough that products
/// with shear rates and the table's logarithm stay finite.
inline constexpr double kFrozenViscosity = 1e30;

struct TestMaterial {
    /// Cross-WLF viscosity set, SI units.
    struct CrossWLF {
        double n = 0;         ///< power-law index; a usable set has 0 < n < 1
        double tau_star = 0;  ///< critical shear stress, Pa
        double d1 = 0;        ///< zero-shear viscosity scale, Pa·s
        double d2 = 0;        ///< reference temperature at zero pressure, K
        double d3 = 0;        ///< pressure dependence of the reference temperature, K/Pa
        double a1 = 0;        ///< WLF constant
        double a2 = 0;        ///< WLF constant at zero pressure, K

        /// Zero-shear viscosity (Pa·s) at T (K) and p (Pa). Never infinite: where
        /// the WLF denominator is at or below zero, or the value would exceed
        /// kFrozenViscosity, the result is kFrozenViscosity.
        double ZeroShearViscosity(double T, double p) const;
        /// Cross viscosity (Pa·s) at a shear rate (1/s), T (K) and p (Pa);
        /// the zero-shear viscosity for a shear rate at or below zero, and
        /// kFrozenViscosity unchanged for a frozen melt.
        double Viscosity(double shearRate, double T, double p) const;
        /// The Cross shear thinning of a zero-shear viscosity `eta0`: Viscosity gives
        /// ShearThinned(ZeroShearViscosity(T, p), shearRate) to the bit, so a caller at one
        /// temperature and pressure works out eta0 once.
        double ShearThinned(double eta0, double shearRate) const;
        bool operator==(const CrossWLF&) const = default;
    };

    /// Modified two-domain Tait pvT set, SI units.
    struct Tait {
        double b1m = 0;  ///< m³/kg
        double b2m = 0;  ///< m³/(kg·K)
        double b3m = 0;  ///< Pa
        double b4m = 0;  ///< 1/K
        double b1s = 0;  ///< m³/kg
        double b2s = 0;  ///< m³/(kg·K)
        double b3s = 0;  ///< Pa
        double b4s = 0;  ///< 1/K
        double b5 = 0;   ///< transition temperature at zero pressure, K
        double b6 = 0;   ///< pressure dependence of the transition, K/Pa
        double c = 0;    ///< universal Tait constant (0.0894 in every derived set)

        /// Specific volume (m³/kg) at T (K) and p (Pa).
        double SpecificVolume(double T, double p) const;
        bool operator==(const Tait&) const = default;
    };

    /// Held by value so copies never dangle; the derivation leaves it empty
    /// (the material's name travels in InjectionInputs).
    std::string name;
    CrossWLF viscosity;
    double melt_density = 0;        ///< kg/m³
    double solid_density = 0;       ///< kg/m³
    double melt_specific_heat = 0;  ///< J/(kg·K)
    double melt_conductivity = 0;   ///< W/(m·K)
    double no_flow_temp = 0;        ///< °C
    double ejection_temp = 0;       ///< °C
    double melt_temp_min = 0;       ///< °C
    double melt_temp_max = 0;       ///< °C
    double melt_temp = 0;           ///< recommended melt temperature, °C
    double mould_temp = 0;          ///< recommended mould temperature, °C
    Tait pvt;
    double max_shear_rate = 100000;  ///< 1/s
    double elastic_modulus = 1340;   ///< MPa
    double poisson_ratio = 0.4;
    bool operator==(const TestMaterial&) const = default;
};

struct TestMouldMaterial {
    std::string name;          ///< held by value; the derivation leaves it empty
    double density = 0;        ///< kg/m³
    double specific_heat = 0;  ///< J/(kg·K)
    double conductivity = 0;   ///< W/(m·K)
    bool operator==(const TestMouldMaterial&) const = default;
};

/// Generic polypropylene: every injection derivation starts from a copy.
extern const TestMaterial kGenericTestMaterial;
/// Generic P20 tool steel: every mould derivation starts from a copy.
extern const TestMouldMaterial kDefaultTestMouldMaterial;

/// Thermal effusivity of a mould material, sqrt(conductivity × density ×
/// specific heat), in W·s^0.5/(m²·K).
double SqrtProduct3(const TestMouldMaterial& mould);
