#pragma once
// The 5-point operator on a square grid (4 on the diagonal, -1 to each grid neighbour) as the kept
// fill factor's tests and benchmarks grow it: part of the grid in, the identity elsewhere.

#include <cstdint>
#include <vector>

/// Lower triangle of a symmetric matrix by columns, each column's diagonal first.
struct GridColumns {
    std::vector<int32_t> outer, inner;
    std::vector<double> values;
};

/// The operator over the nodes marked in `in` with their couplings among themselves, 1 on the
/// diagonal elsewhere, laid over the whole grid's lower pattern (`outer`, `inner`, diagonal first).
inline GridColumns GridPart(const std::vector<int32_t>& outer, const std::vector<int32_t>& inner,
                            const std::vector<uint8_t>& in)
{
    GridColumns part;
    part.outer.push_back(0);
    for (size_t j = 0; j + 1 < outer.size(); ++j) {
        part.inner.push_back(static_cast<int32_t>(j));
        part.values.push_back(in[j] ? 4.0 : 1.0);
        for (int32_t k = outer[j] + 1; k < outer[j + 1]; ++k)
            if (in[j] && in[static_cast<size_t>(inner[static_cast<size_t>(k)])]) {
                part.inner.push_back(inner[static_cast<size_t>(k)]);
                part.values.push_back(-1.0);
            }
        part.outer.push_back(static_cast<int32_t>(part.inner.size()));
    }
    return part;
}
