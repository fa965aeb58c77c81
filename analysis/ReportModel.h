#pragma once
// What every analysis of the Preview page hands the user: a titled report with a
// coloured verdict and tables grouped into tabs, copied as TAB-separated text and
// exported as CSV. Plain values; no toolkit here.

#include <cstdint>
#include <string>
#include <vector>

class AnalysisPrompts;

/// The mark of one row.
enum class ReportTone : int { None = 0, Pass = 1, Info = 2, Warn = 3, Fail = 4 };

/// A plain RGB colour.
struct ReportColour {
    uint8_t r = 176, g = 184, b = 200;
    bool operator==(const ReportColour&) const = default;
};

/// The status colours every check and report shares: green, amber, red.
inline constexpr ReportColour kPassColour{38, 171, 54};
inline constexpr ReportColour kWarnColour{224, 155, 32};
inline constexpr ReportColour kFailColour{208, 70, 70};

/// The word a tone writes in delimited text ("" for None and unknown values).
const char* ReportToneWord(ReportTone tone);
/// The mark colour of a tone in the details dialog; grey for unknown values.
ReportColour ReportToneColour(ReportTone tone);

struct ReportRow {
    std::vector<std::string> cells;
    ReportTone tone = ReportTone::None;
};

struct ReportTable {
    ReportTable() = default;
    ReportTable(std::string tabName, std::vector<std::string> headings);

    /// Appends a row; returns the table so calls chain.
    ReportTable& AddRow(std::vector<std::string> cells, ReportTone tone);

    std::string tab;
    /// Optional sub-heading.
    std::string caption;
    /// Column headings; empty makes a key/value table.
    std::vector<std::string> columns;
    std::vector<ReportRow> rows;
    /// Optional paragraph under the table.
    std::string note;
    /// The Sim Viewer view "Open View" selects on this table's tab; -1 none.
    int view = -1;
};

/// The Preview page's four report slots.
enum class ReportSlot : int { Draft = 0, Separation = 1, Flow = 2, Flow3D = 3 };

struct AnalysisReport {
    /// The analysis ran and produced results; without them nothing is shown or exported.
    bool hasResults = false;
    std::string title;
    /// One-line verdict; line breaks show as "  ·  ".
    std::string status;
    ReportColour statusColour;
    /// Default Sim Viewer view; -1 none.
    int view = -1;
    std::vector<ReportTable> tables;

    /// Distinct tab names in the order of their first table (exact comparison).
    std::vector<std::string> TabNames() const;
    /// The whole report as text, every line ending in one LF.
    std::string ToDelimitedText(char separator) const;
    /// Asks for a file ("Export " + title + " results", CSV filter, overwrite confirmed)
    /// and writes the CSV. False without results (nothing asked), when cancelled, or when
    /// the write failed: then the "Couldn't write " box titled "Export results", and the
    /// old file stays as it was.
    bool ExportCsv(AnalysisPrompts& prompts) const;
};

/// The empty report a slot holds before its analysis ran (status "Not run").
AnalysisReport EmptySlotReport(ReportSlot slot);

/// One field made safe for the delimited text.
std::string EscapeReportCell(const std::string& text, char separator);

/// The export's proposed file name: the title (or "results") with "/" and "\" as "-",
/// ":" removed, then ".csv".
std::string DefaultCsvFileName(const std::string& title);
/// The export dialog's caption: "Export " + title + " results".
std::string CsvExportCaption(const std::string& title);
/// Writes the UTF-8 byte-order mark and the comma text through a temporary file that is
/// checked and renamed; false (the old file untouched) when anything fails. A report
/// without results writes nothing and returns false.
bool WriteReportCsv(const AnalysisReport& report, const std::string& path);
/// The failure box text: "Couldn't write " + path.
std::string CsvWriteFailedText(const std::string& path);

/// A card field's number, read as the toolkit's ToDouble reads it: the whole text must
/// be a number (C locale, leading blanks allowed); empty, partial, out-of-range, infinite or NaN text gives the fallback.
double ParseNumberOr(const std::string& text, double fallback);

// Formatting shared by the report builders.
std::string FormatFixed(double value, int decimals);
std::string FormatInt(int64_t value);
/// "%.1f" of x, y and z joined by " × ".
std::string FormatSizeXYZ(const std::vector<float>& xyz);
const std::string& DegreeSuffix();
const std::string& DegreeCSuffix();
const std::string& SquareMmSuffix();
/// "–", shown for a value that does not exist.
const std::string& DashText();
