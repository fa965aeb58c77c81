/*
 * Builds the box in which a mould is cast: two base slabs carrying the upper and lower half of the
 * shot, and four walls split at y = 0. GenerateMouldCasts checks the input, fixes the wall joint
 * sizes, builds the bases, then the walls, and appends each body to the result with its mesh and,
 * where possible, its solid. Work starts with Open CASCADE solids and falls back to mesh booleans
 * when a solid is not sound. Bases and walls are made separately but share the same joint lines
 * and sizes, so tongues and grooves meet. Failures are gathered as notes that end up in the
 * summary.
 */
#include "mould/CastGenerator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <BOPAlgo_Options.hxx>

#include "geometry/MeshBooleans.h"
#include "geometry/MeshShapeOps.h"
#include "geometry/ShapeTessellation.h"
#include "geometry/SolidShapes.h"
#include "geometry/TypedNumber.h"
#include "mould/CheckedBooleans.h"

namespace {

constexpr double kMmPerInch = 25.4;
// Joint and overhang sizes at or below this count as zero, so no sliver boxes reach the booleans.
constexpr float kTiny = 1e-6f;
// The halves must reach farther than this past y = 0 before walls are made on that side.
constexpr float kSplitMargin = 1e-4f;
const glm::vec3 kBaseColour{0.4f, 0.55f, 0.68f};
const glm::vec3 kWallColour{0.62f, 0.55f, 0.42f};

// Geometry here is in millimetres throughout, so a length typed in inches is converted on the way
// in: 0.5 in becomes 12.7.
double InMm(double value, bool inches) { return inches ? value * kMmPerInch : value; }

// "%g" without the C locale's say over the decimal point.
std::string FormatG(double value) {
    char buffer[64];
    // to_chars writes no terminating zero, so the string is built from the returned end. Six
    // digits also hide the noise of a float widened to double: 0.1f prints as 0.1.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return ec == std::errc{} ? std::string(buffer, end) : std::string("0");
}

AxisBox Box(float x0, float x1, float y0, float y1, float z0, float z1) {
    AxisBox box;
    box.minX = x0;
    box.maxX = x1;
    box.minY = y0;
    box.maxY = y1;
    box.minZ = z0;
    box.maxZ = z1;
    return box;
}

// Centre line of one wall on the parting plane, with the half sizes of the base
// tongue and of the groove that takes it.
struct WallLine {
    float cx, cz;
    // Tongue and groove are equally long along the wall; the tolerance makes the groove wider only
    // across it.
    float tongueHx, tongueHz;
    float grooveHx, grooveHz;
};

// A wall's footprints (x range, z range); y comes per part.
struct Footprint {
    float x0, x1, z0, z1;
};

// Body, rib, flange and cornerTongue are added and cornerGroove is cut away. A wall's tongue
// enters the groove of the neighbour its extended end runs past, not a groove of its own.
struct WallPlan {
    const char* label;
    const char* key;
    Footprint body, rib, flange, cornerTongue, cornerGroove;
};

bool HasRenderArray(const TriMesh& mesh) { return !mesh.vertexData.empty() && !mesh.indices.empty(); }

// Tessellates into `mesh` only when the shape gives triangles, so a failed re-mesh
// leaves the previous mesh.
bool RetessellateInto(const TopoDS_Shape& shape, TriMesh& mesh) {
    TriMesh fresh;
    TessellateShapeToMesh(shape, fresh);
    if (!HasRenderArray(fresh)) return false;
    mesh = std::move(fresh);
    return true;
}

// A cast body's fuse or cut is kept only when it gives one valid closed solid, as
// the mould halves' are: Open CASCADE may call a fuse done that left two solids, or
// edges on more than two faces. False leaves the body as it was.
bool FuseIntoOneSolid(TopoDS_Shape& body, const TopoDS_Shape& tool) {
    if (tool.IsNull()) return false;
    if (body.IsNull()) {
        // An empty body takes the tool as its first content, held to the same one-solid rule as a
        // fuse.
        const SolidSoundness s = InspectSolids(tool);
        if (!s.Sound() || s.solids != 1) return false;
        body = tool;
        return true;
    }
    TopoDS_Shape fused;
    double volume = -1.0;
    // The fuse goes into a separate shape and `body` is assigned only on success, so a caller can
    // carry on with the next tool after a failure.
    if (!CheckedFuse(body, tool, fused, volume, 0.0, 1)) return false;
    body = fused;
    return true;
}

bool CutLeavingOneSolid(TopoDS_Shape& body, const TopoDS_Shape& tool) {
    if (body.IsNull() || tool.IsNull()) return false;
    TopoDS_Shape cut;
    double volume = -1.0;
    // A cut can be valid and still slice the body in two, so the solids are counted as well.
    if (!CheckedCut(body, tool, cut, volume, 0.0) || InspectSolids(cut).solids != 1) return false;
    body = cut;
    return true;
}

// A united mesh counts as one solid when it holds a single piece.
bool OnePiece(const IndexedMesh& mesh) {
    std::vector<IndexedMesh> pieces;
    std::string message;
    // An empty mesh, or one that cannot be split into components, counts as not being one piece.
    return !mesh.IsEmpty() && SplitMeshComponents(mesh, pieces, message) && pieces.size() == 1;
}

void SetBounds(TriMesh& mesh) {
    bool seen = false;
    glm::vec3 lo{0.0f}, hi{0.0f};
    mesh.ExpandBounds(lo, hi, seen);
    // A mesh that contributes no points gets a zero box at the origin.
    mesh.boundsMin = seen ? lo : glm::vec3(0.0f);
    mesh.boundsMax = seen ? hi : glm::vec3(0.0f);
}

}  // namespace

// Each length carries its own unit flag, so one card may mix inches and millimetres.
double CastPartSettings::ThicknessMm() const { return InMm(thickness, thicknessInInches); }
double CastPartSettings::ExtraMm() const { return InMm(extra, extraInInches); }
double CastPartSettings::TongueWidthMm() const { return InMm(tongueWidth, tongueWidthInInches); }
double CastPartSettings::TongueThickMm() const { return InMm(tongueThick, tongueThickInInches); }
double CastPartSettings::GrooveTolMm() const { return InMm(grooveTol, grooveTolInInches); }

double ParseCastNumber(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    while (first < last && (*first == ' ' || *first == '\t')) ++first;
    while (last > first && (last[-1] == ' ' || last[-1] == '\t')) --last;
    double value = 0.0;
    // Unreadable text gives 0, the same as a typed 0, so the caller cannot tell them apart from
    // the result.
    return ParseTypedNumber(std::string(first, last), value) ? value : 0.0;
}

size_t CastGenerationResult::CountInList(bool top) const {
    return static_cast<size_t>(
        std::count_if(pieces.begin(), pieces.end(), [top](const CastPiece& p) { return p.inTopList == top; }));
}

// The base counts 2, or 3 with indexers; without it the count starts at 1, and walls add one.
// Base, indexers and walls give 4, walls alone 2. GenerateMouldCasts reports this value with its
// last step.
int CastProgressMaximum(const CastSettings& settings, bool hasIndexers) {
    int maximum = settings.base.enabled ? (hasIndexers ? 3 : 2) : 1;
    if (settings.walls.enabled) ++maximum;
    return maximum;
}

// The first failing check decides the message. Nothing is built here, so it can be called ahead of
// GenerateMouldCasts, which runs it again itself.
CastGenerationResult CheckCastGenerationInput(const CastGenerationInput& input) {
    CastGenerationResult result;
    auto refuse = [&](const char* text, CastMessageIcon icon) {
        result.refused = true;
        result.message = text;
        result.icon = icon;
        return result;
    };
    const CastSettings& cards = input.settings;
    if (input.fixtureKind != 1 && input.fixtureKind != 2)
        return refuse("Mould casts can only be generated for parametric or adaptive moulds.\n\n"
                      "Regenerate the mould from a Parametric or Adaptive (Dynamic) fixture, then try again.",
                      CastMessageIcon::Warning);
    if (!cards.base.enabled && !cards.walls.enabled)
        return refuse("No cast parts were enabled.", CastMessageIcon::Information);
    if (!input.halvesBoundsValid || !input.hasCanvas)
        return refuse("There are no mould halves to build casts from.", CastMessageIcon::Warning);
    return result;
}

CastGenerationResult GenerateMouldCasts(const CastGenerationInput& input, const CastProgress& progress) {
    CastGenerationResult result = CheckCastGenerationInput(input);
    if (result.refused) return result;
    const CastSettings& cards = input.settings;

    auto report = [&](int step, const char* text) {
        if (progress) progress(step, text);
    };
    // This is a process-wide default in Open CASCADE, so it also holds for boolean operations run
    // after this function.
    BOPAlgo_Options::SetParallelMode(true);
    const int maximum = CastProgressMaximum(cards, !input.indexers.empty());
    report(0, "Initialising...");

    const float X0 = input.halvesMin.x, Y0 = input.halvesMin.y, Z0 = input.halvesMin.z;
    const float X1 = input.halvesMax.x, Y1 = input.halvesMax.y, Z1 = input.halvesMax.z;
    // Case matters in these names: T and E are the base's thickness and flange, t and e the wall's
    // thickness and overhang.
    const float T = static_cast<float>(cards.base.ThicknessMm());
    const float E = static_cast<float>(cards.base.ExtraMm());
    const float t = static_cast<float>(cards.walls.ThicknessMm());
    const bool clover = cards.walls.type == "Clover";
    // Types other than Clover get no overhang, which also switches off their ribs, flanges and
    // corner joints further down.
    const float e = clover ? static_cast<float>(cards.walls.ExtraMm()) : 0.0f;
    const float tw = static_cast<float>(cards.walls.TongueWidthMm());
    const float tt = static_cast<float>(cards.walls.TongueThickMm());
    const float gt = static_cast<float>(cards.walls.GrooveTolMm());
    // The tolerance widens the groove by gt in total, half on each side, and deepens it by gt. A 5
    // x 3 tongue with gt = 0.2 gets a 5.2 x 3.2 groove: 0.1 of play per side and 0.2 at the tip.
    const float gw = tw + gt, gd = tt + gt;
    const bool useSolids = !input.meshOnly;

    // The base joint must agree between bases and walls, so the pinwheel is fixed first.
    const bool wallsActive = cards.walls.enabled && t > 0.0f;
    // Each Clover wall runs past one corner by its neighbour's thickness plus overhang, so the
    // four chase each other round the mould. With t = 10 and e = 5 that is 15.
    const float g = wallsActive && clover ? t + e : 0.0f;
    // Depends on the walls as well, since base tongues with no wall to take them would only stick
    // up from the slab.
    const bool baseJoint = wallsActive && tw > kTiny && tt > kTiny;

    const float Lx = (X1 - X0 + g) / 2.0f, Lz = (Z1 - Z0 + g) / 2.0f;
    // Half lengths include the extension and centres move by half of it. For X from -50 to 50 and
    // g = 15, the first wall has centre -7.5 and half length 57.5, so it spans -65 to 50. The
    // order -Z, +Z, +X, -X must match `plans`, because the wall loop uses one index for both.
    const WallLine lines[4] = {
        {(X0 + X1 - g) / 2.0f, Z0 - t / 2.0f, Lx, tw / 2.0f, Lx, gw / 2.0f},
        {(X0 + X1 + g) / 2.0f, Z1 + t / 2.0f, Lx, tw / 2.0f, Lx, gw / 2.0f},
        {X1 + t / 2.0f, (Z0 + Z1 - g) / 2.0f, tw / 2.0f, Lz, gw / 2.0f, Lz},
        {X0 - t / 2.0f, (Z0 + Z1 + g) / 2.0f, tw / 2.0f, Lz, gw / 2.0f, Lz},
    };
    auto lineBox = [](const WallLine& l, float hx, float hz, float y0, float y1) {
        return Box(l.cx - hx, l.cx + hx, y0, y1, l.cz - hz, l.cz + hz);
    };

    int step = 0;
    // Every fuse or cut that did not give one sound solid, one line each.
    std::string notes;

    if (cards.base.enabled) {
        // A zero thickness drops the base with a line in the summary; the walls are still
        // attempted.
        if (T <= 0.0f) {
            result.summary += "Base skipped: thickness must be greater than zero\n";
        } else {
            report(0, "Building base...");
            // The top base's slab lies below y = 0 so that the shot's upper half stands on its
            // face; the bottom base mirrors this. The flange E widens x and z only, leaving both
            // faces on the parting plane.
            const glm::vec3 topMin{X0 - E, -T, Z0 - E}, topMax{X1 + E, 0.0f, Z1 + E};
            const glm::vec3 bottomMin{X0 - E, 0.0f, Z0 - E}, bottomMax{X1 + E, T, Z1 + E};

            TopoDS_Shape topSolid, bottomSolid;
            TriMesh topMesh, bottomMesh;
            // Decides for both bases together: either both are solids or both are meshes, and the
            // later steps branch on it once.
            bool solidDone = false;
            bool shotFused = false;

            if (useSolids) {
                TopoDS_Shape shot;
                if (input.shotShape && !input.shotShape->IsNull()) shot = *input.shotShape;
                TopoDS_Shape upper, lower;
                bool seen = false;
                glm::vec3 smin{0.0f}, smax{0.0f};
                // The clip boxes take their height from the shot's mesh, so the solid shot is used
                // only when that mesh has points.
                if (input.shotMesh) input.shotMesh->ExpandBounds(smin, smax, seen);
                if (!shot.IsNull() && seen) {
                    // Keeps what lies inside the mould's footprint and above y = 0. The box ends 1
                    // above the shot, so its top face never coincides with the shot's.
                    upper = CommonShapes(shot, MakeBoxShape({X0, 0.0f, Z0}, {X1, smax.y + 1.0f, Z1}));
                    lower = CommonShapes(shot, MakeBoxShape({X0, smin.y - 1.0f, Z0}, {X1, 0.0f, Z1}));
                }
                topSolid = MakeBoxShape(topMin, topMax);
                bottomSolid = MakeBoxShape(bottomMin, bottomMax);
                // A missing half counts as fused, so a plain slab passes; shotFused below then
                // depends on whether either half existed.
                const bool topFused = upper.IsNull() || FuseIntoOneSolid(topSolid, upper);
                const bool bottomFused = lower.IsNull() || FuseIntoOneSolid(bottomSolid, lower);
                // One failed fuse discards both solids, which sends the pair to the mesh branch.
                if (!topFused || !bottomFused) {
                    notes += std::string(topFused ? "Bottom Base" : "Top Base") +
                             ": the shot did not fuse with the slab into one sound solid; the bases are meshes.\n";
                    topSolid.Nullify();
                    bottomSolid.Nullify();
                }
                if (!topSolid.IsNull() && !bottomSolid.IsNull()) {
                    TessellateShapeToMesh(topSolid, topMesh);
                    TessellateShapeToMesh(bottomSolid, bottomMesh);
                    // Solids that give no triangles could not be displayed, so they too lead to
                    // the mesh branch.
                    solidDone = HasRenderArray(topMesh) && HasRenderArray(bottomMesh);
                    shotFused = !upper.IsNull() || !lower.IsNull();
                }
            }

            if (!solidDone) {
                topSolid.Nullify();
                bottomSolid.Nullify();
                shotFused = false;
                IndexedMesh shot;
                if (input.shotMesh && HasRenderArray(*input.shotMesh))
                    shot = ClipMeshToFootprint(IndexedMesh::FromTriMesh(*input.shotMesh), X0, X1, Z0, Z1);
                glm::vec3 mmin{0.0f}, mmax{0.0f};
                IndexedMesh topUnion, bottomUnion;
                bool unitedTop = false, unitedBottom = false;
                if (!shot.IsEmpty() && shot.ComputeBounds(mmin, mmax)) {
                    std::string message;
                    IndexedMesh upper, lower;
                    // The upper half is what remains after removing everything below y = 0. The
                    // box reaches 1 past the shot on its other five sides, so only the face at y =
                    // 0 does the cutting. A shot from y = -20 loses the range -21 to 0.
                    const bool upperCounts =
                        MeshDifference(shot,
                                       MakeBoxMeshIndexed({mmin.x - 1.0f, mmin.y - 1.0f, mmin.z - 1.0f},
                                                          {mmax.x + 1.0f, 0.0f, mmax.z + 1.0f}),
                                       upper, message) &&
                        !upper.IsEmpty();
                    const bool lowerCounts =
                        MeshDifference(shot,
                                       MakeBoxMeshIndexed({mmin.x - 1.0f, 0.0f, mmin.z - 1.0f},
                                                          {mmax.x + 1.0f, mmax.y + 1.0f, mmax.z + 1.0f}),
                                       lower, message) &&
                        !lower.IsEmpty();
                    if (upperCounts)
                        unitedTop = MeshUnion({MakeBoxMeshIndexed(topMin, topMax), upper}, topUnion, message) &&
                                    !topUnion.IsEmpty();
                    if (lowerCounts)
                        unitedBottom =
                            MeshUnion({MakeBoxMeshIndexed(bottomMin, bottomMax), lower}, bottomUnion, message) &&
                            !bottomUnion.IsEmpty();
                }
                // Slab and shot apart are no fused base, whatever the union says.
                if (unitedTop && unitedBottom && (!OnePiece(topUnion) || !OnePiece(bottomUnion))) {
                    notes += std::string(OnePiece(topUnion) ? "Bottom Base" : "Top Base") +
                             ": the shot and the slab did not unite into one solid.\n";
                    unitedTop = unitedBottom = false;
                }
                // Both unions or neither: if one half is empty or fails, both bases become plain
                // slabs and the summary says the shot is not fused.
                if (unitedTop && unitedBottom) {
                    topMesh = TriMesh::FromIndexedWithFaceNormals(topUnion);
                    bottomMesh = TriMesh::FromIndexedWithFaceNormals(bottomUnion);
                    shotFused = true;
                } else {
                    topMesh = MakeBoxMesh(topMin, topMax);
                    bottomMesh = MakeBoxMesh(bottomMin, bottomMax);
                }
            }

            // Solids after each step, meshed once at the end: the newest that meshes wins,
            // else the mesh of the first solid stays.
            std::vector<TopoDS_Shape> topDrafts, bottomDrafts;
            if (baseJoint) {
                std::vector<AxisBox> topTongues, bottomTongues;
                for (const WallLine& line : lines) {
                    // The box starts 1 on the slab's side of y = 0, so it overlaps the slab in
                    // volume rather than touching it along a face, which booleans handle less
                    // reliably. The part up to tt is the tongue that stands proud.
                    topTongues.push_back(lineBox(line, line.tongueHx, line.tongueHz, -1.0f, tt));
                    bottomTongues.push_back(lineBox(line, line.tongueHx, line.tongueHz, -tt, 1.0f));
                }
                if (solidDone) {
                    auto addTongues = [&](TopoDS_Shape& body, const std::vector<AxisBox>& tongues, const char* name) {
                        // A failed tongue leaves the body unchanged and is only counted, so the
                        // others are still tried and the note can read "2 of its 4 tongues".
                        int missing = 0;
                        for (const AxisBox& box : tongues)
                            missing += FuseIntoOneSolid(body, MakeBoxShape(box.Min(), box.Max())) ? 0 : 1;
                        if (missing > 0)
                            notes += std::string(name) + ": " + std::to_string(missing) + " of its " +
                                     std::to_string(tongues.size()) +
                                     " tongues did not fuse into one sound solid and were left off.\n";
                    };
                    addTongues(topSolid, topTongues, "Top Base");
                    addTongues(bottomSolid, bottomTongues, "Bottom Base");
                    // Keeps the tongued state apart, so there is still something to mesh if the
                    // solids with indexers give no triangles.
                    topDrafts.push_back(topSolid);
                    bottomDrafts.push_back(bottomSolid);
                } else {
                    UnionBoxesIntoMesh(topMesh, topTongues);
                    UnionBoxesIntoMesh(bottomMesh, bottomTongues);
                }
            }

            // `step` is the number the wall stage reports later: 1 after a base without indexers,
            // 2 with them, 0 when no base was built.
            step = 1;
            if (!input.indexers.empty()) {
                report(1, "Fusing indexers...");
                step = 2;
            }
            const float r = input.indexerRadius, c = input.indexerExtraTolerance;
            // The comparison rejects a NaN radius, and isfinite an infinite radius or tolerance,
            // before a sphere is made from them.
            if (!input.indexers.empty() && r > 1e-4f && std::isfinite(r) && std::isfinite(c)) {
                if (solidDone) {
                    // Sockets of r + c in the bottom half, balls of r on the top half.
                    for (size_t k = 0; k < input.indexers.size(); ++k) {
                        const glm::vec3& centre = input.indexers[k];
                        const std::string which = "indexer " + std::to_string(k + 1);
                        // The base is the negative of what is cast on it. With r = 5 and c = 0.2,
                        // a ball of 5.2 fused on here leaves a socket of 5.2 in the casting, and
                        // the hollow of 5 cut into the top base casts a ball of 5 that fits it.
                        if (!FuseIntoOneSolid(bottomSolid, MakeSphereShape(centre, r + c)))
                            notes += "Bottom Base: the socket of " + which +
                                     " did not fuse into one sound solid and was left off.\n";
                        if (!CutLeavingOneSolid(topSolid, MakeSphereShape(centre, r)))
                            notes += "Top Base: the ball of " + which +
                                     " did not cut into one sound solid and was left off.\n";
                    }
                    topDrafts.push_back(topSolid);
                    bottomDrafts.push_back(bottomSolid);
                } else {
                    std::string message;
                    // The bottom spheres are united with the base in one operation, so they go in
                    // together or, if it fails, the mesh stays without them.
                    std::vector<IndexedMesh> operands{IndexedMesh::FromTriMesh(bottomMesh)};
                    for (const glm::vec3& centre : input.indexers) {
                        IndexedMesh sphere = MakeSphereMesh(centre, r + c);
                        if (!sphere.IsEmpty()) operands.push_back(std::move(sphere));
                    }
                    IndexedMesh united;
                    if (operands.size() > 1 && MeshUnion(operands, united, message) && !united.IsEmpty()) {
                        TriMesh mesh = TriMesh::FromIndexedWithFaceNormals(united);
                        if (HasRenderArray(mesh)) bottomMesh = std::move(mesh);
                    }
                    // The top spheres are cut one after another instead, each from the last good
                    // result, so one failure costs only that indexer.
                    IndexedMesh running = IndexedMesh::FromTriMesh(topMesh);
                    bool anyCut = false;
                    for (const glm::vec3& centre : input.indexers) {
                        const IndexedMesh sphere = MakeSphereMesh(centre, r);
                        if (sphere.IsEmpty()) continue;
                        IndexedMesh cut;
                        if (MeshDifference(running, sphere, cut, message) && !cut.IsEmpty()) {
                            running = std::move(cut);
                            anyCut = true;
                        }
                    }
                    // Without a successful cut the mesh is left alone rather than rebuilt with new
                    // face normals.
                    if (anyCut) {
                        TriMesh mesh = TriMesh::FromIndexedWithFaceNormals(running);
                        if (HasRenderArray(mesh)) topMesh = std::move(mesh);
                    }
                }
            }

            if (solidDone) {
                auto meshNewest = [](const std::vector<TopoDS_Shape>& drafts, TriMesh& mesh) {
                    for (auto it = drafts.rbegin(); it != drafts.rend(); ++it)
                        if (RetessellateInto(*it, mesh)) return;
                };
                meshNewest(topDrafts, topMesh);
                meshNewest(bottomDrafts, bottomMesh);
            }

            auto addBase = [&](const char* key, const char* label, const char* description, bool top, TriMesh mesh,
                               TopoDS_Shape solid) {
                CastPiece piece;
                piece.key = key;
                piece.label = label;
                piece.description = description;
                piece.colour = kBaseColour;
                piece.inTopList = top;
                piece.exported = true;
                piece.mesh = std::move(mesh);
                SetBounds(piece.mesh);
                // The solid is handed on only when the solid route was completed; otherwise the
                // piece carries a null shape and counts as a mesh.
                piece.isBrep = solidDone && !solid.IsNull();
                piece.solid = solidDone ? solid : TopoDS_Shape();
                result.pieces.push_back(std::move(piece));
            };
            addBase("top_base", "Top Base", "Top base (extrudes -Y; shot y>0 half fused in)", true, std::move(topMesh),
                    topSolid);
            addBase("bottom_base", "Bottom Base", "Bottom base (extrudes +Y; shot y<0 half fused in)", false,
                    std::move(bottomMesh), bottomSolid);

            result.summary += "Base: " + cards.base.type + ", " + FormatG(T) + " mm thick";
            if (E > 0.0f) result.summary += ", +" + FormatG(E) + " mm flange/side";
            result.summary += shotFused ? " (shot halves fused)" : " (shot not fused)";
            result.summary += "\n";
        }
    }

    if (cards.walls.enabled) {
        if (t <= 0.0f) {
            result.summary += "Walls skipped: thickness must be greater than zero\n";
        } else {
            report(step, "Building walls...");
            const bool makeRib = e > kTiny;
            // The corner tongue sits in the middle of the overhang, at t + e/2 from the mould, so
            // without an overhang there is no material to hold it. The base joint does not need
            // this and works for the other wall types.
            const bool makeCornerJoint = makeRib && tw > kTiny && tt > kTiny;
            // With X from -50 to 50, Z0 = -30, t = 10 and e = 4, the -Z wall's body spans x -64 to
            // 50 and z -40 to -30. Rib and flange span z -44 to -35, overlapping half the wall so
            // they fuse with it. The rib thickens the short end, x 40 to 50, and takes the groove
            // for the +X wall's tongue. Tongues begin 0.1 inside their wall and grooves 0.1
            // outside theirs, so neither boolean meets a flush face.
            const WallPlan plans[4] = {
                {"Wall -Z", "wall_zmin",
                 {X0 - g, X1, Z0 - t, Z0},
                 {X1 - t, X1, Z0 - t - e, Z0 - t / 2.0f},
                 {X0 - g, X1, Z0 - t - e, Z0 - t / 2.0f},
                 {X0 - t - e / 2.0f - tw / 2.0f, X0 - t - e / 2.0f + tw / 2.0f, Z0 - 0.1f, Z0 + tt},
                 {X1 - gd, X1 + 0.1f, Z0 - t - e / 2.0f - gw / 2.0f, Z0 - t - e / 2.0f + gw / 2.0f}},
                {"Wall +Z", "wall_zmax",
                 {X0, X1 + g, Z1, Z1 + t},
                 {X0, X0 + t, Z1 + t / 2.0f, Z1 + t + e},
                 {X0, X1 + g, Z1 + t / 2.0f, Z1 + t + e},
                 {X1 + t + e / 2.0f - tw / 2.0f, X1 + t + e / 2.0f + tw / 2.0f, Z1 - tt, Z1 + 0.1f},
                 {X0 - 0.1f, X0 + gd, Z1 + t + e / 2.0f - gw / 2.0f, Z1 + t + e / 2.0f + gw / 2.0f}},
                {"Wall +X", "wall_xmax",
                 {X1, X1 + t, Z0 - g, Z1},
                 {X1 + t / 2.0f, X1 + t + e, Z1 - t, Z1},
                 {X1 + t / 2.0f, X1 + t + e, Z0 - g, Z1},
                 {X1 - tt, X1 + 0.1f, Z0 - t - e / 2.0f - tw / 2.0f, Z0 - t - e / 2.0f + tw / 2.0f},
                 {X1 + t + e / 2.0f - gw / 2.0f, X1 + t + e / 2.0f + gw / 2.0f, Z1 - gd, Z1 + 0.1f}},
                {"Wall -X", "wall_xmin",
                 {X0 - t, X0, Z0, Z1 + g},
                 {X0 - t - e, X0 - t / 2.0f, Z0, Z0 + t},
                 {X0 - t - e, X0 - t / 2.0f, Z0, Z1 + g},
                 {X0 - 0.1f, X0 + tt, Z1 + t + e / 2.0f - tw / 2.0f, Z1 + t + e / 2.0f + tw / 2.0f},
                 {X0 - t - e / 2.0f - gw / 2.0f, X0 - t - e / 2.0f + gw / 2.0f, Z0 - 0.1f, Z0 + gd}},
            };
            const bool hasTop = Y1 > kSplitMargin;
            const bool hasBottom = Y0 < -kSplitMargin;
            auto at = [](const Footprint& f, float y0, float y1) { return Box(f.x0, f.x1, y0, y1, f.z0, f.z1); };

            for (int w = 0; w < 4; ++w) {
                const WallPlan& plan = plans[w];
                for (const bool top : {true, false}) {
                    if (top ? !hasTop : !hasBottom) continue;
                    // Splits the height at y = 0 and clamps it to the mould: Y0 = -20 and Y1 = 30
                    // give 0 to 30 for the top and -20 to 0 for the bottom.
                    const float y0 = top ? std::max(Y0, 0.0f) : Y0;
                    const float y1 = top ? Y1 : std::min(0.0f, Y1);
                    // The flange is a strip along the parting plane, at most one wall thickness
                    // high on each side and no higher than the mould itself. The rib next to it
                    // runs the full height.
                    const float fy0 = top ? 0.0f : std::max(Y0, -t);
                    const float fy1 = top ? std::min(Y1, t) : 0.0f;
                    std::vector<AxisBox> adds{at(plan.body, y0, y1)};
                    std::vector<AxisBox> subs;
                    if (makeRib) {
                        adds.push_back(at(plan.rib, y0, y1));
                        adds.push_back(at(plan.flange, fy0, fy1));
                    }
                    if (makeCornerJoint) {
                        adds.push_back(at(plan.cornerTongue, y0, y1));
                        subs.push_back(at(plan.cornerGroove, y0, y1));
                    }
                    if (baseJoint) {
                        const WallLine& line = lines[w];
                        // The groove opens through the edge at y = 0, overshooting by 0.1 so the
                        // cut leaves no skin. It follows the same line as the base tongue, which
                        // reaches tt into its depth of gd.
                        subs.push_back(top ? lineBox(line, line.grooveHx, line.grooveHz, -0.1f, gd)
                                           : lineBox(line, line.grooveHx, line.grooveHz, -gd, 0.1f));
                    }
                    CastPiece piece;
                    // Both halves of a wall share this key; the label and inTopList tell them
                    // apart.
                    piece.key = plan.key;
                    piece.label = std::string(plan.label) + (top ? " (top)" : " (bottom)");
                    piece.description = std::string(plan.label) + (top ? ", y>0 half" : ", y<0 half");
                    piece.colour = kWallColour;
                    piece.inTopList = top;
                    // Of a wall's two halves only the top one is exported, or the bottom one when
                    // there is no top half.
                    piece.exported = top || !hasTop;
                    piece.isBrep = BuildCastWall(useSolids, adds, subs, piece.mesh, piece.solid);
                    if (piece.isBrep) {
                        const SolidSoundness sound = InspectSolids(piece.solid);
                        if (!sound.Sound() || sound.solids != 1) {
                            notes += piece.label + ": its boxes did not fuse into one sound solid; it is a mesh.\n";
                            // The same boxes are built again as a mesh, replacing the unsound
                            // solid's mesh, so a wall that cannot be a solid still appears.
                            piece.isBrep = BuildCastWall(false, adds, subs, piece.mesh, piece.solid);
                        }
                    }
                    // Drops whatever shape a failed attempt left behind, so a mesh piece never
                    // carries a solid. Bounds are taken afterwards, from the mesh that was finally
                    // kept.
                    if (!piece.isBrep) piece.solid.Nullify();
                    SetBounds(piece.mesh);
                    result.pieces.push_back(std::move(piece));
                }
            }

            result.summary += "Walls: " + cards.walls.type + ", " + FormatG(t) + " mm thick";
            if (clover && e > 0.0f) result.summary += ", +" + FormatG(e) + " mm overhang & clamp flanges";
            if (makeCornerJoint) result.summary += ", tongue " + FormatG(tw) + "\xC3\x97" + FormatG(tt) + " mm";
            result.summary += " (split at y=0)\n";
        }
    }

    // Notes come after the lines on base and walls, so the summary opens with what was built.
    result.summary += notes;
    report(maximum, "Done.");
    const size_t count = result.pieces.size();
    // A count of 0 is possible without a refusal, when the enabled parts have zero thickness; the
    // message then reads "0 cast bodies" and the summary gives the reason.
    result.message = "Generated " + std::to_string(count) + " cast bod" + (count == 1 ? "y" : "ies") + ".\n\n" +
                     result.summary;
    result.icon = CastMessageIcon::Information;
    return result;
}
