/*
 * Supplies the packing defaults, leaving packing off until enabled.
 */
#include "flow3d/Fill3DRecords.h"

namespace Flow3D {

// The zeros select 0.8 of peak fill pressure, held until gates seal or 60 s.
FillSetup::Pack::Pack()
    : enabled(false),
      packFraction(0.8),
      packPressure(0.0),
      holdTime(0.0),
      maxHoldTime(60.0),
      maxCoolTime(180.0),
      initialStep(0.02),
      maxStep(0.25),
      tait(),
      ejectionTemperature(95.0),
      roomTemperature(23.0),
      gateRadius(),
      maxPackFrames(50) {}

}  // namespace Flow3D
