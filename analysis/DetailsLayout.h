#pragma once
// The results details dialog without fonts or windows: how cells are classed and
// aligned, how notes wrap, where the tabs go and what the table area draws, all over
// a text-measuring callback. The dialog measures with its fonts and paints the list.

#include <functional>
#include <string>
#include <vector>

#include "analysis/ReportModel.h"

enum class CellClass { Blank, Numeric, Text };
/// On the trimmed text: "", "-" and "—" are blank (the en dash is text); a leading
/// digit, or one of - + < > ~ . − followed by a digit or a point, is numeric.
CellClass ClassifyCell(const std::string& text);

/// Per column (the longer of headings and rows): true when right-aligned.
std::vector<bool> RightAlignedColumns(const ReportTable& table);

/// The four fonts of the table area and the two of the tab strip.
enum class DetailsFont { Body, Heading, Note, Caption, Title, Tab, SelectedTab };

/// Text extents in pixels; `height` is that of "Ag" in the font.
struct DetailsMetrics {
    std::function<double(DetailsFont, const std::string&)> width;
    std::function<double(DetailsFont)> height;
};

/// Words split at single spaces, each line within `limit`; an over-wide word stands alone.
std::vector<std::string> WrapWords(const std::string& text, double limit,
                                   const std::function<double(const std::string&)>& width);
/// The text cut at its end with "…" to fit `limit` (unchanged when it fits).
std::string EllipsizeEnd(const std::string& text, double limit,
                         const std::function<double(const std::string&)>& width);

struct DetailsRect {
    double x = 0, y = 0, w = 0, h = 0;
    bool Contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

/// The tab strip's tab rectangles and height, for a strip `stripWidth` wide.
struct TabStripLayout {
    std::vector<DetailsRect> tabs;
    double height = 0;
};
/// `scale` turns DIP into pixels.
TabStripLayout LayoutTabStrip(const std::vector<std::string>& tabs, double stripWidth, const DetailsMetrics& metrics,
                              double scale);

/// Colours of the table area by role; Tone uses the op's own colour.
enum class DetailsColour { ListBg, PanelBg, AltRow, Text, TextMuted, Heading, Tone };

/// One drawing step of the table area, in content coordinates (before scrolling).
struct DetailsOp {
    enum class Kind { Band, Dot, Text } kind = Kind::Text;
    double x = 0, y = 0, w = 0, h = 0;
    DetailsColour colour = DetailsColour::Text;
    /// For Tone.
    ReportColour rgb;
    DetailsFont font = DetailsFont::Body;
    std::string text;
};

struct DetailsLayoutResult {
    std::vector<DetailsOp> ops;
    double contentWidth = 0;
    double contentHeight = 0;
};

extern const char* const kNotRunYetText;

/// Lays out the tables of one tab in a client area `clientWidth` pixels wide.
DetailsLayoutResult LayoutDetailsTables(const std::vector<const ReportTable*>& tables, bool hasResults,
                                        double clientWidth, const DetailsMetrics& metrics, double scale);
