#include "documents/FixtureDefinition.h"

bool HalfTransform::IsIdentity() const {
    return position_x == 0.0 && position_y == 0.0 && position_z == 0.0 && rotation_x == 0.0 &&
           rotation_y == 0.0 && rotation_z == 0.0 && scale == 1.0;
}

int32_t InjectionPointType(const InjectionPoint& point) {
    if (point.perimeter) return 0;
    if (point.topPlane) return 1;
    return point.y == 0.0f ? 0 : 1;
}

void ApplyInjectionPointType(InjectionPoint& point) { point.type = InjectionPointType(point); }
