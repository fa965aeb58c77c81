#include "flow25d/FillStage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/combinable.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "flow25d/PackStage.h"
#include "flow25d/QuotientBound.h"

namespace {

constexpr double kFullShare = 0.999999999999;
/// Front nodes whose times to fill exceed the step by no more than this share tie with the node
/// that sets it and fill in the same step. Mirror-image nodes of a symmetric model have equal
/// times to fill but for rounding, and the solver's (a kept factor's rounding, a conjugate-gradient
/// solve stopped at its tolerance) can exceed the full share above; one of a pair taken and the
/// other left sends the whole fill another way. The solve's residual is a share of the whole
/// inflow, and a front node takes a small share of it: a residual share of 3e-7 put a mirror pair
/// 1.1e-6 apart on a 40x40 plate, so the band keeps a tenfold margin over that.
constexpr double kTieShare = 1e-5;

size_t Index(int32_t i) { return static_cast<size_t>(i); }

/// Sets a large array to a value on all threads: the node rows run to megabytes, cleared every step.
template <class T>
void ParallelFill(std::vector<T>& values, T value)
{
    tbb::parallel_for(tbb::blocked_range<size_t>(0, values.size(), size_t(1) << 16),
                      [&](const tbb::blocked_range<size_t>& r) {
                          std::fill(values.begin() + static_cast<std::ptrdiff_t>(r.begin()),
                                    values.begin() + static_cast<std::ptrdiff_t>(r.end()), value);
                      });
}

/// Most of a step's melt that may pour past the front nodes that fill in it, on through
/// SpreadOverflow. The quantile step of an ordinary front spills up to about 0.7 of it (plates and
/// bodies of 1 to 40 mm walls); a front stalled but for a few hot nodes spills nearly all.
constexpr double kSpillShare = 0.8;

/// The step shortened so that what the front nodes get beyond what they lack, spilt on to the nodes
/// next to them, is at most kSpillShare of the step's melt. A front that has stalled but for a few
/// hot nodes (the rest frozen, with a millionth of the flow) has its quantile time to fill far beyond
/// theirs: a step of that length pours many times the cavity into them, and the spill fills every
/// node left in one step, cooled through by it, though no melt flows there. times and inflows are
/// the candidates'; total is the inflow they share.
double StepWithinSpill(const std::vector<double>& times, const std::vector<double>& inflows, double total, double dt)
{
    double spill = 0.0;
    for (size_t c = 0; c < times.size(); ++c)
        if (times[c] < dt)
            spill += (dt - times[c]) * inflows[c];
    if (spill <= kSpillShare * dt * total)
        return dt;
    // Between two sorted times the spill is linear in the step: dt A - B over the nodes faster than
    // dt, with A their inflow and B their lack; it meets kSpillShare dt total once A exceeds
    // kSpillShare total.
    std::vector<size_t> order(times.size());
    for (size_t c = 0; c < order.size(); ++c)
        order[c] = c;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return times[a] < times[b]; });
    double A = 0.0, B = 0.0;
    for (size_t j = 0; j < order.size(); ++j) {
        A += inflows[order[j]];
        B += times[order[j]] * inflows[order[j]];
        const double next = j + 1 < order.size() ? times[order[j + 1]] : dt;
        if (A > kSpillShare * total) {
            const double root = B / (A - kSpillShare * total);
            if (root <= next)
                return std::clamp(root, times[order[j]], dt);
        }
    }
    return dt;
}

/// Integer part of the short-shot factor as the message shows it.
std::string FactorText(double factor)
{
    if (!std::isfinite(factor))
        return factor > 0 ? "inf" : "0";
    const double whole = std::trunc(std::clamp(factor, -9.0e15, 9.0e15));
    return std::to_string(static_cast<long long>(whole));
}

/// Magnitude of an element's pressure gradient (Pa/mm) from its corners' pressures.
bool AnyFilled(const MidplaneElement& e, const std::vector<uint8_t>& filled)
{
    return filled[Index(e.nodes[0])] || filled[Index(e.nodes[1])] || filled[Index(e.nodes[2])];
}

bool SpreadOverflow(FillState& s, const FlowModel& m, int32_t start, double excess)
{
    ++s.visitCounter;
    s.visitStamp[Index(start)] = s.visitCounter;
    std::vector<int32_t> frontier{start}, nextFrontier, candidates;
    while (true) {
        nextFrontier.clear();
        candidates.clear();
        for (int32_t node : frontier)
            for (int32_t a = m.adjacencyStart[Index(node)]; a < m.adjacencyStart[Index(node) + 1]; ++a) {
                const int32_t nb = m.adjacency[Index(a)];
                if (s.visitStamp[Index(nb)] == s.visitCounter)
                    continue;
                s.visitStamp[Index(nb)] = s.visitCounter;
                // A frozen front takes no melt, spilled or not.
                if (!s.frozenFront.empty() && s.frozenFront[Index(nb)])
                    continue;
                (s.filled[Index(nb)] ? nextFrontier : candidates).push_back(nb);
            }
        if (!candidates.empty()) {
            const double share = excess / static_cast<double>(candidates.size());
            for (int32_t c : candidates) {
                // A node already full waits on the stack where it was put. Put on top again, it
                // would take the overflow of the nodes under it, or not, by whether a sliver of
                // rounding (a tie that took what it lacked) reached it first.
                const bool waiting = s.filledVolume[Index(c)] >= m.volume[Index(c)] * kFullShare;
                s.filledVolume[Index(c)] += share;
                if (!waiting && s.filledVolume[Index(c)] >= m.volume[Index(c)] * kFullShare)
                    s.fullStack.push_back(c);
            }
            return true;
        }
        if (nextFrontier.empty())
            return false;
        frontier.swap(nextFrontier);
    }
}

/// Mean layer temperatures of the listed filled, temperature-valid nodes; the melt temperature otherwise.
void AverageRow(const FillState& s, const FlowModel& m, const int32_t* nodes, int count, double* out)
{
    const size_t nl = Index(m.layers);
    std::fill(out, out + nl, 0.0);
    int used = 0;
    for (int k = 0; k < count; ++k) {
        const size_t n = Index(nodes[k]);
        if (!s.filled[n] || !s.temperatureValid[n])
            continue;
        const double* T = s.temperatures.data() + n * nl;
        for (size_t l = 0; l < nl; ++l)
            out[l] += T[l];
        ++used;
    }
    if (used == 0)
        std::fill(out, out + nl, m.meltTemperature);
    else
        for (size_t l = 0; l < nl; ++l)
            out[l] /= used;
}


/// Front inflows from the elements. Each front node adds its elements' inflows in element order, as
/// a pass along the element list would. Listed elements all have a filled corner.
void ElementFrontInflows(FlowModel& m, FillState& s)
{
    const auto inflows = [&](size_t begin, size_t end) {
        for (size_t listed = begin; listed != end; ++listed) {
            const int32_t v = s.front[listed];
            for (int32_t a = m.nodeElementStart[Index(v)]; a < m.nodeElementStart[Index(v) + 1]; ++a) {
                const MidplaneElement& e = m.elements[Index(m.nodeElements[Index(a)])];
                if (!e.active)
                    continue;
                const int k = e.nodes[0] == v ? 0 : e.nodes[1] == v ? 1 : 2;
                double sum = 0.0;
                for (int l = 0; l < 3; ++l)
                    sum += e.stiffness[k * 3 + l] * s.pressure[Index(e.nodes[l])];
                s.frontInflow[Index(v)] -= e.conductance * sum;
            }
        }
    };
    // A front of a few thousand nodes takes less than handing it to other threads costs on a busy
    // machine (a 50k-node plate: ~40 us a step on this thread against ~70 us over eight).
    constexpr size_t kSerialFront = 4096;
    if (s.front.size() <= kSerialFront) {
        inflows(0, s.front.size());
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, s.front.size(), 1024),
                      [&](const tbb::blocked_range<size_t>& r) { inflows(r.begin(), r.end()); });
}

/// Viscosity, conductance and flags of an element's record from the element, with the check that
/// lets the update skip recomputing a conductance its viscosity already gives.
void TakeIsothermalViscosity(IsothermalElement& r, const MidplaneElement& e)
{
    const double t = e.thickness;
    r.viscosity = e.viscosity;
    r.conductance = e.conductance;
    r.conductanceViscosity = t * t * t / (12.0 * e.conductance);
    r.flags = (t * t * t / (12.0 * e.viscosity) == e.conductance ? 1 : 0) |
              (e.previousConductance == e.conductance ? 2 : 0);
}

void InitIsothermalElements(const FlowModel& m, FillState& s)
{
    s.isothermalElements.resize(m.elements.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, m.elements.size(), 4096), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t k = range.begin(); k != range.end(); ++k) {
            const MidplaneElement& e = m.elements[k];
            IsothermalElement& r = s.isothermalElements[k];
            r.nodes = e.nodes;
            r.thickness = e.thickness;
            TakeIsothermalViscosity(r, e);
        }
    });
}

struct IsothermalMaxima {
    double rate = 0.0, change = 0.0;
    bool moved = false;
};

/// One element's relaxation towards the viscosity at its shear rate, on its record, written
/// through to the element where a value changes. Same bits as the plain update: a viscosity the
/// law returns unchanged stays (the square root of its square is itself), and the maxima divide
/// only where they may grow (QuotientAtMost).
void UpdateIsothermalElement(IsothermalElement& r, MidplaneElement& e,
                             const std::array<std::array<double, 3>, 3>& gradients, const std::vector<double>& p,
                             const HeleShawSetup& setup, IsothermalMaxima& local)
{
    const double previous = r.conductance;
    const double g = ElementGradient(r.nodes, gradients, p);
    const double t = r.thickness;
    const double gt = g * t;
    if (previous > 0.0 && t >= kSmallestModelGap) {
        const double divisor = 2.0 * r.conductanceViscosity;
        if (!QuotientAtMost(gt, divisor, local.rate))
            local.rate = std::max(local.rate, gt / divisor);
    }
    const double v = r.viscosity;
    const double eta = std::max(setup.viscosityModel(gt / (2.0 * v)), 0.001);
    if (eta == v && (r.flags & 1) && v > 1e-150 && v < 1e150) {
        if (!(r.flags & 2)) {
            e.previousConductance = previous;
            r.flags |= 2;
        }
        return;
    }
    const double d = std::fabs(eta - v);
    if (!QuotientAtMost(d, v, local.change))
        local.change = std::max(local.change, d / v);
    const double viscosity = std::sqrt(eta * v);
    const double conductance = t * t * t / (12.0 * viscosity);
    e.previousConductance = previous;
    e.viscosity = viscosity;
    e.conductance = conductance;
    r.viscosity = viscosity;
    if (!(conductance == previous)) {
        r.conductance = conductance;
        r.conductanceViscosity = t * t * t / (12.0 * conductance);
    }
    r.flags = conductance == previous ? 3 : 1;
    // Rounding alone (a constant viscosity recomputed) is no change: the solver keeps such
    // conductances within a 1e-12 share, and halving the step each iteration bounds the sum.
    local.moved = local.moved || std::fabs(conductance - previous) > 1e-12 * previous;
}

/// Also adds the elements' front inflows and copies their conductances first; `elementShear` gets
/// the largest element shear rate under those copied conductances.
double UpdateConductancesIsothermal(FlowModel& m, FillState& s, const HeleShawSetup& setup, double& elementShear)
{
    double change = 0.0;
    for (FeedSegment& seg : m.segments) {
        if (!s.filled[Index(seg.a)] && !s.filled[Index(seg.b)])
            continue;
        const double q = (s.pressure[Index(seg.a)] - s.pressure[Index(seg.b)]) * seg.conductance;
        const double rate = seg.section.WallShearRate(q);
        const double eta = std::max(setup.viscosityModel(rate), 0.001);
        change = std::max(change, std::fabs(eta - seg.viscosity) / seg.viscosity);
        seg.viscosity = std::sqrt(eta * seg.viscosity);
        seg.conductance = seg.flowFactor / (seg.viscosity * seg.length);
    }
    // The front inflows, the one thing elements share, are gathered per front node first, under
    // the conductances before the update; then each element updates its own fields. Every listed
    // element has a filled corner: the filling of one activated it.
    ElementFrontInflows(m, s);
    tbb::enumerable_thread_specific<IsothermalMaxima> locals;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, s.activeElements.size(), 1024),
                      [&](const tbb::blocked_range<size_t>& range) {
                          IsothermalMaxima& local = locals.local();
                          for (size_t listed = range.begin(); listed != range.end(); ++listed) {
                              const size_t k = Index(s.activeElements[listed]);
                              UpdateIsothermalElement(s.isothermalElements[k], m.elements[k], m.elementGradients[k],
                                                      s.pressure, setup, local);
                          }
                      });
    elementShear = 0.0;
    bool moved = false;
    for (const IsothermalMaxima& local : locals) {
        elementShear = std::max(elementShear, local.rate);
        change = std::max(change, local.change);
        moved = moved || local.moved;
    }
    s.elementConductancesMoved = s.elementConductancesMoved || moved;
    return change;
}

double UpdateConductancesThermal(FlowModel& m, FillState& s, const HeleShawSetup& setup)
{
    const size_t nl = Index(m.layers);
    const bool heatingOn = (setup.viscousHeating & 0xff) != 0;
    // Only filled nodes that are no source take heat; the other rows stay zero from the start.
    if (heatingOn)
        tbb::parallel_for(tbb::blocked_range<size_t>(0, Index(m.nodeCount), 4096),
                          [&](const tbb::blocked_range<size_t>& r) {
                              for (size_t v = r.begin(); v != r.end(); ++v)
                                  if (s.filled[v] && !s.source[v])
                                      std::fill_n(s.heating.begin() + static_cast<std::ptrdiff_t>(v * nl), nl, 0.0);
                          });
    std::fill(s.edgeIterationShear.begin(), s.edgeIterationShear.end(), 0.0);
    s.elementIterationShear = 0.0;
    double change = 0.0;

    FlowAssemblyContext sc, ec;
    sc.Init(m.segments, m.grid, m.segmentFluidity, m.layers);
    ec.Init(m.elements, m.grid, m.elementFluidity, m.layers);

    for (size_t k = 0; k < m.segments.size(); ++k) {
        FeedSegment& seg = m.segments[k];
        const bool fa = s.filled[Index(seg.a)] != 0, fb = s.filled[Index(seg.b)] != 0;
        if (!fa && !fb)
            continue;
        const int32_t ends[2] = {seg.a, seg.b};
        const double* T = AverageLayerTemperatures(s, m, ends, 2);
        double* phi = m.segmentFluidity.data() + k * nl;
        LayerGrid::CumulativeMoments(m.grid, seg.cylindrical, phi, m.segmentShares.data() + k * nl);
        int32_t receivers[2];
        int r = 0;
        for (int32_t end : ends)
            if (s.filled[Index(end)] && !s.source[Index(end)])
                receivers[r++] = end;
        const double share = r > 0 ? seg.section.area * seg.length / r : 0.0;
        const double G = std::fabs(s.pressure[Index(seg.a)] - s.pressure[Index(seg.b)]) / seg.length;
        double maxRate = 0.0;
        const std::vector<double>& weights = m.grid.weights[seg.cylindrical ? 1 : 0];
        for (size_t l = 0; l < nl; ++l) {
            const double tau = LayerShearStress(seg.cylindrical, seg.size, m.grid.midpoints[l], G);
            maxRate = std::max(maxRate, tau * phi[l]);
            if (heatingOn && r > 0)
                for (int i = 0; i < r; ++i)
                    s.heating[Index(receivers[i]) * nl + l] += share * weights[l] * tau * tau * phi[l];
        }
        double& edgeShear = s.edgeIterationShear[Index(seg.edgeIndex)];
        edgeShear = std::max(edgeShear, maxRate);
        RelaxLayerFluidity(m.fluidityTable, m.grid, phi, T, seg.cylindrical, seg.size, G);
        const double old = seg.conductance;
        seg.conductance = sc.SegmentConductance(static_cast<int32_t>(k));
        change = std::max(change, std::fabs(seg.conductance - old) / std::max(old, 1e-300));
    }
    // Elements update independently (their own rows); the heating they hand to their corners is
    // summed afterwards per node in element order, so the result does not depend on the threads.
    const std::vector<double>& weights = m.grid.weights[0];
    const size_t count = s.activeElements.size();
    // An element's row is written once it is active with a filled corner, and both last: until then
    // it stays zero, so a node may add the rows of all its elements.
    if (heatingOn && s.elementHeat.size() != m.elements.size() * nl)
        s.elementHeat.assign(m.elements.size() * nl, 0.0);
    tbb::combinable<double> changes([] { return 0.0; }), rates([] { return 0.0; });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 256), [&](const tbb::blocked_range<size_t>& range) {
        std::vector<double> T(nl);
        // Kept in registers over the range: through the thread's slot, every layer's maximum
        // waited for the last one's store.
        double localChange = 0.0, localRate = 0.0;
        for (size_t listed = range.begin(); listed != range.end(); ++listed) {
            const size_t k = Index(s.activeElements[listed]);
            MidplaneElement& e = m.elements[k];
            if (!AnyFilled(e, s.filled))
                continue;
            AverageRow(s, m, e.nodes.data(), 3, T.data());
            double* phi = m.elementFluidity.data() + k * nl;
            LayerGrid::CumulativeMoments(m.grid, 0, phi, m.elementShares.data() + k * nl);
            int r = 0;
            for (int32_t v : e.nodes)
                if (s.filled[Index(v)] && !s.source[Index(v)])
                    ++r;
            const double share = r > 0 ? e.volume / r : 0.0;
            const double g = ElementGradient(e.nodes, m.elementGradients[k], s.pressure);
            const double size = e.thickness / 2.0;
            const bool resolved = e.thickness >= kSmallestModelGap;
            for (size_t l = 0; l < nl; ++l) {
                const double tau = LayerShearStress(0, size, m.grid.midpoints[l], g);
                if (resolved)
                    localRate = std::max(localRate, tau * phi[l]);
                if (heatingOn)
                    s.elementHeat[k * nl + l] = r > 0 ? share * weights[l] * tau * tau * phi[l] : 0.0;
            }
            RelaxLayerFluidity(m.fluidityTable, m.grid, phi, T.data(), 0, size, g);
            // The thermal step's fluxes take the conductance the solve used.
            const double old = e.conductance;
            e.previousConductance = old;
            e.conductance = ec.ElementConductance(static_cast<int32_t>(k));
            localChange = std::max(localChange, std::fabs(e.conductance - old) / std::max(old, 1e-300));
        }
        changes.local() = std::max(changes.local(), localChange);
        rates.local() = std::max(rates.local(), localRate);
    });
    // A node's elements are listed in element order, the order the active list keeps. The sum is
    // then made a power per volume of each layer, as the temperature step takes it.
    if (heatingOn)
        tbb::parallel_for(tbb::blocked_range<size_t>(0, Index(m.nodeCount), 1024),
                          [&](const tbb::blocked_range<size_t>& range) {
                              for (size_t v = range.begin(); v != range.end(); ++v) {
                                  if (!s.filled[v] || s.source[v])
                                      continue;
                                  double* heating = s.heating.data() + v * nl;
                                  for (int32_t a = m.nodeElementStart[v]; a < m.nodeElementStart[v + 1]; ++a) {
                                      const size_t k = Index(m.nodeElements[Index(a)]);
                                      const double* heat = s.elementHeat.data() + k * nl;
                                      for (size_t l = 0; l < nl; ++l)
                                          heating[l] += heat[l];
                                  }
                                  const std::vector<double>& w = m.grid.weights[m.cylindrical[v] ? 1 : 0];
                                  for (size_t l = 0; l < nl; ++l) {
                                      const double d = w[l] * m.volume[v];
                                      heating[l] = d > 0.0 ? heating[l] / d : 0.0;
                                  }
                              }
                          });
    s.elementIterationShear = std::max(s.elementIterationShear, rates.combine([](double a, double b) { return std::max(a, b); }));
    return std::max(change, changes.combine([](double a, double b) { return std::max(a, b); }));
}

using Flux = FillFlux;

} // namespace

void GatherThermalFluxes(const FlowModel& m, FillState& s, const std::vector<int32_t>* listed,
                         const std::vector<uint8_t>* receives, bool elementInflowsCounted)
{
    const size_t N = Index(m.nodeCount);
    const size_t nl = Index(m.layers);
    const std::vector<Flux>& segmentFluxes = s.fluxes;
    const std::vector<Flux>& slots = s.elementFluxes;
    std::vector<int32_t>& place = s.elementPlace;
    place.resize(m.elements.size());
    if (listed) {
        ParallelFill(place, int32_t(-1));
        tbb::parallel_for(tbb::blocked_range<size_t>(0, listed->size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i)
                place[Index((*listed)[i])] = static_cast<int32_t>(i);
        });
    } else {
        std::iota(place.begin(), place.end(), 0);
    }
    const auto receiving = [&](int32_t v) { return !receives || (*receives)[Index(v)]; };
    // Calls f(flux) for the element fluxes touching node v, in element order, then pair order: the
    // order the elements' list of fluxes has, so every sum below adds up as it would along it.
    const auto forElementFluxes = [&](size_t v, auto&& f) {
        for (int32_t a = m.nodeElementStart[v]; a < m.nodeElementStart[v + 1]; ++a) {
            const int32_t at = place[Index(m.nodeElements[Index(a)])];
            if (at < 0)
                continue;
            for (size_t pair = 0; pair < 3; ++pair) {
                const Flux& flux = slots[3 * Index(at) + pair];
                if (flux.from >= 0)
                    f(flux);
            }
        }
    };

    std::vector<int32_t>& index = s.inflowIndex;
    if (!elementInflowsCounted) {
        index.assign(N + 1, 0);
        tbb::parallel_for(tbb::blocked_range<size_t>(0, N, 1024), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t v = r.begin(); v != r.end(); ++v) {
                if (!receiving(static_cast<int32_t>(v)))
                    continue;
                int32_t count = 0;
                forElementFluxes(v, [&](const Flux& f) { count += f.to == static_cast<int32_t>(v) ? 1 : 0; });
                index[v + 1] += count;
            }
        });
    }
    for (const Flux& f : segmentFluxes)
        if (receiving(f.to))
            ++index[Index(f.to) + 1];
    for (size_t i = 0; i < N; ++i)
        index[i + 1] += index[i];
    const size_t inCount = Index(index[N]);
    s.inflowSources.resize(inCount);
    s.inflowRates.resize(inCount);
    s.inflowShareRows.resize(inCount);
    std::vector<int32_t>& at = s.inflowAt;
    at.assign(index.begin(), index.end() - 1);
    // Every flux leaves a marked node, so only their outflow rows move: the others are left as they
    // are (zero in a fill), not cleared every step with the whole cavity's.
    if (receives)
        tbb::parallel_for(tbb::blocked_range<size_t>(0, N, 4096), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t v = r.begin(); v != r.end(); ++v)
                if ((*receives)[v])
                    std::fill_n(s.outflow.begin() + static_cast<std::ptrdiff_t>(v * nl), nl, 0.0);
        });
    else
        ParallelFill(s.outflow, 0.0);
    const auto add = [&](const Flux& f, size_t v) {
        if (f.from == static_cast<int32_t>(v)) {
            double* out = s.outflow.data() + v * nl;
            for (size_t l = 0; l < nl; ++l)
                out[l] += f.rate * f.share[l];
        }
        if (f.to == static_cast<int32_t>(v) && receiving(f.to)) {
            const size_t slot = Index(at[v]++);
            s.inflowSources[slot] = f.from;
            s.inflowRates[slot] = f.rate;
            s.inflowShareRows[slot] = f.share;
        }
    };
    for (const Flux& f : segmentFluxes) {
        add(f, Index(f.from));
        add(f, Index(f.to));
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, N, 1024), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t v = r.begin(); v != r.end(); ++v)
            if (receiving(static_cast<int32_t>(v)))
                forElementFluxes(v, [&](const Flux& f) { add(f, v); });
    });
}

namespace {

void ThermalStep(FlowModel& m, FillState& s, const HeleShawSetup& setup, double dt)
{
    const size_t nl = Index(m.layers);
    const size_t N = Index(m.nodeCount);
    for (int32_t f : s.front) {
        s.frontInflowVolume[Index(f)] = 0.0;
        s.frontInflowHeat[Index(f)] = 0.0;
    }
    for (size_t k = 0; k < s.edgeMaxShear.size(); ++k)
        s.edgeMaxShear[k] = std::max(s.edgeMaxShear[k], s.edgeIterationShear[k]);
    s.maxShearRate = std::max(s.maxShearRate, s.elementIterationShear);

    std::vector<Flux>& fluxes = s.fluxes;
    fluxes.clear();
    for (size_t k = 0; k < m.segments.size(); ++k) {
        const FeedSegment& seg = m.segments[k];
        const bool fa = s.filled[Index(seg.a)] != 0, fb = s.filled[Index(seg.b)] != 0;
        if (!fa && !fb)
            continue;
        const double q = (s.pressure[Index(seg.a)] - s.pressure[Index(seg.b)]) * seg.previousConductance;
        const double* share = m.segmentShares.data() + k * nl;
        if (q > 0 && fa)
            fluxes.push_back({seg.a, seg.b, q, share});
        else if (q < 0 && fb)
            fluxes.push_back({seg.b, seg.a, -q, share});
    }
    // Three slots per active element, filled in parallel; each filled node's count of element
    // inflows goes straight into the inflow rows' index, which the gather need not count again.
    std::vector<Flux>& slots = s.elementFluxes;
    slots.resize(3 * s.activeElements.size());
    s.inflowIndex.assign(N + 1, 0);
    const auto inflowTo = [&](int32_t node) {
        if (s.filled[Index(node)])
            std::atomic_ref<int32_t>(s.inflowIndex[Index(node) + 1]).fetch_add(1, std::memory_order_relaxed);
    };
    tbb::parallel_for(tbb::blocked_range<size_t>(0, s.activeElements.size(), 1024),
                      [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t listed = range.begin(); listed != range.end(); ++listed) {
                              Flux* slot = slots.data() + 3 * listed;
                              slot[0] = slot[1] = slot[2] = Flux{};
                              const size_t k = Index(s.activeElements[listed]);
                              const MidplaneElement& e = m.elements[k];
                              if (!AnyFilled(e, s.filled))
                                  continue;
                              const double* share = m.elementShares.data() + k * nl;
                              for (int pair = 0; pair < 3; ++pair) {
                                  const int i = pair, j = (pair + 1) % 3;
                                  const double c = -e.previousConductance * e.stiffness[i * 3 + j];
                                  if (c == 0.0)
                                      continue;
                                  const int32_t ni = e.nodes[i], nj = e.nodes[j];
                                  const double q = (s.pressure[Index(ni)] - s.pressure[Index(nj)]) * c;
                                  if (q > 0 && s.filled[Index(ni)]) {
                                      slot[pair] = {ni, nj, q, share};
                                      inflowTo(nj);
                                  } else if (q < 0 && s.filled[Index(nj)]) {
                                      slot[pair] = {nj, ni, -q, share};
                                      inflowTo(ni);
                                  }
                              }
                          }
                      });
    // Inflows of filled nodes in compressed rows; outflow rows of every source.
    GatherThermalFluxes(m, s, &s.activeElements, &s.filled, true);

    // The filled nodes advance as if listed by falling pressure, equal pressures in node order.
    std::vector<int32_t>& nodes = s.advanceNodes;
    nodes.clear();
    for (size_t i = 0; i < N; ++i)
        if (s.filled[i])
            nodes.push_back(static_cast<int32_t>(i));

    // The last update left the heating per layer volume.
    const bool heatingOn = (setup.viscousHeating & 0xff) != 0;
    LayerGrid::AdvanceNodeTemperatures(m.grid, nodes, dt, m.volume, m.cylindrical, m.halfThicknessMetres,
                                       m.conductivity, m.heatCapacity, m.wallTemperature, s.inflowIndex,
                                       s.inflowSources, s.inflowRates, s.inflowShareRows, s.outflow,
                                       heatingOn ? &s.heating : nullptr, &s.source, s.temperatures,
                                       &s.columnGeometry, &s.pressure);

    // What enters the front, the segments' fluxes first, then the elements' in element order.
    const auto addFrontInflow = [&](const Flux& f) {
        const double* T = s.temperatures.data() + Index(f.from) * nl;
        double mixed = 0.0;
        for (size_t l = 0; l < nl; ++l)
            mixed += f.share[l] * T[l];
        s.frontInflowVolume[Index(f.to)] += f.rate;
        s.frontInflowHeat[Index(f.to)] += f.rate * mixed;
    };
    for (const Flux& f : fluxes)
        if (!s.filled[Index(f.to)])
            addFrontInflow(f);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, s.front.size(), 256), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t listed = range.begin(); listed != range.end(); ++listed) {
            const int32_t v = s.front[listed];
            for (int32_t a = m.nodeElementStart[Index(v)]; a < m.nodeElementStart[Index(v) + 1]; ++a) {
                const int32_t place = s.elementPlace[Index(m.nodeElements[Index(a)])];
                if (place < 0)
                    continue;
                for (int pair = 0; pair < 3; ++pair) {
                    const Flux& f = slots[3 * Index(place) + Index(pair)];
                    if (f.from >= 0 && f.to == v)
                        addFrontInflow(f);
                }
            }
        }
    });
}

void TrackShear(const FlowModel& m, FillState& s, double elementShear)
{
    for (const FeedSegment& seg : m.segments) {
        if (!s.filled[Index(seg.a)] && !s.filled[Index(seg.b)])
            continue;
        const double q = (s.pressure[Index(seg.a)] - s.pressure[Index(seg.b)]) * seg.previousConductance;
        double& edge = s.edgeMaxShear[Index(seg.edgeIndex)];
        edge = std::max(edge, seg.section.WallShearRate(q));
    }
    // The elements' rates under the same pressures and conductances came with the last update.
    s.maxShearRate = std::max(s.maxShearRate, elementShear);
}

void NewNodeTemperatures(const FlowModel& m, FillState& s)
{
    const size_t nl = Index(m.layers);
    std::vector<int32_t> pending;
    for (int32_t node : s.newlyFilled) {
        const size_t n = Index(node);
        if (s.temperatureValid[n])
            continue;
        if (s.frontInflowVolume[n] > 0.0) {
            const double T = s.frontInflowHeat[n] / s.frontInflowVolume[n];
            std::fill_n(s.temperatures.begin() + static_cast<std::ptrdiff_t>(n * nl), nl, T);
            s.frontTemperature[n] = T;
            s.temperatureValid[n] = 1;
        } else {
            pending.push_back(node);
        }
    }
    bool resolved = true;
    while (resolved && !pending.empty()) {
        resolved = false;
        std::vector<int32_t> left;
        for (int32_t node : pending) {
            const size_t n = Index(node);
            double sum = 0.0;
            int count = 0;
            for (int32_t a = m.adjacencyStart[n]; a < m.adjacencyStart[n + 1]; ++a) {
                const size_t nb = Index(m.adjacency[Index(a)]);
                if (!s.temperatureValid[nb])
                    continue;
                sum += LayerGrid::Integrate(m.grid, m.cylindrical[nb] ? 1 : 0, s.temperatures.data() + nb * nl);
                ++count;
            }
            if (count == 0) {
                left.push_back(node);
                continue;
            }
            const double T = sum / count;
            std::fill_n(s.temperatures.begin() + static_cast<std::ptrdiff_t>(n * nl), nl, T);
            s.frontTemperature[n] = T;
            s.temperatureValid[n] = 1;
            resolved = true;
        }
        pending.swap(left);
    }
    for (int32_t node : pending) {
        const size_t n = Index(node);
        std::fill_n(s.temperatures.begin() + static_cast<std::ptrdiff_t>(n * nl), nl, m.meltTemperature);
        s.frontTemperature[n] = m.meltTemperature;
        s.temperatureValid[n] = 1;
    }
}

void ActivateElements(FlowModel& m, FillState& s)
{
    const size_t nl = Index(m.layers);
    std::vector<int32_t> fresh;
    for (int32_t node : s.newlyFilled)
        for (int32_t k = m.nodeElementStart[Index(node)]; k < m.nodeElementStart[Index(node) + 1]; ++k) {
            const int32_t el = m.nodeElements[Index(k)];
            if (!m.elements[Index(el)].active && m.elements[Index(el)].activationStep != -2) {
                m.elements[Index(el)].activationStep = -2;  // listed once
                fresh.push_back(el);
            }
        }
    std::vector<double> logSum(std::max<size_t>(nl, 1));
    FlowAssemblyContext ec;
    if (m.thermal)
        ec.Init(m.elements, m.grid, m.elementFluidity, m.layers);
    // New conductances first from the elements active before this step, then the switch.
    std::vector<double> conductance(fresh.size(), -1.0), viscosity(fresh.size(), 0.0);
    std::vector<double> rows(fresh.size() * nl, 0.0);
    for (size_t f = 0; f < fresh.size(); ++f) {
        const MidplaneElement& e = m.elements[Index(fresh[f])];
        int counted = 0;
        double logEta = 0.0;
        std::fill(logSum.begin(), logSum.end(), 0.0);
        for (int32_t corner : e.nodes)
            for (int32_t k = m.nodeElementStart[Index(corner)]; k < m.nodeElementStart[Index(corner) + 1]; ++k) {
                const size_t other = Index(m.nodeElements[Index(k)]);
                if (!m.elements[other].active)
                    continue;
                ++counted;
                if (m.thermal)
                    for (size_t l = 0; l < nl; ++l)
                        logSum[l] += std::log(m.elementFluidity[other * nl + l]);
                else
                    logEta += std::log(m.elements[other].viscosity);
            }
        if (counted == 0)
            continue;
        if (m.thermal) {
            for (size_t l = 0; l < nl; ++l)
                rows[f * nl + l] = std::exp(logSum[l] / counted);
            conductance[f] = 1.0;
        } else {
            viscosity[f] = std::exp(logEta / counted);
            conductance[f] = e.thickness * e.thickness * e.thickness / (12.0 * viscosity[f]);
        }
    }
    for (size_t f = 0; f < fresh.size(); ++f) {
        MidplaneElement& e = m.elements[Index(fresh[f])];
        if (conductance[f] >= 0.0) {
            if (m.thermal) {
                std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(f * nl), nl,
                            m.elementFluidity.begin() + static_cast<std::ptrdiff_t>(Index(fresh[f]) * nl));
                e.conductance = ec.ElementConductance(fresh[f]);
            } else {
                e.viscosity = viscosity[f];
                e.conductance = conductance[f];
            }
        }
        if (!m.thermal)
            TakeIsothermalViscosity(s.isothermalElements[Index(fresh[f])], e);
        e.active = true;
        e.activationStep = s.stepCount;
    }
    if (!fresh.empty()) {
        // Merged in from the back, in place: a merge with a buffer of its own allocates and frees
        // one as long as the whole list each step. The listed elements above each new one move up
        // as one block; the new ones are few and most of the list lies above the first of them.
        std::sort(fresh.begin(), fresh.end());
        std::vector<int32_t>& active = s.activeElements;
        size_t kept = active.size(), added = fresh.size();
        active.resize(kept + added);
        const auto begin = active.begin();
        for (size_t out = kept + added; added > 0;) {
            const int32_t element = fresh[--added];
            const auto at = std::upper_bound(begin, begin + static_cast<std::ptrdiff_t>(kept), element);
            const size_t below = static_cast<size_t>(at - begin);
            std::move_backward(begin + static_cast<std::ptrdiff_t>(below), begin + static_cast<std::ptrdiff_t>(kept),
                               begin + static_cast<std::ptrdiff_t>(out));
            out -= kept - below;
            kept = below;
            active[--out] = element;
        }
    }
    for (FeedSegment& seg : m.segments)
        if (s.filled[Index(seg.a)] || s.filled[Index(seg.b)])
            seg.active = true;
}

} // namespace

const double* AverageLayerTemperatures(FillState& s, const FlowModel& m, const int32_t* nodes, int count)
{
    s.averageRow.resize(Index(m.layers));
    AverageLayerTemperaturesInto(s, m, nodes, count, s.averageRow.data());
    return s.averageRow.data();
}

void AverageLayerTemperaturesInto(const FillState& s, const FlowModel& m, const int32_t* nodes, int count,
                                  double* out)
{
    AverageRow(s, m, nodes, count, out);
}

void RelaxLayerFluidity(const FluidityTable& table, const LayerGrid& grid, double* fluidity,
                        const double* temperatures, int cylindrical, double size, double pressureGradient)
{
    const double geometry = cylindrical ? 0.5 : 1.0;
    // The table takes the whole row at once: its exp and log run several layers at a time.
    constexpr int32_t kChunk = 32;
    double rates[kChunk], next[kChunk];
    for (int32_t first = 0; first < grid.count; first += kChunk) {
        const int32_t count = std::min(grid.count - first, kChunk);
        double* phi = fluidity + first;
        const double* T = temperatures + first;
        for (int32_t l = 0; l < count; ++l)
            rates[l] = geometry * size * grid.midpoints[Index(first + l)] * pressureGradient * phi[l];
        table.FluidityRow(rates, T, count, next);
        for (int32_t l = 0; l < count; ++l) {
            if (T[l] < table.cutoffTemperature)
                phi[l] = table.frozenFluidity;
            else
                phi[l] = phi[l] <= 10.0 * table.frozenFluidity ? next[l] : std::sqrt(next[l] * phi[l]);
        }
    }
}

void InitFillState(FillState& s, const FlowModel& m, const HeleShawSetup& setup, FlowResult& result,
                   FillSolveMode mode)
{
    const size_t N = Index(m.nodeCount);
    const size_t nl = Index(m.layers);
    const size_t inlet = Index(m.inlet);
    s.filled.assign(N, 0);
    s.filledVolume.assign(N, 0.0);
    s.fillTime.assign(N, -1.0);
    s.pressure.assign(N, 0.0);
    s.frontInflow.assign(N, 0.0);
    s.source.assign(N, 0);
    s.temperatureValid.assign(N, 0);
    s.frontTemperature.assign(N, std::numeric_limits<double>::quiet_NaN());
    s.visitStamp.assign(N, 0);
    s.inFront.assign(N, 0);
    s.front.clear();
    s.activeElements.clear();
    s.filled[inlet] = 1;
    s.filledVolume[inlet] = m.volume[inlet];
    s.fillTime[inlet] = m.volume[inlet] / m.flowRate;
    s.source[inlet] = 1;
    if (m.thermal) {
        s.temperatures.assign(N * nl, m.meltTemperature);
        s.heating.assign(N * nl, 0.0);
        s.outflow.assign(N * nl, 0.0);
        s.frontInflowVolume.assign(N, 0.0);
        s.frontInflowHeat.assign(N, 0.0);
        s.frozenFront.assign(N, 0);
        s.temperatureValid[inlet] = 1;
        s.frontTemperature[inlet] = m.meltTemperature;
    }
    s.time = s.fillTime[inlet];
    s.filledVolumeTotal = m.volume[inlet];
    // The inlet's melt was injected by the time the stage starts; without it the balance is off by its share.
    s.injectedVolume = m.volume[inlet];
    s.totalVolume = m.totalVolume;
    s.filledCount = 1;
    s.stepCount = 0;
    s.previousInletPressure = -1.0;
    s.effectiveFlowRate = m.flowRate;
    s.pressureLimit = setup.machinePressureLimit > 0.0 ? setup.machinePressureLimit * 1e6 : 0.0;
    if (m.thermal && !(s.pressureLimit > 0.0)) {
        s.pressureLimit = 4e8;
        s.ceiling = true;
    }
    s.switchOverFraction = setup.switchOverFraction > 0.0 ? std::min(setup.switchOverFraction, 1.0) : 0.0;
    s.progressShare = setup.thermal && setup.pack ? 0.4 : 1.0;
    s.edgeMaxShear.assign(result.feedEdges.size(), 0.0);
    s.edgeIterationShear.assign(result.feedEdges.size(), 0.0);
    s.newlyFilled = {m.inlet};

    FlowFrameContext& f = s.frames;
    f.result = &result;
    f.partOffsets = &m.partOffsets;
    f.partNodeCounts = &m.partNodeCounts;
    f.pressures = &s.pressure;
    f.filled = &s.filled;
    f.temperatures = &s.temperatures;
    f.temperatureValid = &s.temperatureValid;
    f.grid = &m.grid;
    f.layers = m.layers;
    f.cylindrical = &m.cylindrical;
    f.wallTemperature = m.wallTemperature;
    f.noFlowTemperature = m.noFlowTemperature;
    f.thermal = m.thermal;
    f.totalVolume = m.totalVolume;
    f.fillFrameBudget = setup.fillFrames;
    f.packFrameBudget = setup.packFrames;
    // A zero target time would leave the capture time standing still.
    f.captureInterval = setup.fillFrames > 0 ? std::max(setup.targetFillTime, 1e-6) / setup.fillFrames : 0.0;
    f.nextCaptureTime = 0.0;

    if (!m.thermal)
        InitIsothermalElements(m, s);
    s.solver.Init(m, mode);
    s.elementConductancesMoved = true;
}

namespace {

constexpr const char* kFrozenFrontText =
    "Short shot: the melt front froze \xE2\x80\x94 it cooled to the no-flow temperature before the cavity filled.";

// Marks the front nodes whose inflow this step is at or below the no-flow temperature, and hands
// the frozen candidates' share of the flow rate to the others, their times to fill with it. True
// when no candidate is left open.
bool FreezeColdFronts(const FlowModel& m, FillState& s, const std::vector<int32_t>& candidates,
                      std::vector<double>& timeToFill, double flowRate)
{
    // Every front node the step's fluxes reach, not only the candidates: spilled melt skips the frozen.
    bool froze = false;
    for (int32_t f : s.front) {
        const size_t n = Index(f);
        if (!s.frozenFront[n] && s.frontInflowVolume[n] > 0.0 &&
            s.frontInflowHeat[n] <= m.noFlowTemperature * s.frontInflowVolume[n]) {
            s.frozenFront[n] = 1;
            froze = froze || s.frontInflow[n] > 0.0;
        }
    }
    double open = 0.0;
    for (int32_t f : candidates)
        if (!s.frozenFront[Index(f)])
            open += s.frontInflow[Index(f)];
    if (!froze)
        return false;
    if (!(open > 0.0))
        return true;
    for (size_t c = 0; c < candidates.size(); ++c) {
        const size_t n = Index(candidates[c]);
        double& in = s.frontInflow[n];
        in = s.frozenFront[n] ? 0.0 : in * flowRate / open;
        timeToFill[c] = in > 0.0 ? std::max(0.0, m.volume[n] - s.filledVolume[n]) / in
                                 : std::numeric_limits<double>::infinity();
    }
    return false;
}

} // namespace

bool RunFillStage(FlowResult& result, FlowModel& m, FillState& s, const HeleShawSetup& setup)
{
    const size_t N = Index(m.nodeCount);
    const size_t inlet = Index(m.inlet);
    const double Q = m.flowRate;
    const double shortShotTime = setup.targetFillTime * setup.shortShotFactor;
    const int32_t minIt = std::max(setup.minIterations, 1);
    const double quantile = std::clamp(setup.stepQuantile, 0.0, 1.0);
    std::vector<double> solution;
    std::vector<int32_t> candidates;
    std::vector<double> timeToFill, selection, inflows;
    double elementShear = 0.0;
    // The filled nodes, in the order they filled: a scaled solve's pressures are copied over these
    // only, the others keep their zero.
    std::vector<int32_t> filledNodes;
    filledNodes.reserve(N);
    for (size_t i = 0; i < N; ++i)
        if (s.filled[i])
            filledNodes.push_back(static_cast<int32_t>(i));

    while (Index(s.filledCount) < N && s.stepCount < setup.stepLimit) {
        // 1. Short shot.
        if (s.time > shortShotTime) {
            result.stopped = true;
            result.message = m.thermal
                                 ? "Short shot: the frozen layer choked the flow \xE2\x80\x94 at the machine pressure limit "
                                   "the fill slowed past " +
                                       FactorText(setup.shortShotFactor) + "x the target time."
                                 : "Short shot: at the machine pressure limit the fill slowed past " +
                                       FactorText(setup.shortShotFactor) + "x the target time (freeze-off likely).";
            break;
        }
        // 2. Front, in node order: kept up to date from the nodes filled since the last step.
        {
            size_t kept = 0;
            for (int32_t f : s.front) {
                if (s.filled[Index(f)])
                    s.inFront[Index(f)] = 0;
                else
                    s.front[kept++] = f;
            }
            s.front.resize(kept);
            const size_t old = s.front.size();
            for (int32_t node : s.newlyFilled)
                for (int32_t a = m.adjacencyStart[Index(node)]; a < m.adjacencyStart[Index(node) + 1]; ++a) {
                    const int32_t nb = m.adjacency[Index(a)];
                    if (!s.filled[Index(nb)] && !s.inFront[Index(nb)]) {
                        s.inFront[Index(nb)] = 1;
                        s.front.push_back(nb);
                    }
                }
            std::sort(s.front.begin() + static_cast<std::ptrdiff_t>(old), s.front.end());
            std::inplace_merge(s.front.begin(), s.front.begin() + static_cast<std::ptrdiff_t>(old), s.front.end());
        }
        if (s.front.empty()) {
            result.stopped = true;
            result.message = "The melt front stopped: the remaining regions are not connected to the filled ones.";
            break;
        }
        // 4. Activation.
        ActivateElements(m, s);
        s.newlyFilled.clear();

        // 5. Picard iterations.
        const int32_t maxIt = s.stepCount == 0 ? std::max(10, minIt) : std::max(minIt, setup.maxIterations);
        double scale = 1.0;
        double inletPressure = 0.0;
        double reference = s.previousInletPressure;
        for (int32_t it = 0; it < maxIt; ++it) {
            const FillSolveStatus status = s.solver.Solve(m, s.filled, m.inlet, Q, solution, &s.activeElements,
                                                          !s.elementConductancesMoved);
            // Thermal runs move every conductance on every iteration.
            s.elementConductancesMoved = m.thermal;
            if (status == FillSolveStatus::NotFactorable) {
                result.message = "Pressure solve failed (matrix not factorable).";
                return false;
            }
            ++result.fillSolves;
            const double raw = status == FillSolveStatus::Ok ? solution[inlet] : 0.0;
            if (status != FillSolveStatus::Ok || !std::isfinite(raw)) {
                result.message = "Pressure solve failed.";
                return false;
            }
            scale = s.pressureLimit > 0.0 && raw > s.pressureLimit ? s.pressureLimit / raw : 1.0;
            // The solution holds zero at every unfilled node: unscaled, it is the pressure field
            // itself and changes places with the last one, which the next solve overwrites.
            if (scale == 1.0)
                s.pressure.swap(solution);
            else
                for (int32_t i : filledNodes)
                    s.pressure[Index(i)] = scale * solution[Index(i)];
            inletPressure = s.pressure[inlet];

            for (int32_t f : s.front)
                s.frontInflow[Index(f)] = 0.0;
            for (const FeedSegment& seg : m.segments) {
                const bool fa = s.filled[Index(seg.a)] != 0, fb = s.filled[Index(seg.b)] != 0;
                if (!fa && !fb)
                    continue;
                const double q = (s.pressure[Index(seg.a)] - s.pressure[Index(seg.b)]) * seg.conductance;
                if (!fb)
                    s.frontInflow[Index(seg.b)] += q;
                if (!fa)
                    s.frontInflow[Index(seg.a)] -= q;
            }
            for (FeedSegment& seg : m.segments)
                seg.previousConductance = seg.conductance;
            // One pass over the elements: each one's front inflow, conductance copy and update touch
            // only its own fields, so the order of the steps per element is enough.
            double change = 0.0;
            if (m.thermal) {
                ElementFrontInflows(m, s);
                change = UpdateConductancesThermal(m, s, setup);
            } else {
                change = UpdateConductancesIsothermal(m, s, setup, elementShear);
            }
            if (it + 1 >= minIt) {
                if (change < setup.conductanceTolerance)
                    break;
                if (s.stepCount > 0 && reference > 0.0 &&
                    std::fabs(inletPressure - reference) <= reference * setup.pressureTolerance)
                    break;
            }
            reference = inletPressure;
        }

        // 6, 7.
        const double qEff = Q * scale;
        if (scale < 1.0) {
            result.pressureLimited = true;
            if (s.limitedFrom < 0.0)
                s.limitedFrom = s.time;
        }
        s.effectiveFlowRate = qEff;
        s.inletPressure = inletPressure;
        s.previousInletPressure = inletPressure;
        double positive = 0.0;
        for (int32_t f : s.front) {
            if (m.thermal && s.frozenFront[Index(f)])
                s.frontInflow[Index(f)] = 0.0;
            if (s.frontInflow[Index(f)] > 0.0)
                positive += s.frontInflow[Index(f)];
        }
        if (positive > 0.0)
            for (int32_t f : s.front) {
                double& in = s.frontInflow[Index(f)];
                in = in > 0.0 ? qEff * in / positive : 0.0;
            }

        // 8. Records.
        if (!s.switchOverCaptured)
            s.peakInletPressure = std::max(s.peakInletPressure, inletPressure);
        s.fillPeakInletPressure = std::max(s.fillPeakInletPressure, inletPressure);
        result.seriesTime.push_back(static_cast<float>(s.time));
        result.seriesPressureMPa.push_back(static_cast<float>(inletPressure / 1e6));
        result.seriesFillFraction.push_back(static_cast<float>(s.filledVolumeTotal / s.totalVolume));
        if (setup.fillFrames > 0 && s.time >= s.frames.nextCaptureTime) {
            s.frames.time = s.time;
            s.frames.filledVolume = s.filledVolumeTotal;
            CaptureFillFrame(s.frames, inletPressure);
        }
        if (!s.switchOverCaptured && s.filledVolumeTotal >= s.totalVolume * s.switchOverFraction) {
            s.switchOverCaptured = true;
            s.switchOverPressure = s.pressure;
            s.switchOverTime = s.time;
            s.switchOverInletPressure = inletPressure;
        }

        // 9. Candidates.
        candidates.clear();
        timeToFill.clear();
        for (int32_t f : s.front) {
            const double in = s.frontInflow[Index(f)];
            if (in > 1e-18) {
                candidates.push_back(f);
                timeToFill.push_back(std::max(0.0, m.volume[Index(f)] - s.filledVolume[Index(f)]) / in);
            }
        }
        if (candidates.empty()) {
            result.stopped = true;
            const bool froze = m.thermal && std::any_of(s.front.begin(), s.front.end(),
                                                        [&](int32_t f) { return s.frozenFront[Index(f)] != 0; });
            result.message = froze ? kFrozenFrontText : "The melt front stopped (no inflow at the front).";
            break;
        }
        // 10. Time step: the k-th smallest time to fill.
        selection = timeToFill;
        const size_t k = static_cast<size_t>(std::floor(static_cast<double>(candidates.size() - 1) * quantile));
        std::nth_element(selection.begin(), selection.begin() + static_cast<std::ptrdiff_t>(k), selection.end());
        double dt = std::max(selection[k], setup.targetFillTime * 1e-12);
        inflows.resize(candidates.size());
        for (size_t c = 0; c < candidates.size(); ++c)
            inflows[c] = s.frontInflow[Index(candidates[c])];
        dt = std::max(StepWithinSpill(timeToFill, inflows, qEff, dt), setup.targetFillTime * 1e-12);
        const double bound = shortShotTime * 1.000000001;
        if (s.time + dt > bound)
            dt = std::max(bound - s.time, setup.targetFillTime * 1e-12);

        // 11.
        if (m.thermal)
            ThermalStep(m, s, setup, dt);
        else
            TrackShear(m, s, elementShear);
        // Melt that reaches a front node at or below the no-flow temperature freezes there: the
        // node takes no more, and the step's flow goes to the fronts still open.
        if (m.thermal && FreezeColdFronts(m, s, candidates, timeToFill, qEff)) {
            result.stopped = true;
            result.message = kFrozenFrontText;
            break;
        }

        // 12. Advance.
        for (size_t c = 0; c < candidates.size(); ++c) {
            const size_t node = Index(candidates[c]);
            // A tie takes what it lacks (less than the share of a step's inflow).
            const double added = timeToFill[c] > dt && timeToFill[c] <= dt * (1.0 + kTieShare)
                                     ? std::max(0.0, m.volume[node] - s.filledVolume[node])
                                     : dt * s.frontInflow[node];
            s.filledVolume[node] += added;
            s.filledVolumeTotal += added;
            if (s.filledVolume[node] >= m.volume[node] * kFullShare) {
                s.fillTime[node] = s.time + std::min(timeToFill[c], dt);
                s.fullStack.push_back(candidates[c]);
            }
        }
        s.injectedBeforeLastStep = s.injectedVolume;
        s.lastStepStart = s.time;
        s.injectedVolume += dt * qEff;
        s.injectionWork += inletPressure * qEff * dt * 1e-9;
        while (!s.fullStack.empty()) {
            const int32_t node = s.fullStack.back();
            s.fullStack.pop_back();
            const size_t n = Index(node);
            if (s.filled[n])
                continue;
            const double excess = s.filledVolume[n] - m.volume[n];
            s.filledVolume[n] = m.volume[n];
            s.filled[n] = 1;
            ++s.filledCount;
            s.newlyFilled.push_back(node);
            filledNodes.push_back(node);
            if (s.fillTime[n] < 0.0)
                s.fillTime[n] = s.time + dt;
            if (excess > 0.0 && !SpreadOverflow(s, m, node, excess))
                s.filledVolumeTotal -= excess;
        }
        s.time += dt;

        // 13.
        if (m.thermal)
            NewNodeTemperatures(m, s);

        // 14.
        if (setup.progress && s.stepCount % 5 == 0) {
            const double share = s.progressShare * std::min(1.0, s.filledVolumeTotal / s.totalVolume);
            if (!setup.progress(share)) {
                result.cancelled = true;
                result.message = "Cancelled.";
                break;
            }
        }
        ++s.stepCount;
    }
    if (Index(s.filledCount) >= N)
        result.filled = true;
    return true;
}

void WriteFillResults(FlowResult& result, const FlowModel& m, FillState& s, const HeleShawSetup& setup,
                      const FeedNetwork& network)
{
    const size_t N = Index(m.nodeCount);
    const size_t nl = Index(m.layers);
    if (s.stepCount >= setup.stepLimit && !result.filled && !result.cancelled && !result.stopped) {
        result.stopped = true;
        result.message = "Stopped at the step limit before the cavity filled.";
    }
    result.fillSteps = s.stepCount;
    if (!s.switchOverCaptured) {
        s.switchOverCaptured = true;
        s.switchOverPressure = s.pressure;
        s.switchOverTime = s.time;
        s.switchOverInletPressure = s.inletPressure;
    }
    if (s.ceiling && result.pressureLimited)
        result.warnings.push_back("No machine pressure limit was set; the fill hit the " + std::string("400") +
                                  " MPa safety ceiling.");

    double tMax = 0.0;
    for (double t : s.fillTime)
        tMax = std::max(tMax, t);
    const double expected =
        result.filled ? s.injectedBeforeLastStep + s.effectiveFlowRate * std::max(0.0, tMax - s.lastStepStart)
                      : s.injectedVolume;
    result.volumeBalancePercent =
        expected > 0.0 ? static_cast<float>((s.filledVolumeTotal - expected) * 100.0 / expected) : 0.0f;
    result.fillTime = static_cast<float>(result.filled ? tMax : s.time);
    result.peakPressureMPa = static_cast<float>(s.peakInletPressure / 1e6);
    result.fillPeakPressureMPa = static_cast<float>(s.fillPeakInletPressure / 1e6);
    result.pressureLimitedFrom = static_cast<float>(s.limitedFrom);
    result.switchOverPressureMPa = static_cast<float>(s.switchOverInletPressure / 1e6);
    result.switchOverTime = static_cast<float>(s.switchOverTime);
    result.maxShearRate = static_cast<float>(s.maxShearRate);

    std::vector<double> frozen;
    if (m.thermal) {
        frozen.assign(N, -1.0);
        double heat = 0.0;
        for (size_t i = 0; i < N; ++i) {
            if (!s.filled[i] || !s.temperatureValid[i])
                continue;
            const double* T = s.temperatures.data() + i * nl;
            frozen[i] = LayerGrid::FrozenFraction(m.grid, T, m.wallTemperature, m.noFlowTemperature);
            heat += (LayerGrid::Integrate(m.grid, m.cylindrical[i] ? 1 : 0, T) - m.meltTemperature) * m.volume[i] *
                    m.heatCapacity * 1e-9;
        }
        result.meltHeatChange = static_cast<float>(heat);
        result.injectionWork = static_cast<float>(s.injectionWork);
        result.feedNodeFrontTemperatureC.assign(m.feedNodeNumber.size(), 0.0f);
        result.feedNodeFrozenPercent.assign(m.feedNodeNumber.size(), -1.0f);
    }
    for (size_t f = 0; f < m.feedNodeNumber.size(); ++f) {
        const int32_t node = m.feedNodeNumber[f];
        if (node < 0)
            continue;
        const size_t n = Index(node);
        result.feedNodeFillTime[f] = static_cast<float>(s.fillTime[n]);
        result.feedNodePressureMPa[f] = static_cast<float>(s.switchOverPressure[n] / 1e6);
        if (m.thermal && s.temperatureValid[n]) {
            result.feedNodeFrontTemperatureC[f] = static_cast<float>(s.frontTemperature[n] - 273.15);
            result.feedNodeFrozenPercent[f] = static_cast<float>(frozen[n] * 100.0);
        }
    }
    for (size_t k = 0; k < result.feedEdges.size(); ++k)
        result.feedEdges[k].maxShearRate = static_cast<float>(s.edgeMaxShear[k]);
    if (m.thermal) {
        for (size_t i = 0; i < N; ++i) {
            const int32_t edge = m.interiorEdge[i];
            if (edge < 0 || frozen[i] < 0.0)
                continue;
            FeedEdgeResult& r = result.feedEdges[Index(edge)];
            r.maxFrozenPercent = std::max(r.maxFrozenPercent, static_cast<float>(frozen[i] * 100.0));
        }
        for (size_t k = 0; k < result.feedEdges.size(); ++k) {
            if (!result.feedEdges[k].inMeltPath)
                continue;
            const FeedEdge& e = network.edges[k];
            const int32_t a = m.feedNodeNumber[Index(e.a)], b = m.feedNodeNumber[Index(e.b)];
            const int32_t later = s.fillTime[Index(a)] > s.fillTime[Index(b)] ? a : b;
            if (s.temperatureValid[Index(later)])
                result.feedEdges[k].frontTemperatureC = static_cast<float>(s.frontTemperature[Index(later)] - 273.15);
        }
    }

    double switchOverLoad = 0.0, endLoad = 0.0;
    bool anyThermal = false;
    float minFront = 0.0f, maxFront = 0.0f, maxFrozen = 0.0f;
    for (size_t p = 0; p < result.parts.size(); ++p) {
        const int32_t offset = m.partOffsets[p];
        if (offset < 0)
            continue;
        FlowPartResult& part = result.parts[p];
        const size_t n = Index(m.partNodeCounts[p]);
        part.fillTimes.assign(n, -1.0f);
        part.pressuresMPa.assign(n, 0.0f);
        if (m.thermal) {
            part.frontTemperaturesC.assign(n, 0.0f);
            part.frozenPercents.assign(n, -1.0f);
            part.meanTemperaturesC.assign(n, -1.0f);
        }
        double filledVol = 0.0, vol = 0.0, frozenWeighted = 0.0, weight = 0.0;
        bool anyFilled = false, anyTemperature = false;
        for (size_t i = 0; i < n; ++i) {
            const size_t node = Index(offset) + i;
            filledVol += s.filledVolume[node];
            vol += m.volume[node];
            part.pressuresMPa[i] = static_cast<float>(s.switchOverPressure[node] / 1e6);
            part.maxPressureMPa = std::max(part.maxPressureMPa, part.pressuresMPa[i]);
            // The switch-over or the end of the fill, whichever pushes harder.
            switchOverLoad += s.switchOverPressure[node] * m.projectedArea[node] * 1e-6;
            endLoad += std::max(s.pressure[node], 0.0) * m.projectedArea[node] * 1e-6;
            if (!s.filled[node])
                continue;
            const float t = static_cast<float>(s.fillTime[node]);
            part.fillTimes[i] = t;
            part.minFillTime = anyFilled ? std::min(part.minFillTime, t) : t;
            part.maxFillTime = anyFilled ? std::max(part.maxFillTime, t) : t;
            anyFilled = true;
            if (!m.thermal || !s.temperatureValid[node])
                continue;
            const float front = static_cast<float>(s.frontTemperature[node] - 273.15);
            const float fz = static_cast<float>(frozen[node] * 100.0);
            part.frontTemperaturesC[i] = front;
            part.frozenPercents[i] = fz;
            part.meanTemperaturesC[i] = static_cast<float>(
                LayerGrid::Integrate(m.grid, 0, s.temperatures.data() + node * nl) - 273.15);
            part.minFrontTemperatureC = anyTemperature ? std::min(part.minFrontTemperatureC, front) : front;
            part.maxFrontTemperatureC = anyTemperature ? std::max(part.maxFrontTemperatureC, front) : front;
            part.maxFrozenPercent = anyTemperature ? std::max(part.maxFrozenPercent, fz) : fz;
            frozenWeighted += fz * m.volume[node];
            weight += m.volume[node];
            anyTemperature = true;
        }
        part.filledPercent = vol > 0.0 ? static_cast<float>(filledVol * 100.0 / vol) : 0.0f;
        if (anyTemperature) {
            part.meanFrozenPercent = weight > 0.0 ? static_cast<float>(frozenWeighted / weight) : 0.0f;
            minFront = anyThermal ? std::min(minFront, part.minFrontTemperatureC) : part.minFrontTemperatureC;
            maxFront = anyThermal ? std::max(maxFront, part.maxFrontTemperatureC) : part.maxFrontTemperatureC;
            maxFrozen = anyThermal ? std::max(maxFrozen, part.maxFrozenPercent) : part.maxFrozenPercent;
            anyThermal = true;
        }
    }
    result.clampForceTonnes = static_cast<float>(std::max(switchOverLoad, endLoad) / 9806.65);
    if (m.thermal && anyThermal) {
        result.minFrontTemperatureC = minFront;
        result.maxFrontTemperatureC = maxFront;
        result.maxFrozenPercent = maxFrozen;
    }
}

FlowResult& RunMidplaneFill(FlowResult& result, const FeedNetwork& network, const std::vector<Midplane>& midplanes,
                            const HeleShawSetup& setup, const FillRunOptions& options)
{
    FlowModel model;
    if (!AssembleFlowModel(result, network, midplanes, setup, model))
        return result;
    auto state = std::make_unique<FillState>();
    InitFillState(*state, model, setup, result, options.solveMode);
    if (options.solveTolerance > 0.0)
        state->solver.SetTolerance(options.solveTolerance);
    const bool ran = RunFillStage(result, model, *state, setup);
    if (options.stats)
        *options.stats = state->solver.Stats();
    if (!ran)
        return result;
    WriteFillResults(result, model, *state, setup, network);
    if (model.thermal && result.filled && setup.pack && !result.cancelled) {
        const auto start = std::chrono::steady_clock::now();
        RunPackingStage(result, model, *state, setup, network);
        if (options.packSeconds)
            *options.packSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    result.valid = true;
    if (result.message.empty())
        result.message = result.filled && result.pressureLimited
                             ? "Fill complete (pressure-limited: slower than the target)."
                             : result.filled ? "Fill complete." : "Fill incomplete.";
    return result;
}
