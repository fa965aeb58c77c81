// Union of projected footprint triangles, the one place that speaks to Clipper.
#include "flow25d/MidplaneGeometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <polyclipping/clipper.hpp>

namespace {

// Clipper works on integers: four decimal places of a millimetre.
constexpr double kScale = 1e4;
// The most triangles handed to one Clipper union; a longer list is sorted by place and cut into
// pieces of this size.
constexpr size_t kChunk = 2048;

// Rounds to the nearest step of 0.0001, so 1.23456 becomes 12346 and corners that differ by less
// than rounding meet exactly. The plane is x–z: Clipper's Y holds z here and on the way back.
ClipperLib::IntPoint ToInt(const Point2D& p)
{
    return {static_cast<ClipperLib::cInt>(std::llround(p.x * kScale)),
            static_cast<ClipperLib::cInt>(std::llround(p.z * kScale))};
}

ClipperLib::Paths Union(const ClipperLib::Paths& paths)
{
    ClipperLib::Paths out;
    if (paths.empty())
        return out;
    ClipperLib::Clipper clipper;
    clipper.AddPaths(paths, ClipperLib::ptSubject, true);
    // With the non-zero rule an area covered twice in the same sense counts 2 and stays inside.
    // Holes in an earlier result run the opposite way round, so they survive when that result is
    // merged again.
    clipper.Execute(ClipperLib::ctUnion, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return out;
}

} // namespace

std::vector<Ring2D> UnionFootprints(const std::vector<std::array<Point2D, 3>>& paths, const glm::dvec3& boxMin,
                                    const glm::dvec3& boxMax)
{
    std::vector<Ring2D> rings;
    if (paths.empty())
        return rings;
    auto toPath = [](const std::array<Point2D, 3>& tri) {
        return ClipperLib::Path{ToInt(tri[0]), ToInt(tri[1]), ToInt(tri[2])};
    };

    ClipperLib::Paths result;
    try {
        if (paths.size() <= kChunk) {
            ClipperLib::Paths all;
            all.reserve(paths.size());
            for (const auto& p : paths)
                all.push_back(toPath(p));
            result = Union(all);
        } else {
            // Spatially sorted chunks keep every single union small; results merge pairwise.
            const size_t count = paths.size();
            // Bins per side, for about 1024 triangles a bin: 10 000 triangles give sqrt(9.77) =
            // 3.1, so 3 × 3 bins.
            const int g = std::max(1, static_cast<int>(std::floor(std::sqrt(static_cast<double>(count) / 1024.0))));
            // The floor keeps the bin width above zero when the box has no extent in x and z.
            const double extent = std::max(std::max(boxMax.x - boxMin.x, boxMax.z - boxMin.z), 1e-9);
            const double bin = extent / g;
            auto binOf = [&](double v, double origin) {
                const double c = (v - origin) / bin;
                // Written as a negation so that NaN also lands in bin 0 and is never cast to int.
                if (!(c > 0.0))
                    return 0;
                // A centroid on the far edge gives c = g, one past the last bin.
                return std::min(g - 1, static_cast<int>(c));
            };
            std::vector<std::pair<int64_t, size_t>> order(count);
            for (size_t i = 0; i < count; ++i) {
                const auto& t = paths[i];
                const double cx = (t[0].x + t[1].x + t[2].x) / 3.0;
                const double cz = (t[0].z + t[1].z + t[2].z) / 3.0;
                // Row by row over the bins; the index as second member breaks ties, so the order
                // is the same on each run.
                order[i] = {static_cast<int64_t>(g) * binOf(cz, boxMin.z) + binOf(cx, boxMin.x), i};
            }
            std::sort(order.begin(), order.end());
            std::vector<ClipperLib::Paths> parts;
            for (size_t s = 0; s < count; s += kChunk) {
                ClipperLib::Paths chunk;
                for (size_t i = s; i < std::min(count, s + kChunk); ++i)
                    chunk.push_back(toPath(paths[order[i].second]));
                parts.push_back(Union(chunk));
            }
            // Five parts become three, then two, then one; an odd part moves on unmerged.
            while (parts.size() > 1) {
                std::vector<ClipperLib::Paths> next;
                for (size_t i = 0; i + 1 < parts.size(); i += 2) {
                    ClipperLib::Paths both = std::move(parts[i]);
                    both.insert(both.end(), parts[i + 1].begin(), parts[i + 1].end());
                    next.push_back(Union(both));
                }
                if (parts.size() % 2 == 1)
                    next.push_back(std::move(parts.back()));
                parts.swap(next);
            }
            result = std::move(parts.front());
        }
    } catch (...) {
        // Clipper throws on coordinates beyond its range; such a soup has no footprint.
        return rings;
    }

    // Outer borders and holes come back in one flat list, told apart only by their direction.
    rings.reserve(result.size());
    for (const ClipperLib::Path& path : result) {
        Ring2D ring;
        ring.reserve(path.size());
        for (const ClipperLib::IntPoint& p : path)
            ring.push_back({static_cast<double>(p.X) / kScale, static_cast<double>(p.Y) / kScale});
        rings.push_back(std::move(ring));
    }
    return rings;
}
