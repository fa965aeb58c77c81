/*
 * Measures how far along an axis a mouth must be pushed to enter a body, by casting one line per
 * mouth sample through triangle meshes. The sampling helpers supply the offsets and sideways
 * spreads that a caller hands to SeatFeature. SeatFeature first culls each candidate to the
 * triangles near the axis, then asks LineInsideIntervals where each sample's line runs inside each
 * of them. It merges the answers over the bodies, and the deepest entry found sets the depth.
 * Crossings are computed in the body's frame, yet their parameters hold unchanged in the world.
 */
#include "mould/FeatureSeating.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

namespace {

// For a rotation with uniform scale k every column has length k, so this gives k.
double LargestColumn(const glm::dmat3& m) {
    return std::max({glm::length(m[0]), glm::length(m[1]), glm::length(m[2])});
}

}  // namespace

void MakePerpendicularBasis(const glm::vec3& axis, glm::vec3& u, glm::vec3& v) {
    // Crossing with Y would shrink towards zero for an axis near Y, so X takes over from 0.9 on.
    const glm::vec3 a = std::fabs(axis.y) < 0.9f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
    u = glm::normalize(glm::cross(axis, a));
    v = glm::cross(axis, u);
}

std::vector<glm::vec3> SampleFeatureFootprint(const glm::vec3& dirA, const glm::vec3& dirB, float halfA, float halfB) {
    std::vector<glm::vec3> out;
    out.reserve(81);
    // Indices 0, 4 and 8 map to -1, 0 and 1, so the rim and the centre are both sampled.
    for (int i = 0; i <= 8; ++i)
        for (int j = 0; j <= 8; ++j)
            out.push_back((2.0f * float(i) / 8.0f - 1.0f) * halfA * dirA + (2.0f * float(j) / 8.0f - 1.0f) * halfB * dirB);
    return out;
}

std::vector<glm::vec3> ComputeFanSpread(const std::vector<glm::vec3>& samples, const glm::vec3& side, float halfWidth,
                                        float slope) {
    std::vector<glm::vec3> out(samples.size(), glm::vec3(0.0f));
    const float sl = glm::length(side);
    // The negated comparisons also catch NaN. The zeros returned still number one per sample, as
    // SeatFeature requires before it uses spreads.
    if (!(halfWidth > 1e-6f) || slope == 0.0f || !(sl >= 1e-6f)) return out;
    const glm::vec3 s = side / sl;
    // Grows linearly from the middle: with halfWidth 4 and slope 0.5, a sample 2 along the side
    // gets 0.25, and its mirror image -0.25.
    for (size_t i = 0; i < samples.size(); ++i) out[i] = s * (glm::dot(s, samples[i]) / halfWidth * slope);
    return out;
}

std::vector<glm::vec3> SampleDiscRings(const glm::vec3& axis, float radius) {
    std::vector<glm::vec3> out{glm::vec3(0.0f)};
    const float al = glm::length(axis);
    if (!(al >= 1e-6f) || !(radius > 0.0f)) return out;
    glm::vec3 u, v;
    MakePerpendicularBasis(axis / al, u, v);
    // Radius 2 gives rings at 0.5, 1, 1.5 and 2, the last on the rim.
    for (int k = 1; k <= 4; ++k)
        for (int j = 0; j < 24; ++j) {
            const double phi = double(j) * 2.0 * M_PI / 24.0;
            out.push_back((float(k) * radius / 4.0f) * (float(std::cos(phi)) * u + float(std::sin(phi)) * v));
        }
    return out;
}

SeatLocalMesh CullTrianglesNearAxis(const SeatPart& part, const glm::vec3& origin, const glm::vec3& axis, float radius,
                                    float spread) {
    SeatLocalMesh mesh;
    if (!part.positions || !part.indices) return mesh;
    const glm::dmat4 model(part.modelMatrix);
    const glm::dmat4 inverse = glm::inverse(model);
    mesh.inverseLinear = glm::dmat3(inverse);
    mesh.inverseTranslation = glm::dvec3(inverse[3]);
    const glm::dvec3 o = mesh.inverseLinear * glm::dvec3(origin) + mesh.inverseTranslation;
    const glm::dvec3 a = mesh.inverseLinear * glm::dvec3(axis);
    const double al = glm::length(a);
    // Also stops a matrix without a usable inverse, whose infinities or NaN end up here; the empty
    // mesh makes SeatFeature leave the body out.
    if (!(al >= 1e-12) || !std::isfinite(al)) return mesh;
    const glm::dvec3 ah = a / al;
    const double s = LargestColumn(mesh.inverseLinear);
    const double f = LargestColumn(glm::dmat3(model));
    const std::vector<float>& pos = *part.positions;
    const std::vector<uint32_t>& idx = *part.indices;
    const size_t vertexCount = pos.size() / 3;
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
        if (idx[t] >= vertexCount || idx[t + 1] >= vertexCount || idx[t + 2] >= vertexCount) continue;
        glm::dvec3 v[3];
        for (int k = 0; k < 3; ++k) {
            const size_t i = size_t(idx[t + size_t(k)]) * 3;
            v[k] = glm::dvec3(pos[i], pos[i + 1], pos[i + 2]);
        }
        const glm::dvec3 c = (v[0] + v[1] + v[2]) / 3.0;
        const double rho = std::max({glm::length(v[0] - c), glm::length(v[1] - c), glm::length(v[2] - c)});
        // Distance to the endless line, not to a ray: triangles behind the mouth must stay, or the
        // crossing count would lose its parity.
        const double delta = glm::length(glm::cross(c - o, ah));
        double allowance = s * double(radius);
        // The reach along the axis goes to world units by f, becomes a sideways drift by spread,
        // and returns to body units by s. At uniform scale 2, a reach of 10 with spread 0.1 adds
        // 10 * 2 * 0.1 * 0.5 = 1.
        if (spread > 0.0f) allowance += (glm::length(c - o) + rho) * f * double(spread) * s;
        if (delta <= allowance + rho) mesh.triangles.insert(mesh.triangles.end(), v, v + 3);
    }
    return mesh;
}

bool LineInsideIntervals(const SeatLocalMesh& mesh, const glm::dvec3& origin, const glm::dvec3& direction,
                         double mergeTolerance, std::vector<std::pair<double, double>>& intervals) {
    const glm::dvec3 o = mesh.inverseLinear * origin + mesh.inverseTranslation;
    // Left unnormalised on purpose: the parameter then means the same in the world and in every
    // body's frame, so intervals of different bodies can be merged.
    const glm::dvec3 d = mesh.inverseLinear * direction;
    std::vector<double> ts;
    for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
        const glm::dvec3& v0 = mesh.triangles[t];
        const glm::dvec3 e1 = mesh.triangles[t + 1] - v0, e2 = mesh.triangles[t + 2] - v0;
        const glm::dvec3 p = glm::cross(d, e2);
        const double det = glm::dot(e1, p);
        if (std::fabs(det) < 1e-14) continue;
        const double inv = 1.0 / det;
        const glm::dvec3 s = o - v0;
        const double u = glm::dot(s, p) * inv;
        // Borders count as hits, so a line through a shared edge can hit both triangles; the
        // merging below reduces them to one crossing.
        if (u < 0.0 || u > 1.0) continue;
        const glm::dvec3 q = glm::cross(s, e1);
        const double v = glm::dot(d, q) * inv;
        if (v < 0.0 || u + v > 1.0) continue;
        ts.push_back(glm::dot(e2, q) * inv);
    }
    std::sort(ts.begin(), ts.end());
    std::vector<double> kept;
    // With tolerance 0.0001, crossings at 2, 2.00005 and 5 become 2 and 5, one interval.
    for (double t : ts)
        if (kept.empty() || t > kept.back() + mergeTolerance) kept.push_back(t);
    // A closed surface is entered as often as it is left, so an odd count means a grazed edge or
    // an open mesh and the pairing would be meaningless.
    if (kept.size() % 2 != 0) return false;
    for (size_t i = 0; i < kept.size(); i += 2) intervals.emplace_back(kept[i], kept[i + 1]);
    return true;
}

SeatResult SeatFeature(const glm::vec3& origin, const glm::vec3& axis, const std::vector<glm::vec3>& samples,
                       const std::vector<glm::vec3>& spreads, const std::vector<SeatPart>& candidates,
                       const SeatParams& params) {
    SeatResult result;
    const float al = glm::length(axis);
    if (samples.empty() || candidates.empty() || !(al >= 1e-6f) || !std::isfinite(al)) return result;
    const glm::vec3 n = axis / al;
    glm::vec3 u, v;
    MakePerpendicularBasis(n, u, v);
    // The true position goes first, then two sideways nudges of 0.002 at right angles to each
    // other, to get off an edge that spoils the count.
    const glm::vec3 shifts[3] = {glm::vec3(0.0f), 0.002f * (0.8f * u + 0.6f * v), 0.002f * (0.8f * v - 0.6f * u)};
    const bool spreading = spreads.size() == samples.size();
    float r0 = 0.0f, r1 = 0.0f;
    for (const glm::vec3& p : samples) r0 = std::max(r0, glm::length(p));
    if (spreading)
        for (const glm::vec3& g : spreads) r1 = std::max(r1, glm::length(g));
    std::vector<SeatLocalMesh> meshes;
    for (const SeatPart& part : candidates) {
        // The extra 0.005 covers the 0.002 nudges, so a shifted line still finds its triangles.
        SeatLocalMesh m = CullTrianglesNearAxis(part, origin, n, r0 + 0.005f, r1);
        if (!m.triangles.empty()) meshes.push_back(std::move(m));
    }
    const double maxDist = std::max(double(params.searchDistance), 0.0);
    result.ok = true;
    result.totalSamples = int(samples.size());
    double maxEntry = 0.0;
    std::vector<std::pair<double, double>> intervals;
    for (size_t i = 0; i < samples.size(); ++i) {
        // The axis part has length 1, so with spreads square to the axis the line parameter is the
        // depth itself.
        const glm::dvec3 dir = glm::dvec3(n) + (spreading ? glm::dvec3(spreads[i]) : glm::dvec3(0.0));
        bool resolved = false;
        for (const glm::vec3& shift : shifts) {
            intervals.clear();
            const glm::dvec3 o = glm::dvec3(origin) + glm::dvec3(samples[i]) + glm::dvec3(shift);
            bool even = true;
            for (const SeatLocalMesh& m : meshes)
                if (!LineInsideIntervals(m, o, dir, params.mergeTolerance, intervals)) {
                    even = false;
                    break;
                }
            if (even) {
                resolved = true;
                break;
            }
        }
        // Such a sample enters none of the three counts, so they can add up to less than
        // totalSamples.
        if (!resolved) continue;
        std::sort(intervals.begin(), intervals.end());
        std::vector<std::pair<double, double>> merged;
        for (const auto& iv : intervals) {
            if (!merged.empty() && iv.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, iv.second);
            else
                merged.push_back(iv);
        }
        // Skips material wholly behind the mouth; an interval reaching from behind to beyond it
        // counts as inside.
        const auto first = std::find_if(merged.begin(), merged.end(), [](const auto& iv) { return iv.second > 0.0; });
        if (first == merged.end() || first->first > maxDist) {
            ++result.missedSamples;
        } else if (first->first <= 0.0) {
            ++result.insideSamples;
        } else {
            ++result.aheadSamples;
            maxEntry = std::max(maxEntry, first->first);
        }
    }
    // With nothing ahead the depth stays 0 and no clearance is added. Entries at 1.5 and 2.25 with
    // clearance 0.5 give 2.75, or 2.5 if that is the search distance.
    if (result.insideSamples + result.aheadSamples > 0 && maxEntry > 0.0)
        result.depth = float(std::min(maxDist, maxEntry + double(params.exitClearance)));
    return result;
}
