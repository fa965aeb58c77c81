#pragma once
// Inputs of the Hele-Shaw 2.5D run (RunMidplaneFill): process settings, the melt model and two
// callbacks. A plain record; the constructor gives the defaults the analysis page starts from.

#include <cstdint>
#include <functional>

#include "flow25d/melt/TestMaterial.h"

struct HeleShawSetup {
    double targetFillTime = 1.0;  ///< s
    /// Viscosity (Pa·s) at a shear rate (1/s); needed when thermal is off. Called from several
    /// threads at once.
    std::function<double(double)> viscosityModel;
    /// Gap-wise thermal model on.
    bool thermal = false;
    TestMaterial::CrossWLF crossWLF;
    double meltTemperature = 230.0;    ///< °C
    double mouldTemperature = 40.0;    ///< °C
    double noFlowTemperature = 138.0;  ///< °C
    double meltDensity = 750.0;        ///< kg/m³
    double meltSpecificHeat = 2900.0;  ///< J/(kg·K)
    double meltConductivity = 0.18;    ///< W/(m·K)
    /// √(k ρ c) of the mould; 0 makes the wall temperature the mould temperature.
    double mouldEffusivity = 0.0;
    int32_t layers = 10;  ///< through-thickness layers
    /// Read as one byte; the constructor stores the 32-bit value 1.
    int32_t viscousHeating = 1;
    TestMaterial::Tait tait;
    double ejectionTemperature = 95.0;  ///< °C
    double roomTemperature = 23.0;      ///< °C
    /// Run packing and cooling after a complete thermal fill.
    bool pack = false;
    double packPressure = 0.0;    ///< MPa, absolute; 0 = use packFraction
    double packFraction = 0.8;    ///< share of the peak fill pressure
    double holdTime = 0.0;        ///< s; 0 = hold until the gates freeze
    double maxHoldTime = 60.0;    ///< s, longest hold in the until-freeze mode
    double maxPackTime = 180.0;   ///< s, longest packing and cooling stage
    double packTimeStep = 0.02;   ///< s, first packing step
    double maxPackTimeStep = 0.25;  ///< s, largest packing step
    int32_t packFrames = 60;      ///< packing frame budget
    double segmentLength = 5.0;   ///< mm, target feed segment length
    /// Quantile of the front fill times that sets the fill step.
    double stepQuantile = 0.3;
    int32_t stepLimit = 20000;    ///< most fill steps
    int32_t minIterations = 1;    ///< fewest Picard iterations per fill step
    double conductanceTolerance = 0.05;
    double pressureTolerance = 0.01;
    int32_t maxIterations = 8;    ///< most Picard iterations per fill step after the first
    double machinePressureLimit = 0.0;  ///< MPa; 0 = none
    /// Multiple of the target fill time at which the fill gives up.
    double shortShotFactor = 10.0;
    double switchOverFraction = 0.98;  ///< filled share at the V/P switch-over
    int32_t fillFrames = 60;  ///< fill frame budget; also switches packing frames on
    /// Called with a growing fraction in [0, 1]; false cancels the run.
    std::function<bool(double)> progress;

    HeleShawSetup() = default;
};
