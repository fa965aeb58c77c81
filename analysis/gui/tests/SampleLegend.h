#pragma once
// A fill-time legend with two swatches, as the 2.5D fill views show it.

#include "analysis/ResultsBar.h"

inline LegendSpec SampleFillLegend() {
    LegendSpec legend;
    legend.visible = true;
    legend.title = "Fill time";
    legend.unit = "s";
    legend.minValue = 0.0f;
    legend.maxValue = 1.2f;
    legend.entries = {{"Short shot", {208, 70, 70}}, {"Weld line", {255, 255, 255}}};
    return legend;
}
