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

/// The lower pattern of the operator on a w × w grid (node r·w + c), each column's diagonal first;
/// `values` is left empty.
inline GridColumns GridPattern(int32_t w)
{
    GridColumns pattern;
    pattern.outer.push_back(0);
    for (int32_t r = 0; r < w; ++r)
        for (int32_t c = 0; c < w; ++c) {
            pattern.inner.push_back(r * w + c);
            if (c + 1 < w)
                pattern.inner.push_back(r * w + c + 1);
            if (r + 1 < w)
                pattern.inner.push_back((r + 1) * w + c);
            pattern.outer.push_back(static_cast<int32_t>(pattern.inner.size()));
        }
    return pattern;
}

/// The w × w grid's nodes within 0.6 of the diagonal from one corner: a fill's part in its middle.
inline std::vector<uint8_t> CornerPart(int32_t w)
{
    std::vector<uint8_t> in(static_cast<size_t>(w) * static_cast<size_t>(w));
    for (int32_t r = 0; r < w; ++r)
        for (int32_t c = 0; c < w; ++c)
            in[static_cast<size_t>(r * w + c)] = r + c < (12 * w) / 10 ? 1 : 0;
    return in;
}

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
