#include "analysis/Flow25Run.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "analysis/PreviewState.h"

namespace {

// The melt at 220 and the mould at 35 °C differ from the card's own 230 and 40, so a test can tell
// a value read from the card from one taken from the material.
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
    // One card and the values it must yield. All ten fields of `want` are compared, so a case also
    // proves that its edit left the other fields alone.
    struct Case {
        const char* what;
        FlowCardTexts card;
        FlowRunValues want;
    };
    // Starts from a default card and applies the edit, so a case names only the texts it changes.
    auto with = [](auto edit) {
        FlowCardTexts c;
        edit(c);
        return c;
    };
    // Apart from the two temperatures, the expected values are FlowRunValues' own initialisers.
    // The first case thus ties the card's default texts to the struct's defaults: changing one
    // without the other fails here.
    FlowRunValues defaults;
    defaults.meltTemp = 230;
    defaults.mouldTemp = 40;
    std::vector<Case> cases;
    cases.push_back({"card defaults", FlowCardTexts(), defaults});
    {
        FlowRunValues w = defaults;
        // Zero is a readable number, so it is raised to the 0.01 s floor and not swapped for the
        // default, unlike the unreadable texts below.
        w.fillTime = 0.01;
        cases.push_back({"fill time 0", with([](FlowCardTexts& c) { c.fillTime = "0"; }), w});
    }
    {
        FlowRunValues w = defaults;
        // Text that is no number and an infinite one both end at 1 s. The shot volume is divided
        // by this time, so an infinite one would bring the injection rate down to zero.
        w.fillTime = 1.0;
        cases.push_back({"fill time text", with([](FlowCardTexts& c) { c.fillTime = "fast"; }), w});
        cases.push_back({"fill time inf", with([](FlowCardTexts& c) { c.fillTime = "inf"; }), w});
    }
    {
        FlowRunValues w = defaults;
        // Numbers outside Pp()'s range of 200 to 260 move to its nearest end: 300 gives 260 and
        // 150 gives 200. An empty or missing text is another matter: it takes the material's own
        // 220, not the card's default 230.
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
        // A text of one space counts as empty, so the mould takes the material's 35 °C. Numbers
        // are held between 10 and 200: -5 gives 10 and 250 gives 200.
        w.mouldTemp = 35;
        cases.push_back({"mould emptied", with([](FlowCardTexts& c) { c.mouldTemp = " "; }), w});
        w.mouldTemp = 10;
        cases.push_back({"mould low", with([](FlowCardTexts& c) { c.mouldTemp = "-5"; }), w});
        w.mouldTemp = 200;
        cases.push_back({"mould high", with([](FlowCardTexts& c) { c.mouldTemp = "250"; }), w});
    }
    {
        FlowRunValues w = defaults;
        // Each of the four inputs lies below its floor, so one case covers four lower limits.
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
        // The same w is reused, so all four fields have to be overwritten here; one left out would
        // still hold its lower limit.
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
        // runMask follows the stages that will run: 3 without packing, 1 once thermal is off as
        // well. The thermal card leaves its packing box at the default while w still expects
        // packing = false, so the reader itself has to drop packing.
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
    // Set so that the isothermal setup can be seen to ignore it: the field has to stay at
    // HeleShawSetup's default, not become 120.
    inj.material.no_flow_temp = 120;
    MouldInputs mould;
    mould.material = kDefaultTestMouldMaterial;
    FlowCardTexts card;
    card.thermal = false;
    card.fillTime = "2";
    const HeleShawSetup iso = BuildFlowSetup(ReadFlowCard(card, inj.material), inj, mould);
    // An untouched setup is the yardstick for the fields BuildFlowSetup must leave alone when
    // thermal is off.
    const HeleShawSetup defaults;
    EXPECT_FALSE(iso.thermal);
    EXPECT_FALSE(iso.pack);
    EXPECT_DOUBLE_EQ(iso.targetFillTime, 2.0);
    EXPECT_DOUBLE_EQ(iso.machinePressureLimit, 150.0);
    EXPECT_DOUBLE_EQ(iso.noFlowTemperature, defaults.noFlowTemperature);
    EXPECT_DOUBLE_EQ(iso.meltTemperature, defaults.meltTemperature);
    EXPECT_DOUBLE_EQ(iso.packFraction, defaults.packFraction);
    ASSERT_TRUE(iso.viscosityModel);
    // The setup's viscosity takes only a shear rate, so the melt temperature is fixed into it: the
    // card's 230 °C goes in as 503.15 K.
    EXPECT_DOUBLE_EQ(iso.viscosityModel(100.0), inj.material.viscosity.Viscosity(100.0, 230 + 273.15, 0.0));

    // The same card goes on, its fill time of 2 s still set. Ticking thermal also brings packing
    // back, as that box was left at its default, and now the material's 120 °C reaches the setup.
    // The 60 percent text becomes the fraction 0.6.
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
    // One derived note and two fallbacks, each touching a different stage, so that the line count
    // and the fallback count differ for each mask.
    notes[0] = {MaterialNoteKind::Derived, kAffectsFill, "Viscosity", "from MFI", {}};
    notes[1] = {MaterialNoteKind::Fallback, kAffectsThermal, "Conductivity", "generic 0.18", {}};
    notes[2] = {MaterialNoteKind::Fallback, kAffectsWarpage, "Modulus", "generic", {}};
    // Each tuple is mask, expected lines, expected fallbacks. Mask 1 lets only the viscosity note
    // through, which is derived and so not counted; 3 adds the conductivity fallback; 15 reaches
    // the modulus as well, giving 3 lines and 2 fallbacks.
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
    // A derived value is no reason to ask, so with neither fallbacks nor reading problems the text
    // is empty.
    EXPECT_EQ(FlowConfirmationText({notes[0]}, {}), "");
    // The tail opens with a newline of its own, which leaves a blank line after the last bullet.
    // When both fallbacks and problems are present, one more newline parts the two sections.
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
    // The contact temperature is the mean of both temperatures weighted by e = sqrt(k ρ c). The
    // steel weighs some 26 times as much as the melt, so the contact sits close to the mould:
    // (10598.1 × 40 + 400 × 230) / 10998.1 = 46.910. The check against that plain number catches
    // an error shared by the formula and its copy here.
    const double eMould = std::sqrt(30.0 * 7800 * 480);
    EXPECT_NEAR(FlowContactTemperature(melt, steel, 230, 40), (eMould * 40 + 400 * 230) / (eMould + 400), 1e-9);
    EXPECT_NEAR(FlowContactTemperature(melt, steel, 230, 40), 46.910, 1e-3);
    // Empty records: the mould temperature, never NaN.
    EXPECT_DOUBLE_EQ(FlowContactTemperature(TestMaterial(), TestMouldMaterial(), 230, 40), 40.0);

    // Cross-WLF at zero shear: D1 exp(-A1 (T - D2) / (A2 + T - D2)) at p = 0.
    melt.viscosity = {0.3, 3e4, 1e13, 263.15, 0.0, 28.0, 51.6};
    // Degrees above D2 in kelvin: 503.15 - 263.15 = 240. The exponent is then -28 × 240 / 291.6 =
    // -23.05 and the viscosity about 981. Comparing the ratio with 1 makes the tolerance relative,
    // which suits a value built from a factor of 1e13.
    const double t = 230 + 273.15 - 263.15;
    EXPECT_NEAR(FlowZeroShearViscosity(melt, 230) / (1e13 * std::exp(-28.0 * t / (51.6 + t))), 1.0, 1e-9);
}

TEST(FlowStatus, FeedStatusEveryCase) {
    FeedNetwork net;
    FeedNetworkResult r;
    r.inletPressureMPa = 12.34f;
    // A missing sprue outranks the rest: the solve is passed in as successful and the text still
    // says NO SPRUE.
    net.sprueInlet = -1;
    EXPECT_EQ(FeedStatusText(net, true, r, 100), (RunStatusText{"NO SPRUE", kStatusRed}));
    net.sprueInlet = 0;
    EXPECT_EQ(FeedStatusText(net, true, r, 100), (RunStatusText{"FEED 12.3 MPa", kStatusGreen}));
    EXPECT_EQ(FeedStatusText(net, false, r, 100), (RunStatusText{"FEED FAILED", kStatusRed}));
    // The same failed solve reads differently at a shot volume of 0: the missing volume is named
    // as the cause, since the injection rate is derived from it.
    EXPECT_EQ(FeedStatusText(net, false, r, 0), (RunStatusText{"NO SHOT VOLUME", kStatusRed}));
    // Network warnings don't hide the pressure; they add the (CHECK) mark and turn green to amber.
    net.warnings.push_back("gate outside");
    EXPECT_EQ(FeedStatusText(net, true, r, 100), (RunStatusText{"FEED 12.3 MPa (CHECK)", kStatusAmber}));
}

// A valid, filled run with two fed parts, A and B. full0 and full1 are the times at which each
// part was full, -1 for a part that never was. Packing, pressures and the fill series stay at
// their defaults, so a test sets just what it looks at.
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
    // The bound itself still counts as balanced, so the comparison is strict, and 0.5626 lies just
    // over it. The swapped call shows that the gap counts, not which part is later.
    EXPECT_TRUE(FillIsUnbalanced(TwoParts(0.5f, 0.5626f, 1.25f)));
    EXPECT_TRUE(FillIsUnbalanced(TwoParts(0.5626f, 0.5f, 1.25f)));
    EXPECT_FALSE(FillIsUnbalanced(TwoParts(0.5f, 0.5f, 1.0f)));
    // A part never fully filled or not fed takes no part.
    FlowResult r = TwoParts(0.2f, -1.0f, 1.0f);
    // Were the -1 read as a time, the gap would be 1.2 s and the run would look unbalanced.
    EXPECT_FALSE(FillIsUnbalanced(r));
    // A gap of 0.7 s is far over the bound of 0.05 s, but a part that isn't fed has no say.
    r = TwoParts(0.2f, 0.9f, 1.0f);
    r.parts[1].fed = false;
    EXPECT_FALSE(FillIsUnbalanced(r));
    EXPECT_EQ(ImbalanceWarning(TwoParts(0.5f, 0.75f, 1.0f)),
              "The parts finish 0.250 s apart (25% of the fill) — unbalanced: the early parts are over-packed "
              "while the rest fill.");
}

TEST(FlowStatus, ResultStatusColours) {
    FlowResult r = TwoParts(1, 1, 1);
    // The peak differs from the switch-over pressure so that the label shows which one is used:
    // 42.26 prints as 42.3.
    r.switchOverPressureMPa = 40.0f;
    r.peakPressureMPa = 42.26f;
    EXPECT_EQ(FlowResultStatus(r, true, true, true), (RunStatusText{"PRESSURE 42.3 MPa", kStatusGreen}));
    // Either of the last two flags turned off, or a held pressure limit, is enough on its own to
    // turn green to amber.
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
    // A cancel outranks valid. Nothing was packed here, hence FILL; CancelWhilePackingSaysSo
    // covers the other wording.
    c.cancelled = true;
    EXPECT_EQ(FlowResultStatus(c, false, true, true), (RunStatusText{"FILL CANCELLED", kStatusAmber}));
    FlowResult s;
    s.valid = s.stopped = true;
    // The last entry is the share at which the run stopped, so 0.734 gives 73% and the earlier 0.2
    // is ignored.
    s.seriesFillFraction = {0.2f, 0.734f};
    EXPECT_EQ(FlowResultStatus(s, true, true, true), (RunStatusText{"SHORT SHOT 73%", kStatusRed}));
    // 99.6 % is short of full: it never rounds up to "100%"; the last step counts, not an older frame.
    s.seriesFillFraction = {0.2f, 0.996f};
    s.frames.resize(1);
    s.frames[0].fillFraction = 0.984f;
    EXPECT_EQ(FlowResultStatus(s, true, true, true).label, "SHORT SHOT 99%");
    // The fraction is stored as a float, and 0.996f widened to double isn't 0.996, so the expected
    // value goes through the same conversion.
    EXPECT_DOUBLE_EQ(ModelFilledShare(s), double(0.996f));
    // Without a series the frame's fraction steps in, and without frames either the share is 0, so
    // the label still has a number to show.
    s.seriesFillFraction.clear();
    EXPECT_DOUBLE_EQ(ModelFilledShare(s), double(0.984f));
    s.frames.clear();
    EXPECT_EQ(FlowResultStatus(s, true, true, true).label, "SHORT SHOT 0%");
    EXPECT_EQ(FlowResultStatus(FlowResult(), false, true, true), (RunStatusText{"FILL FAILED", kStatusRed}));
}

// The card's pressure is the Summary's peak, not the switch-over's, and it says when the limit held.
TEST(FlowStatus, CardPressureIsThePeakAndSaysWhenTheLimitHeld) {
    // limitedFrom is the time from which the limit held; at -1 the label leaves the time out.
    struct Case {
        float peak, fillPeak, limitedFrom;
        bool limited, ejectable;
        const char* label;
    };
    // Where peak and fillPeak differ, the higher one is expected: 92.5 over 88.0 and 150.0 over
    // 106.0. The loop puts the switch-over at 1 s, so a limit from 0.412 s needs no remark while
    // one from 1.250 s gets "(AFTER V/P)".
    const Case cases[] = {
        {88.0f, 92.5f, -1.0f, false, false, "PRESSURE 92.5 MPa"},
        {150.0f, 150.0f, 0.412f, true, false, "PRESSURE 150.0 MPa\nAT THE LIMIT FROM 0.412 s"},
        {106.0f, 150.0f, 1.25f, true, true, "PRESSURE 150.0 MPa\nAT THE LIMIT FROM 1.250 s (AFTER V/P)\nEJECT 12.3 s"},
        {150.0f, 150.0f, -1.0f, true, false, "PRESSURE 150.0 MPa\nAT THE LIMIT"},
    };
    for (const Case& c : cases) {
        FlowResult r = TwoParts(1, 1, 1);
        r.switchOverPressureMPa = 106.0f;
        r.switchOverTime = 1.0f;
        r.peakPressureMPa = c.peak;
        r.fillPeakPressureMPa = c.fillPeak;
        r.pressureLimited = c.limited;
        r.pressureLimitedFrom = c.limitedFrom;
        r.packed = r.ejectable = c.ejectable;
        r.ejectionTime = 12.34f;
        const RunStatusText st = FlowResultStatus(r, true, true, true);
        EXPECT_EQ(st.label, c.label);
        EXPECT_EQ(st.colour, c.limited ? kStatusAmber : kStatusGreen) << c.label;
    }
}

// A model that filled while some part got no feed: the verdict is a short shot of the whole shot.
TEST(FlowStatus, UnreachedPartIsAShortShotOfTheWholeShot) {
    FlowResult r = TwoParts(0.9f, -1.0f, 1.0f);
    r.parts[1].fed = false;
    r.feedVolume = 100;
    r.partVolume = 300;
    r.switchOverPressureMPa = r.peakPressureMPa = 30;
    // The share is what was filled, feed 100 plus part 300, over that same 400 plus the 600 of the
    // unreached part's midplane model: 400 / 1000. The model's volume is preferred to the
    // partVolume of 550. The last argument scales the filled side alone, so 0.5 gives 200 / 1000.
    std::vector<Midplane> mids(2);
    mids[1].modelVolume = 600;
    mids[1].partVolume = 550;
    EXPECT_EQ(UnreachedPartNames(r), (std::vector<std::string>{"B"}));
    EXPECT_DOUBLE_EQ(WholeShotFilledShare(r, mids, 1.0), 0.4);    // 400 of 1000
    EXPECT_DOUBLE_EQ(WholeShotFilledShare(r, mids, 0.5), 0.2);
    EXPECT_EQ(FlowResultStatus(r, true, true, true, mids), (RunStatusText{"SHORT SHOT 40%", kStatusRed}));
    mids[1].modelVolume = 0;  // no midplane: the part's own volume
    EXPECT_EQ(FlowResultStatus(r, true, true, true, mids).label, "SHORT SHOT 42%");  // 400 / 950
    // Without volumes it still never reads as full.
    EXPECT_EQ(FlowResultStatus(r, true, true, true), (RunStatusText{"SHORT SHOT 99%", kStatusRed}));
    // Once B is fed, the same volumes no longer count against the run and the usual pressure
    // status returns.
    r.parts[1].fed = true;
    EXPECT_EQ(FlowResultStatus(r, true, true, true, mids), (RunStatusText{"PRESSURE 30.0 MPa", kStatusGreen}));
}

// The caution weighs the volume the flow model fills (mid-surface area × wall), not the
// projected sheet, which on screw.step and cornetta told otherwise.
TEST(FlowWarnings, MidplaneFarFromThePartVolumeIsAPoorFit) {
    struct Case {
        double part, model;
        bool triangles;
        const char* expected;  // null: no caution
    };
    // Volumes are in mm³, the message in cm³. The percentage is model over part, less one: 4766 /
    // 3788 gives +26%, 940 / 1000 gives -6%, and 1049 / 1000 stays under the 5 % bound. A part
    // volume of 0 allows no ratio, so nothing is said.
    const Case cases[] = {
        {3788, 4766, true,
         "M: the midplane model holds 4.766 cm³ against the part's 3.788 cm³ (+26%) — the midplane is a poor fit "
         "for this part (thick or solid sections), so its fill, pressure and packing figures are rough; the 3D "
         "analysis suits it better."},
        {1000, 1049, true, nullptr},  // within 5 %: a fit
        {1000, 940, true, "M: the midplane model holds 0.940 cm³ against the part's 1.000 cm³ (-6%)"},
        {1000, 2000, false, nullptr},  // not built: the Mesh tab says so
        {0, 2000, true, nullptr},
    };
    for (const Case& c : cases) {
        Midplane m;
        m.name = "M";
        m.partVolume = c.part;
        m.midplaneVolume = c.part;  // the projected sheet fits every case
        m.modelVolume = c.model;
        // Triangles are what marks a midplane as built; without them even 2000 against 1000 stays
        // silent.
        if (c.triangles) m.triangles = {{0, 1, 2}};
        const std::vector<std::string> w = MidplaneFitWarnings({m});
        if (!c.expected) {
            EXPECT_TRUE(w.empty()) << c.part << " " << c.model;
            continue;
        }
        ASSERT_EQ(w.size(), 1u);
        // rfind at position 0 tests for a prefix, so a case may give just the start of the
        // message.
        EXPECT_EQ(w[0].rfind(c.expected, 0), 0u) << w[0];
    }
}

// A part whose mean wall is more than a tenth of its smallest width across the pull is a block:
// the caution says the thin-wall model does not fit it.
TEST(FlowWarnings, ThickPartGetsACaution) {
    struct Case {
        float meanGap;  // on a 280 × 160 footprint
        bool caution;
    };
    // A tenth of the smaller side, 160 mm, is 16 mm: 15.9 stays under it and 33.1 doesn't.
    for (const Case& c : {Case{15.9f, false}, Case{33.1f, true}}) {
        Midplane m;
        m.name = "Cornetta";
        m.triangles = {{0, 1, 2}};
        // One triangle is enough, as its corners span the whole 280 × 160 box in x and z, across
        // the pull. The equal volumes below keep the volume caution out, so the one warning can
        // come only from the thickness.
        m.nodes = {{-140, 0, -80}, {140, 0, -80}, {140, 0, 80}};
        m.partVolume = m.modelVolume = 1550406;
        m.meanThickness = c.meanGap;
        const std::vector<std::string> w = MidplaneFitWarnings({m});
        ASSERT_EQ(w.size(), c.caution ? 1u : 0u) << c.meanGap;
        if (c.caution) {
            EXPECT_EQ(w[0].rfind("Cornetta: its mean wall (33.1 mm) is more than a tenth of its smallest width across "
                                 "the pull (160 mm) — the thin-wall model does not fit this part",
                                 0),
                      0u)
                << w[0];
        }
    }
}

TEST(FlowStatus, ProgressValue) {
    // The value is the fraction times 99, rounded and held between 0 and 99, so it stops short of
    // 100 even at 3.0. NaN needs care of its own: comparisons with it are false, so it can slip
    // through a plain clamp, and converting it to an int is undefined.
    EXPECT_EQ(FlowProgressValue(0.0), 0);
    EXPECT_EQ(FlowProgressValue(0.5), 50);  // 49.5 rounds up
    EXPECT_EQ(FlowProgressValue(1.0), 99);
    EXPECT_EQ(FlowProgressValue(3.0), 99);
    EXPECT_EQ(FlowProgressValue(-1.0), 0);
    EXPECT_EQ(FlowProgressValue(std::nan("")), 0);
}

}  // namespace

namespace {

// A network with a sub-runner (edge 0), a gate (edge 1) and a sprue (edge 2).
FeedNetwork ThreeEdges() {
    // The order of the edges matters: the warning rows address r.feedEdges with the same indices 0
    // to 2.
    FeedNetwork net;
    net.nodes.resize(4);
    net.sprueInlet = 0;
    net.edges.resize(3);
    net.edges[0].type = FeedEdgeType::SubRunner;
    net.edges[0].name = "Sub 1";
    net.edges[1].type = FeedEdgeType::Gate;
    net.edges[1].name = "Gate 1";
    net.edges[2].type = FeedEdgeType::Sprue;
    net.edges[2].name = "Sprue";
    return net;
}

TEST(FlowWarnings, TableRowByRow) {
    TestMaterial m = Pp();
    m.max_shear_rate = 1000;
    m.no_flow_temp = 130;
    const FeedNetwork net = ThreeEdges();
    FlowResult r = TwoParts(1, 1, 1);
    // feedEdges runs parallel to net.edges. Each edge starts in the melt path at 500/s, half the
    // material's limit of 1000, so the starting state gives no shear warning.
    r.feedEdges.resize(3);
    for (FeedEdgeResult& e : r.feedEdges) {
        e.inMeltPath = 1;
        e.maxShearRate = 500;
    }
    std::vector<Midplane> mids(2);
    // Places for the three shrinkage values that later rows give part A, one value per node.
    mids[0].nodes = {{1, 0, 2}, {3.25f, 0, 4.75f}, {5, 0, 6}};
    FlowFeatureSet features;
    WarpageResult warp;
    // Everything is captured by reference, so each call sees the state as the current row has
    // changed it.
    auto warnings = [&] { return CollectFlowWarnings(r, net, features, mids, warp, m, 230); };
    // The silent start matters: only then is whatever a row reports due to that row's own change.
    EXPECT_TRUE(warnings().empty());

    // `make` edits the shared state; `want` is the complete list of warnings in order, so one too
    // many also fails the row.
    struct Row {
        const char* what;
        std::function<void()> make;
        std::vector<std::string> want;
    };
    // Some coordinates and percentages are exact binary halves, which print to the even digit:
    // 1.25 becomes 1.2, 20.25 becomes 20.2, 9.25 becomes 9.2 and 4.75 becomes 4.8. Keep that in
    // mind when changing the numbers.
    const std::vector<Row> rows = {
        {"sub-runner shear", [&] { r.feedEdges[0].maxShearRate = 1500; },
         {"Sub 1: wall shear 1500/s is over the ~1000/s guideline for this material (degradation / blush risk) — "
          "enlarge the gate or slow the fill."}},
        {"sprue shear is not checked", [&] { r.feedEdges[2].maxShearRate = 5000; }, {}},
        {"unreached gate is not checked",
         [&] {
             // Five times the limit, yet silent: with inMeltPath at 0 the edge is left out of the
             // check.
             r.feedEdges[1].maxShearRate = 5000;
             r.feedEdges[1].inMeltPath = 0;
         },
         {}},
        {"frozen gate on a thermal result",
         [&] {
             r.thermal = true;
             // 200 °C is well clear of the no-flow 130, so the thermal result adds no cold-front
             // warning next to the frozen gate.
             r.minFrontTemperatureC = 200;
             r.feedEdges[1].maxFrozenPercent = 62.4f;
         },
         {"Gate 1: 62% frozen by the end of fill — it will seal before packing can make up the shrinkage; enlarge "
          "it or fill faster."}},
        {"frozen gate on an isothermal result",
         [&] {
             r.thermal = false;
             r.feedEdges[1].maxFrozenPercent = 62.4f;
         },
         {}},
        {"cold front",
         [&] {
             r.thermal = true;
             // At 19.6 degrees above the no-flow temperature the front still counts as close,
             // while the 200 °C of the frozen-gate row doesn't. The text rounds it to 150.
             r.minFrontTemperatureC = 149.6f;
         },
         {"Cold front: the melt reaches 150°C, close to the no-flow temperature (130°C) — hesitation, weak weld "
          "lines and short-shot risk."}},
        {"front that froze at the no-flow temperature",
         [&] {
             r.thermal = true;
             r.filled = false;
             // 129.6 lies below 130 but prints as 130, so the wording is "at"; "reaches 130°C,
             // below 130°C" would contradict itself. The unfilled cavity changes the ending from a
             // risk to a front that froze.
             r.minFrontTemperatureC = 129.6f;
         },
         {"Cold front: the melt reaches 130°C, at the no-flow temperature (130°C) — the front froze there (short "
          "shot)."}},
        {"front that froze below the no-flow temperature",
         [&] {
             r.thermal = true;
             r.filled = false;
             r.minFrontTemperatureC = 58.0f;
         },
         {"Cold front: the melt reaches 58°C, below the no-flow temperature (130°C) — the front froze there (short "
          "shot)."}},
        {"a filled cavity whose front dipped below the no-flow temperature",
         [&] {
             r.thermal = true;
             // Also below the no-flow temperature, but the cavity filled, so the text keeps to the
             // risks and doesn't claim a short shot.
             r.minFrontTemperatureC = 128.0f;
         },
         {"Cold front: the melt reaches 128°C, below the no-flow temperature (130°C) — hesitation, weak weld lines "
          "and short-shot risk."}},
        {"cavity shear", [&] { r.maxShearRate = 1234.4f; },
         {"Cavity wall shear reaches 1234/s, over the ~1000/s guideline."}},
        {"weak weld, meld and warm weld",
         [&] {
             WeldLine w;
             // Index 1 is part B. The bound is 230 - 20 = 210 °C, so 205 is weak and the warm line
             // at 215 isn't.
             w.part = 1;
             w.isWeld = true;
             w.hasTemperature = true;
             w.frontTemperature = 205;
             w.x = 1.25f;
             w.z = -3.0f;
             features.weldLines.push_back(w);
             WeldLine meld = w;
             // A meld line is passed over even at the same 205 °C.
             meld.isWeld = false;
             features.weldLines.push_back(meld);
             WeldLine warm = w;
             warm.frontTemperature = 215;
             features.weldLines.push_back(warm);
             WeldLine far = w;
             // The result has two parts, so index 9 has no name; the line is still reported, under
             // "?".
             far.part = 9;
             features.weldLines.push_back(far);
         },
         {"B: weak weld line near (x 1.2, z -3.0) — the fronts met at 205°C, more than 20°C below the melt; fill "
          "faster, run hotter or move the gate.",
          "?: weak weld line near (x 1.2, z -3.0) — the fronts met at 205°C, more than 20°C below the melt; fill "
          "faster, run hotter or move the gate."}},
        {"only the first eight lines, then a count",
         [&] {
             WeldLine w;
             // Eight meld lines take up the eight places and report nothing themselves; the two
             // weak welds behind them are only counted. So the cap applies to places in the list,
             // not to warnings given.
             w.isWeld = false;
             features.weldLines.assign(8, w);
             w.isWeld = w.hasTemperature = true;
             w.frontTemperature = 100;
             features.weldLines.push_back(w);
             features.weldLines.push_back(w);
         },
         {"Weak weld lines beyond the eight longest: 2 more, listed in the Defects tab."}},
        {"air trap",
         [&] {
             AirTrap t;
             t.part = 0;
             t.x = 10;
             t.z = 20.25f;
             features.airTraps.push_back(t);
         },
         {"A: air trap at (x 10.0, z 20.2) — burn marks / voids / short fill there; vent it (e.g. an ejector-pin "
          "vent) or move the gate."}},
        {"air traps capped like the weld lines",
         [&] {
             AirTrap t;
             t.part = 0;
             t.x = 10;
             t.z = 20.25f;
             // Of 3058 traps eight are spelled out and 3050 counted, which keeps a large result
             // from flooding the list.
             features.airTraps.assign(3058, t);
         },
         [] {
             // Built by a lambda called on the spot, since a braced list can't repeat one string
             // eight times.
             std::vector<std::string> want(8, "A: air trap at (x 10.0, z 20.2) — burn marks / voids / short fill "
                                              "there; vent it (e.g. an ejector-pin vent) or move the gate.");
             want.push_back("Air traps beyond the eight largest: 3050 more, listed in the Defects tab.");
             return want;
         }()},
        {"cooling short of ejection",
         [&] {
             r.packed = true;
             r.ejectable = false;
             r.endTime = 61.6f;
         },
         {"Cooling did not reach the ejection temperature within 62 s."}},
        {"shrinkage high and uneven",
         [&] {
             r.packed = r.ejectable = true;
             // Two nodes share the highest value, and the first of them, at (3.25, 4.75), is
             // named. The spread, 9.25 - 5 = 4.25 points, brings a warning of its own.
             r.parts[0].shrinkagePercents = {5.0f, 9.25f, 9.25f};
         },
         {"A: 9.2% volumetric shrinkage near (x 3.2, z 4.8) — sink mark / void risk; pack harder or longer, or gate "
          "closer to that thick area.",
          "A: shrinkage varies by 4.2 points across the part — uneven shrinkage warps parts; balance the packing "
          "(gate position, pack pressure)."}},
        {"shrinkage on an unpacked result is not checked",
         [&] {
             r.packed = false;
             r.parts[0].shrinkagePercents = {5.0f, 9.25f, 9.25f};
         },
         {}},
        {"warpage over 0.3 % of the size",
         [&] {
             warp.status = 1;
             warp.parts.resize(3);
             warp.parts[0] = {};
             warp.parts[0].partIndex = 1;
             warp.parts[0].ok = true;
             // The warp is weighed against the longest side, 125 mm. 0.4375 / 125 is 0.35 %, over
             // the 0.3 % bound, but prints as 0.3% because 0.35 is stored a hair below the half.
             warp.parts[0].sizeBefore = {125, 2, 50};
             warp.parts[0].maxWarp = 0.4375f;
             warp.parts[1] = warp.parts[0];
             // The three copies have to stay silent: one isn't ok, one has an index outside the
             // two parts, and one sits exactly on the bound, which isn't over it.
             warp.parts[1].ok = false;
             warp.parts[2] = warp.parts[0];
             warp.parts[2].partIndex = 5;
             warp.parts.push_back(warp.parts[0]);
             warp.parts[3].maxWarp = 0.375f;  // exactly 0.3 % of 125 mm
         },
         {"B: warps 0.44 mm (0.3% of its size) — even out the shrinkage (packing, gate position, wall thickness)."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Rows edit shared objects through references, so both are copied first and put back
        // afterwards; warp starts out empty and is simply reset. Otherwise one row's warnings
        // would turn up in the next.
        FlowResult saved = r;
        FlowFeatureSet savedFeatures = features;
        row.make();
        auto got = warnings();
        EXPECT_EQ(got, row.want);
        r = saved;
        features = savedFeatures;
        warp = WarpageResult();
    }
}

// A state ready for a run: one fed part, a sprue, a shot volume and midplanes.
struct RunFixture {
    PreviewState state;
    RecordingAnalysisPrompts prompts;
    FlowRunStages stages;
    InjectionInputs injection;
    MouldInputs mould;
    std::vector<std::string> problems;
    // Counts calls of the fill stage, so a test can prove that a run stopped before it.
    int fills = 0;
    FlowResult fillResult = TwoParts(0.9f, 0.9f, 1.0f);

    // The stages capture `this`, which ties them to the fixture's address: use it where it was
    // constructed and don't copy or move it.
    RunFixture() {
        state.hasFeedNetwork = true;
        state.feedNetwork = ThreeEdges();
        state.shotVolume = 2000;
        state.midplanes.resize(2);
        state.midplaneTargetArea = 1.0f;
        injection.name = "Generic PP";
        injection.material = Pp();
        mould.name = "P20";
        mould.material = kDefaultTestMouldMaterial;
        fillResult.switchOverPressureMPa = fillResult.peakPressureMPa = 30;
        // Copies at the time of the run, so a test may still change injection, mould or problems
        // after construction.
        stages.selectMaterials = [this](InjectionInputs& i, MouldInputs& m, std::vector<std::string>& p) {
            i = injection;
            m = mould;
            p = problems;
            return true;
        };
        stages.solveFeed = [](const FeedNetwork&, double rate, const ShearViscosityFn&) {
            FeedNetworkResult r;
            r.ok = true;
            r.inletPressureMPa = float(rate / 100.0);
            return r;
        };
        stages.buildMidplanes = [](PreviewState& s) { return !s.midplanes.empty(); };
        // Reports progress once, expecting leave to go on, then returns the prepared result;
        // RunFlowCheck must have set setup.progress by then. Warpage is marked done only for a
        // valid, packed run that wasn't cancelled, so warp.status tells a test how far the run
        // got.
        stages.fill = [this](const FeedNetwork&, const std::vector<Midplane>&, const HeleShawSetup& setup,
                             const WarpageOptions&, FlowResult& out, WarpageResult& warp) {
            ++fills;
            EXPECT_TRUE(setup.progress(0.5));
            out = fillResult;
            if (out.valid && !out.cancelled && out.packed) warp.status = 1;
        };
    }
    // The default card leaves thermal and packing ticked, so a test that wants an isothermal run
    // has to pass its own.
    FlowRunOutcome Run(const FlowCardTexts& card = {}) { return RunFlowCheck(state, card, 0, 0, prompts, stages); }
};

TEST(FlowRun, NoNetworkShowsTheBoxAndChangesNothing) {
    RunFixture f;
    // hasFeedNetwork stays true, so the run has to look at the nodes themselves and not at the
    // flag alone.
    f.state.feedNetwork.nodes.clear();
    const FlowRunOutcome out = f.Run();
    EXPECT_FALSE(out.ran);
    ASSERT_EQ(f.prompts.boxes.size(), 1u);
    EXPECT_EQ(f.prompts.boxes[0].title, "Hele-Shaw 2.5D Flow");
    EXPECT_EQ(f.prompts.boxes[0].icon, AnalysisIcon::Information);
    EXPECT_EQ(f.fills, 0);
}

TEST(FlowRun, CancelInTheConfirmationChangesNothing) {
    RunFixture f;
    f.injection.notes.push_back({MaterialNoteKind::Fallback, kAffectsThermal, "Conductivity", "generic", {}});
    // Traces of an earlier run. The 77 MPa and both flags must outlive the refusal, so the
    // question has to come before anything in the state is replaced.
    f.state.flowResult.switchOverPressureMPa = 77;
    f.state.flowResultValid = true;
    f.state.feedSolved = true;
    // One queued answer, a refusal, is enough: the isothermal run further down must not ask.
    f.prompts.answers = {false};
    const FlowRunOutcome out = f.Run();
    EXPECT_FALSE(out.ran);
    ASSERT_EQ(f.prompts.questions.size(), 1u);
    EXPECT_EQ(f.fills, 0);
    EXPECT_TRUE(f.state.flowResultValid);
    EXPECT_EQ(f.state.flowResult.switchOverPressureMPa, 77);
    EXPECT_TRUE(f.state.feedSolved);
    EXPECT_FALSE(f.state.reports[int(ReportSlot::Flow)].hasResults);

    // Isothermal: the thermal note does not apply, so nothing is asked.
    FlowCardTexts iso;
    iso.thermal = false;
    EXPECT_TRUE(f.Run(iso).ran);
    EXPECT_EQ(f.prompts.questions.size(), 1u);
}

TEST(FlowRun, BalancedCleanFillIsGreenAndFallbackMakesItAmber) {
    RunFixture f;
    FlowRunOutcome out = f.Run();
    ASSERT_TRUE(out.ran && out.fillRan);
    EXPECT_EQ(out.status, (RunStatusText{"PRESSURE 30.0 MPa", kStatusGreen}));
    EXPECT_TRUE(f.state.flowResultValid);
    EXPECT_TRUE(f.state.feedSolved);
    // The shot volume of 2000 mm³ over the card's fill time of 1 s.
    EXPECT_DOUBLE_EQ(out.report.injectionRate, 2000.0);
    EXPECT_DOUBLE_EQ(out.report.targetArea, 1.0);
    EXPECT_EQ(out.report.injectionName, "Generic PP");
    EXPECT_EQ(f.prompts.progressSteps.front().first, 50);
    // 7 follows a completed fill; StatusPathsAndWarningOrder has 6 after a cancel and 5 when only
    // the feed was solved.
    EXPECT_EQ(out.suggestedView, 7);
    const AnalysisReport& report = f.state.reports[int(ReportSlot::Flow)];
    EXPECT_TRUE(report.hasResults);
    EXPECT_EQ(report.status, "PRESSURE 30.0 MPa");
    EXPECT_EQ(report.statusColour, kStatusGreen);

    f.injection.notes.push_back({MaterialNoteKind::Fallback, kAffectsFill, "Density", "generic", {}});
    f.prompts.answers = {true};
    out = f.Run();
    EXPECT_EQ(out.status.colour, kStatusAmber);
    ASSERT_EQ(out.report.notes.size(), 1u);
    EXPECT_TRUE(out.report.notes[0].fallback);
}

// Before the progress opens, the feed solve and the midplane build hold the GUI thread (seconds
// on a fine mesh): the cursor is busy through both and free again once the progress shows.
TEST(FlowRun, CursorIsBusyWhileTheFeedAndTheMidplanesAreBuilt) {
    RunFixture f;
    // -1 marks a stage that wasn't reached, so a skipped stage can't pass for one that saw depth
    // 0.
    int inFeed = -1, inMidplanes = -1, inFill = -1;
    const auto feed = f.stages.solveFeed;
    f.stages.solveFeed = [&](const FeedNetwork& network, double rate, const ShearViscosityFn& viscosity) {
        inFeed = f.prompts.busyDepth;
        return feed(network, rate, viscosity);
    };
    f.stages.buildMidplanes = [&](PreviewState& s) {
        inMidplanes = f.prompts.busyDepth;
        return !s.midplanes.empty();
    };
    const auto fill = f.stages.fill;
    f.stages.fill = [&](const FeedNetwork& network, const std::vector<Midplane>& midplanes,
                        const HeleShawSetup& setup, const WarpageOptions& options, FlowResult& result,
                        WarpageResult& warpage) {
        inFill = f.prompts.busyDepth;
        fill(network, midplanes, setup, options, result, warpage);
    };
    ASSERT_TRUE(f.Run().fillRan);
    EXPECT_EQ(inFeed, 1);
    EXPECT_EQ(inMidplanes, 1);
    EXPECT_EQ(inFill, 0);
    EXPECT_EQ(f.prompts.busyDepth, 0);
    // One busy stretch covers both stages; it isn't closed after the feed and opened anew for the
    // midplanes.
    EXPECT_EQ(f.prompts.busyCalls, 1);
}

// A cancel while packing comes after a whole fill: neither the row nor the closing box may say
// the fill was cancelled, nor that the run is complete.
TEST(FlowRun, CancelWhilePackingSaysSo) {
    struct Case {
        bool filled, packed;
        const char* label;
    };
    for (const Case& c : {Case{true, true, "PACKING CANCELLED"}, Case{false, false, "FILL CANCELLED"}}) {
        RunFixture f;
        f.fillResult.filled = c.filled;
        f.fillResult.packed = c.packed;
        f.fillResult.cancelled = true;
        if (c.packed) f.fillResult.packMessage = "Cancelled while packing.";
        const FlowRunOutcome out = f.Run();
        EXPECT_EQ(out.status, (RunStatusText{c.label, kStatusAmber})) << c.label;
        EXPECT_TRUE(out.cancelled);
        // A cancelled result isn't marked valid in the state, even when its fill was whole.
        EXPECT_FALSE(f.state.flowResultValid);
        EXPECT_EQ(RunCompleteText(kFlowCardTitle, "Flow Analysis", out.status.label, out.cancelled),
                  std::string("Hele-Shaw 2.5D Flow was cancelled.\n\nResult: ") + c.label +
                      "\n\nFor the full results, click Details on the Flow Analysis card.");
    }
    RunFixture f;
    EXPECT_FALSE(f.Run().cancelled);
}

TEST(FlowRun, StatusPathsAndWarningOrder) {
    {
        RunFixture f;  // no shot volume: no feed solve, the fill still runs
        // Without a volume there is no rate for the feed solve, yet the fill is still called and
        // its status replaces the feed's.
        f.state.shotVolume = 0;
        const FlowRunOutcome out = f.Run();
        EXPECT_FALSE(f.state.feedSolved);
        EXPECT_EQ(f.fills, 1);
        EXPECT_EQ(out.status.label, "PRESSURE 30.0 MPa");
    }
    {
        RunFixture f;  // no sprue: no feed solve, no fill, the feed text stays
        f.state.feedNetwork.sprueInlet = -1;
        const FlowRunOutcome out = f.Run();
        EXPECT_EQ(f.fills, 0);
        EXPECT_EQ(out.status, (RunStatusText{"NO SPRUE", kStatusRed}));
        EXPECT_FALSE(f.state.flowResultValid);
    }
    {
        RunFixture f;  // no midplanes: the feed text stays
        f.state.midplanes.clear();
        const FlowRunOutcome out = f.Run();
        EXPECT_EQ(f.fills, 0);
        EXPECT_EQ(out.status, (RunStatusText{"FEED 20.0 MPa", kStatusGreen}));
        EXPECT_EQ(out.suggestedView, 5);
        EXPECT_EQ(f.state.reports[int(ReportSlot::Flow)].view, 5);
    }
    {
        RunFixture f;  // cancelled while packing: no warnings but the network's, no warpage
        f.fillResult.cancelled = true;
        f.fillResult.packed = true;
        // The result's own warning has to be held back after a cancel. The network's stays, as it
        // describes the layout and not the run.
        f.fillResult.warnings = {"own"};
        f.state.feedNetwork.warnings = {"loose gate"};
        const FlowRunOutcome out = f.Run();
        EXPECT_EQ(out.status, (RunStatusText{"PACKING CANCELLED", kStatusAmber}));
        EXPECT_EQ(out.report.warnings, (std::vector<std::string>{"Feed network: loose gate"}));
        EXPECT_EQ(f.state.warpage.status, 0);
        EXPECT_EQ(out.suggestedView, 6);
    }
    {
        RunFixture f;  // unbalanced and packed: table, own, imbalance, network
        // 0.8 - 0.5 = 0.3 s is 30% of the 1 s fill, over the 5 % bound. Together with the cooling
        // that falls short at 40 s, all four sources speak at once, so their order can be checked.
        f.fillResult = TwoParts(0.5f, 0.8f, 1.0f);
        f.fillResult.packed = f.fillResult.ejectable = false;
        f.fillResult.packed = true;
        f.fillResult.endTime = 40;
        f.fillResult.warnings = {"own"};
        f.state.feedNetwork.warnings = {"loose gate"};
        const FlowRunOutcome out = f.Run();
        ASSERT_EQ(out.report.warnings.size(), 4u);
        EXPECT_EQ(out.report.warnings[0], "Cooling did not reach the ejection temperature within 40 s.");
        EXPECT_EQ(out.report.warnings[1], "own");
        EXPECT_EQ(out.report.warnings[2].rfind("The parts finish 0.300 s apart (30% of the fill)", 0), 0u);
        EXPECT_EQ(out.report.warnings[3], "Feed network: loose gate");
        EXPECT_EQ(out.status.colour, kStatusAmber);
        EXPECT_EQ(f.state.warpage.status, 1);
    }
    {
        RunFixture f;  // short shot
        // Starts from an empty result, so `filled` is off; the last share, 0.456, rounds to 46%.
        f.fillResult = FlowResult();
        f.fillResult.valid = f.fillResult.stopped = true;
        f.fillResult.seriesFillFraction = {0.1f, 0.456f};
        EXPECT_EQ(f.Run().status, (RunStatusText{"SHORT SHOT 46%", kStatusRed}));
    }
}

}  // namespace

namespace {

TEST(FlowRun, RealFeedSolveOnASprueMatchesPoiseuille) {
    PreviewState s;
    s.hasFeedNetwork = true;
    FeedNetwork& n = s.feedNetwork;
    n.nodes.resize(3);
    n.nodes[0].kind = FeedNodeKind::SprueInlet;
    n.nodes[1].kind = FeedNodeKind::SprueEnd;
    n.nodes[1].x = 50.0f;
    n.nodes[2].kind = FeedNodeKind::Part;
    n.sprueInlet = 0;
    // The sprue is the only edge with a length, 50 mm at 4 mm diameter. The part link has length 0
    // and must add no pressure drop, or the comparison below fails.
    n.AddEdge(0, 1, FeedEdgeType::Sprue, 50.0f, ChannelSection::Circle(4.0f), 0, "Sprue");
    n.AddEdge(1, 2, FeedEdgeType::PartFeed, 0.0f, ChannelSection(), 0, "Part link");
    s.shotVolume = 2000;  // 2000 mm³/s over 1 s
    InjectionInputs inj;
    inj.material = Pp();
    // Cross with n = 1 is Newtonian at eta0 / 2 = 500 Pa·s for any shear.
    inj.material.viscosity = {1.0, 1e5, 1000.0, 263.15, 0.0, 0.0, 51.6};
    // Only the choice of materials is replaced; the feed solve keeps the stage's default, which is
    // what this test measures.
    FlowRunStages stages;
    stages.selectMaterials = [&](InjectionInputs& i, MouldInputs& m, std::vector<std::string>&) {
        i = inj;
        m.material = kDefaultTestMouldMaterial;
        return true;
    };
    RecordingAnalysisPrompts prompts;
    const FlowRunOutcome out = RunFlowCheck(s, FlowCardTexts(), 0, 0, prompts, stages);
    ASSERT_TRUE(out.ran);
    EXPECT_FALSE(out.fillRan);  // no midplanes
    ASSERT_TRUE(s.feedSolved);
    // dp = 128 mu L Q / (pi D^4) = 128 * 500 * 50 * 2000 / (pi * 256) Pa = 7.958 MPa.
    const double dp = 128.0 * 500 * 50 * 2000 / (M_PI * 256) * 1e-6;
    EXPECT_NEAR(s.feedResult.inletPressureMPa, dp, 1e-3 * dp);
    EXPECT_EQ(out.status, (RunStatusText{"FEED 8.0 MPa", kStatusGreen}));
    // The report gives the zero-shear value, twice the 500 Pa·s that sets the pressure.
    EXPECT_DOUBLE_EQ(out.report.zeroShearViscosity, 1000.0);
}

}  // namespace

#include "flow25d/tests/FlowFixtures.h"

namespace {

// The program's own solvers and ranges, with `injection` as the chosen material and the
// state's midplanes as built.
FlowRunStages OwnSolverStages(const InjectionInputs& injection) {
    // The feed and fill stages keep their defaults. `injection` is copied into the lambda, so the
    // stages don't depend on the caller's record and don't follow later changes to it. Midplanes
    // put in by the test count as built; an empty list counts as a failed build.
    FlowRunStages stages;
    stages.selectMaterials = [injection](InjectionInputs& i, MouldInputs& m, std::vector<std::string>&) {
        i = injection;
        m.material = kDefaultTestMouldMaterial;
        return true;
    };
    stages.buildMidplanes = [](PreviewState& st) { return !st.midplanes.empty(); };
    return stages;
}

// The program's own stages end to end: an isothermal fill of a 20 × 10 × 2 mm plate
// through a centred sprue.
TEST(FlowRun, RealIsothermalFillOfAPlate) {
    PreviewState s;
    s.hasFeedNetwork = true;
    s.feedNetwork = flowfixtures::MakeSprue(10.0f, 5.0f);
    // 20 × 10 × 2 mm, the plate alone without the sprue.
    s.shotVolume = 400.0;
    s.midplanes = {flowfixtures::MakePlate(20.0f, 10.0f, 20, 10, 2.0f)};
    s.midplaneTargetArea = 1.0f;
    InjectionInputs inj;
    inj.name = "Generic PP";
    inj.material = Pp();
    FlowRunStages stages = OwnSolverStages(inj);
    // The run works through this pointer, so the variable has to outlive RunFlowCheck.
    int32_t timeline = 0;
    stages.timelineId = &timeline;
    RecordingAnalysisPrompts prompts;
    FlowCardTexts card;
    card.thermal = false;
    const FlowRunOutcome out = RunFlowCheck(s, card, 0, 0, prompts, stages);
    ASSERT_TRUE(out.fillRan);
    ASSERT_TRUE(s.flowResultValid) << s.flowResult.message;
    EXPECT_TRUE(s.flowResult.filled);
    EXPECT_EQ(out.status.label.rfind("PRESSURE ", 0), 0u) << out.status.label;
    EXPECT_FALSE(prompts.progressOpen);
    ASSERT_FALSE(prompts.progressSteps.empty());
    EXPECT_LE(prompts.progressSteps.back().first, 99);
    EXPECT_GE(timeline, 2);  // reset and result
    // Every node filled within the run; the fill-time scale ends at the last one.
    EXPECT_FLOAT_EQ(s.flowRanges[0].first, 0.0f);
    EXPECT_NEAR(s.flowRanges[0].second, s.flowResult.parts[0].maxFillTime, 1e-6);
    EXPECT_NEAR(s.flowRanges[0].second, 1.0, 0.1);
    EXPECT_EQ(s.warpage.status, 0);  // isothermal: not packed
    const AnalysisReport& report = s.reports[int(ReportSlot::Flow)];
    EXPECT_EQ(report.view, 7);
    // The plate's corners fill last and have no vent: the features ran with the result.
    EXPECT_FALSE(s.flowFeatures.lastFillPoints.empty());
    // No Packing or Warpage tab, since the run is isothermal; the packed run further down has
    // both.
    EXPECT_EQ(report.TabNames(),
              (std::vector<std::string>{"Summary", "Fill", "Feed system", "Defects", "Mesh", "Process"}));
}

}  // namespace

namespace {

// Two moulded parts, the second without a gate: the model fills completely, the shot does not.
TEST(FlowRun, RealFillWithAnUngatedSecondPartIsAShortShot) {
    PreviewState s;
    s.hasFeedNetwork = true;
    s.feedNetwork = flowfixtures::MakeSprue(10.0f, 5.0f);
    // About the sprue's 125.66 plus two plates of 400.
    s.shotVolume = 925.0;
    s.midplanes = {flowfixtures::MakePlate(20.0f, 10.0f, 20, 10, 2.0f),
                   flowfixtures::MakePlate(20.0f, 10.0f, 20, 10, 2.0f, 1, 40.0f)};
    // Plain 20 × 10 × 2 volumes for both plates: equal figures leave the volume caution nothing to
    // report, and the unreached plate enters the share with exactly 400.
    for (Midplane& m : s.midplanes) m.partVolume = m.midplaneVolume = m.modelVolume = 400.0;
    s.midplaneTargetArea = 1.0f;
    InjectionInputs inj;
    inj.name = "Generic PP";
    inj.material = Pp();
    FlowRunStages stages = OwnSolverStages(inj);
    RecordingAnalysisPrompts prompts;
    FlowCardTexts card;
    card.thermal = false;
    const FlowRunOutcome out = RunFlowCheck(s, card, 0, 0, prompts, stages);
    ASSERT_TRUE(s.flowResultValid) << s.flowResult.message;
    // Both must hold, or the short shot would have another cause: the cavity that has a feed is
    // full, and the second part has no feed.
    ASSERT_TRUE(s.flowResult.filled);
    ASSERT_FALSE(s.flowResult.parts[1].fed);
    // Sprue Ø4 × 10 plus the first plate, against both plates.
    const double feed = std::numbers::pi * 4.0 * 10.0;
    const double whole = (feed + 400.0) / (feed + 800.0);
    EXPECT_NEAR(s.flowResult.feedVolume, feed, 1e-3 * feed);
    EXPECT_NEAR(s.flowResult.partVolume, 400.0, 0.4);
    EXPECT_NEAR(WholeShotFilledShare(s.flowResult, s.midplanes, 1.0), whole, 1e-3);
    // 525.66 / 925.66 = 56.79 %.
    EXPECT_EQ(out.status, (RunStatusText{"SHORT SHOT 57%", kStatusRed}));
    const AnalysisReport& report = s.reports[int(ReportSlot::Flow)];
    EXPECT_EQ(report.status, out.status.label);
    const ReportTable& summary = report.tables.front();
    ASSERT_EQ(summary.rows.front().cells[0], "Filled");
    EXPECT_EQ(summary.rows.front().cells[1], "56.8% of the shot  (Part 2 not reached)");
    EXPECT_EQ(summary.rows.front().tone, ReportTone::Fail);
    // The model's own volume fills in the target time: (feed + 400) / 1 s, not the shot body's 925.
    EXPECT_NEAR(s.flowResult.flowRate, feed + 400.0, 0.5);
}

// Thermal with packing: the fill, the packing and the warpage all run in one call.
TEST(FlowRun, RealPackedFillOfAPlateRunsWarpage) {
    PreviewState s;
    s.hasFeedNetwork = true;
    s.feedNetwork = flowfixtures::MakeSprue(10.0f, 5.0f);
    s.shotVolume = 400.0;
    s.midplanes = {flowfixtures::MakePlate(20.0f, 10.0f, 10, 5, 2.0f)};
    InjectionInputs inj;
    inj.name = "Generic PP";
    inj.material = kGenericTestMaterial;
    FlowRunStages stages = OwnSolverStages(inj);
    RecordingAnalysisPrompts prompts;
    FlowCardTexts card;
    // Missing texts take the material's own temperatures. The contact temperature is therefore
    // checked against out.values, the temperatures the run really used, and not against fixed
    // numbers.
    card.meltTemp = std::nullopt;
    card.mouldTemp = std::nullopt;
    const FlowRunOutcome out = RunFlowCheck(s, card, 0, 0, prompts, stages);
    ASSERT_TRUE(s.flowResultValid) << s.flowResult.message;
    ASSERT_TRUE(s.flowResult.packed) << s.flowResult.packMessage;
    EXPECT_EQ(s.warpage.status, 1);
    // Whether the plate cools to ejection is left to the solver, so the EJECT line is asked for
    // only when the result says so.
    if (s.flowResult.ejectable) EXPECT_NE(out.status.label.find("\nEJECT "), std::string::npos);
    EXPECT_NEAR(out.report.contactTemp,
                FlowContactTemperature(inj.material, kDefaultTestMouldMaterial, out.values.meltTemp,
                                       out.values.mouldTemp),
                1e-12);
    const auto& tabs = s.reports[int(ReportSlot::Flow)].TabNames();
    EXPECT_NE(std::find(tabs.begin(), tabs.end(), "Packing"), tabs.end());
    EXPECT_NE(std::find(tabs.begin(), tabs.end(), "Warpage"), tabs.end());
}

}  // namespace

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// A stand-in solver on the worker: 40 progress reports 2 ms apart, then a packed, valid
// result with a warpage; it stops at the first false answer.
struct WorkerCase {
    const char* name;
    int cancelAtStep;     // the recording prompts' Cancel, -1 never
    bool heedsProgress;   // the stand-in stops when the callback says so
    bool throws;
    bool expectCancelled;
    bool expectValid;
};

TEST(FlowWorker, PollsProgressHonoursCancelAndJoinsBeforeTheResult) {
    // The third case is the awkward one: the Cancel comes at the first step, but the solver
    // ignores the answer and finishes with valid and packed set. The runner itself then has to
    // mark the result cancelled and drop the warpage.
    const WorkerCase cases[] = {
        {"runs to the end", -1, true, false, false, true},
        {"Cancel seen by the solver", 2, true, false, true, false},
        {"Cancel after the solver's last look", 1, false, false, true, false},
        {"solver throws", -1, true, true, false, false},
    };
    for (const WorkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingAnalysisPrompts prompts;
        prompts.cancelAtStep = c.cancelAtStep;
        const std::thread::id caller = std::this_thread::get_id();
        // Both are written on the worker thread and declared outside it, hence atomic.
        std::atomic<bool> onOtherThread{false};
        std::atomic<int> reports{0};
        FlowSolversFn solvers = [&](const FeedNetwork&, const std::vector<Midplane>&, const HeleShawSetup& setup,
                                    const WarpageOptions&, FlowResult& r, WarpageResult& w) {
            onOtherThread = std::this_thread::get_id() != caller;
            // An exception that leaves a thread's function ends the process, so the runner has to
            // catch it on the worker and turn it into the result's message.
            if (c.throws) throw std::runtime_error("boom");
            for (int i = 1; i <= 40; ++i) {
                ++reports;
                const bool goOn = setup.progress(i / 40.0);
                if (!goOn && c.heedsProgress) {
                    r.cancelled = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            r.valid = true;
            r.packed = true;
            w.status = 1;
        };
        FlowResult result;
        // A leftover that must be gone afterwards, even when the solver throws before writing
        // anything.
        result.switchOverPressureMPa = 5;  // replaced in every case
        WarpageResult warpage;
        HeleShawSetup setup;
        // The caller's callback must not be the one the solver reaches; a call to it fails the
        // test.
        setup.progress = [](double) -> bool {
            ADD_FAILURE() << "the worker replaces the caller's callback";
            return true;
        };
        RunFlowSolversOnWorker(FeedNetwork(), {}, setup, WarpageOptions(), result, warpage, prompts, solvers, 5);
        EXPECT_EQ(result.cancelled, c.expectCancelled);
        // valid alone doesn't tell: the solver that ignored the Cancel had set it.
        EXPECT_EQ(result.valid && !result.cancelled, c.expectValid);
        EXPECT_EQ(result.switchOverPressureMPa, 0);
        EXPECT_EQ(warpage.status, c.expectValid ? 1 : 0) << "no warpage unless the run went through";
        EXPECT_TRUE(onOtherThread.load());
        if (c.throws) EXPECT_EQ(result.message, "The solver stopped: boom");
        // Asked only of the solver that heeds the answer; the one that doesn't goes through all 40
        // reports.
        if (c.cancelAtStep == 2 && c.heedsProgress) EXPECT_LT(reports.load(), 40) << "the solver stopped early";
        ASSERT_FALSE(prompts.progressSteps.empty());
        // Values may repeat from one step to the next but must not fall back.
        int last = 0;
        for (const auto& [value, text] : prompts.progressSteps) {
            EXPECT_GE(value, last);
            EXPECT_LE(value, 99);
            EXPECT_EQ(text, "");
            last = value;
        }
        if (c.expectValid) EXPECT_EQ(prompts.progressSteps.back().first, 99);  // round(1 × 99)
    }
}

// The whole run with the worker as its fill stage: a Cancel ends in "FILL CANCELLED".
TEST(FlowWorker, CancelledRunReportsFillCancelled) {
    RunFixture f;
    f.stages.fill = [&f](const FeedNetwork& n, const std::vector<Midplane>& m, const HeleShawSetup& s,
                         const WarpageOptions& o, FlowResult& r, WarpageResult& w) {
        // This solver has no end of its own: it stays at 0.3 until the progress callback says
        // stop, so the test finishes only if the Cancel at step 3 gets through to the worker.
        RunFlowSolversOnWorker(
            n, m, s, o, r, w, f.prompts,
            [](const FeedNetwork&, const std::vector<Midplane>&, const HeleShawSetup& setup, const WarpageOptions&,
               FlowResult& out, WarpageResult&) {
                while (setup.progress(0.3)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                out.cancelled = true;
            },
            2);
    };
    f.prompts.cancelAtStep = 3;
    // Gathers each status handed to onFeedStatus; a single entry at the end shows that the fill's
    // result isn't sent the same way.
    std::vector<RunStatusText> shown;
    f.stages.onFeedStatus = [&shown](const RunStatusText& s) { shown.push_back(s); };
    const FlowRunOutcome out = f.Run();
    // fillRan is true for a cancelled fill too: it says that the stage was called, not that it
    // finished.
    ASSERT_TRUE(out.fillRan);
    EXPECT_EQ(out.status, (RunStatusText{"FILL CANCELLED", kStatusAmber}));
    EXPECT_FALSE(f.state.flowResultValid);
    EXPECT_EQ(f.state.warpage.status, 0);
    EXPECT_FALSE(f.prompts.progressOpen);
    EXPECT_EQ(f.prompts.progressSteps.back().first, 30);  // round(0.3 × 99)
    // The feed status went out before the fill: 2000 mm³/s over the stand-in's 100 mm³/(s·MPa).
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].label, "FEED 20.0 MPa");
}

}  // namespace
