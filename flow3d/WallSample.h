#pragma once
// One wall measured under a surface triangle, for the thin-wall percentiles and the mesh-size
// estimate.

#include <array>

struct WallSample {
    /// mm, across the wall.
    double thickness = 0.0;
    /// mm², of the triangle measured from.
    double area = 0.0;
    /// The triangle's centre.
    std::array<double, 3> centre{0.0, 0.0, 0.0};
};
