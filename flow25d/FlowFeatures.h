#pragma once
// Weld and meld lines, air traps and last-to-fill points of a 2.5D fill, read from the per-node
// fill times of each part's midplane. Lengths mm, volumes mm³, times s, temperatures °C.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flow25d/FeedNetwork.h"
#include "flow25d/FlowResult.h"
#include "flow25d/Midplane.h"

struct FlowFeatureOptions {
    /// Two front directions must differ by at least this (degrees) for their edge to count.
    double weldAngleDeg = 74.0;
    /// Segments whose fronts differ by at least this (degrees) count as head-on.
    double headOnAngleDeg = 135.0;
    double minLineLength = 2.0;  ///< mm
    /// Added to half the vent size to make a vent's catch radius (mm).
    double ventMargin = 3.0;
    double minTrapVolume = 0.5;  ///< mm³
    int32_t minTrapNodes = 3;
    /// Lower bound of the spacing between last-to-fill points (mm).
    double pointSpacing = 5.0;
    int32_t maxPoints = 6;  ///< per part
};

struct WeldSegment {
    int32_t a = -1;  ///< lower node index
    int32_t b = -1;
    double angleDeg = 0.0;
    double length = 0.0;  ///< mm
};

struct WeldLine {
    int32_t part = -1;  ///< position in the midplane list
    bool isWeld = false;  ///< false: meld line
    /// Node pairs, lower index first.
    std::vector<std::pair<int32_t, int32_t>> segments;
    float length = 0.0f;
    float meanAngleDeg = 0.0f;  ///< length-weighted
    float maxAngleDeg = 0.0f;
    /// Share of the length with a segment angle of at least the head-on angle.
    float headOnShare = 0.0f;
    /// Smallest over the segments of the later fill time of its two nodes.
    float meetTime = 0.0f;
    float frontTemperature = 0.0f;  ///< °C, smallest at the segment nodes
    bool hasTemperature = false;
    /// The segment node nearest to the line's centre.
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct AirTrap {
    int32_t part = -1;
    int32_t node = -1;  ///< the pocket's latest-filling node
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float volume = 0.0f;
    /// Fill time at which the melt closed the pocket.
    float sealTime = 0.0f;
    float fillTime = 0.0f;
    int32_t nodeCount = 0;
};

struct LastFillPoint {
    int32_t part = -1;
    int32_t node = -1;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float fillTime = 0.0f;
    bool onOutline = false;
    bool insideVent = false;
    /// x-z distance to the nearest vent mouth of the part; -1 without vents.
    float ventDistance = -1.0f;
};

struct VentDisc {
    float x = 0.0f, y = 0.0f, z = 0.0f;  ///< the vent mouth's position
    double radius = 0.0;
};

/// Uniform grid of node indices.
struct SpatialHash3 {
    double cellSize = 1.0;
    std::unordered_map<uint64_t, std::vector<int32_t>> cells;

    static uint64_t Key(int64_t cx, int64_t cy, int64_t cz);
    int64_t Cell(double coordinate) const;
    void Insert(int32_t index, const float* point);
    /// Every index stored in the 3 × 3 × 3 cells around the point's cell (x outermost, then y, then z).
    void ForEachNear(const float* point, const std::function<void(int32_t)>& visitor) const;
};

struct FlowFeatureSet {
    /// Per part longest first; parts in midplane order.
    std::vector<WeldLine> weldLines;
    /// Largest volume first.
    std::vector<AirTrap> airTraps;
    /// Latest fill time first.
    std::vector<LastFillPoint> lastFillPoints;
    int32_t weldCount = 0;
    int32_t meldCount = 0;

    void Clear();
};

/// Smallest x-z distance to a vent centre, -1 without vents; insideVent when within some vent's radius.
double NearestVentDistance(const std::vector<VentDisc>& vents, const float* point, bool& insideVent);

/// Features of every fed part with one fill time per node; an empty set for a run without valid results.
FlowFeatureSet FindFlowFeatures(const FeedNetwork& network, const std::vector<Midplane>& midplanes,
                                const FlowResult& result, const FlowFeatureOptions& options);
