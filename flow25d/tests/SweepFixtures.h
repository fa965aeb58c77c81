#pragma once
// A through-thickness temperature sweep over a grid of columns, shaped like a fill's, for the sweep's
// tests and benchmark.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sweepfixtures {

/// Columns of a sweep and the fluxes between them, with the pressure the list order follows.
struct SweepCase {
    std::vector<double> volume, sizes, rates, shares, outflows, heating, T, pressure;
    std::vector<uint8_t> cyl, skip;
    std::vector<int32_t> index, sources;
};

/// A width × height grid filled from corner 0 as a fill's melt spreads: pressure falls with x + y, so
/// every anti-diagonal ties (node order decides), and each node takes inflows from its left and lower
/// neighbours, now and then one from the tied neighbour and one from downstream (listed after it).
/// The dependencies run about width + height deep and a diagonal wide, like a fill's sweep.
inline SweepCase GridSweep(int width, int height, size_t layers)
{
    SweepCase c;
    const size_t N = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint32_t seed = 777;
    const auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    c.volume.resize(N);
    c.sizes.resize(N);
    c.pressure.resize(N);
    c.cyl.resize(N);
    c.skip.resize(N);
    c.index.assign(N + 1, 0);
    c.outflows.assign(N * layers, 0.0);
    c.heating.resize(N * layers);
    c.T.resize(N * layers);
    const auto id = [width](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(width) + x; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = id(x, y);
            c.pressure[i] = 1e6 * static_cast<double>(width + height - x - y);
            c.volume[i] = next(50) == 0 ? 0.0 : 1.0 + 0.001 * next(1000);
            c.sizes[i] = 1e-3 * (0.5 + 0.001 * next(1000));
            c.cyl[i] = next(20) == 0;
            c.skip[i] = i == 0 || next(60) == 0;
            for (size_t l = 0; l < layers; ++l) {
                c.T[i * layers + l] = 450.0 + 0.1 * next(500);
                c.heating[i * layers + l] = 1e5 * next(10);
            }
            std::vector<size_t> from;
            if (x > 0)
                from.push_back(id(x - 1, y));
            if (y > 0)
                from.push_back(id(x, y - 1));
            if (x + 1 < width && y > 0 && next(4) == 0)
                from.push_back(id(x + 1, y - 1));
            if (x + 1 < width && next(7) == 0)
                from.push_back(id(x + 1, y));
            for (size_t f : from) {
                c.sources.push_back(static_cast<int32_t>(f));
                c.rates.push_back(0.2 + 0.001 * next(1000));
                for (size_t l = 0; l < layers; ++l) {
                    c.shares.push_back((1.0 + static_cast<double>(l)) / (0.5 * layers * (layers + 1.0)));
                    c.outflows[f * layers + l] += c.rates.back() * c.shares.back();
                }
            }
            c.index[i + 1] = static_cast<int32_t>(c.sources.size());
        }
    return c;
}

} // namespace sweepfixtures
