/*
 * Turns a report held as plain values into delimited text and, for the export, into a CSV file,
 * and supplies number formatting to go with it. Title, status, captions, cells and notes pass
 * through EscapeReportCell on their way into ToDelimitedText; WriteReportCsv then adds the
 * byte-order mark and writes the result. ExportCsv wraps that with the questions to the user. The
 * hasResults flag gates the path: without it the text is just the title line, and no file is
 * written.
 */
#include "analysis/ReportModel.h"

#include "analysis/FormatText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "analysis/AnalysisPrompts.h"
#include "geometry/AtomicFile.h"
#include "geometry/TypedNumber.h"

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again: doubling quotes depends on this. `from` must not be empty, because an empty
    // string is found at every position and the loop would not end.
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

}  // namespace

const char* ReportToneWord(ReportTone tone) {
    switch (tone) {
        case ReportTone::Pass: return "Pass";
        case ReportTone::Info: return "Info";
        case ReportTone::Warn: return "Warn";
        case ReportTone::Fail: return "Fail";
        default: return "";
    }
}

ReportColour ReportToneColour(ReportTone tone) {
    switch (tone) {
        case ReportTone::Pass: return kPassColour;
        case ReportTone::Info: return {121, 146, 197};
        case ReportTone::Warn: return kWarnColour;
        case ReportTone::Fail: return kFailColour;
        default: return {176, 184, 200};
    }
}

ReportTable::ReportTable(std::string tabName, std::vector<std::string> headings)
    : tab(std::move(tabName)), columns(std::move(headings)) {}

ReportTable& ReportTable::AddRow(std::vector<std::string> cells, ReportTone tone) {
    rows.push_back({std::move(cells), tone});
    return *this;
}

std::vector<std::string> AnalysisReport::TabNames() const {
    std::vector<std::string> names;
    // A linear search instead of a set keeps the tabs in table order; tables that share a tab name
    // but are not adjacent still give one entry.
    for (const ReportTable& t : tables)
        if (std::find(names.begin(), names.end(), t.tab) == names.end()) names.push_back(t.tab);
    return names;
}

std::string EscapeReportCell(const std::string& text, char separator) {
    std::string out = text;
    // Line breaks become blanks for both separators, so one field can't split a row. A CR LF pair
    // gives two blanks.
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    if (separator == ',') {
        // Only a field with a comma or a quote is wrapped, and its inner quotes are doubled: 5"
        // pipe, long becomes "5"" pipe, long". TAB text has no quoting, so there the TAB itself is
        // replaced by a blank.
        if (out.find_first_of(",\"") != std::string::npos) out = "\"" + ReplaceAll(out, "\"", "\"\"") + "\"";
    } else {
        for (char& c : out)
            if (c == '\t') c = ' ';
    }
    return out;
}

std::string AnalysisReport::ToDelimitedText(char separator) const {
    std::string out = EscapeReportCell(title, separator);
    out += separator;
    // The line breaks must be replaced before escaping, which would turn them into plain blanks
    // and lose the visible divider.
    out += EscapeReportCell(ReplaceAll(status, "\n", "  \u00b7  "), separator);
    out += "\n\n";
    if (!hasResults) return out;
    for (const ReportTable& t : tables) {
        out += EscapeReportCell(t.caption.empty() ? t.tab : t.tab + " - " + t.caption, separator) + "\n";
        // The extra leading column appears only when at least one row of this table has a tone.
        // Headings and rows then both get a lead cell, which keeps them aligned; a row without a
        // tone gets an empty one.
        const bool toned =
            std::any_of(t.rows.begin(), t.rows.end(), [](const ReportRow& r) { return r.tone != ReportTone::None; });
        auto line = [&](const std::vector<std::string>& cells, const char* lead) {
            std::string l;
            if (toned) {
                l += lead;
                l += separator;
            }
            for (size_t i = 0; i < cells.size(); ++i) {
                if (i) l += separator;
                l += EscapeReportCell(cells[i], separator);
            }
            out += l + "\n";
        };
        if (!t.columns.empty()) line(t.columns, "Status");
        for (const ReportRow& r : t.rows) line(r.cells, ReportToneWord(r.tone));
        if (!t.note.empty()) out += EscapeReportCell(t.note, separator) + "\n";
        out += "\n";
    }
    return out;
}

AnalysisReport EmptySlotReport(ReportSlot slot) {
    static const char* const kTitles[] = {"Draft Angle Checks", "Separation Test", "Flow Analysis",
                                          "3D Flow Analysis"};
    AnalysisReport r;
    const int i = static_cast<int>(slot);
    // The titles follow the numeric order of ReportSlot, so the two must change together. A value
    // outside 0 to 3 gives an empty title instead of reading past the array.
    r.title = (i >= 0 && i < 4) ? kTitles[i] : "";
    r.status = "Not run";
    return r;
}

std::string DefaultCsvFileName(const std::string& title) {
    std::string name = title.empty() ? "results" : title;
    std::string out;
    // "Flow: A/B" becomes "Flow A-B.csv".
    for (char c : name) {
        if (c == ':') continue;
        out += (c == '/' || c == '\\') ? '-' : c;
    }
    return out + ".csv";
}

std::string CsvExportCaption(const std::string& title) { return "Export " + title + " results"; }

std::string CsvWriteFailedText(const std::string& path) { return "Couldn't write " + path; }

bool WriteReportCsv(const AnalysisReport& report, const std::string& path) {
    if (!report.hasResults) return false;
    // The byte-order mark lets spreadsheet programs such as Excel recognise UTF-8, which the "·"
    // and "°" characters need. Any outcome other than Written counts as failure.
    return WriteFileAtomically(path, "\xEF\xBB\xBF" + report.ToDelimitedText(',')) == AtomicWriteResult::Written;
}

namespace {

/// `chosen` with ".csv" when it has no extension; nothing when that names a file the user
/// does not want replaced.
std::optional<std::string> CsvExportPath(const std::string& chosen, AnalysisPrompts& prompts) {
    std::filesystem::path path(chosen);
    // Any extension counts, not just ".csv": "a.txt" is used as chosen.
    if (path.has_extension()) return chosen;
    // The GTK chooser hands back a name typed without its extension as it is; its overwrite
    // question covered that name, not the one with ".csv".
    path += ".csv";
    if (std::filesystem::exists(path) &&
        !prompts.Ask("Export results", path.filename().string() + " already exists. Replace it?"))
        return std::nullopt;
    return path.string();
}

}  // namespace

bool AnalysisReport::ExportCsv(AnalysisPrompts& prompts) const {
    if (!hasResults) return false;
    const std::optional<std::string> chosen =
        prompts.ChooseSaveFile(CsvExportCaption(title), DefaultCsvFileName(title), "CSV files (*.csv)|*.csv");
    if (!chosen) return false;
    // From here on the completed path is used, so the file written and the one named in the error
    // box are the same. Cancelling either question returns false without a message.
    const std::optional<std::string> path = CsvExportPath(*chosen, prompts);
    if (!path) return false;
    if (WriteReportCsv(*this, *path)) return true;
    prompts.Message(AnalysisIcon::Error, "Export results", CsvWriteFailedText(*path));
    return false;
}

double ParseNumberOr(const std::string& text, double fallback) {
    double v = 0.0;
    // `v` is read only when parsing succeeded, so whatever a failed parse leaves in it does not
    // matter.
    return ParseTypedNumber(text, v) ? v : fallback;
}

std::string FormatFixed(double value, int decimals) { return FormatText("%.*f", decimals, value); }

std::string FormatInt(int64_t value) { return FormatText("%lld", static_cast<long long>(value)); }

std::string FormatSizeXYZ(const std::vector<float>& xyz) {
    std::string out;
    for (size_t i = 0; i < 3; ++i) {
        if (i) out += " \u00d7 ";
        // Missing components print as zero and extra ones are ignored: {10, 5} gives "10.0 × 5.0 ×
        // 0.0".
        out += FormatText("%.1f", double(i < xyz.size() ? xyz[i] : 0.0f));
    }
    return out;
}

const std::string& DegreeSuffix() {
    // The static string lives until the program ends, so the returned reference stays valid for
    // callers that keep it; the same holds for the suffixes below.
    static const std::string s = "\u00b0";
    return s;
}
const std::string& DegreeCSuffix() {
    static const std::string s = "\u00b0C";
    return s;
}
const std::string& SquareMmSuffix() {
    static const std::string s = " mm\u00b2";
    return s;
}
const std::string& DashText() {
    static const std::string s = "\u2013";
    return s;
}
