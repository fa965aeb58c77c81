#pragma once
// What the canvas asks of the window that hosts it: the feature card sizes, the
// tool tiles, the placement dialogs and the insert editor. The main window installs
// itself; a canvas without a host (a preview canvas, a test) uses each feature's
// fixed defaults.

#include <cstdint>
#include <string>

#include "mould/PartingChecks.h"
#include "scene/FeatureRecords.h"
#include "scene/InjectionPoint.h"
#include "scene/ToolModes.h"

class CanvasHost {
public:
    virtual ~CanvasHost() = default;

    // --- Feature-setting getters: millimetres and degrees, never failing ---
    /// Vent length, width, start and end overrun.
    virtual void GetVentSettings(float& length, float& width, float& overrunStart, float& overrunEnd) const = 0;
    virtual float GetSprueDiameter() const = 0;
    virtual float GetSprueDraftAngle() const = 0;
    virtual float GetSprueColdSlugDepth() const = 0;
    virtual float GetSprueLength() const = 0;
    virtual float GetSprueOverrun() const = 0;
    virtual float GetRunnerDiameter() const = 0;
    virtual float GetRunnerColdPlugDist() const = 0;
    virtual RunnerProfile GetRunnerProfile() const = 0;
    virtual RunnerProfile GetSubRunnerProfile() const = 0;
    virtual float GetGateDiameter() const = 0;
    virtual float GetGateDraftAngle() const = 0;
    virtual float GetGateOverrun() const = 0;
    /// A GateShape value.
    virtual int32_t GetGateType() const = 0;
    virtual float GetGateTaperAngle() const = 0;
    /// A FeatureCutSide value.
    virtual int32_t GetGateSide() const = 0;
    /// The gate card's lengths read as non-negative lengths (defaults 4, 1 and 3).
    virtual float GetGateWidth() const = 0;
    virtual float GetGateHeight() const = 0;
    virtual float GetGateLength() const = 0;
    /// True while the Units setting is inches (typed lengths are multiplied by 25.4).
    virtual bool UsesInches() const = 0;
    virtual float GetEjectorDiameter() const = 0;
    virtual float GetEjectorLength() const = 0;
    virtual float GetIndexerRadius() const = 0;
    /// Extra radius of the indexer sockets (the Casting page's bases).
    virtual float GetIndexerExtraTolerance() const { return 0.1f; }
    /// Sets the sprue card's draft text for an axial or radial point.
    virtual void SetSprueDraftForInjectionPoint(const InjectionPoint& point) = 0;

    // --- Generate Mould (defaults: no main window) ---
    /// Fraction of an insert's size that is cut from the halves.
    virtual float GetInsertCutScale() const { return 1.0f; }
    /// The gate and vent cards' Auto-embed boxes.
    virtual bool GetGateAutoEmbed() const { return true; }
    virtual bool GetVentAutoEmbed() const { return true; }
    /// The nearly-orphaned region check's switch and thresholds.
    virtual NearOrphanSettings GetNearOrphanSettings() const { return NearOrphanSettings{}; }

    // --- Tools, placement and inserts ---
    /// Lights the tool tile of the mode and sets the canvas to it.
    virtual void SetActiveTool(ToolMode mode) = 0;
    virtual void PrecisionPlaceSelection() = 0;
    virtual void PrecisionPlacePathNode(int32_t node) = 0;
    virtual void ShowInsertEditor(int32_t insertId) = 0;
    virtual void ImportInsert(int32_t hostIndex) = 0;

    // --- Hints over the canvas (the main window's toast); none without a main window ---
    /// Shows a short hint over the canvas.
    virtual void ShowCanvasHint(const std::string& text) { (void)text; }
    /// Hides the hint when it is the one showing `text`.
    virtual void HideCanvasHint(const std::string& text) { (void)text; }

    // --- The insert editor, as far as the canvas keeps it in step ---
    virtual bool IsInsertEditorOpen() const = 0;
    /// The insert id the open editor shows.
    virtual int32_t InsertEditorInsertId() const = 0;
    virtual void RefreshInsertEditor() = 0;
    virtual void CloseInsertEditor() = 0;
};
