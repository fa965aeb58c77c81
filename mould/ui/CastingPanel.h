#pragma once
// The Casting page: the Base and Walls cards, the list of generated cast bodies and
// a display canvas showing the cast shot and every cast as overlays. The casts come
// from the headless generator; the page reads the cards, shows and exports the result.

#include <functional>
#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>
#include <glm/vec3.hpp>
#include <wx/panel.h>

#include "geometry/Mesh.h"
#include "mould/CastGenerator.h"
#include "viewport/ScenePrompts.h"

class CanvasHost;
class GLCanvas;
class wxCheckBox;
class wxChoice;
class wxScrolledWindow;
class wxSizer;
class wxStaticText;
class wxTextCtrl;

/// What a successful Generate Mould hands to the page. Borrowed for the call only.
struct CastShotInput {
    /// The cast body when Generate Mould made one, else the shot body; null when neither exists.
    const TriMesh* body = nullptr;
    /// The exact solid of `body`, null when there is none.
    const TopoDS_Shape* bodyShape = nullptr;
    /// The mould half meshes.
    const std::vector<TriMesh>* halves = nullptr;
    /// Centres of the placed indexers (mm, world).
    const std::vector<glm::vec3>* indexers = nullptr;
    /// Generate Mould ran on the mesh path.
    bool meshOnly = false;
    /// FixtureKind of the fixture in force (0 files, 1 parametric box, 2 dynamic box).
    int fixtureKind = 0;
};

/// One exportable cast body.
struct CastBody {
    /// Export key, e.g. "top_base" or "wall_zmin".
    std::string key;
    TriMesh mesh;
    /// Null when the body was made with mesh booleans.
    TopoDS_Shape shape;
    /// `shape` is the exact solid of the body (export as STEP, else `mesh` as STL).
    bool isBrep = false;
};

/// The page's cast bodies as the cast export takes them: one piece each, in order,
/// every one marked for export.
std::vector<CastPiece> CastBodiesForExport(const std::vector<CastBody>& bodies);

/// Reads a number field: the whole text as a number, else 0; 0 or less reads as 0.
double ParsePositiveDouble(const wxTextCtrl* field);
/// A row label of the cards: 78 px wide, muted, 8 pt.
wxStaticText* MakeThemedLabel(wxWindow* parent, const wxString& text);

/// Overlay ids of the list's check boxes start here (the shot box has this id).
inline constexpr int kCastCheckIdBase = 12000;

class CastingPanel : public wxPanel {
public:
    /// The controls of one settings card; rows a card lacks stay null.
    struct PartUI {
        wxCheckBox* enableBox = nullptr;
        wxChoice* typeChoice = nullptr;
        wxTextCtrl* thicknessField = nullptr;
        wxChoice* thicknessUnit = nullptr;
        wxTextCtrl* extraField = nullptr;
        wxChoice* extraUnit = nullptr;
        wxTextCtrl* tongueWidthField = nullptr;
        wxChoice* tongueWidthUnit = nullptr;
        wxTextCtrl* tongueThickField = nullptr;
        wxChoice* tongueThickUnit = nullptr;
        wxTextCtrl* grooveTolField = nullptr;
        wxChoice* grooveTolUnit = nullptr;
        /// The card's "Settings" toggle and the panel it opens.
        wxWindow* settingsToggle = nullptr;
        wxPanel* settingsPanel = nullptr;
    };

    /// One cast body as the list shows it.
    struct CastChild {
        TriMesh mesh;
        /// Also the overlay's name.
        wxString label;
        /// Red, green, blue in 0..1.
        glm::vec3 colour{0.0f};
        /// The check box's tool tip.
        wxString description;
    };

    explicit CastingPanel(wxWindow* parent);
    ~CastingPanel() override;

    /// Takes over a new Generate Mould result: everything shown so far is dropped, the
    /// shot overlay follows at the next flush while the page is on screen.
    void SetShotData(const CastShotInput& input);
    /// Queues the shot overlay when it is still to be shown and the page is on screen.
    void FlushIfDirty();
    /// Builds the casts from the cards ("Generate Mould Casts").
    void GenerateMouldCasts();
    /// Both cards, read afresh from their controls.
    CastSettings GetCastSettings() const;

    GLCanvas* canvas = nullptr;
    PartUI baseUi, wallsUi;
    wxPanel* castList = nullptr;
    wxStaticText* noBodiesLabel = nullptr;
    wxCheckBox* shotCheckBox = nullptr;
    std::vector<wxCheckBox*> bodyCheckBoxes;
    std::vector<wxPanel*> groupPanels;
    /// Filled by GenerateMouldCasts; read by the cast export.
    std::vector<CastBody> castBodies;
    TriMesh shotMesh;
    TopoDS_Shape shotShape;
    bool hasShot = false;
    bool hasShotShape = false;
    glm::vec3 halvesMin{0.0f};
    glm::vec3 halvesMax{0.0f};
    bool halvesBoundsValid = false;
    std::vector<glm::vec3> indexers;
    int fixtureKind = 0;
    bool meshOnly = false;
    /// 1 while the shot overlay holds index 0, else 0.
    int firstCastOverlay = 0;
    /// The shot overlay still has to be put on the canvas.
    bool dirty = false;

    /// The main window: indexer radius and socket tolerance (3 and 0.1 without one).
    const CanvasHost* host = nullptr;
    /// Message boxes and the progress dialog (tests record them).
    ScenePrompts prompts;
    /// Milliseconds for the Settings toggles' click guard; tests replace it.
    std::function<long long()> clockMs;

private:
    wxPanel* BuildUi(wxWindow* parent);
    wxPanel* BuildPartCard(wxWindow* parent, const wxString& title, const std::vector<wxString>& types,
                           double defaultThickness, const wxString& extraLabel, double defaultExtra, bool withTongue,
                           PartUI& ui);
    void BuildNumberRow(wxWindow* parent, wxSizer* sizer, const wxString& label, const wxString& defaultText,
                        wxTextCtrl*& field, wxChoice*& unit);
    void OnSettingsToggle(PartUI& ui, wxPanel* card);
    void EnablePartControls(const PartUI& ui);
    CastPartSettings ReadPartSettings(const PartUI& ui) const;
    void BuildVisibilityChecks(bool withShot);
    void ClearCastList();
    void ClearVisibilityChecks();
    void AddCastGroup(const wxString& name, const std::vector<CastChild>& children);
    /// The deferred flush: puts the shot overlay on the canvas unless that already happened.
    void Flush();
    void RelayoutList();

    wxScrolledWindow* scroll = nullptr;
    /// Last accepted Settings click of either card (ms).
    long long lastSettingsClick = 0;
};
