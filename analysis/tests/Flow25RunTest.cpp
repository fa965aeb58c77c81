#include "analysis/Flow25Run.h"

#include <cmath>

#include <gtest/gtest.h>

#include "analysis/PreviewState.h"

namespace {

TestMaterial Pp() {
    TestMaterial m = kGenericTestMaterial;
    m.melt_temp = 220;
    m.melt_temp_min = 200;
    m.melt_temp_max = 260;
    m.mould_temp = 35;
    return m;
}

TEST(FlowCard, TextsAgainstTheValuesUsed) {
    const TestMaterial m = Pp();
    struct Case {
        const char* what;
        FlowCardTexts card;
        FlowRunValues want;
    };
    auto with = [](auto edit) {
        FlowCardTexts c;
        edit(c);
        return c;
    };
    FlowRunValues defaults;
    defaults.meltTemp = 230;
    defaults.mouldTemp = 40;
    std::vector<Case> cases;
    cases.push_back({"card defaults", FlowCardTexts(), defaults});
    {
        FlowRunValues w = defaults;
        w.fillTime = 0.01;
        cases.push_back({"fill time 0", with([](FlowCardTexts& c) { c.fillTime = "0"; }), w});
    }
    {
        FlowRunValues w = defaults;
        w.fillTime = 1.0;
        cases.push_back({"fill time text", with([](FlowCardTexts& c) { c.fillTime = "fast"; }), w});
        cases.push_back({"fill time inf", with([](FlowCardTexts& c) { c.fillTime = "inf"; }), w});
    }
    {
        FlowRunValues w = defaults;
        w.meltTemp = 260;
        cases.push_back({"melt above range", with([](FlowCardTexts& c) { c.meltTemp = "300"; }), w});
        w.meltTemp = 200;
        cases.push_back({"melt below range", with([](FlowCardTexts& c) { c.meltTemp = "150"; }), w});
        w.meltTemp = 220;
        cases.push_back({"melt emptied", with([](FlowCardTexts& c) { c.meltTemp = ""; }), w});
        cases.push_back({"melt missing", with([](FlowCardTexts& c) { c.meltTemp.reset(); }), w});
    }
    {
        FlowRunValues w = defaults;
        w.mouldTemp = 35;
        cases.push_back({"mould emptied", with([](FlowCardTexts& c) { c.mouldTemp = " "; }), w});
        w.mouldTemp = 10;
        cases.push_back({"mould low", with([](FlowCardTexts& c) { c.mouldTemp = "-5"; }), w});
        w.mouldTemp = 200;
        cases.push_back({"mould high", with([](FlowCardTexts& c) { c.mouldTemp = "250"; }), w});
    }
    {
        FlowRunValues w = defaults;
        w.maxPressure = 1;
        w.packPercent = 5;
        w.holdTime = 0;
        w.shrinkRatio = 0.5;
        cases.push_back({"low clamps", with([](FlowCardTexts& c) {
                             c.maxPressure = "0";
                             c.packPercent = "1";
                             c.holdTime = "-3";
                             c.shrinkRatio = "0.1";
                         }),
                         w});
        w.maxPressure = 1000;
        w.packPercent = 150;
        w.holdTime = 120;
        w.shrinkRatio = 2.0;
        cases.push_back({"high clamps", with([](FlowCardTexts& c) {
                             c.maxPressure = "5000";
                             c.packPercent = "400";
                             c.holdTime = "500";
                             c.shrinkRatio = "9";
                         }),
                         w});
    }
    {
        FlowRunValues w = defaults;
        w.packing = false;
        w.runMask = 3;
        cases.push_back({"pack off", with([](FlowCardTexts& c) { c.packAndCool = false; }), w});
        w.thermal = false;
        w.runMask = 1;
        cases.push_back({"thermal off turns packing off", with([](FlowCardTexts& c) { c.thermal = false; }), w});
        FlowRunValues t = defaults;
        cases.push_back({"missing boxes ticked", with([](FlowCardTexts& c) {
                             c.thermal.reset();
                             c.packAndCool.reset();
                         }),
                         t});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FlowRunValues v = ReadFlowCard(c.card, m);
        EXPECT_DOUBLE_EQ(v.fillTime, c.want.fillTime);
        EXPECT_DOUBLE_EQ(v.meltTemp, c.want.meltTemp);
        EXPECT_DOUBLE_EQ(v.mouldTemp, c.want.mouldTemp);
        EXPECT_DOUBLE_EQ(v.maxPressure, c.want.maxPressure);
        EXPECT_DOUBLE_EQ(v.packPercent, c.want.packPercent);
        EXPECT_DOUBLE_EQ(v.holdTime, c.want.holdTime);
        EXPECT_DOUBLE_EQ(v.shrinkRatio, c.want.shrinkRatio);
        EXPECT_EQ(v.thermal, c.want.thermal);
        EXPECT_EQ(v.packing, c.want.packing);
        EXPECT_EQ(v.runMask, c.want.runMask);
    }
}

TEST(FlowCard, SetupKeepsThermalDefaultsOnIsothermalRuns) {
    InjectionInputs inj;
    inj.material = Pp();
    inj.material.no_flow_temp = 120;
    MouldInputs mould;
    mould.material = kDefaultTestMouldMaterial;
    FlowCardTexts card;
    card.thermal = false;
    card.fillTime = "2";
    const HeleShawSetup iso = BuildFlowSetup(ReadFlowCard(card, inj.material), inj, mould);
    const HeleShawSetup defaults;
    EXPECT_FALSE(iso.thermal);
    EXPECT_FALSE(iso.pack);
    EXPECT_DOUBLE_EQ(iso.targetFillTime, 2.0);
    EXPECT_DOUBLE_EQ(iso.machinePressureLimit, 150.0);
    EXPECT_DOUBLE_EQ(iso.noFlowTemperature, defaults.noFlowTemperature);
    EXPECT_DOUBLE_EQ(iso.meltTemperature, defaults.meltTemperature);
    EXPECT_DOUBLE_EQ(iso.packFraction, defaults.packFraction);
    ASSERT_TRUE(iso.viscosityModel);
    EXPECT_DOUBLE_EQ(iso.viscosityModel(100.0), inj.material.viscosity.Viscosity(100.0, 230 + 273.15, 0.0));

    card.thermal = true;
    card.packPercent = "60";
    card.holdTime = "4";
    const HeleShawSetup th = BuildFlowSetup(ReadFlowCard(card, inj.material), inj, mould);
    EXPECT_TRUE(th.thermal);
    EXPECT_TRUE(th.pack);
    EXPECT_DOUBLE_EQ(th.noFlowTemperature, 120.0);
    EXPECT_DOUBLE_EQ(th.packFraction, 0.6);
    EXPECT_DOUBLE_EQ(th.holdTime, 4.0);
    EXPECT_DOUBLE_EQ(th.mouldEffusivity, SqrtProduct3(mould.material));
    EXPECT_EQ(th.layers, 10);
    EXPECT_EQ(th.stepLimit, 20000);
}

TEST(FlowNotes, MaskSelectsNotesAndCountsFallbacks) {
    std::vector<MaterialNote> notes(3);
    notes[0] = {MaterialNoteKind::Derived, kAffectsFill, "Viscosity", "from MFI", {}};
    notes[1] = {MaterialNoteKind::Fallback, kAffectsThermal, "Conductivity", "generic 0.18", {}};
    notes[2] = {MaterialNoteKind::Fallback, kAffectsWarpage, "Modulus", "generic", {}};
    for (auto [mask, lines, fallbacks] : {std::tuple{1, 1, 0}, std::tuple{3, 2, 1}, std::tuple{15, 3, 2}}) {
        std::vector<MaterialNoteLine> out;
        int count = 0;
        CollectMaterialNotes(mask, out, count, "PP", notes);
        EXPECT_EQ(int(out.size()), lines) << mask;
        EXPECT_EQ(count, fallbacks) << mask;
    }
}

TEST(FlowNotes, ConfirmationText) {
    const std::vector<MaterialNoteLine> notes = {{"PP", "Viscosity", "from MFI", false},
                                                 {"PP", "Conductivity", "generic 0.18", true},
                                                 {"P20", "Specific heat", "generic 460", true}};
    EXPECT_EQ(FlowConfirmationText({notes[0]}, {}), "");
    const std::string tail = "\nResults that depend on these values are less reliable. Run the simulation anyway?";
    const std::string head = "Some values this simulation needs aren't in the selected material data and can't be "
                             "derived from it, so generic fallback values will be used:\n\n";
    EXPECT_EQ(FlowConfirmationText(notes, {}),
              head + "• PP — Conductivity: generic 0.18\n• P20 — Specific heat: generic 460\n" + tail);
    const std::string problems = "Problems reading the material files (those values were skipped):\n\n• bad row\n";
    EXPECT_EQ(FlowConfirmationText({}, {"bad row"}), problems + tail);
    EXPECT_EQ(FlowConfirmationText({notes[1]}, {"bad row"}),
              head + "• PP — Conductivity: generic 0.18\n" + "\n" + problems + tail);
}

TEST(FlowPhysics, ContactTemperatureAndZeroShearViscosity) {
    TestMaterial melt;
    melt.melt_conductivity = 0.2;
    melt.melt_density = 800;
    melt.melt_specific_heat = 1000;  // e = 400
    TestMouldMaterial steel;
    steel.conductivity = 30;
    steel.density = 7800;
    steel.specific_heat = 480;  // e = sqrt(1.1232e8) = 10598.1
    const double eMould = std::sqrt(30.0 * 7800 * 480);
    EXPECT_NEAR(FlowContactTemperature(melt, steel, 230, 40), (eMould * 40 + 400 * 230) / (eMould + 400), 1e-9);
    EXPECT_NEAR(FlowContactTemperature(melt, steel, 230, 40), 46.910, 1e-3);
    // Empty records: the mould temperature, never NaN.
    EXPECT_DOUBLE_EQ(FlowContactTemperature(TestMaterial(), TestMouldMaterial(), 230, 40), 40.0);

    // Cross-WLF at zero shear: D1 exp(-A1 (T - D2) / (A2 + T - D2)) at p = 0.
    melt.viscosity = {0.3, 3e4, 1e13, 263.15, 0.0, 28.0, 51.6};
    const double t = 230 + 273.15 - 263.15;
    EXPECT_NEAR(FlowZeroShearViscosity(melt, 230) / (1e13 * std::exp(-28.0 * t / (51.6 + t))), 1.0, 1e-9);
}

TEST(FlowStatus, FeedStatusEveryCase) {
    FeedNetwork net;
    FeedNetworkResult r;
    r.inletPressureMPa = 12.34f;
    net.sprueInlet = -1;
    EXPECT_EQ(FeedStatusText(net, true, r, 100), (RunStatusText{"NO SPRUE", kStatusRed}));
    net.sprueInlet = 0;
    EXPECT_EQ(FeedStatusText(net, true, r, 100), (RunStatusText{"FEED 12.3 MPa", kStatusGreen}));
    EXPECT_EQ(FeedStatusText(net, false, r, 100), (RunStatusText{"FEED FAILED", kStatusRed}));
    EXPECT_EQ(FeedStatusText(net, false, r, 0), (RunStatusText{"NO SHOT VOLUME", kStatusRed}));
    net.warnings.push_back("gate outside");
    EXPECT_EQ(FeedStatusText(net, true, r, 100), (RunStatusText{"FEED 12.3 MPa (CHECK)", kStatusAmber}));
}

FlowResult TwoParts(float full0, float full1, float fillTime) {
    FlowResult r;
    r.valid = r.filled = true;
    r.fillTime = fillTime;
    r.parts.resize(2);
    r.parts[0].fed = r.parts[1].fed = true;
    r.parts[0].maxFillTime = full0;
    r.parts[1].maxFillTime = full1;
    r.parts[0].name = "A";
    r.parts[1].name = "B";
    return r;
}

TEST(FlowStatus, BalanceAtTheFivePercentBound) {
    // Binary-exact times: 0.0625 s is exactly 5 % of 1.25 s.
    EXPECT_FALSE(FillIsUnbalanced(TwoParts(0.5f, 0.5625f, 1.25f)));
    EXPECT_TRUE(FillIsUnbalanced(TwoParts(0.5f, 0.5626f, 1.25f)));
    EXPECT_TRUE(FillIsUnbalanced(TwoParts(0.5626f, 0.5f, 1.25f)));
    EXPECT_FALSE(FillIsUnbalanced(TwoParts(0.5f, 0.5f, 1.0f)));
    // A part never fully filled or not fed takes no part.
    FlowResult r = TwoParts(0.2f, -1.0f, 1.0f);
    EXPECT_FALSE(FillIsUnbalanced(r));
    r = TwoParts(0.2f, 0.9f, 1.0f);
    r.parts[1].fed = false;
    EXPECT_FALSE(FillIsUnbalanced(r));
    EXPECT_EQ(ImbalanceWarning(TwoParts(0.5f, 0.75f, 1.0f)),
              "The parts finish 0.250 s apart (25% of the fill) — unbalanced: the early parts are over-packed "
              "while the rest fill.");
}

TEST(FlowStatus, ResultStatusColours) {
    FlowResult r = TwoParts(1, 1, 1);
    r.switchOverPressureMPa = 42.26f;
    EXPECT_EQ(FlowResultStatus(r, true, true, true), (RunStatusText{"PRESSURE 42.3 MPa", kStatusGreen}));
    EXPECT_EQ(FlowResultStatus(r, true, false, true).colour, kStatusAmber);
    EXPECT_EQ(FlowResultStatus(r, true, true, false).colour, kStatusAmber);
    r.pressureLimited = true;
    EXPECT_EQ(FlowResultStatus(r, true, true, true).colour, kStatusAmber);
    r.pressureLimited = false;
    r.packed = r.ejectable = true;
    r.ejectionTime = 12.34f;
    EXPECT_EQ(FlowResultStatus(r, true, true, true).label, "PRESSURE 42.3 MPa\nEJECT 12.3 s");
    FlowResult c;
    c.valid = true;
    c.cancelled = true;
    EXPECT_EQ(FlowResultStatus(c, false, true, true), (RunStatusText{"FILL CANCELLED", kStatusAmber}));
    FlowResult s;
    s.valid = s.stopped = true;
    s.seriesFillFraction = {0.2f, 0.734f};
    EXPECT_EQ(FlowResultStatus(s, true, true, true), (RunStatusText{"SHORT SHOT 73%", kStatusRed}));
    s.seriesFillFraction.clear();
    EXPECT_EQ(FlowResultStatus(s, true, true, true).label, "SHORT SHOT 0%");
    EXPECT_EQ(FlowResultStatus(FlowResult(), false, true, true), (RunStatusText{"FILL FAILED", kStatusRed}));
}

TEST(FlowStatus, ProgressValue) {
    EXPECT_EQ(FlowProgressValue(0.0), 0);
    EXPECT_EQ(FlowProgressValue(0.5), 50);  // 49.5 rounds up
    EXPECT_EQ(FlowProgressValue(1.0), 99);
    EXPECT_EQ(FlowProgressValue(3.0), 99);
    EXPECT_EQ(FlowProgressValue(-1.0), 0);
    EXPECT_EQ(FlowProgressValue(std::nan("")), 0);
}

}  // namespace
