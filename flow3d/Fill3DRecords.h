#pragma once
// The records that cross the border of the 3D fill solver: what a run is asked to do, and what it
// reports. Lengths mm, volumes mm^3, times s, viscosity Pa·s. Pressures are MPa here (Pa inside
// the solver); input temperatures are Kelvin, result temperatures degrees Celsius.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flow25d/FeedNetwork.h"
#include "flow25d/melt/TestMaterial.h"

/// What a result frame shows.
enum class FlowPhase : int32_t { Fill = 0, Pack = 1, Cool = 2 };

/// One melt-carrying feed channel as a 1D beam between two feed nodes.
struct FeedBeam {
    int32_t nodeA = -1;
    int32_t nodeB = -1;
    /// Channel length, mm (the solver uses at least 0.001).
    double length = 0.0;
    ChannelSection section;
    /// Label only; the solver does not read it.
    std::string name;
};

/// One timeline entry of a 3D fill: six 4-byte values.
struct Fill3DFrame {
    /// s from injection start, at the end of the step.
    float time = 0.0f;
    /// Filled share of the mesh volume, 0..100 (100 while packing and cooling).
    float filledPercent = 0.0f;
    /// Machine-inlet pressure, MPa.
    float inletPressure = 0.0f;
    /// Volume placed at the front in the step, mm^3/s (0 while packing and cooling).
    float flowRate = 0.0f;
    /// Index into the frame vectors of the snapshot saved with this entry; -1 for none.
    int32_t fieldFrame = -1;
    /// A FlowPhase value.
    int32_t phase = static_cast<int32_t>(FlowPhase::Fill);
};

namespace Flow3D {

struct FillSetup {
    struct Thermal {
        /// Off: isothermal fill with `viscosity` everywhere.
        bool enabled = false;
        /// Tabulated by temperature when the model is on.
        TestMaterial::CrossWLF crossWlf;
        /// K: the melt at the inlets and the first temperature of every node.
        double meltTemperature = 503.15;
        /// K: what the melt sees at the mould wall.
        double wallTemperature = 323.15;
        /// K: below it the melt stops flowing and the frozen skin is measured to it.
        double noFlowTemperature = 411.15;
        /// rho c_p, J/(m^3 K); below 1 counts as 1.
        double volumetricHeatCapacity = 2.2e6;
        /// W/(m K).
        double conductivity = 0.18;
    };

    struct Pack {
        Pack();
        /// Runs only after a complete fill and with the thermal model on.
        bool enabled;
        /// Pack pressure as a share of the fill's peak machine-inlet pressure, when packPressure <= 0.
        double packFraction;
        /// MPa at the machine inlet; 0 or less selects packFraction.
        double packPressure;
        /// s after the fill; 0 or less holds until the gates seal (at most maxHoldTime).
        double holdTime;
        double maxHoldTime;
        /// s after the fill.
        double maxCoolTime;
        /// s: first step, and the step taken again when the hold ends; never below 1e-4.
        double initialStep;
        /// s: the step grows by 1.25 per step up to it.
        double maxStep;
        TestMaterial::Tait tait;
        /// Degrees C.
        double ejectionTemperature;
        double roomTemperature;
        /// mm per feed node: radius of the 1D gate joining it to the cavity; > 0 can freeze.
        std::vector<double> gateRadius;
        /// Timeline budget after the fill; 0 or less keeps every entry.
        int32_t maxPackFrames;
    };

    /// Values below 0 count as 0.
    int32_t feedNodeCount = 0;
    std::vector<FeedBeam> feedBeams;
    /// Feed node that is the machine nozzle.
    int32_t machineInlet = -1;
    /// Per region of the mesh's boundary tags: the feed node that feeds it, -1 for none.
    std::vector<int32_t> regionFeedNode;
    /// Display names; not read by the solver.
    std::vector<std::string> feedNodeNames;
    /// Pa·s at a shear rate (1/s, at least 0.001) and the melt temperature. Required.
    std::function<double(double)> viscosity;
    /// The law behind `viscosity` when it is this Cross-WLF set at `viscosityLawTemperature` (K)
    /// and zero pressure; a temperature of 0 or less means none. A run handed to a solver
    /// process rebuilds `viscosity` from it.
    TestMaterial::CrossWLF viscosityLaw;
    double viscosityLawTemperature = 0.0;
    /// mm^3/s delivered at the machine inlet below the pressure limit; must be > 0.
    double injectionRate = 1000.0;
    /// MPa.
    double pressureLimit = 150.0;
    int32_t stepsPerFill = 120;
    int32_t fillFrames = 60;
    /// alpha of the pressure stabilisation tau = alpha h^2 / mu (StabilisationTau: h is the edge of a
    /// regular tet, the size across a stretched one).
    double stabilisation = 1.0 / 12.0;
    /// Relative residual target and iteration cap of every linear Stokes solve.
    double tolerance = 1e-6;
    int32_t maxIterations = 400;
    Thermal thermal;
    Pack pack;
    /// (fraction 0..1, simulated seconds) -> false cancels. Empty: no reports, no cancel.
    std::function<bool(double, double)> progress;
    /// Told before each progress report how much the run has solved so far: the unknowns of its
    /// linear solves summed, and how many solves (a step that solves again costs more). Empty:
    /// not told.
    std::function<void(double, int64_t)> solverWork;
    /// Polled inside the linear solves (before each set-up and at every Krylov iteration), so a
    /// cancel is seen within an iteration rather than at the end of a time step: true stops the
    /// run as cancelled. Empty: only `progress` cancels.
    std::function<bool()> cancelRequested;
    /// Told once, before the run starts, how many ranks solve it (1 in this process). Empty: not told.
    std::function<void(int)> ranksChosen;
    /// The cores seen when the run was asked about, and how many others kept busy: a launch on
    /// the default ranks counts on them rather than looking again. 0 cores: it looks as it starts.
    int32_t startCores = 0;
    double startBusyCores = 0.0;
};

}  // namespace Flow3D

/// Outcome of one 3D fill, packing and cooling run.
struct Fill3DResult {
    bool completed = false;
    bool cancelled = false;
    bool pressureLimited = false;
    bool shortShot = false;
    bool thermal = false;
    bool flowStopped = false;
    std::string message;
    std::vector<std::string> cautions;
    /// Per node, s; -1 never reached, 0 at inlet nodes.
    std::vector<float> fillTime;
    /// Per node, MPa at the end of fill; -1 where not reached.
    std::vector<float> pressure;
    /// Per node, mm/s.
    std::vector<float> speed;
    /// Per tet, 1/s.
    std::vector<float> shearRate;
    /// Per node, degrees C; -1000 where not reached; empty without the thermal model.
    std::vector<float> meltTemperature;
    /// Per node, degrees C when it filled; -1000 never; empty without the thermal model.
    std::vector<float> frontTemperature;
    /// Per node, mm: 1e6 below the no-flow temperature, else the skin capped at 1000, else 0.
    std::vector<float> frozenSkin;
    std::vector<Fill3DFrame> timeline;
    std::vector<std::vector<float>> pressureFrames;
    std::vector<std::vector<float>> temperatureFrames;
    std::vector<std::vector<float>> frozenSkinFrames;
    /// Per boundary region, mm^3/s through its inlet faces at the end of fill.
    std::vector<float> regionInflow;
    /// Per feed node, MPa.
    std::vector<float> feedNodePressure;
    double fillDuration = 0.0;
    double peakInletPressure = 0.0;
    /// mm^3: sum of the valid tets' volumes.
    double meshVolume = 0.0;
    double filledVolume = 0.0;
    double peakShearRate = 0.0;
    double coldestFront = 0.0;
    double hottestMelt = 0.0;
    double thickestSkin = 0.0;
    /// Degrees C.
    double wallTemperature = 0.0;
    bool packed = false;
    std::string packMessage;
    double packPressure = 0.0;
    double holdDuration = 0.0;
    bool gatesSealed = false;
    /// s from injection start; -1 unless every gate sealed.
    double sealTime = -1.0;
    bool ejectable = false;
    /// s from injection start; -1 unless ejectable.
    double ejectionTime = -1.0;
    double packEndTime = 0.0;
    /// g.
    double shotMass = 0.0;
    double packedMass = 0.0;
    /// %.
    double shrinkageMean = 0.0;
    double shrinkageMin = 0.0;
    double shrinkageMax = 0.0;
    double massCheckError = 0.0;
    int32_t packSteps = 0;
    int32_t packSolves = 0;
    /// Per node, %.
    std::vector<float> shrinkage;
    /// Per node, s from injection start; -1 never.
    std::vector<float> ejectionTimes;
    /// Per boundary region, s from injection start; -1 for none.
    std::vector<float> regionSealTime;
    int32_t timeSteps = 0;
    int32_t linearSolves = 0;
    double meanIterations = 0.0;
    int32_t maxSolveIterations = 0;
    double worstResidual = 0.0;
    double solveSeconds = 0.0;
    double totalSeconds = 0.0;
    double thermalSeconds = 0.0;
    double backflowPercent = 0.0;
    uint64_t largestSystem = 0;
};
