#pragma once
// Mould casts for a box fixture: a base slab per mould half with its part of the
// shot standing on it, and four pinwheel walls per half, built from boxes, the shot
// and indexer spheres as exact solids (Open CASCADE) or as meshes. Headless: the
// Casting page reads its cards, calls GenerateMouldCasts and shows the result.

#include <functional>
#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>
#include <glm/vec3.hpp>

#include "geometry/Mesh.h"

/// One settings card of the Casting page, values exactly as typed, one unit flag each.
struct CastPartSettings {
    bool enabled = false;
    /// Text of the chosen "Type:" entry ("Flange", "Clover"); empty when none.
    std::string type;
    double thickness = 0.0;
    bool thicknessInInches = false;
    /// Extra Flange (Base card) or Extra Wall (Walls card).
    double extra = 0.0;
    bool extraInInches = false;
    double tongueWidth = 0.0;
    bool tongueWidthInInches = false;
    double tongueThick = 0.0;
    bool tongueThickInInches = false;
    double grooveTol = 0.0;
    bool grooveTolInInches = false;

    // Millimetres, whatever unit the card shows.
    double ThicknessMm() const;
    double ExtraMm() const;
    double TongueWidthMm() const;
    double TongueThickMm() const;
    double GrooveTolMm() const;
};

/// Both cards of the Casting page.
struct CastSettings {
    CastPartSettings base;
    CastPartSettings walls;
};

/// A card's number field: the whole text as a number, else 0. Non-finite text
/// ("nan", "inf") reads as 0 too, so it can never reach the geometry.
double ParseCastNumber(const std::string& text);

/// What the casts are built from: the cards and the data kept from Generate Mould.
struct CastGenerationInput {
    CastSettings settings;
    /// Box around every vertex of the mould half meshes (mm); valid when at least one was seen.
    glm::vec3 halvesMin{0.0f};
    glm::vec3 halvesMax{0.0f};
    bool halvesBoundsValid = false;
    /// The body the casts stand on (cast body, else shot body); may be null.
    const TriMesh* shotMesh = nullptr;
    /// Its exact solid; null or a null shape when Generate Mould had none.
    const TopoDS_Shape* shotShape = nullptr;
    /// Indexer centres (mm, world).
    std::vector<glm::vec3> indexers;
    /// Indexer sphere radius r and extra tolerance c of the sockets (mm).
    float indexerRadius = 3.0f;
    float indexerExtraTolerance = 0.1f;
    /// Generate Mould ran on the mesh path: build with mesh booleans only.
    bool meshOnly = false;
    /// FixtureKind in force: 0 halves from files, 1 parametric box, 2 dynamic box.
    int fixtureKind = 0;
    /// The page has a canvas to show the casts on.
    bool hasCanvas = true;
};

/// One generated cast body: a child of the "Top Cast" or "Bottom Cast" group.
struct CastPiece {
    /// Export key ("top_base", "wall_zmin", ...); both parts of a wall share it.
    std::string key;
    /// Overlay and check-box text, e.g. "Wall -Z (top)".
    std::string label;
    /// Check-box tool tip.
    std::string description;
    /// Red, green, blue in 0..1.
    glm::vec3 colour{0.0f};
    /// In the top list ("Top Cast"), else in the bottom list.
    bool inTopList = true;
    /// The record exported under `key` (one per key).
    bool exported = false;
    TriMesh mesh;
    /// Exact solid; null when the body was made with mesh booleans.
    TopoDS_Shape solid;
    /// `solid` is the exact solid of the body.
    bool isBrep = false;
};

enum class CastMessageIcon { Information, Warning };

struct CastGenerationResult {
    /// A check refused the run: nothing was built and the page must stay as it is.
    bool refused = false;
    /// The text of the message box titled "Generate Mould Casts".
    std::string message;
    CastMessageIcon icon = CastMessageIcon::Information;
    /// Every body in build order: top base, bottom base, then per wall its top and bottom part.
    std::vector<CastPiece> pieces;
    /// One line per cast part, as ended by "\n".
    std::string summary;

    /// Number of pieces in the top (or bottom) list.
    size_t CountInList(bool top) const;
};

/// Progress report: step (0..maximum), and the text to show.
using CastProgress = std::function<void(int step, const std::string& message)>;

/// Highest progress step of a run with these cards (the dialog's maximum).
int CastProgressMaximum(const CastSettings& settings, bool hasIndexers);

/// The checks a run starts with: a refused result with its message when the input cannot give
/// casts, else an empty result. The page asks first, so a refusal leaves it untouched.
CastGenerationResult CheckCastGenerationInput(const CastGenerationInput& input);

/// Builds the casts. Switches Open CASCADE booleans to parallel mode for the rest of the run
/// of the program. Failing booleans fall back (mesh route, plain slabs, base as it was) silently.
CastGenerationResult GenerateMouldCasts(const CastGenerationInput& input, const CastProgress& progress = {});
