/*
 * Turns report tables into a flat list of bands, dots and texts with pixel positions, and places
 * the tabs above them. Column widths come first, from the measuring callbacks; cells are then
 * shortened to those widths and aligned by what the whole column holds. A running y carries the
 * layout down from table to table, while the content width grows to the widest one. Sizes written
 * as a number times `s` are in DIP. Nothing is kept between calls, so a new width or scale means
 * laying out again.
 */
#include "analysis/DetailsLayout.h"

#include <algorithm>

const char* const kNotRunYetText = "Not run yet \u2014 press Start on the test's card (left column).";

namespace {

const std::string kEmDash = "\u2014";
const std::string kMinus = "\u2212";

std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n\f\v";
    const size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(blanks);
    return s.substr(a, b - a + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Byte length of the UTF-8 sequence starting with c.
size_t Utf8Length(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c >> 5) == 0x6) return 2;
    if ((c >> 4) == 0xE) return 3;
    if ((c >> 3) == 0x1E) return 4;
    // A stray continuation byte counts as one, so a scan over malformed text still moves forward.
    return 1;
}

// Changes ASCII letters alone; the bytes of multi-byte UTF-8 characters lie outside a to z and
// stay intact.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

CellClass ClassifyCell(const std::string& raw) {
    const std::string t = Trim(raw);
    // Tested before the signs below, so a lone "-" is blank rather than a number without digits.
    if (t.empty() || t == "-" || t == kEmDash) return CellClass::Blank;
    if (IsDigit(t[0])) return CellClass::Numeric;
    size_t lead = 0;
    // The typographic minus takes three bytes in UTF-8, so it can't be found as a single char and
    // needs its own comparison and lead length.
    if (std::string("-+<>~.").find(t[0]) != std::string::npos)
        lead = 1;
    else if (t.compare(0, kMinus.size(), kMinus) == 0)
        lead = kMinus.size();
    // "-5" and "<.5" are numeric, "-abc" is text; a single "+" or "." has nothing after the lead
    // and is text too.
    if (lead > 0 && t.size() > lead && (IsDigit(t[lead]) || t[lead] == '.')) return CellClass::Numeric;
    return CellClass::Text;
}

// One text cell turns its column left for good, and blank cells have no say. "12", "—", "3.5"
// align right; add "n/a" and the column goes left. A column of blanks stays left.
std::vector<bool> RightAlignedColumns(const ReportTable& table) {
    size_t n = table.columns.size();
    for (const ReportRow& r : table.rows) n = std::max(n, r.cells.size());
    enum { Undecided, Left, Right };
    std::vector<int> state(n, Undecided);
    for (const ReportRow& r : table.rows)
        for (size_t c = 0; c < r.cells.size(); ++c) {
            const CellClass k = ClassifyCell(r.cells[c]);
            if (k == CellClass::Text)
                state[c] = Left;
            else if (k == CellClass::Numeric && state[c] == Undecided)
                state[c] = Right;
        }
    std::vector<bool> right(n, false);
    // Tables without headings are label and value lists, which stay left throughout; elsewhere the
    // first column is left as the row's label.
    if (table.columns.empty()) return right;
    for (size_t c = 1; c < n; ++c) right[c] = state[c] == Right;
    return right;
}

// Fills each line greedily. A word that meets an empty line is taken without measuring, which is
// what lets an over-wide word through and keeps the loop from producing empty lines.
std::vector<std::string> WrapWords(const std::string& text, double limit,
                                   const std::function<double(const std::string&)>& width) {
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        const std::string candidate = line.empty() ? word : line + " " + word;
        if (line.empty() || width(candidate) <= limit) {
            line = candidate;
        } else {
            lines.push_back(line);
            line = word;
        }
        start = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string EllipsizeEnd(const std::string& text, double limit,
                         const std::function<double(const std::string&)>& width) {
    if (width(text) <= limit) return text;
    const std::string dots = "\u2026";
    // Character boundaries, so a cut never splits a UTF-8 sequence.
    std::vector<size_t> bounds;
    for (size_t i = 0; i < text.size(); i += Utf8Length(static_cast<unsigned char>(text[i]))) bounds.push_back(i);
    // Tries the longest cut first, dropping one character at a time. The last try is the dots
    // alone, which are returned even when they exceed the limit.
    for (size_t k = bounds.size(); k-- > 0;) {
        const std::string cut = text.substr(0, bounds[k]) + dots;
        if (width(cut) <= limit) return cut;
    }
    return dots;
}

TabStripLayout LayoutTabStrip(const std::vector<std::string>& tabs, double stripWidth, const DetailsMetrics& m,
                              double s) {
    TabStripLayout out;
    const double firstRow = m.height(DetailsFont::Title) + 14 * s + 10 * s;
    const double tabH = m.height(DetailsFont::SelectedTab) + 14 * s;
    // The floor keeps narrow strips usable: at scale 1 a strip of 300 gives max(284, 96) + 12 =
    // 296, one of 50 gives 108.
    const double limit = std::max(stripWidth - 16 * s, 16 * s + 80 * s) + 12 * s;
    double x = 4 * s, y = firstRow;
    bool firstInRow = true;
    for (const std::string& t : tabs) {
        const double w = m.width(DetailsFont::SelectedTab, t) + 24 * s;
        // The very first tab is placed even if it is too wide, so no empty row appears above it.
        if (!firstInRow && x + w > limit) {
            x = 4 * s;
            y += tabH;
        }
        out.tabs.push_back({x, y, w, tabH});
        x += w;
        firstInRow = false;
    }
    out.height = tabs.empty() ? firstRow : y + tabH;
    return out;
}

DetailsLayoutResult LayoutDetailsTables(const std::vector<const ReportTable*>& tables, bool hasResults,
                                        double clientWidth, const DetailsMetrics& m, double s) {
    DetailsLayoutResult out;
    double W = std::max(clientWidth, 320 * s);
    // Notes wrap to what shows: a table wider than the view scrolls, prose should not.
    const double noteWidth = W - 32 * s;
    double y = 14 * s;
    const double left = 16 * s;
    auto text = [&](double x, double ty, DetailsFont font, DetailsColour colour, std::string t) {
        DetailsOp op;
        op.kind = DetailsOp::Kind::Text;
        op.x = x;
        op.y = ty;
        op.font = font;
        op.colour = colour;
        op.text = std::move(t);
        out.ops.push_back(std::move(op));
    };
    auto band = [&](double x, double by, double w, double h, DetailsColour colour) {
        DetailsOp op;
        op.kind = DetailsOp::Kind::Band;
        op.x = x;
        op.y = by;
        op.w = w;
        op.h = h;
        op.colour = colour;
        out.ops.push_back(std::move(op));
    };
    const double bodyH = m.height(DetailsFont::Body);
    // Returns before any table is read, so the list holds the hint alone.
    if (!hasResults) {
        text(left, y, DetailsFont::Body, DetailsColour::TextMuted, kNotRunYetText);
        out.contentWidth = W;
        out.contentHeight = y + bodyH + 16 * s;
        return out;
    }
    auto bodyWidth = [&](const std::string& t) { return m.width(DetailsFont::Body, t); };
    for (const ReportTable* tp : tables) {
        const ReportTable& t = *tp;
        if (tables.size() > 1) {
            text(left, y, DetailsFont::Caption, DetailsColour::Heading, Upper(t.caption.empty() ? t.tab : t.caption));
            y += m.height(DetailsFont::Caption) + 5 * s;
        }
        size_t n = t.columns.size();
        for (const ReportRow& r : t.rows) n = std::max(n, r.cells.size());
        // Skips the note and the gap as well, and guarantees that widths[0] exists further down.
        if (n == 0) continue;
        const bool keyValue = t.columns.empty();
        const bool toned =
            std::any_of(t.rows.begin(), t.rows.end(), [](const ReportRow& r) { return r.tone != ReportTone::None; });
        // Room for the tone dot is kept for the whole table once any row has a tone, so that toned
        // and plain rows line up.
        const double statusW = (toned || keyValue) ? 18 * s : 0;
        std::vector<double> widths(n, 0.0);
        for (size_t c = 0; c < t.columns.size(); ++c)
            widths[c] = std::max(widths[c], m.width(DetailsFont::Heading, t.columns[c]));
        // Body cells count up to 420 DIP and are shortened when drawn; headings have no such cap,
        // so a long heading can widen its column further.
        for (const ReportRow& r : t.rows)
            for (size_t c = 0; c < r.cells.size(); ++c)
                widths[c] = std::max(widths[c], std::min(bodyWidth(r.cells[c]), 420 * s));
        if (keyValue) widths[0] = std::max(widths[0], 190 * s);
        const std::vector<bool> right = RightAlignedColumns(t);
        double tableW = statusW;
        // Each column gets 10 DIP on both sides. At scale 1, widths 100 and 50 with the dot column
        // make 18 + 120 + 70 = 208. W only grows, so a table below a wider one gets bands to
        // match.
        for (double w : widths) tableW += w + 20 * s;
        const double bandW = std::max(W - 32 * s, tableW);
        W = std::max(W, tableW + 32 * s);
        const double rowH = bodyH + 7 * s;
        auto cells = [&](const std::vector<std::string>& texts, double rowY, DetailsFont font, bool headings) {
            double x = left + statusW;
            const double ty = rowY + (rowH - bodyH) / 2;
            for (size_t c = 0; c < n; ++c) {
                // Rows may be shorter than the table; a missing or empty cell draws nothing, but x
                // still moves on.
                if (c < texts.size() && !texts[c].empty()) {
                    const std::string shown =
                        headings ? texts[c]
                                 : EllipsizeEnd(texts[c], widths[c], [&](const std::string& x2) {
                                       return m.width(font, x2);
                                   });
                    const double tw = m.width(font, shown);
                    // Right-aligned text ends 10 DIP before the next column: with x 34, width 50
                    // and text 30 it starts at 64 and ends at 94, the next column starting at 104.
                    const double tx = right[c] ? x + widths[c] + 10 * s - tw : x + 10 * s;
                    DetailsColour colour = headings ? DetailsColour::TextMuted : DetailsColour::Text;
                    if (!headings && keyValue && c == 0) colour = DetailsColour::TextMuted;
                    text(tx, ty, font, colour, shown);
                }
                x += widths[c] + 20 * s;
            }
        };
        if (!keyValue) {
            band(left, y, bandW, rowH, DetailsColour::ListBg);
            cells(t.columns, y, DetailsFont::Heading, true);
            y += rowH;
        }
        for (size_t i = 0; i < t.rows.size(); ++i) {
            const ReportRow& r = t.rows[i];
            // The band goes into the list ahead of the row's dot and texts, so painting in list
            // order leaves them on top.
            band(left, y, bandW, rowH, i % 2 == 0 ? DetailsColour::PanelBg : DetailsColour::AltRow);
            if (r.tone != ReportTone::None) {
                DetailsOp dot;
                dot.kind = DetailsOp::Kind::Dot;
                dot.x = left + statusW / 2 + 2 * s;
                dot.y = y + rowH / 2;
                dot.w = dot.h = 4 * s;
                dot.colour = DetailsColour::Tone;
                dot.rgb = ReportToneColour(r.tone);
                out.ops.push_back(dot);
            }
            cells(r.cells, y, DetailsFont::Body, false);
            y += rowH;
        }
        if (!t.note.empty()) {
            y += 4 * s;
            for (const std::string& line : WrapWords(t.note, noteWidth, [&](const std::string& x2) {
                     return m.width(DetailsFont::Note, x2);
                 })) {
                text(left, y, DetailsFont::Note, DetailsColour::TextMuted, line);
                y += m.height(DetailsFont::Note);
            }
        }
        y += 16 * s;
    }
    out.contentWidth = W;
    out.contentHeight = y + 16 * s;
    return out;
}
