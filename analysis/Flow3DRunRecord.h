#pragma once
// What the Preview page keeps of its last 3D fill besides the result itself.

#include <chrono>
#include <string>

/// The inputs of the last 3D fill kept for the report, and the views' colour scales.
struct Flow3DRunRecord {
    std::string materialName;
    double meltTemp = 0.0;
    double mouldTemp = 0.0;
    double fillTime = 0.0;
    double pressureLimit = 0.0;
    double shearLimit = 0.0;
    /// s; -1 when the shot is not ejectable or no time is known.
    double ejectTime = -1.0;
    /// s after the fill: how long the walls cool to the ejection temperature and the gates take
    /// to seal, as estimated before the run (0: not known).
    double coolSeconds = 0.0;
    double holdSeconds = 0.0;
    /// The cores seen at Start and those others kept busy, which the run's ranks follow (0
    /// cores: not looked at; the run looks as it starts).
    int startCores = 0;
    double startBusyCores = 0.0;
    /// When the run began (the meshing, or the fill on a kept mesh): the fill's dialog counts its
    /// elapsed time from there. The clock's epoch: not known.
    std::chrono::steady_clock::time_point runStart{};
    /// MPa and °C.
    float pressureMax = 1.0f;
    float tempMin = 0.0f;
    float tempMax = 1.0f;
};
