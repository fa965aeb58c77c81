#pragma once
// Small midplanes and feed networks for the 2.5D run tests, built in code.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "flow25d/FeedNetwork.h"
#include "flow25d/HeleShawSetup.h"
#include "flow25d/Midplane.h"
#include "flow25d/melt/TestMaterial.h"

namespace flowfixtures {

inline void Finish(Midplane& m, float thickness)
{
    m.thickness.assign(m.nodes.size(), thickness);
    m.pullThickness = m.thickness;
    m.nodeFlags.assign(m.nodes.size(), 0);
    m.stepTriangles.assign(m.triangles.size(), 0);
    m.ok = true;
    m.nodeCount = static_cast<uint32_t>(m.nodes.size());
    m.triangleCount = static_cast<uint32_t>(m.triangles.size());
}

/// Rectangle [x0, x0 + length] × [z0, z0 + width] at y = 0 with nx × nz cells, two triangles each.
inline Midplane MakePlate(float length, float width, int nx, int nz, float thickness, int partIndex = 0,
                          float x0 = 0.0f, float z0 = 0.0f)
{
    Midplane m;
    m.partIndex = partIndex;
    m.name = "Part " + std::to_string(partIndex + 1);
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= nz; ++j)
            m.nodes.emplace_back(x0 + length * i / nx, 0.0f, z0 + width * j / nz);
    auto id = [&](int i, int j) { return i * (nz + 1) + j; };
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < nz; ++j) {
            m.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    Finish(m, thickness);
    return m;
}

/// Disc of radius R about the origin: a centre node and `rings` rings of `spokes` nodes each.
inline Midplane MakeDisc(float radius, int rings, int spokes, float thickness)
{
    Midplane m;
    m.partIndex = 0;
    m.name = "Part 1";
    m.nodes.emplace_back(0.0f, 0.0f, 0.0f);
    for (int k = 1; k <= rings; ++k)
        for (int s = 0; s < spokes; ++s) {
            const double a = 2.0 * std::numbers::pi * s / spokes;
            const double r = radius * k / rings;
            m.nodes.emplace_back(static_cast<float>(r * std::cos(a)), 0.0f, static_cast<float>(r * std::sin(a)));
        }
    auto id = [&](int k, int s) { return 1 + (k - 1) * spokes + (s % spokes); };
    // Counter-clockwise in (x, z): angle grows from x towards z.
    for (int s = 0; s < spokes; ++s)
        m.triangles.push_back({0, id(1, s), id(1, s + 1)});
    for (int k = 1; k < rings; ++k)
        for (int s = 0; s < spokes; ++s) {
            m.triangles.push_back({id(k, s), id(k + 1, s), id(k + 1, s + 1)});
            m.triangles.push_back({id(k, s), id(k + 1, s + 1), id(k, s + 1)});
        }
    Finish(m, thickness);
    return m;
}

/// Direct injection: a Ø diameter × length sprue standing on (x, z), its end joined to part `part`.
inline FeedNetwork MakeSprue(float x, float z, float diameter = 4.0f, float length = 10.0f, int part = 0)
{
    FeedNetwork n;
    const int inlet = n.AddNode({x, length, z}, FeedNodeKind::SprueInlet, -1, 0.0f, "Sprue inlet");
    const int end = n.AddNode({x, 0.0f, z}, FeedNodeKind::SprueEnd, -1, 0.0f, "Sprue end");
    const int p = n.AddNode({x, 0.0f, z}, FeedNodeKind::Part, part, 0.0f, "Part " + std::to_string(part + 1));
    n.AddEdge(inlet, end, FeedEdgeType::Sprue, length, ChannelSection::Circle(diameter), 0, "Sprue");
    n.AddEdge(end, p, FeedEdgeType::PartFeed, 0.0f, ChannelSection{}, 0, "");
    n.sprueInlet = inlet;
    return n;
}

/// Cross viscosity of a generic polypropylene at a melt temperature (°C), zero pressure.
struct GenericPP {
    double n = 0.25, tauStar = 30000, d1 = 3.6e13, d2 = 263.15, a1 = 27, a2 = 51.6;
    double Eta0(double celsius) const
    {
        const double T = celsius + 273.15;
        return d1 * std::exp(-a1 * (T - d2) / (a2 + (T - d2)));
    }
    double Eta(double rate, double celsius) const
    {
        const double e0 = Eta0(celsius);
        return rate > 0 ? e0 / (1.0 + std::pow(e0 * rate / tauStar, 1.0 - n)) : e0;
    }
};

/// A fill of the generic polypropylene: its Cross law at a 230 °C melt, or thermal with its
/// Cross-WLF law.
inline HeleShawSetup GenericPPFill(bool thermal)
{
    const GenericPP pp;
    HeleShawSetup setup;
    if (thermal) {
        setup.thermal = true;
        setup.crossWLF = {pp.n, pp.tauStar, pp.d1, pp.d2, 0.0, pp.a1, pp.a2};
    } else {
        setup.viscosityModel = [pp](double rate) { return pp.Eta(rate, 230.0); };
    }
    return setup;
}

/// Thermal run with packing of the generic test polypropylene in the default mould steel, 0.2 s fill.
inline HeleShawSetup PackedGenericPP()
{
    const TestMaterial& pp = kGenericTestMaterial;
    HeleShawSetup s;
    s.thermal = true;
    s.crossWLF = pp.viscosity;
    s.tait = pp.pvt;
    s.meltTemperature = 230.0;
    s.mouldTemperature = 40.0;
    s.noFlowTemperature = pp.no_flow_temp;
    s.ejectionTemperature = pp.ejection_temp;
    s.meltDensity = pp.melt_density;
    s.meltSpecificHeat = pp.melt_specific_heat;
    s.meltConductivity = pp.melt_conductivity;
    s.mouldEffusivity = SqrtProduct3(kDefaultTestMouldMaterial);
    s.targetFillTime = 0.2;
    s.pack = true;
    return s;
}

} // namespace flowfixtures
