#pragma once
// Where melt may enter a fixture: the points a fixture file lists and the sprue
// tool picks from. Shared by the fixture definition and the scene's snapshots.

#include <cstdint>
#include <string>

/// One place where melt may enter. Coordinates are in the first fixture half's frame.
struct InjectionPoint {
    std::string label;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    /// 1 axial (from above), 0 radial (sideways in the parting plane). Derived: see
    /// InjectionPointType.
    int32_t type = 0;
    /// Picked anywhere on the fixture's perimeter (sprue tool only).
    bool perimeter = false;
    /// Picked anywhere on the fixture's top plane (sprue tool only).
    bool topPlane = false;

    bool operator==(const InjectionPoint&) const = default;
};

/// The type a point must carry: radial on the perimeter, axial on the top plane,
/// otherwise axial exactly when y is not 0 (NaN counts as not 0).
int32_t InjectionPointType(const InjectionPoint& point);
/// Sets point.type by InjectionPointType.
void ApplyInjectionPointType(InjectionPoint& point);
