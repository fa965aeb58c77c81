#include "flow25d/LayerGrid.h"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace {
int Geometry(int cylindrical) { return cylindrical == 1 ? 1 : 0; }
size_t Index(int i) { return static_cast<size_t>(i); }
} // namespace

void LayerGrid::Build(LayerGrid& grid, int layers, double clustering)
{
    const int n = std::max(layers, 2);
    double d = clustering;
    if (!(d >= 0.0))
        d = 0.0;
    d = std::min(d, 0.9);
    grid.count = n;
    grid.positions.resize(n + 1);
    for (int i = 0; i <= n; ++i) {
        const double e = static_cast<double>(i) / n;
        grid.positions[i] = e + d * e * (1.0 - e);
    }
    grid.positions[0] = 0.0;
    grid.positions[n] = 1.0;
    grid.midpoints.resize(n);
    for (int g = 0; g < 2; ++g) {
        grid.weights[g].resize(n);
        grid.moments[g].resize(n);
    }
    for (int i = 0; i < n; ++i) {
        const double a = grid.positions[i];
        const double b = grid.positions[i + 1];
        grid.midpoints[i] = 0.5 * (a + b);
        grid.weights[0][i] = b - a;
        grid.weights[1][i] = b * b - a * a;
        grid.moments[0][i] = (b * b * b - a * a * a) / 3.0;
        grid.moments[1][i] = (b * b * b * b - a * a * a * a) / 4.0;
    }
}

double LayerGrid::FlowConductance(const LayerGrid& grid, int cylindrical, double size, const double* fluidity)
{
    const int g = Geometry(cylindrical);
    double sum = 0.0;
    for (int i = 0; i < grid.count; ++i)
        sum += grid.moments[g][i] * fluidity[i];
    if (g == 1)
        return 0.5 * 3.14159265358979323846 * size * size * size * size * sum;
    return 2.0 * size * size * size * sum;
}

double LayerGrid::Integrate(const LayerGrid& grid, int cylindrical, const double* values)
{
    const int g = Geometry(cylindrical);
    double sum = 0.0;
    for (int i = 0; i < grid.count; ++i)
        sum += grid.weights[g][i] * values[i];
    return sum;
}

void LayerGrid::CumulativeMoments(const LayerGrid& grid, int cylindrical, const double* fluidity, double* shares)
{
    const int g = Geometry(cylindrical);
    const int n = grid.count;
    double I = 0.0;
    double total = 0.0;
    for (int i = n - 1; i >= 0; --i) {
        const double a = grid.positions[i];
        const double b = grid.positions[i + 1];
        const double inner = I + fluidity[i] * (b * b - a * a) / 2.0;
        const double width = g == 1 ? (b * b - a * a) / 2.0 : (b - a);
        shares[i] = 0.5 * (I + inner) * width;
        total += shares[i];
        I = inner;
    }
    if (total > 0.0) {
        for (int i = 0; i < n; ++i)
            shares[i] /= total;
        return;
    }
    double wsum = 0.0;
    for (int i = 0; i < n; ++i)
        wsum += grid.weights[g][i];
    for (int i = 0; i < n; ++i)
        shares[i] = wsum > 0.0 ? grid.weights[g][i] / wsum : 0.0;
}

double LayerShearStress(int cylindrical, double size, double position, double pressureGradient)
{
    return (cylindrical == 1 ? 0.5 : 1.0) * size * position * pressureGradient;
}

namespace {

/// Four rows of a column's layers, on the stack for the usual layer counts, on the heap for more.
class ColumnRows {
public:
    explicit ColumnRows(int layers)
    {
        if (layers > kStackLayers) {
            heap_.resize(4 * static_cast<size_t>(layers));
            data_ = heap_.data();
        }
    }
    ColumnRows(const ColumnRows&) = delete;
    ColumnRows& operator=(const ColumnRows&) = delete;
    double* data() { return data_; }

private:
    static constexpr int kStackLayers = 64;
    double stack_[4 * kStackLayers];
    std::vector<double> heap_;
    double* data_ = stack_;
};

/// Per layer of a column: volume V and conductances t (to the layer inside), u (outside), w (to the wall).
/// Rows of `count` doubles at geometry, geometry + n, + 2n, + 3n.
void ColumnGeometry(const LayerGrid& grid, int cylindrical, double size, double conductivity, double* geometry)
{
    const int n = grid.count;
    const bool cyl = cylindrical == 1;
    const double a = size;
    const double k = conductivity;
    const std::vector<double>& xi = grid.positions;
    const std::vector<double>& m = grid.midpoints;
    for (int i = 0; i < n; ++i) {
        geometry[i] = cyl ? ((xi[i + 1] * xi[i + 1] - xi[i] * xi[i]) / 2.0) * a * a : (xi[i + 1] - xi[i]) * a;
        geometry[n + i] = i == 0 ? 0.0 : k * (cyl ? xi[i] * a : 1.0) / ((m[i] - m[i - 1]) * a);
        geometry[2 * n + i] = i < n - 1 ? k * (cyl ? xi[i + 1] * a : 1.0) / ((m[i + 1] - m[i]) * a) : 0.0;
        geometry[3 * n + i] = i == n - 1 ? k * (cyl ? a : 1.0) / ((1.0 - m[i]) * a) : 0.0;
    }
}

/// Layer i's row of a column's step without advection: conduction, heat capacity, wall and heating.
inline void ColumnRow(const double* geometry, int n, int i, double heatCapacity, double timeStep,
                      double wallTemperature, double temperature, const double* heating, double& lower, double& diag,
                      double& upper, double& rhs)
{
    const double V = geometry[i];
    const double C = V * heatCapacity / timeStep;
    const double t = geometry[n + i];
    const double u = geometry[2 * n + i];
    const double w = geometry[3 * n + i];
    lower = -t;
    upper = -u;
    diag = t + C + u + w;
    rhs = C * temperature + w * wallTemperature + (heating ? V * heating[i] : 0.0);
}

void SolveColumn(const LayerGrid& grid, int cylindrical, double size, double heatCapacity, double timeStep,
                 double wallTemperature, const double* heating, double* temperature, const double* inflowRate,
                 const double* inflowTemperature, const double* outflowRate, const double* geometry)
{
    const int n = grid.count;
    const bool cyl = cylindrical == 1;
    const double a = size;

    ColumnRows rows(n);
    double* work = rows.data();
    double* lower = work;
    double* diag = work + n;
    double* upper = work + 2 * n;
    double* rhs = work + 3 * n;

    for (int i = 0; i < n; ++i)
        ColumnRow(geometry, n, i, heatCapacity, timeStep, wallTemperature, temperature[i], heating, lower[i], diag[i],
                  upper[i], rhs[i]);

    if (inflowRate && outflowRate) {
        const double D = cyl ? a * a / 2.0 * heatCapacity : a * heatCapacity;
        double S = 0.0;
        for (int i = 0; i < n; ++i) {
            diag[i] += D * outflowRate[i];
            if (inflowRate[i] > 0.0)
                rhs[i] += D * inflowRate[i] * (inflowTemperature ? inflowTemperature[i] : 0.0);
            if (i > 0) {
                if (S > 0.0)
                    lower[i] -= S;
                else
                    diag[i] -= S;
            }
            S += D * (inflowRate[i] - outflowRate[i]);
            if (i < n - 1) {
                if (S > 0.0)
                    diag[i] += S;
                else
                    upper[i] += S;
            }
        }
    }

    for (int i = 1; i < n; ++i) {
        const double f = lower[i] / diag[i - 1];
        diag[i] -= f * upper[i - 1];
        rhs[i] -= f * rhs[i - 1];
    }
    temperature[n - 1] = rhs[n - 1] / diag[n - 1];
    for (int i = n - 2; i >= 0; --i)
        temperature[i] = (rhs[i] - temperature[i + 1] * upper[i]) / diag[i];
}

} // namespace

void LayerGrid::ConductionStep(const LayerGrid& grid, int cylindrical, double size, double conductivity,
                               double heatCapacity, double timeStep, double wallTemperature, const double* heating,
                               double* temperature, const double* inflowRate, const double* inflowTemperature,
                               const double* outflowRate)
{
    const int n = grid.count;
    if (n <= 0)
        return;
    ColumnRows rows(n);
    double* geometry = rows.data();
    ColumnGeometry(grid, cylindrical, size, conductivity, geometry);
    SolveColumn(grid, cylindrical, size, heatCapacity, timeStep, wallTemperature, heating, temperature, inflowRate,
                inflowTemperature, outflowRate, geometry);
}

double LayerGrid::FrozenFraction(const LayerGrid& grid, const double* temperature, double wallTemperature,
                                 double noFlowTemperature)
{
    if (wallTemperature >= noFlowTemperature)
        return 0.0;
    double xr = 1.0;
    double tr = wallTemperature;
    for (int i = grid.count - 1; i >= 0; --i) {
        const double ti = temperature[i];
        if (ti < noFlowTemperature) {
            xr = grid.midpoints[i];
            tr = ti;
            continue;
        }
        const double xs = xr + (grid.midpoints[i] - xr) * (noFlowTemperature - tr) / std::max(ti - tr, 1e-12);
        return std::clamp(1.0 - xs, 0.0, 1.0);
    }
    return 1.0;
}

namespace {

/// Everything one node's advance reads besides the temperatures.
struct AdvanceInput {
    const LayerGrid* grid;
    double timeStep;
    const std::vector<double>* nodeVolume;
    const std::vector<uint8_t>* cylindrical;
    const std::vector<double>* sizes;
    double conductivity, heatCapacity, wallTemperature;
    const std::vector<int32_t>* inflowIndex;
    const std::vector<int32_t>* inflowSources;
    const std::vector<double>* inflowRates;
    const std::vector<const double*>* inflowShares;
    const std::vector<double>* outflows;
    const std::vector<double>* heating;
    /// Per node, its column's geometry rows (4 × count); null to work them out per step.
    const std::vector<double>* geometry;
};

/// Rows of one node's advance: inflow rate, inflow temperature, outflow rate, inflow heat.
struct AdvanceRows {
    std::vector<double> inRate, inTemp, outRate, heat, geometry;
    explicit AdvanceRows(size_t layers)
        : inRate(layers), inTemp(layers), outRate(layers), heat(layers), geometry(4 * layers)
    {
    }
};

/// One node's conduction and advection step (a node with no volume stays as it is).
void AdvanceNode(const AdvanceInput& in, size_t nd, AdvanceRows& rows, std::vector<double>& temperatures)
{
    const LayerGrid& grid = *in.grid;
    const size_t nl = static_cast<size_t>(grid.count);
    const double V = (*in.nodeVolume)[nd];
    if (!(V > 0.0))
        return;
    std::vector<double>& inRate = rows.inRate;
    std::vector<double>& inTemp = rows.inTemp;
    std::vector<double>& outRate = rows.outRate;
    std::vector<double>& heat = rows.heat;
    double* T = temperatures.data() + nd * nl;
    std::fill(inRate.begin(), inRate.end(), 0.0);
    std::fill(heat.begin(), heat.end(), 0.0);
    const std::vector<int32_t>& index = *in.inflowIndex;
    for (int32_t j = index[nd]; j < index[nd + 1]; ++j) {
        const double rate = (*in.inflowRates)[static_cast<size_t>(j)];
        const double* share = (*in.inflowShares)[static_cast<size_t>(j)];
        const double* Ts = temperatures.data() + static_cast<size_t>((*in.inflowSources)[static_cast<size_t>(j)]) * nl;
        for (size_t l = 0; l < nl; ++l) {
            inRate[l] += rate * share[l];
            heat[l] += rate * share[l] * Ts[l];
        }
    }
    double totalIn = 0.0;
    double totalOut = 0.0;
    bool moving = false;
    const double* out = in.outflows->data() + nd * nl;
    for (size_t l = 0; l < nl; ++l) {
        inTemp[l] = inRate[l] > 0.0 ? heat[l] / inRate[l] : 0.0;
        inRate[l] /= V;
        outRate[l] = out[l] / V;
        totalIn += inRate[l];
        totalOut += outRate[l];
        moving = moving || inRate[l] != 0.0 || outRate[l] != 0.0;
    }
    const double* nodeHeating = in.heating ? in.heating->data() + nd * nl : nullptr;
    const int cyl = (*in.cylindrical)[nd] ? 1 : 0;
    const double size = (*in.sizes)[nd];
    if (moving) {
        // Keep the column's volume: what leaves matches what enters.
        if (totalOut > 0.0) {
            const double scale = totalIn / totalOut;
            for (size_t l = 0; l < nl; ++l)
                outRate[l] *= scale;
        } else {
            outRate = inRate;
        }
    }
    const double* geometry = rows.geometry.data();
    if (in.geometry)
        geometry = in.geometry->data() + nd * 4 * nl;
    else
        ColumnGeometry(grid, cyl, size, in.conductivity, rows.geometry.data());
    SolveColumn(grid, cyl, size, in.heatCapacity, in.timeStep, in.wallTemperature, nodeHeating, T,
                moving ? inRate.data() : nullptr, moving ? inTemp.data() : nullptr,
                moving ? outRate.data() : nullptr, geometry);
}

// Nodes of one level advance a few at a time: a column's elimination is a chain of divisions, and
// the chains of several columns side by side overlap. Each column takes the same steps in the same
// order as AdvanceNode and SolveColumn, so the temperatures are the same to the bit.
constexpr int kBatch = 4;
constexpr int kBatchLayers = 64;

void AdvanceBatch(const AdvanceInput& in, const int32_t* batch, int count, std::vector<double>& temperatures)
{
    const LayerGrid& grid = *in.grid;
    const int n = grid.count;
    const size_t nl = static_cast<size_t>(n);
    // Layer i of column k at [i * kBatch + k].
    double inRate[kBatchLayers * kBatch], inTemp[kBatchLayers * kBatch], outRate[kBatchLayers * kBatch];
    double lower[kBatchLayers * kBatch], diag[kBatchLayers * kBatch], upper[kBatchLayers * kBatch];
    double rhs[kBatchLayers * kBatch];
    double ownGeometry[kBatch][4 * kBatchLayers];
    double D[kBatch];
    bool moving[kBatch];
    double* T[kBatch];
    const double* geometry[kBatch];
    const double* heating[kBatch];
    for (int k = 0; k < count; ++k) {
        const size_t nd = static_cast<size_t>(batch[k]);
        const double V = (*in.nodeVolume)[nd];
        double* heat = rhs;  // free until the columns are built
        for (size_t l = 0; l < nl; ++l)
            inRate[l * kBatch + Index(k)] = heat[l * kBatch + Index(k)] = 0.0;
        const std::vector<int32_t>& index = *in.inflowIndex;
        for (int32_t j = index[nd]; j < index[nd + 1]; ++j) {
            const double rate = (*in.inflowRates)[static_cast<size_t>(j)];
            const double* share = (*in.inflowShares)[static_cast<size_t>(j)];
            const double* Ts =
                temperatures.data() + static_cast<size_t>((*in.inflowSources)[static_cast<size_t>(j)]) * nl;
            for (size_t l = 0; l < nl; ++l) {
                inRate[l * kBatch + Index(k)] += rate * share[l];
                heat[l * kBatch + Index(k)] += rate * share[l] * Ts[l];
            }
        }
        double totalIn = 0.0, totalOut = 0.0;
        bool flowing = false;
        const double* out = in.outflows->data() + nd * nl;
        for (size_t l = 0; l < nl; ++l) {
            double& r = inRate[l * kBatch + Index(k)];
            inTemp[l * kBatch + Index(k)] = r > 0.0 ? heat[l * kBatch + Index(k)] / r : 0.0;
            r /= V;
            outRate[l * kBatch + Index(k)] = out[l] / V;
            totalIn += r;
            totalOut += outRate[l * kBatch + Index(k)];
            flowing = flowing || r != 0.0 || outRate[l * kBatch + Index(k)] != 0.0;
        }
        if (flowing) {
            if (totalOut > 0.0) {
                const double scale = totalIn / totalOut;
                for (size_t l = 0; l < nl; ++l)
                    outRate[l * kBatch + Index(k)] *= scale;
            } else {
                for (size_t l = 0; l < nl; ++l)
                    outRate[l * kBatch + Index(k)] = inRate[l * kBatch + Index(k)];
            }
        }
        moving[k] = flowing;
        const int cyl = (*in.cylindrical)[nd] ? 1 : 0;
        const double a = (*in.sizes)[nd];
        D[k] = cyl ? a * a / 2.0 * in.heatCapacity : a * in.heatCapacity;
        if (in.geometry) {
            geometry[k] = in.geometry->data() + nd * 4 * nl;
        } else {
            ColumnGeometry(grid, cyl, a, in.conductivity, ownGeometry[k]);
            geometry[k] = ownGeometry[k];
        }
        T[k] = temperatures.data() + nd * nl;
        heating[k] = in.heating ? in.heating->data() + nd * nl : nullptr;
    }

    for (int i = 0; i < n; ++i)
        for (int k = 0; k < count; ++k) {
            const size_t at = Index(i) * kBatch + Index(k);
            ColumnRow(geometry[k], n, i, in.heatCapacity, in.timeStep, in.wallTemperature, T[k][i], heating[k],
                      lower[at], diag[at], upper[at], rhs[at]);
        }
    double S[kBatch] = {};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < count; ++k) {
            if (!moving[k])
                continue;
            const size_t at = Index(i) * kBatch + Index(k);
            diag[at] += D[k] * outRate[at];
            if (inRate[at] > 0.0)
                rhs[at] += D[k] * inRate[at] * inTemp[at];
            if (i > 0) {
                if (S[k] > 0.0)
                    lower[at] -= S[k];
                else
                    diag[at] -= S[k];
            }
            S[k] += D[k] * (inRate[at] - outRate[at]);
            if (i < n - 1) {
                if (S[k] > 0.0)
                    diag[at] += S[k];
                else
                    upper[at] += S[k];
            }
        }
    for (int i = 1; i < n; ++i)
        for (int k = 0; k < count; ++k) {
            const size_t at = Index(i) * kBatch + Index(k), before = at - kBatch;
            const double f = lower[at] / diag[before];
            diag[at] -= f * upper[before];
            rhs[at] -= f * rhs[before];
        }
    for (int k = 0; k < count; ++k) {
        const size_t at = Index(n - 1) * kBatch + Index(k);
        T[k][n - 1] = rhs[at] / diag[at];
    }
    for (int i = n - 2; i >= 0; --i)
        for (int k = 0; k < count; ++k) {
            const size_t at = Index(i) * kBatch + Index(k);
            T[k][i] = (rhs[at] - T[k][i + 1] * upper[at]) / diag[at];
        }
}

/// Asks for the rows a node's advance reads, ahead of it: they lie all over the node arrays, and the
/// advance spent most of its time waiting for the share rows. On the 50k plate's thermal fill the
/// sweep took a fifth less time beside the element updates with it than without.
void Prefetch(const AdvanceInput& in, size_t nd, const std::vector<double>& temperatures)
{
    const size_t nl = static_cast<size_t>(in.grid->count);
    constexpr size_t kLine = 64 / sizeof(double);
    const auto rows = [&](const double* row, size_t count) {
        for (size_t k = 0; k < count; k += kLine)
            __builtin_prefetch(row + k);
    };
    rows(temperatures.data() + nd * nl, nl);
    rows(in.outflows->data() + nd * nl, nl);
    if (in.geometry)
        rows(in.geometry->data() + nd * 4 * nl, 4 * nl);
    if (in.heating)
        rows(in.heating->data() + nd * nl, nl);
    const std::vector<int32_t>& index = *in.inflowIndex;
    for (int32_t j = index[nd]; j < index[nd + 1]; ++j) {
        rows((*in.inflowShares)[static_cast<size_t>(j)], nl);
        rows(temperatures.data() + static_cast<size_t>((*in.inflowSources)[static_cast<size_t>(j)]) * nl, nl);
    }
}

/// Advances nodes first .. last of a level (they share no flux) in batches.
void AdvanceLevel(const AdvanceInput& in, const int32_t* nodes, size_t first, size_t last, AdvanceRows& rows,
                  std::vector<double>& temperatures)
{
    if (in.grid->count > kBatchLayers) {
        for (size_t i = first; i < last; ++i)
            AdvanceNode(in, static_cast<size_t>(nodes[i]), rows, temperatures);
        return;
    }
    for (size_t i = first; i < last; i += kBatch) {
        for (size_t k = i + kBatch; k < std::min(i + 2 * kBatch, last); ++k)
            Prefetch(in, static_cast<size_t>(nodes[k]), temperatures);
        AdvanceBatch(in, nodes + i, static_cast<int>(std::min<size_t>(kBatch, last - i)), temperatures);
    }
}

// Levels narrower than this run on the calling thread, and a thread takes nodes in runs of at least
// kLevelGrain: a node takes under a microsecond. A fill's levels run to a hundred or two nodes; on
// the 50k plate's thermal fill the sweep took 15 s with these bounds, 20 s with only levels of
// 1024 and more in parallel, 18.5 s from 256, 15.7 s from 64, 16.3 s in runs of 16.
constexpr size_t kParallelLevel = 128;
constexpr size_t kLevelGrain = 32;

} // namespace

void LayerGrid::AdvanceNodeTemperatures(const LayerGrid& grid, const std::vector<int32_t>& nodes, double timeStep,
                                        const std::vector<double>& nodeVolume,
                                        const std::vector<uint8_t>& cylindrical, const std::vector<double>& sizes,
                                        double conductivity, double heatCapacity, double wallTemperature,
                                        const std::vector<int32_t>& inflowIndex,
                                        const std::vector<int32_t>& inflowSources,
                                        const std::vector<double>& inflowRates,
                                        const std::vector<const double*>& inflowShareRows,
                                        const std::vector<double>& outflows, const std::vector<double>* heating,
                                        const std::vector<uint8_t>* skip, std::vector<double>& temperatures,
                                        std::vector<double>* geometry)
{
    const int n = grid.count;
    if (n <= 0)
        return;
    const size_t nl = static_cast<size_t>(n);
    const size_t N = temperatures.size() / nl;
    if (geometry && geometry->size() != N * 4 * nl) {
        geometry->resize(N * 4 * nl);
        tbb::parallel_for(tbb::blocked_range<size_t>(0, N, 1024), [&](const tbb::blocked_range<size_t>& range) {
            for (size_t i = range.begin(); i != range.end(); ++i)
                ColumnGeometry(grid, cylindrical[i] ? 1 : 0, sizes[i], conductivity, geometry->data() + i * 4 * nl);
        });
    }
    const AdvanceInput input{&grid, timeStep, &nodeVolume, &cylindrical, &sizes, conductivity, heatCapacity,
                             wallTemperature, &inflowIndex, &inflowSources, &inflowRates, &inflowShareRows,
                             &outflows, heating, geometry};

    // The list order says which upwind sources a node sees already advanced (those listed before it)
    // and which still as they were (those after). Both are kept by giving every node a level above
    // each flux partner listed before it; nodes of one level share no flux and advance in parallel.
    std::vector<int32_t> rank(N, -1);
    std::vector<int32_t> moving;
    moving.reserve(nodes.size());
    for (int32_t node : nodes) {
        const size_t nd = static_cast<size_t>(node);
        if ((skip && (*skip)[nd]) || !(nodeVolume[nd] > 0.0))
            continue;
        if (rank[nd] >= 0) {
            // A node listed twice advances twice: keep the plain order.
            AdvanceRows rows(nl);
            for (int32_t again : nodes)
                if (!(skip && (*skip)[static_cast<size_t>(again)]))
                    AdvanceNode(input, static_cast<size_t>(again), rows, temperatures);
            return;
        }
        rank[nd] = static_cast<int32_t>(moving.size());
        moving.push_back(node);
    }
    const size_t count = moving.size();
    std::vector<int32_t> level(count, 0);
    int32_t levels = 0;
    for (size_t r = 0; r < count; ++r) {
        const size_t nd = static_cast<size_t>(moving[r]);
        int32_t lv = level[r];
        for (int32_t j = inflowIndex[nd]; j < inflowIndex[nd + 1]; ++j) {
            const int32_t other = rank[static_cast<size_t>(inflowSources[static_cast<size_t>(j)])];
            if (other >= 0 && static_cast<size_t>(other) < r)
                lv = std::max(lv, level[static_cast<size_t>(other)] + 1);
        }
        level[r] = lv;
        for (int32_t j = inflowIndex[nd]; j < inflowIndex[nd + 1]; ++j) {
            const int32_t other = rank[static_cast<size_t>(inflowSources[static_cast<size_t>(j)])];
            if (other >= 0 && static_cast<size_t>(other) > r)
                level[static_cast<size_t>(other)] = std::max(level[static_cast<size_t>(other)], lv + 1);
        }
        levels = std::max(levels, lv + 1);
    }
    std::vector<int32_t> start(static_cast<size_t>(levels) + 1, 0);
    for (int32_t lv : level)
        ++start[static_cast<size_t>(lv) + 1];
    for (size_t k = 0; k < static_cast<size_t>(levels); ++k)
        start[k + 1] += start[k];
    std::vector<int32_t> byLevel(count);
    {
        std::vector<int32_t> at(start.begin(), start.end() - 1);
        for (size_t r = 0; r < count; ++r)
            byLevel[static_cast<size_t>(at[static_cast<size_t>(level[r])]++)] = moving[r];
    }

    AdvanceRows rows(nl);
    for (size_t k = 0; k < static_cast<size_t>(levels); ++k) {
        const size_t first = static_cast<size_t>(start[k]), last = static_cast<size_t>(start[k + 1]);
        if (last - first < kParallelLevel) {
            AdvanceLevel(input, byLevel.data(), first, last, rows, temperatures);
            continue;
        }
        tbb::parallel_for(tbb::blocked_range<size_t>(first, last, kLevelGrain),
                          [&](const tbb::blocked_range<size_t>& range) {
                              AdvanceRows local(nl);
                              AdvanceLevel(input, byLevel.data(), range.begin(), range.end(), local, temperatures);
                          });
    }
}
