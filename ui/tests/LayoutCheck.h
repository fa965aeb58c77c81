/*
 * Walks a window tree depth first and adds one line of text per problem to a single list, so one
 * control can appear several times. CutControls starts the walk and Lines joins the result, which
 * lets a test compare with an empty string and print every finding on failure. The check reads
 * current sizes, so the window has to be laid out first.
 */
#pragma once
// Finds the controls a window shows cut off: outside their parent's client area (for a
// scrolled parent, outside its width only), squeezed below their minimum size, or a
// label narrower than its text.

#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/window.h>

namespace layoutcheck {

inline std::string Describe(const wxWindow* w) {
    std::string label = w->GetLabel().utf8_string();
    if (label.size() > 40) label = label.substr(0, 40) + "...";
    const wxRect r = w->GetRect();
    return wxString(w->GetClassInfo()->GetClassName()).utf8_string() + " '" + label + "' at " +
           std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

inline void Collect(const wxWindow* parent, std::vector<std::string>& cut) {
    const wxSize client = parent->GetClientSize();
    const bool scrolled = dynamic_cast<const wxScrollHelper*>(parent) != nullptr;
    for (const wxWindow* child : parent->GetChildren()) {
        // Top-level children have their own place on the screen, not in the parent's client area.
        // A hidden child is skipped with everything below it.
        if (child->IsTopLevel() || !child->IsShown()) continue;
        const wxRect r = child->GetRect();
        const std::string where = " in " + Describe(parent);
        // Tolerates one pixel: in a client area 100 wide, a child at x 0 may be 101 wide, but 102
        // is reported.
        constexpr int slack = 1;
        const bool outsideX = r.x < -slack || r.GetRight() + 1 > client.x + slack;
        const bool outsideY = !scrolled && (r.y < -slack || r.GetBottom() + 1 > client.y + slack);
        if (outsideX || outsideY) cut.push_back("outside: " + Describe(child) + where);
        // A component of the minimum that is not positive, such as wxDefaultCoord, sets no limit.
        const wxSize min = child->GetMinSize();
        if ((min.x > 0 && r.width + slack < min.x) || (min.y > 0 && r.height + slack < min.y))
            cut.push_back("squeezed: " + Describe(child) + where);
        if (auto* text = dynamic_cast<const wxStaticText*>(child)) {
            const long style = text->GetWindowStyle();
            // Labels with an ellipsize style shorten their text on purpose, so a narrow one is no
            // fault.
            const bool ellipsized = (style & (wxST_ELLIPSIZE_START | wxST_ELLIPSIZE_MIDDLE | wxST_ELLIPSIZE_END)) != 0;
            if (!ellipsized && !text->GetLabel().empty() && r.width + slack < text->GetBestSize().x)
                cut.push_back("label cut: " + Describe(child) + " needs " + std::to_string(text->GetBestSize().x) +
                              where);
        }
        if (auto* box = dynamic_cast<const wxCheckBox*>(child);
            box && !box->GetLabel().empty() && r.width + slack < box->GetBestSize().x)
            cut.push_back("label cut: " + Describe(child) + " needs " + std::to_string(box->GetBestSize().x) + where);
        Collect(child, cut);
    }
}

/// One line per cut control under `root`; empty when everything fits.
inline std::vector<std::string> CutControls(const wxWindow* root) {
    std::vector<std::string> cut;
    Collect(root, cut);
    return cut;
}

inline std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace layoutcheck
