/*
 * Works out flow and heat across the half gap of a slot or the radius of a tube, cut into layers
 * numbered from the centre out to the wall. Build comes first, since the flow sums, the flow
 * shares and the temperature steps read the positions, midpoints, weights and moments it fills. A
 * temperature step sets up one implicit tridiagonal system per column, with conduction, wall
 * contact, heating and flow between nodes, and solves it in place. The sweep over many nodes turns
 * the fluxes into a waiting order and advances free nodes in small batches, on several threads for
 * long lists.
 */
#include "flow25d/LayerGrid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>

namespace {
// Index of the weight and moment tables: 1 for a tube, 0 for a slot; a flag other than 1 counts as
// a slot.
int Geometry(int cylindrical) { return cylindrical == 1 ? 1 : 0; }
size_t Index(int i) { return static_cast<size_t>(i); }
} // namespace

// Places the layer borders from 0 (centre) to 1 (wall) and works out the per-layer integrals the
// other methods sum. Fewer than two layers are raised to two.
void LayerGrid::Build(LayerGrid& grid, int layers, double clustering)
{
    const int n = std::max(layers, 2);
    double d = clustering;
    // The negated test sends NaN to 0 along with negative values.
    if (!(d >= 0.0))
        d = 0.0;
    // The spacing goes with 1 + d(1 − 2e), which falls to 1 − d at the wall; below 1 it stays
    // positive, so the borders keep rising.
    d = std::min(d, 0.9);
    grid.count = n;
    grid.positions.resize(n + 1);
    for (int i = 0; i <= n; ++i) {
        const double e = static_cast<double>(i) / n;
        // Pushes the inner borders towards the wall, where layers get thinner: with n = 2 and d =
        // 0.5 the middle border is 0.5 + 0.125 = 0.625, so the layers are 0.625 and 0.375 thick.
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
        // Each row of weights adds up to 1 over the layers, for slot and tube alike, so a weighted
        // sum is a mean over the section.
        grid.weights[0][i] = b - a;
        grid.weights[1][i] = b * b - a * a;
        // Integrals of ξ² (slot) and ξ³ (tube) over the layer; they add up to 1/3 and 1/4.
        grid.moments[0][i] = (b * b * b - a * a * a) / 3.0;
        grid.moments[1][i] = (b * b * b * b - a * a * a * a) / 4.0;
    }
}

// Flow per unit pressure gradient, with size as half gap or radius. For a uniform fluidity f the
// sums give the known results: 2/3·size³·f per unit width of a slot and π/8·size⁴·f for a tube.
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
    // The weights hold b − a and b² − a² of each layer, as worked out here before.
    const double* planar = grid.weights[0].data();
    const double* annular = grid.weights[1].data();
    for (int i = n - 1; i >= 0; --i) {
        // Half of b² − a² is the integral of ξ, since shear stress grows in line with the distance
        // from the centre.
        const double inner = I + fluidity[i] * annular[i] / 2.0;
        const double width = g == 1 ? annular[i] / 2.0 : planar[i];
        shares[i] = 0.5 * (I + inner) * width;
        total += shares[i];
        I = inner;
    }
    // When no layer flows there is no profile to scale; the shares then follow the layer areas and
    // still add up to 1.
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
    // A copied data_ would still point at the rows of the object it came from.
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
        // Per unit length, and per radian for a tube: the factor 2π is left out here and in the
        // conductances alike, so it cancels in the balance.
        geometry[i] = cyl ? ((xi[i + 1] * xi[i + 1] - xi[i] * xi[i]) / 2.0) * a * a : (xi[i + 1] - xi[i]) * a;
        // Conduction runs between midpoints. The innermost layer has no inner partner, which makes
        // the centre a line of symmetry with no heat crossing it.
        geometry[n + i] = i == 0 ? 0.0 : k * (cyl ? xi[i] * a : 1.0) / ((m[i] - m[i - 1]) * a);
        // Equals the inner conductance of layer i + 1, so the heat one layer gives is the heat the
        // next one takes.
        geometry[2 * n + i] = i < n - 1 ? k * (cyl ? xi[i + 1] * a : 1.0) / ((m[i + 1] - m[i]) * a) : 0.0;
        // Only the outermost layer touches the wall, over the distance from its midpoint to
        // position 1.
        geometry[3 * n + i] = i == n - 1 ? k * (cyl ? a : 1.0) / ((1.0 - m[i]) * a) : 0.0;
    }
}

/// Layer i's row of a column's step without advection: conduction, heat capacity, wall and heating.
inline void ColumnRow(const double* geometry, int n, int i, double heatCapacity, double timeStep,
                      double wallTemperature, double temperature, const double* heating, double& lower, double& diag,
                      double& upper, double& rhs)
{
    // Backward Euler: the conductances act on the new temperatures, and only the stored heat
    // C·temperature uses the old one. The time step must be above zero, because C divides by it. A
    // null heating means no source.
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

// Builds the column's system and solves it by elimination, replacing the old temperatures with the
// new ones. Rates are volumes per second divided by the column's volume. Advection is added only
// when both rate rows are given. The geometry rows are only read, because nodes may share them.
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
        // Heat capacity of the whole column, in the same per-length and per-radian measure as the
        // layer volumes; it turns rates into terms that match the conductances.
        const double D = cyl ? a * a / 2.0 * heatCapacity : a * heatCapacity;
        // Heat-capacity flow through the border between two layers, positive outwards. What enters
        // a layer and does not leave it downstream has to cross into the next layer, so S sums the
        // surplus from the centre on.
        double S = 0.0;
        for (int i = 0; i < n; ++i) {
            diag[i] += D * outflowRate[i];
            if (inflowRate[i] > 0.0)
                rhs[i] += D * inflowRate[i] * (inflowTemperature ? inflowTemperature[i] : 0.0);
            if (i > 0) {
                // Upwinding: flow from the inner layer brings that layer's new temperature, while
                // flow towards it leaves with this layer's own. Either way the off-diagonal terms
                // stay at or below zero.
                if (S > 0.0)
                    lower[i] -= S;
                else
                    diag[i] -= S;
            }
            S += D * (inflowRate[i] - outflowRate[i]);
            // The last layer has the wall outside it and passes nothing on; with equal total
            // inflow and outflow S has come back to about zero there.
            if (i < n - 1) {
                if (S > 0.0)
                    diag[i] += S;
                else
                    upper[i] += S;
            }
        }
    }

    // No pivoting is needed: with rates at or above zero, each diagonal exceeds the sizes of its
    // two neighbours together by at least the heat capacity term.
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

// One column on its own, with its geometry worked out afresh; AdvanceNodeTemperatures is the way
// for many nodes. The caller has to match total inflow and outflow, which is not done here. A null
// inflowTemperature counts as 0 degrees.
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

// Share of the half gap or radius, not of the area, that is below the no-flow temperature, counted
// from the wall to the first layer that is not.
double LayerGrid::FrozenFraction(const LayerGrid& grid, const double* temperature, double wallTemperature,
                                 double noFlowTemperature)
{
    // With a wall this warm no frozen skin can start from it.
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
        // Interpolates between the last cold point and the first warm midpoint. With no-flow at
        // 138, a midpoint 0.95 at 100 and the next, 0.85, at 176, the crossing lies at 0.9 and the
        // result is 0.1.
        const double xs = xr + (grid.midpoints[i] - xr) * (noFlowTemperature - tr) / std::max(ti - tr, 1e-12);
        return std::clamp(1.0 - xs, 0.0, 1.0);
    }
    return 1.0;
}

namespace {

/// Everything one node's advance reads besides the temperatures.
struct AdvanceInput {
    // Borrowed pointers: what they point to has to outlive the sweep, and its arrays must not be
    // resized meanwhile.
    const LayerGrid* grid;
    double timeStep;
    const std::vector<double>* nodeVolume;
    const std::vector<uint8_t>* cylindrical;
    const std::vector<double>* sizes;
    double conductivity, heatCapacity, wallTemperature;
    // Compressed rows: the inflows of node nd are entries inflowIndex[nd] up to, but not
    // including, inflowIndex[nd + 1] of the sources, rates and shares.
    const std::vector<int32_t>* inflowIndex;
    const std::vector<int32_t>* inflowSources;
    const std::vector<double>* inflowRates;
    const std::vector<const double*>* inflowShares;
    const std::vector<double>* outflows;
    const std::vector<double>* heating;
    /// Column geometry rows (4 × count) shared by nodes; null to work them out per step.
    const LayerColumns* columns;

    const double* Geometry(size_t node) const
    {
        // Call only when columns is set. With 10 layers, row 3 starts at 3 · 4 · 10 = 120.
        return columns->rows.data() + static_cast<size_t>(columns->nodeRow[node]) * 4 * static_cast<size_t>(grid->count);
    }
};

/// Rows of one node's advance: inflow rate, inflow temperature, outflow rate, inflow heat.
struct AdvanceRows {
    // Scratch space reused from node to node; each thread needs its own.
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
    // Only the rows that are summed into need clearing; inTemp and outRate are overwritten layer
    // by layer below.
    std::fill(inRate.begin(), inRate.end(), 0.0);
    std::fill(heat.begin(), heat.end(), 0.0);
    const std::vector<int32_t>& index = *in.inflowIndex;
    for (int32_t j = index[nd]; j < index[nd + 1]; ++j) {
        const double rate = (*in.inflowRates)[static_cast<size_t>(j)];
        const double* share = (*in.inflowShares)[static_cast<size_t>(j)];
        // Reads the source as it stands now, advanced or not, which is why the order of the nodes
        // decides the result.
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
        // Mixing temperature weighted by flow: 2 parts at 200 and 1 part at 230 give 210. It has
        // to come before the division by V, since heat still holds undivided rates.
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
            // Inflow 0.3 and outflow 0.2 scale the outflow by 1.5. With outflow but no inflow the
            // scale is 0, and the node only conducts.
            const double scale = totalIn / totalOut;
            for (size_t l = 0; l < nl; ++l)
                outRate[l] *= scale;
        } else {
            // Nothing leaves yet: each layer gives off what it takes in, so no flow crosses
            // between layers.
            outRate = inRate;
        }
    }
    const double* geometry = rows.geometry.data();
    if (in.columns)
        geometry = in.Geometry(nd);
    else
        ColumnGeometry(grid, cyl, size, in.conductivity, rows.geometry.data());
    // Null rate rows make SolveColumn leave out advection for a node at rest.
    SolveColumn(grid, cyl, size, in.heatCapacity, in.timeStep, in.wallTemperature, nodeHeating, T,
                moving ? inRate.data() : nullptr, moving ? inTemp.data() : nullptr,
                moving ? outRate.data() : nullptr, geometry);
}

// Nodes of one level advance a few at a time: a column's elimination is a chain of divisions, and
// the chains of several columns side by side overlap. Each column takes the same steps in the same
// order as AdvanceNode and SolveColumn, so the temperatures are the same to the bit.
constexpr int kBatch = 4;
// Deepest column the fixed arrays of AdvanceBatch can hold; deeper ones go through AdvanceNode.
constexpr int kBatchLayers = 64;

// Takes at most kBatch nodes, each with a volume above zero, and at most kBatchLayers layers. No
// node may feed another in the same batch, because all inflows are gathered before any temperature
// is written. A change to the arithmetic here has to be made in AdvanceNode and SolveColumn too,
// or results would depend on the layer count and on repeated nodes.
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
            // Still the summed rate when inTemp divides by it; only the next statement turns it
            // into a rate per volume.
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
        if (in.columns) {
            geometry[k] = in.Geometry(nd);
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
            // T still holds the old temperatures here. Writing rhs ends its use as heat, whose
            // values have already gone into inTemp.
            ColumnRow(geometry[k], n, i, in.heatCapacity, in.timeStep, in.wallTemperature, T[k][i], heating[k],
                      lower[at], diag[at], upper[at], rhs[at]);
        }
    double S[kBatch] = {};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < count; ++k) {
            // Stands in for the null rate rows that SolveColumn gets for a node at rest.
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
            // The same column one layer further in lies kBatch entries back.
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
    // Doubles in a 64-byte cache line, so one request covers eight layers; a row of 10 layers
    // takes two.
    constexpr size_t kLine = 64 / sizeof(double);
    const auto rows = [&](const double* row, size_t count) {
        for (size_t k = 0; k < count; k += kLine)
            __builtin_prefetch(row + k);
    };
    rows(temperatures.data() + nd * nl, nl);
    rows(in.outflows->data() + nd * nl, nl);
    if (in.columns)
        rows(in.Geometry(nd), 4 * nl);
    if (in.heating)
        rows(in.heating->data() + nd * nl, nl);
    const std::vector<int32_t>& index = *in.inflowIndex;
    for (int32_t j = index[nd]; j < index[nd + 1]; ++j) {
        rows((*in.inflowShares)[static_cast<size_t>(j)], nl);
        rows(temperatures.data() + static_cast<size_t>((*in.inflowSources)[static_cast<size_t>(j)]) * nl, nl);
    }
}

/// Nodes ready to advance together: positions in the list of moving nodes, sharing no flux.
struct ReadyBatch {
    int32_t at[kBatch];
    int32_t count = 0;
};

/// One set of column rows per distinct (tube or slot, size) pair; only sizes equal to the bit share,
/// so each node reads the rows it would work out itself.
void ShareColumns(const LayerGrid& grid, const std::vector<uint8_t>& cylindrical, const std::vector<double>& sizes,
                  double conductivity, size_t N, LayerColumns& columns)
{
    const size_t nl = static_cast<size_t>(grid.count);
    // Compares the size by its bits and brings the flag down to 0 or 1, so any non-zero flag falls
    // in the tube group.
    const auto key = [&](size_t i) {
        uint64_t bits = 0;
        std::memcpy(&bits, &sizes[i], sizeof bits);
        return std::pair<uint8_t, uint64_t>(cylindrical[i] ? 1 : 0, bits);
    };
    std::vector<int32_t> order(N);
    std::iota(order.begin(), order.end(), 0);
    // Brings equal keys side by side, so one pass finds the groups; the first node of each stands
    // for it when the rows are worked out.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return key(Index(a)) < key(Index(b)); });
    columns.nodeRow.assign(N, 0);
    std::vector<int32_t> firstNode;
    for (size_t k = 0; k < N; ++k) {
        const size_t i = Index(order[k]);
        if (k == 0 || key(i) != key(Index(order[k - 1])))
            firstNode.push_back(order[k]);
        // Slots of sizes 1.0, 1.5 and 1.0 get rows 0, 1 and 0.
        columns.nodeRow[i] = static_cast<int32_t>(firstNode.size() - 1);
    }
    columns.rows.resize(firstNode.size() * 4 * nl);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, firstNode.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t row = r.begin(); row != r.end(); ++row) {
            const size_t i = Index(firstNode[row]);
            ColumnGeometry(grid, cylindrical[i] ? 1 : 0, sizes[i], conductivity, columns.rows.data() + row * 4 * nl);
        }
    });
}

/// Lists of moving nodes 4 000 and more long advance on several threads: below that a sweep takes
/// about a millisecond, and the tasks' start and hand-over would eat what the threads gain.
constexpr size_t kParallelSweep = 4000;

} // namespace

// Advances the listed nodes in place, temperatures holding count values per node. It gives each
// moving node a position, counts for each how many flux partners come before it, and then runs
// whatever waits for nobody, freeing others as it goes. With fallingKey the key sets the order,
// without it the list does.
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
                                        LayerColumns* columns, const std::vector<double>* fallingKey)
{
    const int n = grid.count;
    if (n <= 0)
        return;
    const size_t nl = static_cast<size_t>(n);
    const size_t N = temperatures.size() / nl;
    // The rows are kept between calls and rebuilt only when the number of nodes differs. A caller
    // that changes sizes, tube flags, conductivity or the grid has to empty nodeRow first.
    if (columns && columns->nodeRow.size() != N)
        ShareColumns(grid, cylindrical, sizes, conductivity, N, *columns);
    const AdvanceInput input{&grid, timeStep, &nodeVolume, &cylindrical, &sizes, conductivity, heatCapacity,
                             wallTemperature, &inflowIndex, &inflowSources, &inflowRates, &inflowShareRows,
                             &outflows, heating, columns};

    // The list order says which upwind sources a node sees already advanced (those listed before it)
    // and which still as they were (those after). Both hold when each node waits for its flux partners
    // listed before it and no longer: any order that keeps that gives the same temperatures, and
    // nodes advance as soon as their partners are done instead of level by level.
    // Listed by falling key, equal keys in node order.
    const auto fallsBefore = [&](int32_t x, int32_t y) {
        // Ties go by node number, so two different nodes always have a definite order, whichever
        // thread asks.
        const double px = (*fallingKey)[static_cast<size_t>(x)], py = (*fallingKey)[static_cast<size_t>(y)];
        return px > py || (!(px < py) && x < y);
    };
    // Position in moving, or −1 for a node that does not advance in this call; such a source keeps
    // its temperatures and nobody waits for it.
    std::vector<int32_t> rank(N, -1);
    std::vector<int32_t> moving;
    moving.reserve(nodes.size());
    for (int32_t node : nodes) {
        const size_t nd = static_cast<size_t>(node);
        // These nodes keep their temperatures but can still feed others.
        if ((skip && (*skip)[nd]) || !(nodeVolume[nd] > 0.0))
            continue;
        // The waiting lists have one place per node and cannot hold a repeat. No temperature has
        // been written so far, so the whole list can start over here.
        if (rank[nd] >= 0) {
            // A node listed twice advances twice: keep the plain order.
            std::vector<int32_t> plain = nodes;
            if (fallingKey)
                std::stable_sort(plain.begin(), plain.end(), fallsBefore);
            AdvanceRows rows(nl);
            for (int32_t again : plain)
                if (!(skip && (*skip)[static_cast<size_t>(again)]))
                    AdvanceNode(input, static_cast<size_t>(again), rows, temperatures);
            return;
        }
        rank[nd] = static_cast<int32_t>(moving.size());
        moving.push_back(node);
    }
    const size_t count = moving.size();
    const auto listedBefore = [&](int32_t x, int32_t y) {
        return fallingKey ? fallsBefore(x, y) : rank[static_cast<size_t>(x)] < rank[static_cast<size_t>(y)];
    };
    // Each flux between two moving nodes makes the one listed later wait for the other; partners
    // that wait for position i are after[start[i] .. start[i+1]-1].
    const bool parallel = count >= kParallelSweep;
    // Runs f over all positions, in one go or in ranges on several threads; f must therefore cope
    // with running beside itself.
    const auto forNodes = [&](auto&& f) {
        if (!parallel) {
            f(size_t(0), count);
            return;
        }
        tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 512),
                          [&](const tbb::blocked_range<size_t>& r) { f(r.begin(), r.end()); });
    };
    // Calls f(earlier, later) for each inflow of position i. An earlier source must finish before
    // i reads it; a later source must wait until i has read its old temperatures. If position 0 is
    // fed by position 3, the call is f(0, 3). Each flux is listed at its receiver only, so it is
    // met once.
    const auto forPartners = [&](size_t i, auto&& f) {
        const int32_t node = moving[i];
        const size_t nd = static_cast<size_t>(node);
        for (int32_t j = inflowIndex[nd]; j < inflowIndex[nd + 1]; ++j) {
            const int32_t source = inflowSources[static_cast<size_t>(j)];
            const int32_t other = rank[static_cast<size_t>(source)];
            if (other < 0 || source == node)
                continue;
            if (listedBefore(source, node))
                f(static_cast<size_t>(other), i);
            else
                f(i, static_cast<size_t>(other));
        }
    };
    std::vector<int32_t> waiting(count, 0), start(count + 1, 0);
    forNodes([&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i)
            forPartners(i, [&](size_t earlier, size_t later) {
                // Atomic because several nodes can share a partner. Relaxed order is enough, as
                // the loop has ended before the counts are read. Counting one place further on
                // lets the running sum below turn counts into starts.
                std::atomic_ref<int32_t>(start[earlier + 1]).fetch_add(1, std::memory_order_relaxed);
                std::atomic_ref<int32_t>(waiting[later]).fetch_add(1, std::memory_order_relaxed);
            });
    });
    // Counts of 2, 0 and 1 become starts 0, 2, 2, 3.
    for (size_t i = 0; i < count; ++i)
        start[i + 1] += start[i];
    // The cursors are used up while filling; start has to stay intact for release.
    std::vector<int32_t> after(static_cast<size_t>(start[count])), cursor(start.begin(), start.end() - 1);
    forNodes([&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i)
            forPartners(i, [&](size_t earlier, size_t later) {
                // Claims a place of its own for each entry. The order within one node's range can
                // differ between runs, which changes no temperature.
                const int32_t slot =
                    std::atomic_ref<int32_t>(cursor[earlier]).fetch_add(1, std::memory_order_relaxed);
                after[static_cast<size_t>(slot)] = static_cast<int32_t>(later);
            });
    });

    // Waiting always follows the list order, so it cannot form a circle, and the first node in
    // that order is free from the start.
    std::vector<ReadyBatch> first;
    for (size_t i = 0; i < count; ++i)
        if (waiting[i] == 0) {
            if (first.empty() || first.back().count == kBatch)
                first.emplace_back();
            first.back().at[first.back().count++] = static_cast<int32_t>(i);
        }
    const auto advance = [&](const ReadyBatch& batch, AdvanceRows& rows) {
        int32_t ready[kBatch];
        for (int32_t k = 0; k < batch.count; ++k)
            ready[k] = moving[static_cast<size_t>(batch.at[k])];
        // Columns too deep for the batch arrays advance one by one with the same result.
        if (n > kBatchLayers) {
            for (int32_t k = 0; k < batch.count; ++k)
                AdvanceNode(input, static_cast<size_t>(ready[k]), rows, temperatures);
            return;
        }
        AdvanceBatch(input, ready, batch.count, temperatures);
    };
    // The partners a batch held back that are now free, in batches; all but the last go to push.
    const auto release = [&](const ReadyBatch& batch, auto&& push) {
        ReadyBatch next;
        for (int32_t k = 0; k < batch.count; ++k) {
            const size_t i = static_cast<size_t>(batch.at[k]);
            for (int32_t e = start[i]; e < start[i + 1]; ++e) {
                const int32_t later = after[static_cast<size_t>(e)];
                // The old value is 1 for exactly one caller, the one that finishes the last
                // partner, so each node is released once. Acquire and release make the
                // temperatures written by all its partners visible to whoever advances it. Two
                // fluxes between the same pair were counted twice and are taken off twice.
                if (std::atomic_ref<int32_t>(waiting[static_cast<size_t>(later)]).fetch_sub(1, std::memory_order_acq_rel) != 1)
                    continue;
                // A full batch is passed on only when one more node turns up: six freed nodes push
                // four and return two, and four freed nodes are all returned for the caller to run
                // next.
                if (next.count == kBatch) {
                    push(next);
                    next.count = 0;
                }
                // The node advances soon, in this batch or a pushed one, so its rows can be on
                // their way meanwhile.
                Prefetch(input, static_cast<size_t>(moving[static_cast<size_t>(later)]), temperatures);
                next.at[next.count++] = later;
            }
        }
        return next;
    };
    if (!parallel) {
        AdvanceRows rows(nl);
        // Reversed so that the first batch comes off the stack first.
        std::vector<ReadyBatch> stack(first.rbegin(), first.rend());
        while (!stack.empty()) {
            ReadyBatch batch = stack.back();
            stack.pop_back();
            while (batch.count > 0) {
                advance(batch, rows);
                batch = release(batch, [&](const ReadyBatch& more) { stack.push_back(more); });
            }
        }
        return;
    }
    // Each thread gets its own scratch rows, built with nl layers when it first asks for them.
    tbb::enumerable_thread_specific<AdvanceRows> rows(nl);
    // The batch is taken by value because it is replaced by its successors. Batches given to the
    // feeder join the same loop, which returns only when they are done too.
    tbb::parallel_for_each(first.begin(), first.end(), [&](ReadyBatch batch, tbb::feeder<ReadyBatch>& feeder) {
        AdvanceRows& local = rows.local();
        while (batch.count > 0) {
            advance(batch, local);
            batch = release(batch, [&](const ReadyBatch& more) { feeder.add(more); });
        }
    });
}
