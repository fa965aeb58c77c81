/*
 * Derives a point's type: perimeter beats topPlane, and y decides only without either.
 */
#include "scene/InjectionPoint.h"

int32_t InjectionPointType(const InjectionPoint& point) {
    if (point.perimeter) return 0;
    if (point.topPlane) return 1;
    return point.y == 0.0f ? 0 : 1;
}

void ApplyInjectionPointType(InjectionPoint& point) { point.type = InjectionPointType(point); }
