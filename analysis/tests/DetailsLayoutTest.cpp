#include "analysis/DetailsLayout.h"

#include <gtest/gtest.h>

namespace {

// Characters (not bytes) times a per-font advance; "Ag" heights per font.
size_t Chars(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

DetailsMetrics FakeMetrics() {
    DetailsMetrics m;
    m.width = [](DetailsFont f, const std::string& s) {
        const double advance = f == DetailsFont::Heading || f == DetailsFont::SelectedTab ? 7.0 : 6.0;
        return advance * double(Chars(s));
    };
    m.height = [](DetailsFont f) {
        switch (f) {
            case DetailsFont::Title: return 18.0;
            case DetailsFont::Note: return 9.0;
            case DetailsFont::Caption: return 9.0;
            default: return 10.0;
        }
    };
    return m;
}

double Width6(const std::string& s) { return 6.0 * double(Chars(s)); }

TEST(DetailsLayout, CellClasses) {
    struct Case {
        const char* text;
        CellClass cls;
    };
    const Case cases[] = {
        {"", CellClass::Blank},        {"  ", CellClass::Blank},      {"-", CellClass::Blank},
        {" \u2014 ", CellClass::Blank}, {"\u2013", CellClass::Text},   {"12", CellClass::Numeric},
        {"3 mm", CellClass::Numeric},  {"-2.5", CellClass::Numeric},  {"+4", CellClass::Numeric},
        {"<0.1", CellClass::Numeric},  {">5", CellClass::Numeric},    {"~3", CellClass::Numeric},
        {".5", CellClass::Numeric},    {"-.5", CellClass::Numeric},   {"\u22123.1", CellClass::Numeric},
        {"\u2212x", CellClass::Text},  {"\u2212", CellClass::Text},   {"--", CellClass::Text},
        {"-x", CellClass::Text},       {"Part 1", CellClass::Text},   {"..", CellClass::Numeric},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyCell(c.text), c.cls) << "'" << c.text << "'";
}

TEST(DetailsLayout, ColumnAlignment) {
    ReportTable t("T", {"Name", "A", "B", "C", "D"});
    t.AddRow({"x", "1", "2", "", "3"}, ReportTone::None)
        .AddRow({"7", "-", "\u2013", "", "\u2014"}, ReportTone::None)
        .AddRow({"y", "4", "5", "", "6", "9"}, ReportTone::None);
    // First column always left; an en dash makes B text; blanks keep A and D numeric;
    // the empty column C stays left; the extra sixth column is numeric.
    EXPECT_EQ(RightAlignedColumns(t), (std::vector<bool>{false, true, false, false, true, true}));
    ReportTable kv("T", {});
    kv.AddRow({"Volume", "12"}, ReportTone::None);
    EXPECT_EQ(RightAlignedColumns(kv), (std::vector<bool>{false, false}));
}

TEST(DetailsLayout, WrapAndEllipsis) {
    EXPECT_EQ(WrapWords("aa bb cc", 30, Width6), (std::vector<std::string>{"aa bb", "cc"}));
    EXPECT_EQ(WrapWords("aa bb cc", 48, Width6), (std::vector<std::string>{"aa bb cc"}));
    EXPECT_EQ(WrapWords("x averyveryverylongword y", 30, Width6),
              (std::vector<std::string>{"x", "averyveryverylongword", "y"}));
    EXPECT_EQ(WrapWords("", 30, Width6), (std::vector<std::string>{}));
    EXPECT_EQ(EllipsizeEnd("short", 60, Width6), "short");
    EXPECT_EQ(EllipsizeEnd("abcdefghij", 36, Width6), "abcde\u2026");
    // Never splits a multi-byte character.
    EXPECT_EQ(EllipsizeEnd("\u00b0\u00b0\u00b0\u00b0", 18, Width6), "\u00b0\u00b0\u2026");
}

TEST(DetailsLayout, TabsWrapOntoRowsAndBack) {
    const DetailsMetrics m = FakeMetrics();
    const std::vector<std::string> tabs = {"Summary", "Parts", "Fill", "Pack", "Cool"};
    // Widths 7 × chars + 24: 73, 59, 52, 52, 52. First row at 18 + 24 = 42, tab height 24.
    const TabStripLayout wide = LayoutTabStrip(tabs, 1000, m, 1.0);
    ASSERT_EQ(wide.tabs.size(), 5u);
    EXPECT_DOUBLE_EQ(wide.tabs[0].x, 4);
    EXPECT_DOUBLE_EQ(wide.tabs[1].x, 77);
    EXPECT_DOUBLE_EQ(wide.tabs[4].y, 42);
    EXPECT_DOUBLE_EQ(wide.height, 66);
    // Width 200: limit max(184, 96) + 12 = 196: Summary + Parts = 136, + Fill = 188, Pack passes.
    const TabStripLayout narrow = LayoutTabStrip(tabs, 200, m, 1.0);
    EXPECT_DOUBLE_EQ(narrow.tabs[2].y, 42);
    EXPECT_DOUBLE_EQ(narrow.tabs[3].x, 4);
    EXPECT_DOUBLE_EQ(narrow.tabs[3].y, 66);
    EXPECT_DOUBLE_EQ(narrow.height, 90);
    // A tiny strip keeps the limit at 96 + 12 = 108: Summary and Parts alone (the first
    // of a row never wraps), Fill and Pack (56 + 52 = 108) share a row, Cool alone.
    const TabStripLayout tiny = LayoutTabStrip(tabs, 10, m, 1.0);
    EXPECT_DOUBLE_EQ(tiny.tabs[0].y, 42);
    EXPECT_DOUBLE_EQ(tiny.tabs[2].y, 42 + 2 * 24);
    EXPECT_DOUBLE_EQ(tiny.tabs[3].x, 56);
    EXPECT_DOUBLE_EQ(tiny.tabs[3].y, 42 + 2 * 24);
    EXPECT_DOUBLE_EQ(tiny.tabs[4].x, 4);
    EXPECT_DOUBLE_EQ(tiny.tabs[4].y, 42 + 3 * 24);
    EXPECT_DOUBLE_EQ(tiny.height, 42 + 4 * 24);
    EXPECT_DOUBLE_EQ(LayoutTabStrip({}, 500, m, 1.0).height, 42);
    // DIP scaling doubles the fixed parts.
    EXPECT_DOUBLE_EQ(LayoutTabStrip({"A"}, 500, m, 2.0).tabs[0].x, 8);
}

std::vector<const DetailsOp*> Texts(const DetailsLayoutResult& r) {
    std::vector<const DetailsOp*> out;
    for (const DetailsOp& op : r.ops)
        if (op.kind == DetailsOp::Kind::Text) out.push_back(&op);
    return out;
}

TEST(DetailsLayout, TableAreaPlacesBandsDotsAndCells) {
    const DetailsMetrics m = FakeMetrics();
    const DetailsLayoutResult none = LayoutDetailsTables({}, false, 500, m, 1.0);
    ASSERT_EQ(none.ops.size(), 1u);
    EXPECT_EQ(none.ops[0].text, kNotRunYetText);
    EXPECT_DOUBLE_EQ(none.contentHeight, 14 + 10 + 16);

    ReportTable t("Parts", {"Part", "Volume"});
    t.AddRow({"A", "12.5"}, ReportTone::None).AddRow({"Bee", "7"}, ReportTone::Warn);
    const DetailsLayoutResult r = LayoutDetailsTables({&t}, true, 500, m, 1.0);
    // One table: no caption. Toned: status column 18. Widths: Part 28 (heading),
    // Volume 42 (heading, 7 × 6). Row height 17.
    const auto texts = Texts(r);
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0]->text, "Part");
    EXPECT_DOUBLE_EQ(texts[0]->x, 16 + 18 + 10);
    EXPECT_DOUBLE_EQ(texts[0]->y, 14 + 3.5);
    // Right-aligned numbers end 10 before the column's right edge: 16 + 18 + 48 + 42 + 10 = 134.
    EXPECT_EQ(texts[3]->text, "12.5");
    EXPECT_DOUBLE_EQ(texts[3]->x + 24, 134);
    EXPECT_DOUBLE_EQ(texts[5]->x + 6, 134);
    // Bands: heading, two rows; the second row's alternate colour; a Warn dot.
    int bands = 0;
    for (const DetailsOp& op : r.ops) {
        if (op.kind == DetailsOp::Kind::Band) {
            EXPECT_DOUBLE_EQ(op.w, 500 - 32);
            EXPECT_DOUBLE_EQ(op.y, 14 + 17 * bands);
            EXPECT_EQ(op.colour, bands == 0   ? DetailsColour::ListBg
                                 : bands == 1 ? DetailsColour::PanelBg
                                              : DetailsColour::AltRow);
            ++bands;
        }
        if (op.kind == DetailsOp::Kind::Dot) {
            EXPECT_DOUBLE_EQ(op.x, 16 + 9 + 2);
            EXPECT_DOUBLE_EQ(op.y, 14 + 34 + 8.5);
            EXPECT_EQ(op.rgb, (ReportColour{224, 155, 32}));
        }
    }
    EXPECT_EQ(bands, 3);
    EXPECT_DOUBLE_EQ(r.contentHeight, 14 + 3 * 17 + 16 + 16);
}

TEST(DetailsLayout, KeyValueTablesCaptionsNotesAndLongCells) {
    const DetailsMetrics m = FakeMetrics();
    ReportTable kv("Summary", {});
    kv.caption = "Totals";
    kv.AddRow({"Volume", std::string(100, 'x')}, ReportTone::None);
    kv.note = "one two three";
    ReportTable second("Summary", {"Only"});
    const DetailsLayoutResult r = LayoutDetailsTables({&kv, &second}, true, 300, m, 1.0);
    const auto texts = Texts(r);
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[0]->text, "TOTALS");
    EXPECT_EQ(texts[0]->font, DetailsFont::Caption);
    // Key column: at least 190, muted; value cut to 420 with an ellipsis.
    EXPECT_EQ(texts[1]->text, "Volume");
    EXPECT_EQ(texts[1]->colour, DetailsColour::TextMuted);
    EXPECT_DOUBLE_EQ(texts[1]->x, 16 + 18 + 10);
    EXPECT_EQ(texts[2]->text, std::string(69, 'x') + "\u2026");
    EXPECT_DOUBLE_EQ(texts[2]->x, 16 + 18 + 210 + 10);
    // W grew to the table: 18 + 210 + 440 + 32 = 700.
    EXPECT_DOUBLE_EQ(r.contentWidth, 700);
    EXPECT_EQ(texts[3]->text, "one two three");
    EXPECT_EQ(texts[4]->text, "SUMMARY");  // the second table has no caption: its tab
}

TEST(DetailsLayout, ANoteBesideATableWiderThanTheViewWrapsWithinTheView) {
    // A wide table grows the content past the view (it scrolls); the note under it, and
    // under every later table of the tab, still wraps to the view's width.
    const DetailsMetrics m = FakeMetrics();
    ReportTable wide("Fill", {"Inlet", "Kind", "Share", "Pressure", "Footprint", "Verdict"});
    wide.AddRow({std::string(60, 'a'), std::string(60, 'b'), std::string(60, 'c'), std::string(60, 'd'),
                 std::string(60, 'e'), std::string(60, 'f')},
                ReportTone::None);
    std::string prose;
    for (int i = 0; i < 60; ++i) prose += "word" + std::to_string(i) + " ";
    prose.pop_back();
    wide.note = prose;
    ReportTable later("Fill", {});
    later.AddRow({"Result", "Filled"}, ReportTone::Pass);
    later.note = prose;
    const double view = 600;
    const DetailsLayoutResult r = LayoutDetailsTables({&wide, &later}, true, view, m, 1.0);
    EXPECT_GT(r.contentWidth, view);
    std::string joined;
    int notes = 0;
    for (const DetailsOp* op : Texts(r)) {
        if (op->font != DetailsFont::Note) continue;
        ++notes;
        EXPECT_LE(op->x + Width6(op->text), view - 16) << op->text;
        joined += op->text + " ";
    }
    EXPECT_GT(notes, 4);
    EXPECT_EQ(joined, prose + " " + prose + " ") << "every word shows, in order";
}

}  // namespace
