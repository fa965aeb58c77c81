/*
 * Pins the schema tables that describe injection and mould records: their row counts, order, texts
 * and slot numbers. A schema row carries a section, a key and either a text slot or a number slot,
 * which MaterialTextAt and MaterialNumberAt turn into a pointer into a given record. Two templates
 * run the same checks on both record types; the tests then find rows by section and key and
 * compare the resulting pointers with member addresses. Records are built afresh in each test, so
 * only the tables are shared.
 */
#include "materials/MaterialRecords.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

// Walks the schema, so a record passes when the members its rows reach are empty strings or unset
// optionals and it holds no extras. The expected counts catch a row that changed from text to
// number, which the row checks alone could accept.
template <typename Record>
void ExpectEmpty(const Record& m, const std::vector<MaterialField>& schema, int texts, int numbers) {
    int t = 0, n = 0;
    for (const MaterialField& f : schema) {
        // A row counts as numeric as soon as its text slot is negative; ExpectSlotsCoverRecord
        // checks separately that such a row really has a number slot.
        if (f.textSlot >= 0) {
            ++t;
            EXPECT_TRUE(MaterialTextAt(m, f.textSlot)->empty()) << f.key;
        } else {
            ++n;
            EXPECT_FALSE(MaterialNumberAt(m, f.numberSlot)->has_value()) << f.key;
        }
    }
    EXPECT_EQ(t, texts);
    EXPECT_EQ(n, numbers);
    EXPECT_TRUE(m.extras.empty());
}

// Collects distinct slots, so two rows pointing at one member leave a set smaller than expected.
// For injection, 7 text and 52 number slots over 59 rows mean that no slot is used twice.
template <typename Record>
void ExpectSlotsCoverRecord(const std::vector<MaterialField>& schema, int texts, int numbers) {
    std::set<int> textSlots, numberSlots;
    for (const MaterialField& f : schema) {
        // NE between the two conditions acts as an exclusive or: a row with both slots fails, and
        // so does a row with neither.
        EXPECT_NE(f.textSlot >= 0, f.numberSlot >= 0) << "exactly one slot: " << f.key;
        if (f.textSlot >= 0) textSlots.insert(f.textSlot);
        if (f.numberSlot >= 0) numberSlots.insert(f.numberSlot);
    }
    EXPECT_EQ(textSlots.size(), static_cast<std::size_t>(texts));
    EXPECT_EQ(numberSlots.size(), static_cast<std::size_t>(numbers));
    Record r;
    // Slots count from zero, so the number of numeric members is the first index past the end:
    // with 52 numbers the last slot is 51. That index and a negative one must both give null.
    EXPECT_EQ(MaterialNumberAt(r, numbers), nullptr);
    EXPECT_EQ(MaterialTextAt(r, -1), nullptr);
}

}  // namespace

TEST(MaterialRecords, DefaultRecordsAreEmpty) {
    ExpectEmpty(InjectionMaterial{}, InjectionMaterialSchema(), 7, 52);
    ExpectEmpty(MouldMaterial{}, MouldMaterialSchema(), 6, 9);  // hardness and diffusivity included
}

TEST(MaterialRecords, TableShapesAndIdentity) {
    EXPECT_EQ(InjectionMaterialSchema().size(), 59u);
    EXPECT_EQ(MouldMaterialSchema().size(), 15u);
    EXPECT_EQ(InjectionMaterialSections().size(), 8u);
    EXPECT_EQ(MouldMaterialSections().size(), 5u);
    // Equal addresses show that repeated calls return one table and not a fresh copy. The loop
    // below relies on this when it picks the sections by comparing schema addresses.
    EXPECT_EQ(&InjectionMaterialSchema(), &InjectionMaterialSchema());
    EXPECT_EQ(&MouldMaterialSections(), &MouldMaterialSections());
    EXPECT_EQ(InjectionMaterialSchema().front().key, "name");
    EXPECT_EQ(InjectionMaterialSchema().back().key, "b9");
    EXPECT_EQ(MouldMaterialSchema().back().key, "thermal_diffusivity");
    ExpectSlotsCoverRecord<InjectionMaterial>(InjectionMaterialSchema(), 7, 52);
    ExpectSlotsCoverRecord<MouldMaterial>(MouldMaterialSchema(), 6, 9);

    // Keys unique per table; every row carries its section's group and rows
    // of one section are contiguous, in section-table order.
    for (const auto* pair : {&InjectionMaterialSchema(), &MouldMaterialSchema()}) {
        const auto& schema = *pair;
        const auto& sections = &schema == &InjectionMaterialSchema() ? InjectionMaterialSections()
                                                                     : MouldMaterialSections();
        std::set<std::string> keys;
        // Moves only forward and is not reset between rows. A row that returns to an earlier
        // section therefore runs the index to the end and fails the assertion, which also stops
        // the test before an entry past the end is read.
        std::size_t sectionIndex = 0;
        for (const MaterialField& f : schema) {
            EXPECT_TRUE(keys.insert(f.key).second) << f.key;
            while (sectionIndex < sections.size() && sections[sectionIndex].id != f.section) ++sectionIndex;
            ASSERT_LT(sectionIndex, sections.size()) << f.section << "." << f.key;
            EXPECT_EQ(f.group, sections[sectionIndex].group) << f.key;
        }
    }
}

TEST(MaterialRecords, SlotsReachTheNamedMembers) {
    struct Case { const char* section; const char* key; std::optional<double> InjectionMaterial::*member; };
    const Case cases[] = {
        {"physical", "density", &InjectionMaterial::density},
        {"thermal", "hdt_180", &InjectionMaterial::hdt_180},
        {"processing", "max_shear_stress", &InjectionMaterial::max_shear_stress},
        {"additional.cross_wlf", "a2", &InjectionMaterial::a2},
        {"additional.tait_pvt", "b5", &InjectionMaterial::b5},
        {"additional.tait_pvt", "b9", &InjectionMaterial::b9},
    };
    for (const Case& c : cases) {
        InjectionMaterial m;
        const MaterialField* f = FindMaterialField(InjectionMaterialSchema(), c.section, c.key);
        ASSERT_NE(f, nullptr) << c.key;
        // Compares addresses because all numbers of a default record are unset: a slot shifted by
        // one would look the same in a comparison of values.
        EXPECT_EQ(MaterialNumberAt(m, f->numberSlot), &(m.*c.member)) << c.key;
    }
    InjectionMaterial inj;
    EXPECT_EQ(MaterialTextAt(inj, FindMaterialField(InjectionMaterialSchema(), "material", "filler")->textSlot),
              &inj.filler);
    MouldMaterial mould;
    EXPECT_EQ(MaterialTextAt(mould, FindMaterialField(MouldMaterialSchema(), "mechanical", "hardness")->textSlot),
              &mould.hardness);
    EXPECT_EQ(MaterialNumberAt(mould, FindMaterialField(MouldMaterialSchema(), "additional.thermal",
                                                        "thermal_diffusivity")->numberSlot),
              &mould.thermal_diffusivity);
}

TEST(MaterialRecords, LookupsAcrossKinds) {
    for (const auto* schema : {&InjectionMaterialSchema(), &MouldMaterialSchema()}) {
        const MaterialField* k = FindMaterialField(*schema, "thermal", "thermal_conductivity");
        ASSERT_NE(k, nullptr);
        EXPECT_GE(k->numberSlot, 0);
        EXPECT_EQ(k->unit, "W/(m·K)");
    }
    // The kinds differ on purpose: structure has a row for injection only, and mechanical.hardness
    // for moulds only, where it is text. A missing row is reported as null.
    EXPECT_NE(FindMaterialField(InjectionMaterialSchema(), "material", "structure"), nullptr);
    EXPECT_EQ(FindMaterialField(MouldMaterialSchema(), "material", "structure"), nullptr);
    EXPECT_EQ(FindMaterialField(InjectionMaterialSchema(), "mechanical", "hardness"), nullptr);
    const MaterialField* h = FindMaterialField(MouldMaterialSchema(), "mechanical", "hardness");
    ASSERT_NE(h, nullptr);
    EXPECT_GE(h->textSlot, 0);
    // Section and key must both match.
    EXPECT_EQ(FindMaterialField(InjectionMaterialSchema(), "physical", "melt_density"), nullptr);
}

TEST(MaterialRecords, TextsThatAreEasyToGetWrong) {
    const auto& sections = InjectionMaterialSections();
    // Sections are read by position, so inserting or reordering one breaks these checks even if
    // its text is unchanged.
    const std::string& cross = sections[6].comment;
    EXPECT_EQ(sections[6].title, "Cross-WLF viscosity (SI)");
    // The newlines at both ends of the search text require the formula to stand on a line of its
    // own, indentation included.
    EXPECT_NE(cross.find("\n  eta  = eta0 / (1 + (eta0 * shear_rate / tau_star)^(1 - n))\n"), std::string::npos);
    EXPECT_NE(cross.find("\n  eta0 = d1 * exp(-a1 (T - T*) / (a2 + (T - T*))),  T* = d2 + d3 p\n"),
              std::string::npos);
    EXPECT_EQ(sections[0].comment, "IDENTITY — name is what the material dropdowns show.");
    EXPECT_EQ(FindMaterialField(InjectionMaterialSchema(), "additional.cross_wlf", "a2")->label, "A2 (Ã2)");
    EXPECT_EQ(FindMaterialField(InjectionMaterialSchema(), "material", "filler")->hint,
              "\"none\" for an unfilled grade, e.g. 30% glass fibre, 20% talc");
    EXPECT_EQ(MouldMaterialSections()[4].title, "Measured thermal");
}

TEST(MaterialRecords, FirstUseFromTwoThreadsSeesOneTable) {
    // Runs first in its own process only when filtered, but is harmless otherwise.
    const std::vector<MaterialField>* a = nullptr;
    const std::vector<MaterialField>* b = nullptr;
    std::thread t1([&] { a = &MouldMaterialSchema(); });
    std::thread t2([&] { b = &MouldMaterialSchema(); });
    // Both joins must come before the comparison: they make each thread's write to its own pointer
    // visible here.
    t1.join();
    t2.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->size(), 15u);
}

TEST(MaterialRecords, CopiesCarryExtras) {
    InjectionMaterial m;
    m.name = "ABS";
    m.density = 1.05;
    m.extras.push_back({"physical", "colour", "natural"});
    InjectionMaterial copy = m;
    EXPECT_EQ(copy, m);
    // Editing the copy must leave the original's entry alone, and equality must look inside the
    // extras to notice the change.
    copy.extras[0].value = "black";
    EXPECT_NE(copy, m);
    EXPECT_EQ(m.extras[0].value, "natural");
}
