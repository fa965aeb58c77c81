#pragma once
// One moulded body handed to the flow analyses.

#include <cstdint>
#include <string>
#include <vector>

struct MouldedPart {
    /// Position of the body in the canvas's object list (equals its part node's objectIndex).
    int32_t index = -1;
    /// "Part " followed by the part number.
    std::string name;
    /// World-space x, y, z per vertex (mm).
    std::vector<float> vertices;
    /// Three vertex indices per triangle.
    std::vector<uint32_t> triangles;
};
