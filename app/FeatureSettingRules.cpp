/*
 * Turns the texts typed into setting cards into millimetre lengths, angles, scale factors and
 * runner profiles. Sign and length limits are checked on the typed double, and inches are
 * multiplied by 25.4 at the end. A missing or unreadable text gives a fallback and no error, so
 * callers can't tell a default from a typed value. The rule constants hold what differs between
 * fields, and ApplyCardValueRule carries them out.
 */
#include "app/FeatureSettingRules.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <locale.h>
#include "geometry/TypedNumber.h"

namespace {

constexpr float kInch = 25.4f;

locale_t CLocale() {
    // Created on first use and kept for the life of the program, so later calls cost nothing.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

float Factor(bool imperial) { return imperial ? kInch : 1.0f; }

// A typed length past the largest any feature may have, judged in millimetres.
bool TooLong(double typed, bool imperial) { return typed * (imperial ? 25.4 : 1.0) > kLargestTypedLength; }

// The parsed value and its float narrowing, or nothing for a missing control, an
// unparsable text or a value that narrows to infinity. The sign rules look at the
// parsed double: a tiny positive text is positive even where it narrows to 0.
struct Parsed {
    double value;
    float narrowed;
};
std::optional<Parsed> ReadFloat(const std::string* text) {
    double v = 0.0;
    if (!text || !ParseCardNumber(*text, v)) return std::nullopt;
    const float f = static_cast<float>(v);
    // 1e39 fits a double but becomes infinite as a float, so it counts as unreadable.
    if (!std::isfinite(f)) return std::nullopt;
    return Parsed{v, f};
}

}  // namespace

bool ParseCardNumber(const std::string& text, double& value) {
    return ParseTypedNumber(text, value);
}

float ApplyCardValueRule(const CardValueRule& rule, const std::string* text, bool imperial) {
    const float factor = rule.length ? Factor(imperial) : 1.0f;
    const float missing = rule.scaleMissing ? rule.missing * factor : rule.missing;
    const std::optional<Parsed> read = ReadFloat(text);
    if (!read) return missing;
    float v = read->narrowed;
    const bool tooLong = rule.length && TooLong(read->value, imperial);
    // An overlong value is treated like zero in this mode and takes the scaled low value; in the
    // other mode it takes the missing value.
    if (rule.low == CardValueRule::Low::ZeroOrLessGivesScaled) {
        if (read->value <= 0.0 || tooLong) return rule.lowValue * factor;
    } else if (tooLong) {
        return missing;
    } else if (read->value < 0.0) {
        v = 0.0f;
    }
    // Compared before scaling, and a negative upper means no limit. Only the angle rules set a
    // limit, and their factor is 1.
    if (rule.upper >= 0.0f) v = std::min(v, rule.upper);
    const float out = v * factor;
    // The scaling can overflow a float that was finite before it.
    return std::isfinite(out) ? out : missing;
}

namespace {

// The values stand for missing, low mode, low value, upper, length and scaleMissing, in that
// order.
constexpr CardValueRule Positive(float fallback, bool scaleMissing = false) {
    return {fallback, CardValueRule::Low::ZeroOrLessGivesScaled, fallback, -1.0f, true, scaleMissing};
}
constexpr CardValueRule NonNegative(float fallback) {
    return {fallback, CardValueRule::Low::NegativeGivesZero, 0.0f, -1.0f, true, false};
}
constexpr CardValueRule Angle(float fallback, float upper) {
    return {fallback, CardValueRule::Low::NegativeGivesZero, 0.0f, upper, false, false};
}

}  // namespace

// The four vent rules scale their missing value too, so their defaults count as inches when
// imperial is set.
const CardValueRule kVentLengthRule = Positive(5.0f, true);
const CardValueRule kVentWidthRule = Positive(2.0f, true);
const CardValueRule kVentOverrunStartRule = Positive(0.5f, true);
const CardValueRule kVentOverrunEndRule = Positive(0.5f, true);
const CardValueRule kSprueDiameterRule = Positive(5.0f);
const CardValueRule kSprueDraftAngleRule = Angle(1.0f, 45.0f);
const CardValueRule kSprueColdSlugRule = NonNegative(5.0f);
const CardValueRule kSprueLengthRule = Positive(20.0f);
const CardValueRule kSprueOverrunRule = NonNegative(0.0f);
const CardValueRule kRunnerDiameterRule = Positive(5.0f);
const CardValueRule kRunnerColdPlugRule = NonNegative(5.0f);
const CardValueRule kGateDiameterRule = NonNegative(3.0f);
// The upper of -1 leaves this angle without a limit; negative input still gives 0.
const CardValueRule kGateDraftAngleRule = Angle(1.0f, -1.0f);
const CardValueRule kGateOverrunRule = NonNegative(0.0f);
const CardValueRule kGateTaperAngleRule = Angle(15.0f, 80.0f);
const CardValueRule kSubRunnerDiameterRule = Positive(5.0f);
const CardValueRule kEjectorDiameterRule = Positive(3.0f);
const CardValueRule kEjectorLengthRule = Positive(25.0f);
const CardValueRule kIndexerRadiusRule = Positive(3.0f);
const CardValueRule kIndexerToleranceRule = NonNegative(0.1f);

// The fallback is returned unscaled, so it is in millimetres even when imperial is set.
float ParsePositiveLength(const std::string* text, float fallback, bool imperial) {
    const std::optional<Parsed> v = ReadFloat(text);
    if (!v || v->value <= 0.0 || TooLong(v->value, imperial)) return fallback;
    const float out = v->narrowed * Factor(imperial);
    return std::isfinite(out) ? out : fallback;
}

float ParseNonNegativeLength(const std::string* text, double fallback, bool imperial) {
    const std::optional<Parsed> v = ReadFloat(text);
    if (!v || TooLong(v->value, imperial)) return static_cast<float>(fallback);
    // Negative input gives 0, while missing, unreadable or overlong input gives the fallback.
    if (v->value < 0.0) return 0.0f;
    const float out = v->narrowed * Factor(imperial);
    return std::isfinite(out) ? out : static_cast<float>(fallback);
}

float ParseDraftAngle(const std::string* text) {
    const std::optional<Parsed> v = ReadFloat(text);
    if (!v) return 10.0f;
    // 75 becomes 60 and -5 becomes 0.
    return std::clamp(v->narrowed, 0.0f, 60.0f);
}

int ParseCutSideChoice(const std::string* selected) {
    if (!selected) return 2;
    // Anything the parser does not report as 1 becomes 2, the same as a missing control.
    return ParseFeedSide(selected->c_str()) == 1 ? 1 : 2;
}

float InsertCutScale(const std::string* text) {
    double v = 0.0;
    if (!text || !ParseCardNumber(*text, v)) return 1.0f;
    // The text is a percentage: 50 gives 0.5, while zero or less counts as 100 and gives 1.
    if (v <= 0.0) v = 100.0;
    const float out = static_cast<float>(v * 0.01);
    return std::isfinite(out) ? out : 1.0f;
}

RunnerProfile ReadRunnerProfile(const ProfileTexts& t, bool imperial) {
    RunnerProfile p;
    p.type = static_cast<RunnerProfileType>(t.type ? ParseRunnerProfile(t.type->c_str()) : 0);
    // The sizes are read whatever the type is, so the profile is filled in even where the type
    // doesn't use a field.
    p.diameter = ApplyCardValueRule(kRunnerDiameterRule, t.diameter, imperial);
    p.width = ParsePositiveLength(t.width, 5.0f, imperial);
    p.height = ParsePositiveLength(t.height, 3.5f, imperial);
    p.draftAngleDeg = ParseDraftAngle(t.draft);
    p.side = static_cast<FeatureCutSide>(ParseCutSideChoice(t.side));
    return p;
}

RunnerProfile ReadSubRunnerProfile(const ProfileTexts& sub, const ProfileTexts& runner, bool imperial) {
    // An exact match takes over the runner's whole profile, including its own diameter rule.
    // Otherwise the shared reader runs on the sub-runner's texts, and the diameter is then read
    // again under the sub-runner's rule.
    if (sub.type && *sub.type == "Match Runner") return ReadRunnerProfile(runner, imperial);
    RunnerProfile p = ReadRunnerProfile(sub, imperial);
    p.diameter = ApplyCardValueRule(kSubRunnerDiameterRule, sub.diameter, imperial);
    return p;
}

ProfileRowVisibility ProfileRowsFor(const std::string& selected) {
    // Tested first because this choice is not a profile type and would otherwise reach the parser.
    if (selected == "Match Runner") return {};
    switch (ParseRunnerProfile(selected.c_str())) {
        case 1: return {true, false, true};
        case 2: return {false, true, true};
        default: return {true, false, false};
    }
}

GateRowVisibility GateRowsFor(GateShape shape) {
    return {shape == GateShape::TaperedCylinder, shape == GateShape::Tab || shape == GateShape::Fan,
            shape == GateShape::Fan};
}

std::optional<std::string> ConvertLengthText(const std::string& text, bool toInches) {
    double x = 0.0;
    if (!ParseCardNumber(text, x)) return std::nullopt;
    const double converted = toInches ? x / 25.4 : x * 25.4;
    char buf[64];
    // uselocale affects only the calling thread, and the previous locale is put back right after
    // printing. Under a locale with a decimal comma, 25.4 would come out as 25,4.
    const locale_t previous = uselocale(CLocale());
    // Keeps four significant digits: 100 mm becomes 3.937, and 1000 inches becomes 2.54e+04.
    std::snprintf(buf, sizeof(buf), "%.4g", converted);
    uselocale(previous);
    return std::string(buf);
}
