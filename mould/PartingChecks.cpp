// Texts and default answers of the parting checks, and the mesh-path checks.
#include "mould/PartingChecks.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/vector_relational.hpp>

#include "geometry/MeshBooleans.h"
#include "mould/HullPockets.h"
#include "mould/MeshConversion.h"
#include "mould/PartingCheckFaults.h"
#include "mould/RegionMeasures.h"
#include "scene/SceneBodyMaths.h"

const char* const kOrphanTitle = "Orphaned Mould Volume";
const char* const kDeleteSegmentsLabel = "Delete Segment(s)";
const char* const kReconfigureLabel = "Reconfigure Mould";
const char* const kNearOrphanTitle = "Nearly-Orphaned Region";
const char* const kCombineToALabel = "Combine to A (top)";
const char* const kCombineToBLabel = "Combine to B (bottom)";
const char* const kApplyToAllLabel = "Apply this choice to all remaining regions";

PartingCheckFaults& PartingCheckFaultSwitches() {
    static PartingCheckFaults faults;
    return faults;
}

OrphanAnswer CheckQuestions::AskOrphans(int, CheckVariant) { return OrphanAnswer::DeleteSegments; }

RegionAnswer CheckQuestions::AskNearOrphan(const RegionQuestion& question) {
    return {question.suggestCombineToA ? RegionChoice::CombineToA : RegionChoice::CombineToB, false};
}

std::string OrphanQuestionText(int orphanCount, CheckVariant variant) {
    const std::string count = std::to_string(orphanCount);
    if (variant == CheckVariant::Solid)
        return "Mould generation produced " + count +
               " orphaned segment(s): mould material that ended up fully separated from both mould halves. "
               "A floating segment cannot be demoulded and may impact manufacturability.\n\n"
               "These may also be mesh artifacts that can be safely deleted.How would you like to proceed?";
    return "Mould generation produced " + count +
           " orphaned segment(s): mould material that ended up fully separated from both halves. "
           "A floating segment cannot be demoulded and would make the mould unmanufacturable.\n\n"
           "How would you like to proceed?";
}

std::string NearOrphanQuestionText(const RegionQuestion& question) {
    const std::string where = question.variant == CheckVariant::Solid
                                  ? "A region of the part (" + question.label + ")"
                                  : "A region of the mould (region " + std::to_string(question.regionNumber) + ")";
    const std::string suggestion =
        question.suggestCombineToA
            ? "Suggested: Combine to A (top) - it shares more surface with this region."
            : "Suggested: Combine to B (bottom) - it shares more surface with this region.";
    return where +
           " has flagged as nearly-orphaned: it crosses the parting plane but shares little surface with one "
           "of the mould halves. You can combine the whole region into the other half instead, or keep a "
           "standard split.\n\n" +
           suggestion + "\n\nHow would you like to proceed?";
}

std::string KeepSplitLabel(CheckVariant variant) {
    return variant == CheckVariant::Solid ? "Continue midplane split" : "Continue y=0 split";
}

namespace {

// The intersection's own text when the operands merely do not overlap; any other
// failure says nothing about contact.
const char* const kIntersectionEmpty = "Intersection is empty (the operands do not overlap).";

bool Usable(const IndexedMesh& m) { return !m.vertices.empty() && !m.indices.empty(); }

/// All meshes in one: vertices and triangles appended, nothing merged.
IndexedMesh AppendMeshes(const std::vector<IndexedMesh>& meshes) {
    IndexedMesh out;
    for (const IndexedMesh& m : meshes) {
        const uint32_t base = uint32_t(out.vertices.size() / 3);
        out.vertices.insert(out.vertices.end(), m.vertices.begin(), m.vertices.begin() + (m.vertices.size() / 3) * 3);
        for (uint32_t i : m.indices) out.indices.push_back(base + i);
    }
    return out;
}

// A union that leaves a member out (one that is no valid solid) has lost material:
// it fails.
bool UnionMeshes(const std::vector<IndexedMesh>& meshes, IndexedMesh& out, std::string* why = nullptr) {
    std::string message = "the union was not run";
    int leftOut = 0;
    const bool united = !PartingCheckFaultSwitches().meshUnion && MeshUnion(meshes, out, message, &leftOut);
    if (united && leftOut == 0 && Usable(out)) return true;
    if (why)
        *why = united && leftOut > 0 ? "the union left out " + std::to_string(leftOut) + " of its " +
                                           std::to_string(meshes.size()) + " solids"
                                     : message;
    out = IndexedMesh{};
    return false;
}

/// One mesh of the list; a failed union keeps every piece rather than the first.
/// The union skips members that are no valid solid, so with such a member the
/// pieces are appended instead.
IndexedMesh UnionOrAppend(const std::vector<IndexedMesh>& meshes) {
    if (meshes.size() == 1) return meshes.front();
    for (const IndexedMesh& m : meshes) {
        bool merged = false;
        const MeshSolid solid = MakeManifold(m, merged, 1.0f);
        if (solid.status != 0 || solid.IsEmpty()) return AppendMeshes(meshes);
    }
    IndexedMesh out;
    if (UnionMeshes(meshes, out)) return out;
    return AppendMeshes(meshes);
}

bool Generated(const std::vector<bool>& generated, size_t i) { return i < generated.size() && generated[i]; }

struct MeshEntry {
    bool valid = false;
    bool outerIsTop = true;
    IndexedMesh kept;
    std::vector<IndexedMesh> candidates;
    /// Candidates whose contact test failed for another reason: they stay here.
    std::vector<IndexedMesh> stay;
    std::vector<IndexedMesh> attached;
};

int Partner(const std::vector<bool>& generated, const std::vector<MeshEntry>& entries, size_t self) {
    for (size_t j = 0; j < entries.size(); ++j)
        if (j != self && Generated(generated, j) && entries[j].valid) return int(j);
    return -1;
}

}  // namespace

namespace {

// Six times the volume a closed mesh encloses, positive when it is wound outwards.
double SignedVolume6(const IndexedMesh& mesh) {
    const size_t nv = mesh.vertices.size() / 3;
    auto at = [&](uint32_t i) {
        const float* v = &mesh.vertices[3 * size_t(i)];
        return glm::dvec3(v[0], v[1], v[2]);
    };
    double sum = 0.0;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t ia = mesh.indices[t], ib = mesh.indices[t + 1], ic = mesh.indices[t + 2];
        if (ia >= nv || ib >= nv || ic >= nv) continue;
        sum += glm::dot(at(ia), glm::cross(at(ib), at(ic)));
    }
    return sum;
}

}  // namespace

std::vector<char> CavityWallPieces(const std::vector<IndexedMesh>& pieces) {
    std::vector<double> volumes(pieces.size());
    size_t largest = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        volumes[k] = SignedVolume6(pieces[k]);
        if (std::abs(volumes[k]) > std::abs(volumes[largest])) largest = k;
    }
    std::vector<char> walls(pieces.size(), 0);
    for (size_t k = 0; k < pieces.size(); ++k)
        walls[k] = k != largest && volumes[k] * volumes[largest] < 0.0 ? 1 : 0;
    return walls;
}

bool CheckOrphanedMeshSegments(std::vector<IndexedMesh>& halves, const std::vector<bool>& generated,
                               CheckQuestions& questions) {
    std::vector<MeshEntry> entries(halves.size());
    for (size_t i = 0; i < halves.size(); ++i) {
        if (!Generated(generated, i)) continue;
        MeshEntry& e = entries[i];
        e.valid = true;
        std::vector<IndexedMesh> pieces;
        std::string message;
        if (!SplitMeshComponents(halves[i], pieces, message) || pieces.empty()) {
            e.kept = halves[i];
            continue;
        }
        if (pieces.size() == 1) {
            e.kept = std::move(pieces.front());
            continue;
        }
        glm::vec3 lo, hi;
        IndexedMeshBounds(halves[i], lo, hi);
        e.outerIsTop = std::abs(hi.y) >= std::abs(lo.y);
        const float outer = e.outerIsTop ? hi.y : lo.y;
        std::vector<IndexedMesh> keptList;
        const std::vector<char> walls = CavityWallPieces(pieces);
        for (size_t k = 0; k < pieces.size(); ++k) {
            IndexedMesh& piece = pieces[k];
            if (walls[k]) {
                e.stay.push_back(std::move(piece));  // the wall of a cavity inside the half
                continue;
            }
            glm::vec3 plo, phi;
            IndexedMeshBounds(piece, plo, phi);
            const float bound = e.outerIsTop ? phi.y : plo.y;
            if (std::abs(bound - outer) <= 0.01f)
                keptList.push_back(std::move(piece));
            else
                e.candidates.push_back(std::move(piece));
        }
        if (keptList.empty()) {
            // Nothing reaches the outer face: keep the half whole, so no piece
            // can end up in both halves.
            e.kept = halves[i];
            e.candidates.clear();
            e.stay.clear();
        } else {
            e.kept = UnionOrAppend(keptList);
        }
    }

    int orphans = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        MeshEntry& e = entries[i];
        if (!e.valid) continue;
        const int p = Partner(generated, entries, i);
        for (IndexedMesh& c : e.candidates) {
            if (p < 0 || !Usable(entries[size_t(p)].kept)) {
                ++orphans;
                continue;
            }
            IndexedMesh moved = c;
            const float dy = e.outerIsTop ? -0.01f : 0.01f;
            for (size_t k = 1; k < moved.vertices.size(); k += 3) moved.vertices[k] += dy;
            IndexedMesh overlap;
            std::string message;
            if (MeshIntersection(moved, entries[size_t(p)].kept, overlap, message))
                entries[size_t(p)].attached.push_back(std::move(c));
            else if (message == kIntersectionEmpty)
                ++orphans;
            else
                e.stay.push_back(std::move(c));
        }
    }
    if (orphans > 0 && questions.AskOrphans(orphans, CheckVariant::Mesh) != OrphanAnswer::DeleteSegments)
        return false;

    for (size_t i = 0; i < entries.size(); ++i) {
        MeshEntry& e = entries[i];
        if (!e.valid) continue;
        if (e.candidates.empty() && e.attached.empty()) continue;  // nothing moved: the half stands
        std::vector<IndexedMesh> list;
        if (Usable(e.kept)) list.push_back(std::move(e.kept));
        for (IndexedMesh& m : e.attached) list.push_back(std::move(m));
        // Pieces whose contact test failed are often no valid solid: append them as they are.
        if (!list.empty()) list = {UnionOrAppend(list)};
        for (IndexedMesh& m : e.stay) list.push_back(std::move(m));
        if (!list.empty()) halves[i] = list.size() == 1 ? std::move(list.front()) : AppendMeshes(list);
    }
    return true;
}

namespace {

/// The first two generated entries, top (A) first; false with fewer than two.
bool FindMeshHalves(const std::vector<IndexedMesh>& halves, const std::vector<bool>& generated, size_t& top,
                    size_t& bottom) {
    std::vector<size_t> found;
    for (size_t i = 0; i < halves.size() && found.size() < 2; ++i)
        if (Generated(generated, i)) found.push_back(i);
    if (found.size() < 2) return false;
    glm::vec3 lo0, hi0, lo1, hi1;
    IndexedMeshBounds(halves[found[0]], lo0, hi0);
    IndexedMeshBounds(halves[found[1]], lo1, hi1);
    const bool firstTop = hi0.y >= hi1.y;
    top = firstTop ? found[0] : found[1];
    bottom = firstTop ? found[1] : found[0];
    return true;
}

// The hull shares most faces with the part; shrinking it slightly lets the mesh
// kernel cut the part out without coplanar slivers.
constexpr double kHullShrink = 1.0 - 1e-5;

}  // namespace

bool MeshPartPockets(const IndexedMesh& world, std::vector<HullPocket>& out, IndexedMesh* hullOut) {
    out.clear();
    std::string message;
    bool merged = false;
    MeshSolid part = MakeManifold(world, merged, 1.0f);
    if (part.status != 0 || part.IsEmpty()) return false;
    IndexedMesh hull;
    if (!SurfaceConvexHull(part.mesh, hull)) return false;
    if (hullOut) *hullOut = hull;
    if (!PartingCheckFaultSwitches().pocketsByDifference && FindHullPockets(part.mesh, hull, out)) return true;

    // Openings the facet walk cannot close: the mesh difference against a slightly
    // shrunk hull, contact measured on that hull.
    hull = ScaleAboutCentroid(hull, kHullShrink);
    const HullPlanes planes(hull, IndexedMeshCentroid(hull));
    IndexedMesh rest;
    if (!MeshDifference(hull, part.mesh, rest, message)) return false;
    std::vector<IndexedMesh> pieces;
    if (!SplitMeshComponents(rest, pieces, message)) return false;
    for (IndexedMesh& piece : pieces) {
        HullPocket pocket;
        pocket.contact = MeasureRegionContact(piece, planes);
        pocket.volume = MeshVolume(piece);
        pocket.mesh = std::move(piece);
        out.push_back(std::move(pocket));
    }
    return true;
}

PartingRegions FindPartingMeshRegions(const std::vector<SceneObject>& parts, const NearOrphanSettings& settings) {
    PartingRegions found;
    if (!settings.enabled) return found;
    auto& regions = found.meshes;
    for (const SceneObject& part : parts) {
        if (part.kind != 1 || part.positions.empty() || part.indices.empty()) continue;
        std::vector<HullPocket> pockets;
        if (!MeshPartPockets(TransformMeshVertices(part.positions, part.indices, part.GetModelMatrix()), pockets))
            continue;
        for (HullPocket& pocket : pockets) {
            glm::vec3 lo, hi;
            IndexedMeshBounds(pocket.mesh, lo, hi);
            if (!(lo.y < -0.01f && hi.y > 0.01f)) continue;
            if (pocket.volume < settings.minVolume) continue;
            if (!IsNearlyOrphaned(pocket.contact, settings.areaThreshold, settings.significanceRatio)) continue;
            regions.push_back({std::move(pocket.mesh), pocket.contact.top >= pocket.contact.bottom});
        }
    }
    return found;
}

namespace {

// Moves the source half's material inside `region` into the target. Nothing changes
// unless every step worked and the two halves keep their material; true when it moved.
// Otherwise `why` says what stopped it, empty when the half holds nothing inside it.
bool MoveMeshRegion(std::vector<IndexedMesh>& halves, size_t source, size_t target, const IndexedMesh& region,
                    std::string& why) {
    why.clear();
    std::string message;
    IndexedMesh common, rest, joined;
    if (!MeshIntersection(halves[source], region, common, message) || !Usable(common)) {
        if (message != kIntersectionEmpty) why = "the half's material inside it could not be found (" + message + ")";
        return false;
    }
    if (PartingCheckFaultSwitches().meshRegionCut) message = "forced failure";
    if (PartingCheckFaultSwitches().meshRegionCut || !MeshDifference(halves[source], region, rest, message) ||
        !Usable(rest)) {
        why = "it could not be cut from the other half (" + message + ")";
        return false;
    }
    if (!UnionMeshes({halves[target], common}, joined, &message)) {
        why = "it could not be joined to the half (" + message + ")";
        return false;
    }
    // A move keeps the two halves' material: what left one is what the other gained.
    const double before = MeshVolume(halves[source]) + MeshVolume(halves[target]);
    const double after = MeshVolume(rest) + MeshVolume(joined);
    if (!(std::abs(after - before) <= kMoveVolumeTolerance * before)) {
        char figures[160];
        std::snprintf(figures, sizeof figures, "the two halves would hold %.1f mm³ instead of %.1f mm³", after, before);
        why = figures;
        return false;
    }
    // Every step worked and the volumes add up: only now does the material move.
    halves[source] = std::move(rest);
    halves[target] = std::move(joined);
    return true;
}

struct MeshRegionMove {
    int number = 0;  ///< 1-based, as asked
    const IndexedMesh* mesh = nullptr;
};

// Moves the regions one way: those whose boxes do not meet as one mesh (three booleans
// of the halves instead of three per region), each alone when that fails. A region
// that does not move is named in `notes`.
void MoveMeshRegions(std::vector<IndexedMesh>& halves, size_t source, size_t target,
                     const std::vector<MeshRegionMove>& all, const std::string& into, std::vector<std::string>* notes) {
    auto unmoved = [&](int number, const std::string& why) {
        if (notes)
            notes->push_back("Region " + std::to_string(number) + " was not combined into half " + into + ": " + why +
                             "; the halves keep their split at y = 0.");
    };
    std::vector<MeshRegionMove> regions;
    for (const MeshRegionMove& r : all) {
        bool merged = false;
        const MeshSolid solid = MakeManifold(*r.mesh, merged, 1.0f);
        if (solid.status == 0 && !solid.IsEmpty())
            regions.push_back(r);
        else
            unmoved(r.number, "the mesh kernel takes the region for no closed solid");
    }
    std::vector<glm::vec3> los, his;
    bool apart = true;
    for (const MeshRegionMove& r : regions) {
        glm::vec3 lo, hi;
        IndexedMeshBounds(*r.mesh, lo, hi);
        for (size_t k = 0; k < los.size() && apart; ++k)
            apart = glm::any(glm::lessThan(hi, los[k])) || glm::any(glm::lessThan(his[k], lo));
        los.push_back(lo);
        his.push_back(hi);
    }
    std::string why;
    if (regions.size() > 1 && apart) {
        std::vector<IndexedMesh> meshes;
        for (const MeshRegionMove& r : regions) meshes.push_back(*r.mesh);
        if (MoveMeshRegion(halves, source, target, AppendMeshes(meshes), why)) return;
    }
    for (const MeshRegionMove& r : regions)
        if (!MoveMeshRegion(halves, source, target, *r.mesh, why) && !why.empty()) unmoved(r.number, why);
}

}  // namespace

void CheckPartingMeshRegions(std::vector<IndexedMesh>& halves, const std::vector<bool>& generated,
                             const PartingRegions& found, CheckQuestions& questions, std::vector<std::string>* notes) {
    size_t top = 0, bottom = 0;
    if (!FindMeshHalves(halves, generated, top, bottom)) return;
    const auto& regions = found.meshes;

    // Every question first, then the moves: a region's material lies inside its own
    // mesh, so no move changes another's, and the regions going one way move together.
    bool applyAll = false;
    RegionChoice allChoice = RegionChoice::KeepSplit;
    std::vector<MeshRegionMove> toA, toB;
    for (size_t r = 0; r < regions.size(); ++r) {
        RegionChoice choice = allChoice;
        if (!applyAll) {
            RegionQuestion q;
            q.variant = CheckVariant::Mesh;
            q.regionNumber = int(r) + 1;
            q.suggestCombineToA = regions[r].suggestA;
            const RegionAnswer answer = questions.AskNearOrphan(q);
            choice = answer.choice;
            if (answer.applyToAll) {
                applyAll = true;
                allChoice = choice;
            }
        }
        if (choice == RegionChoice::CombineToA) toA.push_back({int(r) + 1, &regions[r].mesh});
        if (choice == RegionChoice::CombineToB) toB.push_back({int(r) + 1, &regions[r].mesh});
    }
    if (!toA.empty()) MoveMeshRegions(halves, bottom, top, toA, "A", notes);
    if (!toB.empty()) MoveMeshRegions(halves, top, bottom, toB, "B", notes);
}

void CheckPartingMeshRegions(std::vector<IndexedMesh>& halves, const std::vector<bool>& generated,
                             const std::vector<SceneObject>& parts, const NearOrphanSettings& settings,
                             CheckQuestions& questions) {
    if (!settings.enabled) return;
    size_t top = 0, bottom = 0;
    if (!FindMeshHalves(halves, generated, top, bottom)) return;
    CheckPartingMeshRegions(halves, generated, FindPartingMeshRegions(parts, settings), questions);
}
