/*
 * Checks the rules that turn the text of a settings card into millimetres, angles, choices and row
 * visibility, with plain strings and no window. Text is passed by pointer, so a null pointer (no
 * such control) stays distinct from an empty string (a blank field). The card rules, the length
 * parsers and the profile readers also take a flag that says the text is in inches, and give back
 * millimetres either way. One test runs a table over the card rules; the others cover the single
 * parsers, whole runner profiles, the visible rows and the rewriting of text when units change.
 * The tests share no state, so they can run in any order.
 */
#include "app/FeatureSettingRules.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One text read twice by the same rule, once as millimetres and once as inches. Both expected
// values are in millimetres, so a length of "2" gives 2 and 50.8, while an angle gives the same
// number twice.
struct Row {
    const char* name;
    const CardValueRule* rule;
    const char* text;  // null: the control does not exist
    float mm, inch;
};

// Watch the inch column when adding a row, because a default is not always multiplied. A sprue
// diameter of "0" parses, is refused and gives 5 x 25.4 = 127, while "abc" gives a bare 5. The
// vent rows multiply their default even for text that does not parse or a missing control: "wide"
// gives 2 x 25.4 = 50.8. A gate diameter or cold slug that is too large gives the bare default,
// but a negative one gives 0.
TEST(FeatureSettingRules, GetterTable) {
    // Values worked out by hand from the card rules: missing, unparsable, zero,
    // negative, above the clamp, non-finite; inch mode multiplies lengths by 25.4.
    const Row rows[] = {
        {"sprue diameter 0", &kSprueDiameterRule, "0", 5.0f, 127.0f},
        {"sprue diameter empty", &kSprueDiameterRule, "", 5.0f, 5.0f},
        {"sprue diameter text", &kSprueDiameterRule, "abc", 5.0f, 5.0f},
        {"sprue diameter missing", &kSprueDiameterRule, nullptr, 5.0f, 5.0f},
        {"sprue diameter 2", &kSprueDiameterRule, "2", 2.0f, 50.8f},
        {"vent width text", &kVentWidthRule, "wide", 2.0f, 50.8f},
        {"vent width -1", &kVentWidthRule, "-1", 2.0f, 50.8f},
        {"vent length missing", &kVentLengthRule, nullptr, 5.0f, 127.0f},
        {"vent overrun start", &kVentOverrunStartRule, "0", 0.5f, 12.7f},
        {"sprue draft 60", &kSprueDraftAngleRule, "60", 45.0f, 45.0f},
        {"sprue draft -3", &kSprueDraftAngleRule, "-3", 0.0f, 0.0f},
        {"sprue draft text", &kSprueDraftAngleRule, "x", 1.0f, 1.0f},
        {"gate draft 60", &kGateDraftAngleRule, "60", 60.0f, 60.0f},
        {"taper 95", &kGateTaperAngleRule, "95", 80.0f, 80.0f},
        {"taper missing", &kGateTaperAngleRule, nullptr, 15.0f, 15.0f},
        {"cold slug -2", &kSprueColdSlugRule, "-2", 0.0f, 0.0f},
        {"cold slug 1", &kSprueColdSlugRule, "1", 1.0f, 25.4f},
        {"sprue length 0", &kSprueLengthRule, "0", 20.0f, 508.0f},
        {"sprue overrun missing", &kSprueOverrunRule, nullptr, 0.0f, 0.0f},
        {"gate diameter -1", &kGateDiameterRule, "-1", 0.0f, 0.0f},
        {"gate diameter missing", &kGateDiameterRule, nullptr, 3.0f, 3.0f},
        {"indexer tolerance", &kIndexerToleranceRule, "", 0.1f, 0.1f},
        {"ejector length 0", &kEjectorLengthRule, "0", 25.0f, 635.0f},
        {"nan", &kSprueDiameterRule, "nan", 5.0f, 5.0f},
        {"inf", &kSprueDiameterRule, "inf", 5.0f, 5.0f},
        {"-inf", &kGateDraftAngleRule, "-inf", 1.0f, 1.0f},
        {"narrows to infinity", &kSprueLengthRule, "1e39", 20.0f, 20.0f},
        // Finite sizes far beyond any mould are refused as a negative one is.
        {"far too long", &kSprueLengthRule, "3e38", 20.0f, 508.0f},
        {"sprue diameter 2e10", &kSprueDiameterRule, "2e10", 5.0f, 127.0f},
        {"runner diameter 1e20", &kRunnerDiameterRule, "1e20", 5.0f, 127.0f},
        {"ejector diameter 1e6", &kEjectorDiameterRule, "1e6", 3.0f, 76.2f},
        {"ejector length 1e30", &kEjectorLengthRule, "1e30", 25.0f, 635.0f},
        {"vent width 1e10", &kVentWidthRule, "1e10", 2.0f, 50.8f},
        {"cold slug 1e10", &kSprueColdSlugRule, "1e10", 5.0f, 5.0f},
        {"gate diameter 1e10", &kGateDiameterRule, "1e10", 3.0f, 3.0f},
        // The bound is 10 m, judged in millimetres: 10000 in is 254 m.
        {"sprue diameter 10000", &kSprueDiameterRule, "10000", 10000.0f, 127.0f},
        {"sprue diameter 393", &kSprueDiameterRule, "393", 393.0f, 9982.2f},
        {"decimal comma", &kSprueDiameterRule, "2,5", 5.0f, 5.0f},
        {"trailing text", &kSprueDiameterRule, "2mm", 5.0f, 5.0f},
        // The sign rules judge the parsed double: 1e-50 is positive, and narrows to 0.
        {"tiny positive diameter", &kSprueDiameterRule, "1e-50", 0.0f, 0.0f},
        {"tiny positive vent width", &kVentWidthRule, "1e-50", 0.0f, 0.0f},
        // Out of double range does not parse, as with the toolkit's ToDouble.
        {"underflows a double", &kSprueDiameterRule, "1e-400", 5.0f, 5.0f},
        {"leading blank parses", &kSprueDiameterRule, " 2", 2.0f, 50.8f},
    };
    // The checks do not stop at a failure, so one run reports every wrong row, and the row's name
    // in the message tells them apart.
    for (const Row& r : rows) {
        const std::string text = r.text ? r.text : "";
        const std::string* field = r.text ? &text : nullptr;
        EXPECT_FLOAT_EQ(ApplyCardValueRule(*r.rule, field, false), r.mm) << r.name << " (mm)";
        EXPECT_FLOAT_EQ(ApplyCardValueRule(*r.rule, field, true), r.inch) << r.name << " (in)";
    }
}

// The parsers are called directly here, with the default passed in by the caller where there is
// one. Each group of checks pairs a usable text with refused or missing ones.
TEST(FeatureSettingRules, LengthsAnglesSidesAndCutScale) {
    const std::string zero = "0", neg = "-3", two = "2", text = "x", big = "75", a = "A side", b = "B side",
                      both = "Both", fifty = "50", minus20 = "-20", inf = "inf";
    EXPECT_FLOAT_EQ(ParsePositiveLength(&zero, 5.0f, true), 5.0f);  // default unmultiplied
    EXPECT_FLOAT_EQ(ParsePositiveLength(&two, 5.0f, true), 50.8f);
    EXPECT_FLOAT_EQ(ParsePositiveLength(nullptr, 3.5f, false), 3.5f);
    const std::string tiny = "1e-50";
    EXPECT_FLOAT_EQ(ParsePositiveLength(&tiny, 5.0f, true), 0.0f);  // positive, narrows to 0
    // A negative length becomes 0 instead of the default, because 0 is a legal value for this
    // parser; only text that gives no usable number falls back to the 4.0.
    EXPECT_FLOAT_EQ(ParseNonNegativeLength(&neg, 4.0, true), 0.0f);
    EXPECT_FLOAT_EQ(ParseNonNegativeLength(&text, 4.0, true), 4.0f);
    EXPECT_FLOAT_EQ(ParseNonNegativeLength(&inf, 1.0, false), 1.0f);
    EXPECT_FLOAT_EQ(ParseNonNegativeLength(&two, 3.0, true), 50.8f);
    // A width or height past 10 m is refused: the default, unmultiplied.
    const std::string huge = "1e10";
    EXPECT_FLOAT_EQ(ParsePositiveLength(&huge, 5.0f, false), 5.0f);
    EXPECT_FLOAT_EQ(ParseNonNegativeLength(&huge, 4.0, true), 4.0f);
    // Draft angles are held to 0 to 60 degrees: "75" comes back as 60 and "-3" as 0, while a
    // missing control gives 10.
    EXPECT_FLOAT_EQ(ParseDraftAngle(&big), 60.0f);
    EXPECT_FLOAT_EQ(ParseDraftAngle(nullptr), 10.0f);
    EXPECT_FLOAT_EQ(ParseDraftAngle(&neg), 0.0f);
    // Only "A side" gives 1 here; "Both" and a missing control read the same as "B side".
    EXPECT_EQ(ParseCutSideChoice(&a), 1);
    EXPECT_EQ(ParseCutSideChoice(&b), 2);
    EXPECT_EQ(ParseCutSideChoice(&both), 2);
    EXPECT_EQ(ParseCutSideChoice(nullptr), 2);
    // The text is a percentage, so "50" scales by 0.5. Zero, negative, infinite and missing values
    // all give 1, which leaves the size unchanged instead of collapsing or inverting it.
    EXPECT_FLOAT_EQ(InsertCutScale(&fifty), 0.5f);
    EXPECT_FLOAT_EQ(InsertCutScale(&zero), 1.0f);
    EXPECT_FLOAT_EQ(InsertCutScale(&minus20), 1.0f);
    EXPECT_FLOAT_EQ(InsertCutScale(nullptr), 1.0f);
    EXPECT_FLOAT_EQ(InsertCutScale(&inf), 1.0f);
}

TEST(FeatureSettingRules, RunnerAndSubRunnerProfiles) {
    const std::string trap = "Trapezoidal", diameter = "6", width = "8", height = "0", draft = "75", sideA = "A side";
    // ProfileTexts holds pointers in the order type, diameter, width, height, draft, side. It does
    // not own the strings, so they must outlive each read.
    ProfileTexts runner{&trap, &diameter, &width, &height, &draft, &sideA};
    const RunnerProfile r = ReadRunnerProfile(runner, false);
    EXPECT_EQ(r.type, RunnerProfileType::Trapezoidal);
    EXPECT_FLOAT_EQ(r.diameter, 6.0f);
    EXPECT_FLOAT_EQ(r.width, 8.0f);
    EXPECT_FLOAT_EQ(r.height, 3.5f);  // 0 keeps the default
    EXPECT_FLOAT_EQ(r.draftAngleDeg, 60.0f);
    EXPECT_EQ(r.side, FeatureCutSide::SideA);

    const std::string match = "Match Runner", cylinder = "Cylinder", subDiameter = "0";
    // The sub-runner has a diameter of "0" and no side of its own. Comparing the whole profile
    // with the runner's shows that "Match Runner" ignores both.
    ProfileTexts sub{&match, &subDiameter, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(ReadSubRunnerProfile(sub, runner, false), r);  // side included
    // Repointing the type alone makes the same texts count: the runner is still passed in, but its
    // trapezoid, its 8 mm width and its side no longer show in the result.
    sub.type = &cylinder;
    const RunnerProfile own = ReadSubRunnerProfile(sub, runner, true);
    EXPECT_EQ(own.type, RunnerProfileType::Round);
    EXPECT_FLOAT_EQ(own.diameter, 127.0f);  // 0 or less: 5 x factor
    // The width control is missing, so its default stays 5 even in inch mode, unlike the diameter
    // above, whose "0" was parsed and then refused.
    EXPECT_FLOAT_EQ(own.width, 5.0f);
    EXPECT_FLOAT_EQ(own.draftAngleDeg, 10.0f);
    EXPECT_EQ(own.side, FeatureCutSide::SideB);  // no choice reads as B

    const RunnerProfile none = ReadRunnerProfile(ProfileTexts{}, false);
    EXPECT_EQ(none.type, RunnerProfileType::Round);
    EXPECT_FLOAT_EQ(none.diameter, 5.0f);
    EXPECT_EQ(none.side, FeatureCutSide::SideB);
}

// "Cylindrical" and "Cylinder" are both accepted and show the same rows. "Match Runner" shows
// none, since its values come from the runner.
TEST(FeatureSettingRules, RowVisibilityTables) {
    const struct {
        const char* type;
        bool d, wh, ds;
    } profiles[] = {{"Cylindrical", true, false, false}, {"Cylinder", true, false, false},
                    {"Parabolic", true, false, true},    {"Trapezoidal", false, true, true},
                    {"Match Runner", false, false, false}};
    for (const auto& p : profiles) {
        const ProfileRowVisibility v = ProfileRowsFor(p.type);
        EXPECT_EQ(v.diameter, p.d) << p.type;
        EXPECT_EQ(v.widthHeight, p.wh) << p.type;
        EXPECT_EQ(v.draftSide, p.ds) << p.type;
    }
    // Tab and fan gates share one group of rows and the fan adds its own; the tapered cylinder
    // shows neither of those groups.
    const GateRowVisibility fan = GateRowsFor(GateShape::Fan), tab = GateRowsFor(GateShape::Tab),
                            cone = GateRowsFor(GateShape::TaperedCylinder);
    EXPECT_TRUE(!fan.taperedCylinder && fan.tabFan && fan.fan);
    EXPECT_TRUE(!tab.taperedCylinder && tab.tabFan && !tab.fan);
    EXPECT_TRUE(cone.taperedCylinder && !cone.tabFan && !cone.fan);
}

// Rounding to four digits means a round trip can drift: 5.0 / 25.4 = 0.19685 becomes "0.1969", and
// 0.1969 x 25.4 = 5.00126 comes back as "5.001".
TEST(FeatureSettingRules, UnitsRewriteWithFourSignificantDigits) {
    const struct {
        const char* text;
        bool toInches;
        const char* want;  // null: kept as it is
    } cases[] = {{"12.7", true, "0.5"},   {"0.5", false, "12.7"},    {"5.0", true, "0.1969"},
                 {"0.1969", false, "5.001"}, {"3.0", true, "0.1181"}, {"", true, nullptr},
                 {"abc", false, nullptr}, {"inf", true, nullptr},    {"100", true, "3.937"}};
    for (const auto& c : cases) {
        // An empty result means that there is nothing to convert, as for blank, unparsable or
        // infinite text, and differs from an empty string.
        const std::optional<std::string> out = ConvertLengthText(c.text, c.toInches);
        if (c.want)
            EXPECT_EQ(out.value_or("<none>"), c.want) << c.text;
        else
            EXPECT_FALSE(out) << c.text;
    }
    // "0.1181" inches still reads as about 3 mm.
    const std::string ejector = "0.1181";
    // 0.1181 x 25.4 = 2.99974, which is why this check needs a tolerance instead of float
    // equality.
    EXPECT_NEAR(ApplyCardValueRule(kEjectorDiameterRule, &ejector, true), 3.0f, 0.001f);
}

}  // namespace
