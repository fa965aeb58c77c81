/*
 * Supplies the built-in melt and mould constants, set during static initialisation, and the mould
 * effusivity that ContactTemperature can take as a weight.
 */
#include "flow25d/melt/TestMaterial.h"

#include <cmath>

const TestMaterial kGenericTestMaterial = [] {
    TestMaterial m;
    m.name = "Generic Polypropylene";
    // Positional, in declaration order; the zero fifth value, d3, makes this viscosity independent
    // of pressure.
    m.viscosity = {0.25, 30000, 3.6e13, 263.15, 0, 27, 51.6};
    m.melt_density = 750;
    m.solid_density = 905;
    m.melt_specific_heat = 2900;
    m.melt_conductivity = 0.18;
    // Celsius, unlike the kelvin d2 and b5: 138 is 411.15 K.
    m.no_flow_temp = 138;
    m.ejection_temp = 95;
    m.melt_temp_min = 200;
    m.melt_temp_max = 280;
    m.melt_temp = 230;
    m.mould_temp = 40;
    m.pvt = {0.00125, 8e-7, 1e8, 0.0045, 0.00118, 2.5e-7, 1.5e8, 0.002, 400, 2.5e-7, 0.0894};
    m.max_shear_rate = 100000;
    m.elastic_modulus = 1340;
    m.poisson_ratio = 0.4;
    return m;
}();

const TestMouldMaterial kDefaultTestMouldMaterial = {"Steel (P20-class)", 7800, 460, 29};

double SqrtProduct3(const TestMouldMaterial& mould) {
    // The default steel gives sqrt(29 · 7800 · 460) ≈ 10200.59.
    return std::sqrt(mould.conductivity * mould.density * mould.specific_heat);
}
