/*
 * Fixes the exact output of the number and note helpers and the default state of the simulation
 * input records. Formatted numbers end up in note texts, so rounding and exponent style are
 * compared as whole strings. Notes are appended to a vector the caller owns and carry a bit mask,
 * which DescribeAffectedRuns turns into run names.
 */
#include "materials/SimulationInputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(MaterialNumbers, FixedAndGeneral) {
    struct Case { double v; int d; const char* fixed; };
    // The second value is the number of decimals. 1e300 would need 301 digits and gives the
    // placeholder "?" instead.
    const Case fixed[] = {
        {0.75, 3, "0.750"}, {7.8, 2, "7.80"}, {0.4, 2, "0.40"}, {1e300, 0, "?"},
        {229.6, 0, "230"},  {-1.26, 1, "-1.3"},
        {2.675, 2, "2.67"},  // the double just below 2.675 rounds down
        {0.125, 2, "0.12"},  // an exact tie rounds to even
    };
    for (const Case& c : fixed) EXPECT_EQ(MaterialNumberFixed(c.v, c.d), c.fixed) << c.v;

    // Here the second value counts significant digits, and trailing zeros are dropped. Exponent
    // form starts once the decimal exponent reaches that count or falls below -4: 1234567 with 4
    // digits has exponent 6 and becomes 1.235e+06, while 0.0001234 has exponent -4 and stays
    // plain.
    const Case general[] = {
        {100000, 6, "100000"}, {30, 3, "30"}, {2900, 4, "2900"}, {0.18, 3, "0.18"},
        {3.6e13, 3, "3.6e+13"}, {0.0001234, 3, "0.000123"}, {0.00001234, 3, "1.23e-05"},
        {1234567, 4, "1.235e+06"}, {28.704, 3, "28.7"}, {963.786, 3, "964"},
    };
    for (const Case& c : general) EXPECT_EQ(MaterialNumberGeneral(c.v, c.d), c.fixed) << c.v;

    EXPECT_EQ(FormatCelsius(229.6), "230 °C");
    EXPECT_EQ(FormatCelsius(-5), "-5 °C");
}

TEST(MaterialNotes, BuildersAndRuns) {
    std::vector<MaterialNote> notes;
    EXPECT_EQ(AddMaterialNote(notes, 3, "Melt density", "derived"), 0);
    // The builder gives its field list to the first note it adds; later notes get none. Add
    // returns the note's index in the shared vector, hence 1 after the note above.
    FallbackNote builder(notes, {"physical.density", "physical.melt_flow_rate"});
    EXPECT_EQ(builder.Add(4, "Tait pvT", "generic"), 1);
    EXPECT_EQ(builder.Add(4, "Again", "no fields left"), 2);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].kind, MaterialNoteKind::Derived);
    EXPECT_TRUE(notes[0].fields.empty());
    EXPECT_EQ(notes[0].affects, 3);
    EXPECT_EQ(notes[1].kind, MaterialNoteKind::Fallback);
    EXPECT_EQ(notes[1].fields, (std::vector<std::string>{"physical.density", "physical.melt_flow_rate"}));
    EXPECT_TRUE(notes[2].fields.empty());

    const std::vector<std::string> fillAndPacking = {
        "Hele-Shaw 2.5D Flow — every run (the fill)", "Hele-Shaw 2.5D Flow — packing, hold and cooling"};
    // 5 is 1 + 4, the fill and the packing bits.
    EXPECT_EQ(DescribeAffectedRuns(5), fillAndPacking);
    EXPECT_TRUE(DescribeAffectedRuns(0).empty());
    EXPECT_TRUE(DescribeAffectedRuns(16).empty());
    // Unknown bits are ignored: 15 sets the four known runs and 32 adds nothing.
    EXPECT_EQ(DescribeAffectedRuns(15 | 32).size(), 4u);
    EXPECT_EQ(DescribeAffectedRuns(8).front(), "Hele-Shaw 2.5D Flow — warpage");
}

TEST(MaterialNotes, PositiveValues) {
    EXPECT_FALSE(HasPositiveValue(std::nullopt));
    EXPECT_FALSE(HasPositiveValue(0.0));
    EXPECT_FALSE(HasPositiveValue(-1.0));
    // NaN fails every ordered comparison, so it counts as not positive.
    EXPECT_FALSE(HasPositiveValue(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(HasPositiveValue(1e-300));
}

TEST(SimulationInputs, DefaultRecords) {
    const InjectionInputs in;
    EXPECT_TRUE(in.name.empty() && in.notes.empty() && in.material.name.empty());
    TestMaterial expected;  // zeros with the three non-zero defaults
    expected.viscosity = {};
    expected.pvt = {};
    EXPECT_EQ(in.material, expected);
    EXPECT_EQ(in.material.max_shear_rate, 100000);
    EXPECT_EQ(in.material.elastic_modulus, 1340);
    EXPECT_EQ(in.material.poisson_ratio, 0.4);
    EXPECT_EQ(in.material.melt_density, 0);
    EXPECT_EQ(in.material.viscosity.d1, 0);
    EXPECT_EQ(in.material.pvt.c, 0);
    const MouldInputs mo;
    EXPECT_EQ(mo.material, (TestMouldMaterial{"", 0, 0, 0}));
}
