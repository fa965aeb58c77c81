/*
 * Checks how an analysis report turns into text: tab-delimited for copying, comma-delimited for a
 * CSV file, and the number and unit formatting used in its cells. Sample builds one report whose
 * cells hold the characters that need care, and the text, write and export tests all start from
 * it. The expected file is the byte order mark followed by ToDelimitedText(','), so the exact
 * strings in the first test also settle what the file tests compare. The export tests answer the
 * file chooser and the questions through RecordingAnalysisPrompts, which is filled before each
 * call and inspected after it.
 */
#include "analysis/ReportModel.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "analysis/AnalysisPrompts.h"
#include "analysis/FormatText.h"
#include "documents/tests/FileSizeLimit.h"

namespace {

// Binary mode keeps the bytes as they are on disk, so the byte order mark and line ends can be
// compared. A file that can't be opened reads as empty text.
std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

AnalysisReport Sample() {
    AnalysisReport r;
    r.hasResults = true;
    r.title = "Flow Analysis";
    // Status lines are joined by a middle dot in the title line, which keeps that line whole.
    r.status = "A\nB";
    ReportTable parts("Parts", {"Part", "Volume"});
    // A comma, quotes and a line break, one for each way a cell can upset a delimited row.
    parts.AddRow({"1", "2,5"}, ReportTone::None).AddRow({"say \"hi\"", "x\ny"}, ReportTone::Warn);
    // Without column names the table is written with no header line and no Status column, unlike
    // the other two.
    ReportTable fill("Fill", {});
    fill.AddRow({"Time", "1.0\ts"}, ReportTone::None);
    fill.note = "A note";
    // The name repeats on purpose: both tables share one "Parts" tab, and the caption sets the
    // second heading apart as "Parts - Inlets".
    ReportTable more("Parts", {"Part"});
    more.caption = "Inlets";
    // A row with no cells under one column; it is filled up to the header's width, so a delimiter
    // still follows "Pass".
    more.AddRow({}, ReportTone::Pass);
    r.tables = {parts, fill, more};
    return r;
}

TEST(ReportModel, DelimitedTextsAsCopiedAndExported) {
    const AnalysisReport r = Sample();
    EXPECT_EQ(r.TabNames(), (std::vector<std::string>{"Parts", "Fill"}));
    // In tab-delimited text a tab or line break inside a cell becomes a space, and quotes stay as
    // they are, since nothing is quoted.
    EXPECT_EQ(r.ToDelimitedText('\t'),
              "Flow Analysis\tA  \u00b7  B\n\n"
              "Parts\n"
              "Status\tPart\tVolume\n"
              "\t1\t2,5\n"
              "Warn\tsay \"hi\"\tx y\n"
              "\n"
              "Fill\n"
              "Time\t1.0 s\n"
              "A note\n"
              "\n"
              "Parts - Inlets\n"
              "Status\tPart\n"
              "Pass\t\n"
              "\n");
    // With commas, a cell holding a comma or a quote is put in quotes and its own quotes are
    // doubled. The tab in "1.0\ts" now stays, as it no longer separates anything, but the line
    // break still becomes a space.
    EXPECT_EQ(r.ToDelimitedText(','),
              "Flow Analysis,A  \u00b7  B\n\n"
              "Parts\n"
              "Status,Part,Volume\n"
              ",1,\"2,5\"\n"
              "Warn,\"say \"\"hi\"\"\",x y\n"
              "\n"
              "Fill\n"
              "Time,1.0\ts\n"
              "A note\n"
              "\n"
              "Parts - Inlets\n"
              "Status,Part\n"
              "Pass,\n"
              "\n");
    // Without results: exactly the title line and an empty line, whatever the tables.
    AnalysisReport none = r;
    none.hasResults = false;
    EXPECT_EQ(none.ToDelimitedText('\t'), "Flow Analysis\tA  \u00b7  B\n\n");
    AnalysisReport empty;
    EXPECT_EQ(empty.ToDelimitedText(','), ",\n\n");
}

TEST(ReportModel, TonesSlotsAndFormatting) {
    EXPECT_STREQ(ReportToneWord(ReportTone::Fail), "Fail");
    // Values outside the enum get an empty word and a fallback colour, so a bad tone can't index
    // past a table.
    EXPECT_STREQ(ReportToneWord(static_cast<ReportTone>(9)), "");
    EXPECT_EQ(ReportToneColour(ReportTone::Pass), (ReportColour{38, 171, 54}));
    EXPECT_EQ(ReportToneColour(static_cast<ReportTone>(-1)), (ReportColour{176, 184, 200}));
    EXPECT_EQ(EmptySlotReport(ReportSlot::Flow3D).title, "3D Flow Analysis");
    EXPECT_EQ(EmptySlotReport(ReportSlot::Draft).status, "Not run");
    EXPECT_FALSE(EmptySlotReport(ReportSlot::Separation).hasResults);
    EXPECT_EQ(FormatSizeXYZ({10.0f, 20.26f, 3.0f}), "10.0 \u00d7 20.3 \u00d7 3.0");
    EXPECT_EQ(FormatFixed(2.456, 2), "2.46");
    // Below the 32-bit range, so the number has to travel as a 64-bit integer.
    EXPECT_EQ(FormatInt(-9000000000LL), "-9000000000");
    EXPECT_EQ(DegreeCSuffix(), "\u00b0C");
    EXPECT_EQ(SquareMmSuffix(), " mm\u00b2");
    EXPECT_EQ(DashText(), "\u2013");
    // The colon is dropped, and the slash and the backslash become hyphens, so the title can't
    // name a folder.
    EXPECT_EQ(DefaultCsvFileName("a:b/c\\d"), "ab-c-d.csv");
    EXPECT_EQ(DefaultCsvFileName(""), "results.csv");
    // Both spaces around the empty title remain.
    EXPECT_EQ(CsvExportCaption(""), "Export  results");
    EXPECT_EQ(CsvWriteFailedText("/x.csv"), "Couldn't write /x.csv");
}

TEST(ReportModel, CsvWithByteOrderMarkAndAFailedWriteKeepsTheOldFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("plenvox-report-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "r.csv").string();
    const AnalysisReport r = Sample();
    ASSERT_TRUE(WriteReportCsv(r, path));
    const std::string bytes = ReadAll(path);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes.substr(3), r.ToDelimitedText(','));
    // Lines end in a bare line feed on disk too.
    EXPECT_EQ(bytes.find('\r'), std::string::npos);

    AnalysisReport none = r;
    none.hasResults = false;
    EXPECT_FALSE(WriteReportCsv(none, (dir / "none.csv").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.csv"));

    // A write that fails part-way reports it and leaves the old file whole.
    AnalysisReport big = r;
    // Roughly 20000 rows of just over 100 bytes make about 2 MB, far past the limit below, so the
    // write breaks off after it has begun.
    big.tables[0].rows.resize(20000, ReportRow{{std::string(100, 'x')}, ReportTone::None});
    {
        // The limit's object lives for this block alone, so the reads and writes after it are not
        // held to it.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(WriteReportCsv(big, path));
    }
    EXPECT_EQ(ReadAll(path), bytes);
    // The writer does not create folders on the way to the file.
    EXPECT_FALSE(WriteReportCsv(r, (dir / "no-such-folder" / "r.csv").string()));
    std::filesystem::remove_all(dir);
}

TEST(ReportModel, ExportAsksForAFileAndReportsAFailedWrite) {
    const auto dir = std::filesystem::temp_directory_path() / ("plenvox-export-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "flow.csv").string();
    AnalysisReport r = Sample();
    r.title = "Flow: A/B";

    // Without results nothing is asked.
    RecordingAnalysisPrompts prompts;
    AnalysisReport none = r;
    none.hasResults = false;
    EXPECT_FALSE(none.ExportCsv(prompts));
    EXPECT_TRUE(prompts.fileRequests.empty());

    // Cancelled: false, no box.
    EXPECT_FALSE(r.ExportCsv(prompts));
    // The queue of chosen files is empty, which acts as a cancelled chooser; the request itself is
    // still recorded.
    ASSERT_EQ(prompts.fileRequests.size(), 1u);
    EXPECT_EQ(prompts.fileRequests[0].caption, "Export Flow: A/B results");
    // The caption shows the title as it is, while the suggested name goes through the same
    // replacements as DefaultCsvFileName.
    EXPECT_EQ(prompts.fileRequests[0].defaultName, "Flow A-B.csv");
    EXPECT_EQ(prompts.fileRequests[0].filter, "CSV files (*.csv)|*.csv");
    EXPECT_TRUE(prompts.boxes.empty());

    prompts.files.push_back(path);
    ASSERT_TRUE(r.ExportCsv(prompts));
    const std::string bytes = ReadAll(path);
    EXPECT_EQ(bytes, "\xEF\xBB\xBF" + r.ToDelimitedText(','));
    EXPECT_TRUE(prompts.boxes.empty());

    // A write that fails part-way: the box, false, the old file whole.
    AnalysisReport big = r;
    big.tables[0].rows.resize(20000, ReportRow{{std::string(100, 'x')}, ReportTone::None});
    prompts.files.push_back(path);
    {
        FileSizeLimit limit(4096);
        EXPECT_FALSE(big.ExportCsv(prompts));
    }
    // This is the first box of the whole test: neither the cancelled nor the successful export
    // added one.
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].icon, AnalysisIcon::Error);
    EXPECT_EQ(prompts.boxes[0].title, "Export results");
    EXPECT_EQ(prompts.boxes[0].text, "Couldn't write " + path);
    EXPECT_EQ(ReadAll(path), bytes);
    std::filesystem::remove_all(dir);
}

// The GTK chooser hands back a name typed without its extension as it is: the file gets
// ".csv", and replacing one of that name is asked first (the chooser asked about the other).
TEST(ReportModel, ANameTypedWithoutItsExtensionIsExportedAsCsv) {
    const auto dir = std::filesystem::temp_directory_path() / ("plenvox-export-ext-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = [&](const char* name) { return (dir / name).string(); };
    { std::ofstream(file("kept.csv")) << "old"; }
    const AnalysisReport r = Sample();
    const std::string bytes = "\xEF\xBB\xBF" + r.ToDelimitedText(',');
    // An extension already typed is kept, even one other than .csv, and a question is due just
    // where adding ".csv" hits an existing file.
    const struct {
        const char* typed;
        std::deque<bool> answers;
        const char* written;  // empty: nothing written
        size_t asked;
    } cases[] = {
        {"screw3d", {}, "screw3d.csv", 0},
        {"notes.txt", {}, "notes.txt", 0},
        {"kept", {false}, "", 1},
        {"kept", {true}, "kept.csv", 1},
    };
    // The order of the cases matters: the refused "kept" has to come before the accepted one,
    // which overwrites the "old" it checks for.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        RecordingAnalysisPrompts prompts;
        prompts.files.push_back(file(c.typed));
        prompts.answers = c.answers;
        EXPECT_EQ(r.ExportCsv(prompts), *c.written != 0);
        EXPECT_EQ(prompts.questions.size(), c.asked);
        // Holds for the refused case as well, where written is empty: no file named "kept" may
        // appear.
        if (std::string(c.typed) != c.written)
            EXPECT_FALSE(std::filesystem::exists(file(c.typed))) << "written without its extension";
        if (*c.written) EXPECT_EQ(ReadAll(file(c.written)), bytes);
        else EXPECT_EQ(ReadAll(file("kept.csv")), "old");
    }
    std::filesystem::remove_all(dir);
}

TEST(ReportModel, CardNumbersParseLikeTheToolkitAndRejectNonFiniteValues) {
    struct Case {
        const char* text;
        double expected;
    };
    // The fallback -1 marks a rejected text, and no accepted text here has that value. Leading
    // space is allowed, trailing space or a unit is not; 1e999 overflows to infinity and is
    // rejected like "inf", and hexadecimal is read.
    const Case cases[] = {
        {"2.5", 2.5},   {"-3", -3.0},  {"1e3", 1000.0}, {" 7", 7.0},    {"", -1.0},     {"abc", -1.0},
        {"2,5", -1.0},  {"5 ", -1.0},  {"1.5mm", -1.0}, {"nan", -1.0},  {"NaN", -1.0},  {"inf", -1.0},
        {"-inf", -1.0}, {"1e999", -1.0}, {"-1e999", -1.0}, {"0x10", 16.0}, {"1e-5", 1e-5},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseNumberOr(c.text, -1.0), c.expected) << "'" << c.text << "'";
}

}  // namespace

TEST(TextFormat, ZeroCarriesNoSign) {
    struct Case {
        std::string text, expected;
    };
    // The sign is judged after rounding: -0.004 prints as zero and loses it, -0.005001 rounds to
    // -0.01 and keeps it. A forced plus goes from zero too. In the last case the hyphens follow a
    // digit or a letter, so they are text and stay.
    const Case cases[] = {
        {FormatFixed(-0.0, 2), "0.00"},
        {FormatFixed(-0.004, 2), "0.00"},
        {FormatFixed(-0.005001, 2), "-0.01"},
        {FormatSizeXYZ({-0.01f, 2.0f, -0.0f}), "0.0 \u00d7 2.0 \u00d7 0.0"},
        {FormatText("%+.1f%%", -0.04), "0.0%"},
        {FormatText("%+.1f%%", 0.0), "0.0%"},
        {FormatText("%+.1f%%", 6.0), "+6.0%"},
        {FormatText("(x %.1f, z %.1f)", -0.02f, -3.0f), "(x 0.0, z -3.0)"},
        {FormatText("%.3g", -0.0), "0"},
        {FormatText("%.2e", -0.0), "0.00e+00"},
        {FormatText("%.2e", 1e-5), "1.00e-05"},
        {FormatText("2-0.5 mm, 10-00, x-0.0"), "2-0.5 mm, 10-00, x-0.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}
