#pragma once
// How the feature cards' texts become millimetres, degrees and feature types: the
// rules behind the main window's feature-setting getters and the units switch. Plain
// functions over texts (null = the control does not exist); no toolkit here, so the
// rules are tested without a display.

#include <optional>
#include <string>

#include "scene/FeatureRecords.h"

/// The whole text as a number, "." as the decimal point, whatever the locale (the
/// toolkit's ToDouble). Empty, partly numeric and non-finite texts ("inf", "nan",
/// "1e999") are not numbers: they would reach tool solids as NaN or infinity.
bool ParseCardNumber(const std::string& text, double& value);

/// One getter's rule: what a missing, unparsable, too small or too large value gives.
struct CardValueRule {
    enum class Low {
        /// A value of 0 or less gives `lowValue` times the unit factor.
        ZeroOrLessGivesScaled,
        /// A negative value gives 0.
        NegativeGivesZero,
    };
    /// Returned for a missing control or a text that is not a number.
    float missing = 0.0f;
    Low low = Low::NegativeGivesZero;
    float lowValue = 0.0f;
    /// Upper clamp; not applied when negative.
    float upper = -1.0f;
    /// Lengths are multiplied by 25.4 in inch mode; angles never.
    bool length = true;
    /// The missing value is multiplied too (the vent card).
    bool scaleMissing = false;
};

/// Applies a rule to a field's text in the unit mode. Narrows to float first, then
/// multiplies in float; a result that is not finite counts as not a number. A length
/// past kLargestTypedLength millimetres is refused: it gives what a value of 0 or less
/// gives under ZeroOrLessGivesScaled, and the missing value under NegativeGivesZero.
float ApplyCardValueRule(const CardValueRule& rule, const std::string* text, bool imperial);

// The getters' rules.
extern const CardValueRule kVentLengthRule, kVentWidthRule, kVentOverrunStartRule, kVentOverrunEndRule;
extern const CardValueRule kSprueDiameterRule, kSprueDraftAngleRule, kSprueColdSlugRule, kSprueLengthRule,
    kSprueOverrunRule;
extern const CardValueRule kRunnerDiameterRule, kRunnerColdPlugRule;
extern const CardValueRule kGateDiameterRule, kGateDraftAngleRule, kGateOverrunRule, kGateTaperAngleRule;
extern const CardValueRule kSubRunnerDiameterRule, kEjectorDiameterRule, kEjectorLengthRule, kIndexerRadiusRule,
    kIndexerToleranceRule;

/// Missing, not above 0 or past kLargestTypedLength mm: the default unmultiplied; else
/// value times the unit factor.
float ParsePositiveLength(const std::string* text, float fallback, bool imperial);
/// Missing or past kLargestTypedLength mm: the default (narrowed) unmultiplied;
/// negative: 0; else value times the unit factor.
float ParseNonNegativeLength(const std::string* text, double fallback, bool imperial);
/// Missing: 10; else clamped to [0, 60] degrees.
float ParseDraftAngle(const std::string* text);
/// No choice: 2; 1 for "A side", else 2 ("Both" reads as 2).
int ParseCutSideChoice(const std::string* selected);
/// The inserts card's "Cut scale:" percent as a fraction: missing 1.0, 0 or less 100 %.
float InsertCutScale(const std::string* text);

/// The texts of one runner or sub-runner card's profile rows.
struct ProfileTexts {
    const std::string* type = nullptr;
    const std::string* diameter = nullptr;
    const std::string* width = nullptr;
    const std::string* height = nullptr;
    const std::string* draft = nullptr;
    const std::string* side = nullptr;
};

RunnerProfile ReadRunnerProfile(const ProfileTexts& runner, bool imperial);
/// "Match Runner" gives the runner's profile (its side included).
RunnerProfile ReadSubRunnerProfile(const ProfileTexts& sub, const ProfileTexts& runner, bool imperial);

/// Which profile rows a type choice shows.
struct ProfileRowVisibility {
    bool diameter = false;
    bool widthHeight = false;
    bool draftSide = false;
};
ProfileRowVisibility ProfileRowsFor(const std::string& selected);

/// Which gate rows a gate type shows.
struct GateRowVisibility {
    bool taperedCylinder = false;
    bool tabFan = false;
    bool fan = false;
};
GateRowVisibility GateRowsFor(GateShape shape);

/// The units switch's rewrite of one length text: x / 25.4 (to inches) or x * 25.4
/// with "%.4g"; nothing for a text that is not a number (it is kept).
std::optional<std::string> ConvertLengthText(const std::string& text, bool toInches);
