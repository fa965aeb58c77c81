#pragma once
// Quantiles of weighted values: thicknesses by area, curvatures by length.

#include <algorithm>
#include <utility>
#include <vector>

/// The value at which the running weight of the smaller values first reaches q of the total
/// weight; `values` ((value, weight) pairs) come back sorted. 0 when there are none.
inline double WeightedQuantile(std::vector<std::pair<double, double>>& values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    double total = 0.0;
    for (const auto& v : values) total += v.second;
    double sum = 0.0;
    for (const auto& v : values) {
        sum += v.second;
        if (sum >= q * total) return v.first;
    }
    return values.back().first;
}
