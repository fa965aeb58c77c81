// The Prepare page's left column: Import Model, the tool tiles and the seven
// feature setting cards, and the getters that read the cards.
#include "app/MainFrame.h"

#include <chrono>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include "app/FeatureSettingRules.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/RowPanel.h"
#include "ui/Theme.h"
#include "ui/WheelScroll.h"
#include "viewport/GLCanvas.h"

namespace {

// Builds the left column of mould tools and feature settings, then reads the values back on
// demand. CreateLeftPanel stacks the tool tiles above a scrolled list of cards; each card gets its
// frame from BeginCard, fills the hidden settings panel that call returns and stores its controls
// in the shared cards struct. The getters keep no parsed copy: they take the current text of a
// control and pass it, with imperialUnits, to the rule functions. Type choices show or hide groups
// of rows, and some ask the canvas to rebuild. Switching units rewrites the length fields and then
// flips imperialUnits, so text and flag must change together.
constexpr int kLeftPanelWidth = 300;
const char* const kCutSideTip =
    "The mould half the channel is cut into (A is the top half). Parabolic and Trapezoidal channels sit entirely in "
    "one half.";

// The control's text, or nothing for a missing control.
struct FieldText {
    std::string text;
    // Points at this object's own text, so it is valid only while this FieldText lives. A default
    // copy would keep pointing at the source object's string, so pass ptr on, not a copied
    // FieldText.
    const std::string* ptr = nullptr;
    // Null and empty stay distinct: a null control leaves ptr null, while an empty box gives a
    // valid pointer to an empty string. The rules can therefore tell "no such control" from
    // "nothing typed".
    explicit FieldText(const wxTextCtrl* c) {
        if (c) {
            text = c->GetValue().utf8_string();
            ptr = &text;
        }
    }
    // Reads the visible item label, not its index, so the strings given to AddChoiceRow are also
    // what the parsers receive. Changing a label's wording changes the input to those parsers.
    // With nothing selected the text is empty but ptr is still set.
    explicit FieldText(const wxChoice* c) {
        if (c) {
            text = c->GetStringSelection().utf8_string();
            ptr = &text;
        }
    }
};

wxStaticText* MakeLabel(wxWindow* parent, const wxString& text, const wxColour& colour, int size, int weight) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetForegroundColour(colour);
    label->SetFont(ThemeFont(size, weight));
    return label;
}

// The panel comes with a vertical sizer already attached, which is why callers can use GetSizer()
// on it straight away without a null check.
wxPanel* MakePlainPanel(wxWindow* parent) {
    auto* p = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    p->SetBackgroundColour(kThemePanelBg);
    p->SetSizer(new wxBoxSizer(wxVERTICAL));
    return p;
}

// Adds the label and the choice to one row, with a stretch spacer pushing the choice to the right
// edge. The selection is a zero-based index into items and must be in range.
wxChoice* AddChoiceRow(wxWindow* parent, wxSizer* sizer, const wxString& label, const std::vector<wxString>& items,
                       int selection = 0) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(MakeLabel(parent, label, kThemeTextMuted, 8, 400), 0, wxALIGN_CENTER_VERTICAL);
    row->AddStretchSpacer();
    auto* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxSize(122, -1));
    for (const wxString& item : items) choice->Append(item);
    // Set after the items are appended, since an index means nothing to an empty list.
    // SetSelection sends no wxEVT_CHOICE, so a card must bring its dependent rows into line itself
    // once they are built.
    choice->SetSelection(selection);
    choice->SetBackgroundColour(kThemeCardBg);
    choice->SetForegroundColour(kThemeTextMuted);
    row->Add(choice, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    return choice;
}

wxChoice* AddCutSideRow(wxWindow* parent, wxSizer* sizer) {
    // The last argument is an index, so 1 preselects "B side" (0 would be "A side").
    wxChoice* c = AddChoiceRow(parent, sizer, "Cut side:", {"A side", "B side"}, 1);
    c->SetToolTip(kCutSideTip);
    return c;
}

// The word appears only in the tooltip, so the gate and vent cards share one text. The box starts
// ticked, which agrees with the getters' answer when there is no box. The caller still has to add
// it to a sizer.
wxCheckBox* CreateAutoEmbedCheckBox(wxWindow* parent, const wxString& word) {
    auto* box = new wxCheckBox(parent, wxID_ANY, "Auto-embed");
    box->SetValue(true);
    box->SetBackgroundColour(kThemePanelBg);
    box->SetForegroundColour(kThemeTextMuted);
    box->SetFont(ThemeFont(8, 400));
    box->SetToolTip("On Generate Mould, extend each " + word +
                    " back into the part (up to 10 mm) until its whole cross-section is embedded, so a curved or "
                    "angled surface can't leave a wall of steel across the " +
                    word + " mouth.\nIf it can't be embedded within 10 mm, the " + word +
                    " is cut with its normal overrun and flagged in Preview.");
    return box;
}

// The button is created with wxID_ANY; BeginCard gives it its command id afterwards.
RoundedButton* MakeCardActionButton(wxWindow* parent, const wxString& label) {
    auto* b = new RoundedButton(parent, wxID_ANY, label, wxDefaultPosition, wxSize(-1, 26));
    b->SetBackgroundColour(kThemeCardBg);
    b->SetForegroundColour(kThemeText);
    b->SetFont(ThemeFont(8, 400));
    return b;
}

// Lays out the ancestors of w from the inside out, starting at its parent, because showing or
// hiding w changes the space each enclosing sizer needs. It stops after the first top-level
// window, so a window that owns a dialog is left alone. A null w does nothing.
void LayoutUpToTopLevel(wxWindow* w) {
    for (wxWindow* p = w ? w->GetParent() : nullptr; p; p = p->GetParent()) {
        p->Layout();
        if (p->IsTopLevel()) break;
    }
}

// Milliseconds from a monotonic clock, so a change to the system time can't make an interval
// negative or huge. The starting point is arbitrary; only differences between two readings mean
// anything.
long long SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ------------------------------------------------------------------ left panel

wxPanel* MainFrame::CreateLeftPanel(wxWindow* parent) {
    // The fixed width is given both as initial size and as minimum size, so a parent sizer
    // honouring minimum sizes can't squeeze the column below 300 pixels. The height of -1 leaves
    // that dimension to the layout.
    auto* outer = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(kLeftPanelWidth, -1), wxBORDER_NONE);
    outer->SetBackgroundColour(kThemeWindowBg);
    outer->SetMinSize(wxSize(kLeftPanelWidth, -1));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    auto* inner = new wxPanel(outer);
    inner->SetBackgroundColour(kThemeWindowBg);
    auto* column = new wxBoxSizer(wxVERTICAL);

    auto* import = new RoundedButton(inner, 6100, "Import Model", wxDefaultPosition, wxSize(-1, 32));
    import->SetBackgroundColour(kThemeLinkText);
    import->SetForegroundColour(*wxWHITE);
    import->SetFont(ThemeFont(9, 600));
    column->Add(import, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);

    auto* tools = new wxPanel(inner);
    tools->SetBackgroundColour(kThemeWindowBg);
    auto* toolSizer = new wxBoxSizer(wxVERTICAL);
    const wxFont tileFont = ThemeFont(9, 700);
    // Makes one tile from a plain panel with an icon and a label inside it. A toggle tile
    // remembers its on/off state and registers a listener under its id; a plain tile just sends a
    // button event. Both kinds share the hover handling.
    auto tile = [&](wxWindow* p, int id, const wxString& label, bool toggle, const wxString& icon) {
        auto* t = new wxPanel(p, id, wxDefaultPosition, wxSize(-1, 34), wxBORDER_NONE);
        // wxAutoBufferedPaintDC requires this style. It also stops the system erasing the
        // background before the paint handler runs, which would flicker.
        t->SetBackgroundStyle(wxBG_STYLE_PAINT);
        t->SetBackgroundColour(kThemeLinkText);
        t->Bind(wxEVT_PAINT, [t](wxPaintEvent&) {
            wxAutoBufferedPaintDC dc(t);
            // The whole rectangle is first filled with the parent's colour, so the areas outside
            // the rounded corners blend into the panel behind the tile.
            dc.SetBackground(wxBrush(t->GetParent() ? t->GetParent()->GetBackgroundColour() : t->GetBackgroundColour()));
            dc.Clear();
            // Declared after dc and therefore destroyed before it; the graphics context draws onto
            // dc and must not outlive it.
            std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
            if (!gc) return;
            gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
            gc->SetBrush(wxBrush(t->GetBackgroundColour()));
            gc->SetPen(*wxTRANSPARENT_PEN);
            const wxSize s = t->GetClientSize();
            gc->DrawRoundedRectangle(0, 0, s.x, s.y, 4);
        });
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        wxStaticBitmap* bitmap = nullptr;
        const wxBitmapBundle bundle = LoadSvgIconWhite(icon, wxSize(18, 18));
        // If the icon can't be loaded the tile shows its label alone, and bitmap stays null for
        // the event loop further down to skip.
        if (bundle.IsOk()) {
            bitmap = new wxStaticBitmap(t, wxID_ANY, bundle);
            row->Add(bitmap, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
        }
        auto* text = new wxStaticText(t, wxID_ANY, label);
        text->SetForegroundColour(kThemeText);
        text->SetBackgroundColour(kThemeLinkText);
        text->SetFont(tileFont);
        row->Add(text, 0, wxALIGN_CENTER_VERTICAL);
        auto* centre = new wxBoxSizer(wxHORIZONTAL);
        // Equal stretch spacers on both sides keep the icon and label centred as one group,
        // whatever width the grid gives the tile.
        centre->AddStretchSpacer();
        centre->Add(row, 0, wxALIGN_CENTER_VERTICAL);
        centre->AddStretchSpacer();
        t->SetSizer(centre);
        // Held by shared_ptr because the click, hover and listener lambdas must see the same
        // state, and they live on after this function has returned.
        auto active = std::make_shared<bool>(false);
        // The label is a window with a background of its own, so it has to be recoloured along
        // with the tile or it would show as a rectangle in the old colour.
        auto paint = [t, text](const wxColour& bg, const wxColour& fg) {
            t->SetBackgroundColour(bg);
            text->SetBackgroundColour(bg);
            text->SetForegroundColour(fg);
            t->Refresh();
            text->Refresh();
        };
        if (toggle)
            toolButtonListeners[id] = [active, paint](bool on) {
                // A click has already flipped the state and repainted before its event is sent, so
                // a listener call that merely confirms it stops here. A call with the opposite
                // value puts the tile back, for example when the tool is switched off from
                // elsewhere.
                if (on == *active) return;
                *active = on;
                paint(on ? kThemeAccent : kThemeLinkText, on ? kThemeAccentText : kThemeText);
            };
        // Mouse events don't propagate from a child window to its parent, so the label and icon
        // need the same handlers as the tile. Without them, clicks on the text would be lost.
        for (wxWindow* w : {static_cast<wxWindow*>(t), static_cast<wxWindow*>(text), static_cast<wxWindow*>(bitmap)}) {
            if (!w) continue;
            w->Bind(wxEVT_LEFT_UP, [t, id, toggle, active, paint](wxMouseEvent& e) {
                if (toggle) {
                    *active = !*active;
                    // State and colours change before the event is processed, so a handler that
                    // calls this id's listener compares against the new state and not the old one.
                    paint(*active ? kThemeAccent : kThemeLinkText, *active ? kThemeAccentText : kThemeText);
                    // A panel sends no command events by itself, so the tile builds the one a real
                    // toggle button would send. Command events travel up the parent chain, which
                    // lets a handler on an enclosing window catch them by id; GetInt() carries the
                    // new state.
                    wxCommandEvent ev(wxEVT_TOGGLEBUTTON, id);
                    ev.SetInt(*active ? 1 : 0);
                    ev.SetEventObject(t);
                    t->GetEventHandler()->ProcessEvent(ev);
                } else {
                    wxCommandEvent ev(wxEVT_BUTTON, id);
                    ev.SetEventObject(t);
                    t->GetEventHandler()->ProcessEvent(ev);
                }
                e.Skip();
            });
            w->Bind(wxEVT_ENTER_WINDOW, [active, paint](wxMouseEvent& e) {
                // An active tile keeps its accent colour under the mouse, so hovering never hides
                // which tool is on.
                if (!*active) paint(kThemeAccentSoft, kThemeText);
                e.Skip();
            });
            w->Bind(wxEVT_LEAVE_WINDOW, [t, active, paint](wxMouseEvent& e) {
                // Moving onto the tile's own icon or label keeps the hover.
                if (!t->GetScreenRect().Contains(wxGetMousePosition()) && !*active) paint(kThemeLinkText, kThemeText);
                e.Skip();
            });
        }
        return t;
    };
    // Each call adds a one-row grid with equal cells. The column count must match the number of
    // specs, because a wxGridSizer with both dimensions fixed has room for rows times columns
    // items: here 1 x 3 or 1 x 2.
    auto tileRow = [&](std::initializer_list<std::tuple<int, const char*, bool, const char*>> specs, int columns) {
        auto* grid = new wxGridSizer(1, columns, 0, 4);
        for (const auto& [id, label, toggle, icon] : specs) grid->Add(tile(tools, id, label, toggle, icon), 1, wxEXPAND);
        toolSizer->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    };
    toolSizer->Add(MakeLabel(tools, "MODEL TOOLS", kThemeText, 7, 700), 0, wxLEFT | wxTOP, 12);
    toolSizer->AddSpacer(8);
    tileRow({{6105, "Move", true, "res/icons/arrows-move.svg"},
             {6106, "Rotate", true, "res/icons/rotate-2.svg"},
             {6107, "Scale", true, "res/icons/resize.svg"}},
            3);
    toolSizer->AddSpacer(4);
    tileRow({{6110, "Center", false, "res/icons/focus-centered.svg"},
             {6108, "Pattern", true, "res/icons/pattern.svg"},
             {6109, "Place", true, "res/icons/precision-place.svg"}},
            3);
    toolSizer->AddSpacer(10);
    auto* alignHeader = new wxBoxSizer(wxHORIZONTAL);
    alignHeader->Add(MakeLabel(tools, "MODEL ALIGNMENT", kThemeText, 7, 700), 0, wxALIGN_CENTER_VERTICAL);
    auto* help = MakeLabel(tools, "?", kThemeTextMuted, 8, 700);
    help->SetToolTip("Align selected geometry to a reference face or midplane of another object.");
    alignHeader->Add(help, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 6);
    toolSizer->Add(alignHeader, 0, wxLEFT | wxTOP, 12);
    toolSizer->AddSpacer(8);
    tileRow({{6111, "Align Face", true, "res/icons/align-face.svg"},
             {6112, "Align Midplane", true, "res/icons/align-midplane.svg"}},
            2);
    toolSizer->AddSpacer(10);
    tools->SetSizer(toolSizer);
    column->Add(tools, 0, wxEXPAND);

    auto* line = new wxPanel(inner, wxID_ANY, wxDefaultPosition, wxSize(-1, 1));
    line->SetBackgroundColour(kThemeText);
    column->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    column->Add(MakeLabel(inner, "MOULD TOOL SETTINGS", kThemeText, 7, 700), 0, wxLEFT | wxTOP, 12);
    column->AddSpacer(8);

    auto* list = new wxScrolledWindow(inner, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE);
    // A horizontal rate of 0 turns sideways scrolling off; vertically one scroll unit is 8 pixels.
    list->SetScrollRate(0, 8);
    list->SetBackgroundColour(kThemeWindowBg);
    auto* listSizer = new wxBoxSizer(wxVERTICAL);
    listSizer->AddSpacer(4);
    // A braced list is evaluated left to right, so this is both the order on screen and the order
    // of construction. Runners come before Gates, so the sub-runner controls don't exist yet when
    // the Runners card is set up; UpdateRunnerTypeFields allows for that.
    for (wxPanel* card : {CreateSpruesContent(list), CreateRunnersContent(list), CreateGatesContent(list),
                          CreateVentsContent(list), CreateEjectorsContent(list), CreateInsertsContent(list),
                          CreateIndexersContent(list)})
        listSizer->Add(card, 0, wxEXPAND | wxTOP, 8);
    listSizer->AddSpacer(12);
    list->SetSizer(listSizer);
    // Sets the scrollable area from the sizer's minimum size, so it must come after SetSizer and
    // be repeated when a card grows or shrinks.
    list->FitInside();
    ScrollListOnWheel(list);
    // The only item in the column with a stretch proportion: the list takes the height left over
    // and scrolls, while the import button and tiles above keep their size.
    column->Add(list, 1, wxEXPAND);
    inner->SetSizer(column);
    inner->Layout();

    sizer->Add(inner, 1, wxEXPAND);
    // A one-pixel strip down the right side serves as the border to whatever lies next to the
    // column.
    auto* edge = new wxPanel(outer, wxID_ANY, wxDefaultPosition, wxSize(1, -1));
    edge->SetBackgroundColour(kThemeSectionBg);
    sizer->Add(edge, 0, wxEXPAND);
    outer->SetSizer(sizer);
    return outer;
}

// ------------------------------------------------------------------ card frame

RoundedButton* MainFrame::MakePlaceButton(wxWindow* parent, int id, const wxString& label) {
    auto* b = new RoundedButton(parent, id, label, wxDefaultPosition, wxSize(-1, 32));
    b->SetBackgroundColour(kThemeButtonAccent);
    b->SetForegroundColour(*wxWHITE);
    b->SetFont(ThemeFont(9, 600));
    toolButtonListeners[id] = [b](bool on) {
        b->SetBackgroundColour(on ? kThemeAccent : kThemeButtonAccent);
        b->Refresh(true);
    };
    return b;
}

// Adds a row of label, text box and unit, and returns the box for the caller to store in cards.
// The initial text is in the metric form the cards start with. A new length field also has to be
// added to LengthFields, otherwise a unit switch would change its label but not its number.
wxTextCtrl* MainFrame::AddCardFieldRow(wxWindow* parent, wxSizer* sizer, const wxString& label,
                                       const wxString& initial, const wxString& unit) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(MakeLabel(parent, label, kThemeTextMuted, 8, 400), 0, wxALIGN_CENTER_VERTICAL);
    row->AddStretchSpacer();
    auto* field = new wxTextCtrl(parent, wxID_ANY, initial, wxDefaultPosition, wxSize(90, 22), 0);
    field->SetBackgroundColour(kThemeCardBg);
    field->SetForegroundColour(kThemeText);
    row->Add(field, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    auto* unitLabel = MakeLabel(parent, unit, kThemeHeading, 8, 400);
    // A common minimum width keeps the text boxes lined up from row to row, although "mm", "%" and
    // the degree sign differ in width.
    unitLabel->SetMinSize(wxSize(28, -1));
    row->Add(unitLabel, 0, wxALIGN_CENTER_VERTICAL);
    // Only millimetre labels are remembered for the unit switch; degrees and percent read the same
    // in both systems.
    if (unit == "mm") unitLabels.push_back(unitLabel);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    return field;
}

// Builds the parts the cards have in common: title, place button, the Edit/Remove/Clear all row
// and the fold-out settings. It returns the settings panel, empty and hidden, and the caller fills
// it through its sizer. The ids are the command ids the buttons send.
wxPanel* MainFrame::BeginCard(wxPanel* card, const wxString& title, int placeId, const wxString& placeLabel,
                              int editId, int removeId, int clearId) {
    card->SetBackgroundColour(kThemePanelBg);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(MakeLabel(card, title, *wxWHITE, 9, 700), 0, wxLEFT | wxTOP, 12);
    sizer->AddSpacer(6);
    RoundedButton* place = nullptr;
    if (placeId == 6123) {
        // The sprue is placed differently: its button never shows the toggled fill.
        place = new RoundedButton(card, placeId, placeLabel, wxDefaultPosition, wxSize(-1, 32));
        place->SetBackgroundColour(kThemeButtonAccent);
        place->SetForegroundColour(*wxWHITE);
        place->SetFont(ThemeFont(9, 600));
    } else {
        place = MakePlaceButton(card, placeId, placeLabel);
    }
    sizer->Add(place, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    sizer->AddSpacer(6);
    auto* actions = new wxGridSizer(1, 3, 0, 4);
    const std::pair<int, const char*> buttons[] = {{editId, "Edit"}, {removeId, "Remove"}, {clearId, "Clear all"}};
    for (const auto& [id, label] : buttons) {
        RoundedButton* b = MakeCardActionButton(card, label);
        // Assigned here because MakeCardActionButton takes no id; the three buttons are told apart
        // by it.
        b->SetId(id);
        actions->Add(b, 1, wxEXPAND);
    }
    sizer->Add(actions, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    sizer->AddSpacer(8);
    auto* toggle = new wxToggleButton(card, wxID_ANY, "Settings", wxDefaultPosition, wxSize(-1, 22),
                                      wxBU_LEFT | wxBORDER_NONE);
    toggle->SetValue(false);
    toggle->SetBackgroundColour(kThemePanelBg);
    toggle->SetForegroundColour(kThemeHeading);
    toggle->SetFont(ThemeFont(9, 400));
    SetCardChevron(toggle, false);
    sizer->Add(toggle, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    wxPanel* settings = MakePlainPanel(card);
    // A hidden window takes up no room in its sizer, so a folded card ends right below its
    // Settings button.
    settings->Hide();
    sizer->Add(settings, 0, wxEXPAND);
    card->SetSizer(sizer);
    // These outlive BeginCard inside the click handler, and each card has its own pair, so opening
    // one card doesn't block a quick click on another.
    auto lastAccepted = std::make_shared<long long>(0);
    auto firstClick = std::make_shared<bool>(true);
    toggle->Bind(wxEVT_TOGGLEBUTTON, [this, toggle, settings, card, lastAccepted, firstClick](wxCommandEvent&) {
        // clockMs, when set, replaces the real clock, which lets the 200 ms limit be driven
        // without waiting.
        const long long now = clockMs ? clockMs() : SteadyMs();
        // Ignores a click that comes less than 200 ms after the last accepted one: after a click
        // at 1000, one at 1150 is dropped and one at 1200 counts. Dropped clicks don't move
        // lastAccepted, so steady clicking can't lock the card. The first click is exempt because
        // lastAccepted starts at 0, and a clock that also starts near 0 would otherwise reject it.
        if (!*firstClick && now - *lastAccepted < 200) {
            // The button has already flipped itself when the event arrives, so it is flipped back
            // to match the panel. SetValue sends no event, so the handler isn't entered again.
            toggle->SetValue(!toggle->GetValue());
            return;
        }
        *firstClick = false;
        *lastAccepted = now;
        const bool open = toggle->GetValue();
        SetCardChevron(toggle, open);
        settings->Show(open);
        card->Layout();
        // The card's new height moves the cards below it, so the list is laid out again, and
        // FitInside then updates the scroll range. Without that the scrollbar would still fit the
        // old height.
        if (wxWindow* list = card->GetParent()) {
            list->Layout();
            if (auto* scrolled = dynamic_cast<wxScrolledWindow*>(list)) scrolled->FitInside();
            if (list->GetParent()) list->GetParent()->Layout();
        }
    });
    return settings;
}

// Asks for new geometry after a choice that changes the shape of features already placed. With
// true, runners or gates are reason enough, as a gate's sub-runner depends on the profile choices
// too; with false only gates count. Without a canvas or such features nothing happens, and
// featureRebuildRequests counts just the requests that are passed on.
void MainFrame::RebuildAfterChoice(bool runnersOrGates) {
    if (!canvas) return;
    const bool any = runnersOrGates ? (!canvas->runners.empty() || !canvas->gates.empty()) : !canvas->gates.empty();
    if (!any) return;
    ++featureRebuildRequests;
    canvas->RebuildAllFeatureBuffers();
}

// ------------------------------------------------------------------ cards

namespace {

// A single-type card: the fields panel shows while the one type is chosen.
void BindSingleType(wxChoice* choice, wxPanel* fields, wxPanel* settings, wxPanel* card, const wxString& type) {
    // Captures by value, so the handler owns its copy of type after the caller's temporary string
    // is gone. The comparison is with the item's label, so type must be spelled exactly like the
    // entry passed to AddChoiceRow.
    choice->Bind(wxEVT_CHOICE, [=](wxCommandEvent&) {
        fields->Show(choice->GetStringSelection() == type);
        settings->Layout();
        card->Layout();
        if (card->GetParent()) card->GetParent()->Layout();
    });
}

}  // namespace

// The type choice sits in settings and the number fields in a panel below it, so hiding the fields
// leaves the choice visible and usable. The Vents, Ejectors and Indexers cards are arranged the
// same way.
wxPanel* MainFrame::CreateSpruesContent(wxWindow* parent) {
    auto* card = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    wxPanel* settings = BeginCard(card, "Sprues", 6123, "Place Sprue", 6145, 6136, 6124);
    wxSizer* s = settings->GetSizer();
    cards.sprueType = AddChoiceRow(settings, s, "Sprue type:", {"Cylinder"});
    wxPanel* fields = MakePlainPanel(settings);
    wxSizer* f = fields->GetSizer();
    cards.sprueDiameter = AddCardFieldRow(fields, f, "Diameter:", "5.0", "mm");
    // The degree sign goes through FromUTF8 so that it doesn't depend on the current locale's
    // encoding.
    cards.sprueDraftAngle = AddCardFieldRow(fields, f, "Draft angle:", "1.0", wxString::FromUTF8("\u00b0"));
    cards.sprueColdSlug = AddCardFieldRow(fields, f, "Cold slug:", "5.0", "mm");
    cards.sprueLength = AddCardFieldRow(fields, f, "Sprue length:", "20.0", "mm");
    cards.sprueOverrun = AddCardFieldRow(fields, f, "Overrun:", "0.0", "mm");
    s->Add(fields, 0, wxEXPAND | wxBOTTOM, 10);
    cards.sprueFields = fields;
    BindSingleType(cards.sprueType, fields, settings, card, "Cylinder");
    return card;
}

wxPanel* MainFrame::CreateRunnersContent(wxWindow* parent) {
    auto* card = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    wxPanel* settings = BeginCard(card, "Runners", 6125, "Place Runner", 6143, 6137, 6126);
    wxSizer* s = settings->GetSizer();
    cards.runnerType = AddChoiceRow(settings, s, "Runner type:", {"Cylindrical", "Parabolic", "Trapezoidal"});
    wxPanel* fields = MakePlainPanel(settings);
    wxSizer* f = fields->GetSizer();
    // CreateRowPanel sets the pointer passed to it, and the new panel has a sizer the next line
    // can use. Rows that appear and vanish together share such a panel, so a type change only
    // shows or hides whole panels.
    CreateRowPanel(fields, f, cards.runnerDiameterRows);
    cards.runnerDiameter = AddCardFieldRow(cards.runnerDiameterRows, cards.runnerDiameterRows->GetSizer(),
                                           "Diameter:", "4.0", "mm");
    CreateRowPanel(fields, f, cards.runnerWidthRows);
    cards.runnerWidth = AddCardFieldRow(cards.runnerWidthRows, cards.runnerWidthRows->GetSizer(), "Width:", "5.0", "mm");
    cards.runnerWidth->SetToolTip(
        "Width where the runner meets the parting plane (its widest point); the floor is narrower by the draft.");
    cards.runnerHeight = AddCardFieldRow(cards.runnerWidthRows, cards.runnerWidthRows->GetSizer(), "Height:", "3.5", "mm");
    cards.runnerHeight->SetToolTip("Depth into the mould half it is cut in.");
    CreateRowPanel(fields, f, cards.runnerDraftRows);
    cards.runnerDraftAngle = AddCardFieldRow(cards.runnerDraftRows, cards.runnerDraftRows->GetSizer(), "Draft angle:",
                                             wxString::Format("%.0f", 10.0), wxString::FromUTF8("\u00b0"));
    cards.runnerDraftAngle->SetToolTip("Side-wall angle off the mould opening direction (per side).");
    // Shares the draft angle's panel, so the two rows are shown or hidden as a pair.
    cards.runnerSide = AddCutSideRow(cards.runnerDraftRows, cards.runnerDraftRows->GetSizer());
    // Added straight to fields and not to a row panel, so it stays visible for each runner type.
    cards.runnerColdSlug = AddCardFieldRow(fields, f, "Cold slug length:", "5.0", "mm");
    s->Add(fields, 0, wxEXPAND | wxBOTTOM, 10);
    cards.runnerType->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        UpdateRunnerTypeFields();
        RebuildAfterChoice(true);
    });
    cards.runnerSide->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { RebuildAfterChoice(true); });
    // Brings the rows into line with the preselected type, since no choice event has been sent for
    // it. The sub-runner half of the call does nothing until the Gates card has been built.
    UpdateRunnerTypeFields();
    return card;
}

// Holds two groups with a divider between them: the gate itself and the sub-runner that feeds it.
// Each has its own type choice and row panels. Gate choices rebuild only when gates exist, while
// sub-runner choices use the wider runner-or-gate test.
wxPanel* MainFrame::CreateGatesContent(wxWindow* parent) {
    auto* card = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    wxPanel* settings = BeginCard(card, "Gates", 6127, "Place Gate", 6144, 6138, 6128);
    wxSizer* s = settings->GetSizer();
    const wxString deg = wxString::FromUTF8("\u00b0");
    cards.gateType = AddChoiceRow(settings, s, "Gate type:", {"Tapered Cylinder", "Tab", "Fan"});
    wxPanel* gate = MakePlainPanel(settings);
    wxSizer* g = gate->GetSizer();
    CreateRowPanel(gate, g, cards.gateConeRows);
    cards.gateDiameter = AddCardFieldRow(cards.gateConeRows, cards.gateConeRows->GetSizer(), "Diameter:", "3.0", "mm");
    cards.gateDraftAngle = AddCardFieldRow(cards.gateConeRows, cards.gateConeRows->GetSizer(), "Draft angle:", "1.0", deg);
    CreateRowPanel(gate, g, cards.gateTabFanRows);
    wxSizer* tf = cards.gateTabFanRows->GetSizer();
    cards.gateWidth = AddCardFieldRow(cards.gateTabFanRows, tf, "Width:", "4.0", "mm");
    cards.gateWidth->SetToolTip("Gate width at the part (the placed point). A Fan narrows from here toward the sub-runner.");
    cards.gateHeight = AddCardFieldRow(cards.gateTabFanRows, tf, "Height:", "1.0", "mm");
    cards.gateHeight->SetToolTip("Gate thickness, centred on the parting surface.");
    cards.gateLength = AddCardFieldRow(cards.gateTabFanRows, tf, "Length:", "3.0", "mm");
    cards.gateLength->SetToolTip("From the gate point to the centre of the sphere the sub-runner starts in.");
    // No index is passed, so the first entry, "Both", is preselected, unlike the runner rows that
    // start on "B side".
    cards.gateSide = AddChoiceRow(cards.gateTabFanRows, tf, "Cut side:", {"Both", "A side", "B side"});
    cards.gateSide->SetToolTip("Both: the gate straddles the parting surface. A side / B side: the whole Height is cut "
                               "into that half only (A is the top half). The sub-runner stays full-round.");
    cards.gateSide->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { RebuildAfterChoice(false); });
    CreateRowPanel(gate, g, cards.gateFanRows);
    cards.gateTaperAngle = AddCardFieldRow(cards.gateFanRows, cards.gateFanRows->GetSizer(), "Taper angle:", "15.0", deg);
    cards.gateTaperAngle->SetToolTip(
        "Angle of EACH side wall off the gate axis. The fan is widest at the part and narrowest at the sub-runner; "
        "Auto-embed keeps fanning until the whole end face is inside the part.");
    // Overrun and Auto-embed are placed on the gate panel itself, outside the type-dependent row
    // panels, so changing the gate type doesn't hide them.
    cards.gateOverrun = AddCardFieldRow(gate, g, "Overrun:", "0.0", "mm");
    cards.gateAutoEmbed = CreateAutoEmbedCheckBox(gate, "gate");
    g->Add(cards.gateAutoEmbed, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    s->Add(gate, 0, wxEXPAND | wxBOTTOM, 6);
    auto* divider = new wxPanel(settings, wxID_ANY, wxDefaultPosition, wxSize(-1, 1));
    divider->SetBackgroundColour(kThemeSectionBg);
    s->Add(divider, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    cards.subRunnerType =
        AddChoiceRow(settings, s, "Sub-runner type:", {"Cylinder", "Parabolic", "Trapezoidal", "Match Runner"});
    wxPanel* sub = MakePlainPanel(settings);
    wxSizer* sr = sub->GetSizer();
    CreateRowPanel(sub, sr, cards.subRunnerDiameterRows);
    cards.subRunnerDiameter = AddCardFieldRow(cards.subRunnerDiameterRows, cards.subRunnerDiameterRows->GetSizer(),
                                              "Diameter:", "5.0", "mm");
    CreateRowPanel(sub, sr, cards.subRunnerWidthRows);
    cards.subRunnerWidth =
        AddCardFieldRow(cards.subRunnerWidthRows, cards.subRunnerWidthRows->GetSizer(), "Width:", "5.0", "mm");
    cards.subRunnerWidth->SetToolTip(
        "Width where the sub-runner meets the parting plane (its widest point); the floor is narrower by the draft.");
    cards.subRunnerHeight =
        AddCardFieldRow(cards.subRunnerWidthRows, cards.subRunnerWidthRows->GetSizer(), "Height:", "3.5", "mm");
    CreateRowPanel(sub, sr, cards.subRunnerDraftRows);
    cards.subRunnerDraftAngle = AddCardFieldRow(cards.subRunnerDraftRows, cards.subRunnerDraftRows->GetSizer(),
                                                "Draft angle:", wxString::Format("%.0f", 10.0), deg);
    cards.subRunnerSide = AddCutSideRow(cards.subRunnerDraftRows, cards.subRunnerDraftRows->GetSizer());
    s->Add(sub, 0, wxEXPAND | wxBOTTOM, 10);
    // Has to wait until the choice and its three row panels exist, because the update skips a
    // profile with a missing part. The runner rows are refreshed again too, with the same result
    // as before.
    UpdateRunnerTypeFields();
    cards.subRunnerType->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        UpdateRunnerTypeFields();
        RebuildAfterChoice(true);
    });
    cards.subRunnerSide->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { RebuildAfterChoice(true); });
    UpdateGateTypeFields();
    cards.gateType->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        UpdateGateTypeFields();
        RebuildAfterChoice(false);
    });
    return card;
}

wxPanel* MainFrame::CreateVentsContent(wxWindow* parent) {
    auto* card = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    wxPanel* settings = BeginCard(card, "Vents", 6113, "Place Vent", 6142, 6135, 6122);
    wxSizer* s = settings->GetSizer();
    cards.ventType = AddChoiceRow(settings, s, "Vent type:", {"Rectangular"});
    wxPanel* fields = MakePlainPanel(settings);
    wxSizer* f = fields->GetSizer();
    cards.ventLength = AddCardFieldRow(fields, f, "Length:", "0.2", "mm");
    cards.ventWidth = AddCardFieldRow(fields, f, "Width:", "2.0", "mm");
    cards.ventOverrunStart = AddCardFieldRow(fields, f, "Overrun (start):", "0.5", "mm");
    cards.ventOverrunEnd = AddCardFieldRow(fields, f, "Overrun (end):", "0.5", "mm");
    cards.ventAutoEmbed = CreateAutoEmbedCheckBox(fields, "vent");
    f->Add(cards.ventAutoEmbed, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    s->Add(fields, 0, wxEXPAND | wxBOTTOM, 10);
    cards.ventFields = fields;
    BindSingleType(cards.ventType, fields, settings, card, "Rectangular");
    return card;
}

wxPanel* MainFrame::CreateEjectorsContent(wxWindow* parent) {
    auto* card = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    wxPanel* settings = BeginCard(card, "Ejectors", 6129, "Place Ejector", 6146, 6139, 6130);
    wxSizer* s = settings->GetSizer();
    cards.ejectorType = AddChoiceRow(settings, s, "Ejector type:", {"Cylindrical"});
    wxPanel* fields = MakePlainPanel(settings);
    cards.ejectorDiameter = AddCardFieldRow(fields, fields->GetSizer(), "Diameter:", "3.0", "mm");
    cards.ejectorLength = AddCardFieldRow(fields, fields->GetSizer(), "Length:", "25.0", "mm");
    s->Add(fields, 0, wxEXPAND | wxBOTTOM, 10);
    cards.ejectorFields = fields;
    BindSingleType(cards.ejectorType, fields, settings, card, "Cylindrical");
    return card;
}

// There is no type to choose, so the field needs no visibility handling. The cut scale is a
// percentage, so it is left out of the unit conversion as well.
wxPanel* MainFrame::CreateInsertsContent(wxWindow* parent) {
    auto* card = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    wxPanel* settings = BeginCard(card, "Inserts", 6131, "Place Insert", 6147, 6140, 6132);
    wxPanel* fields = MakePlainPanel(settings);
    cards.insertCutScale = AddCardFieldRow(fields, fields->GetSizer(), "Cut scale:", "100.0", "%");
    settings->GetSizer()->Add(fields, 0, wxEXPAND | wxBOTTOM, 10);
    return card;
}

wxPanel* MainFrame::CreateIndexersContent(wxWindow* parent) {
    auto* card = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    wxPanel* settings = BeginCard(card, "Indexers", 6133, "Place Indexer", 6148, 6141, 6134);
    wxSizer* s = settings->GetSizer();
    cards.indexerType = AddChoiceRow(settings, s, "Type:", {"Spherical"});
    wxPanel* fields = MakePlainPanel(settings);
    cards.indexerRadius = AddCardFieldRow(fields, fields->GetSizer(), "Radius:", "3.0", "mm");
    cards.indexerTolerance = AddCardFieldRow(fields, fields->GetSizer(), "Extra Tolerance:", "0.1", "mm");
    s->Add(fields, 0, wxEXPAND | wxBOTTOM, 10);
    cards.indexerFields = fields;
    BindSingleType(cards.indexerType, fields, settings, card, "Spherical");
    return card;
}

// ------------------------------------------------------------------ visibility

void MainFrame::UpdateGateTypeFields() {
    // The gate rows are created one after another while the card is built, so an early call simply
    // returns; nothing is shown or hidden until the choice and the three panels exist.
    if (!cards.gateType || !cards.gateConeRows || !cards.gateTabFanRows || !cards.gateFanRows) return;
    // The label is parsed to a number first and then cast to GateShape, so the rows follow the
    // same parsing that GetGateType gives other callers.
    const GateRowVisibility v = GateRowsFor(static_cast<GateShape>(GetGateType()));
    cards.gateConeRows->Show(v.taperedCylinder);
    cards.gateTabFanRows->Show(v.tabFan);
    cards.gateFanRows->Show(v.fan);
    // The three row panels share one parent, so starting from any of them lays out the same
    // ancestors.
    LayoutUpToTopLevel(cards.gateConeRows);
}

// Applies one set of rules to the runner rows and the sub-runner rows. The two are handled
// separately: if one profile's controls are missing, the other is still updated.
void MainFrame::UpdateRunnerTypeFields() {
    auto apply = [](wxChoice* choice, wxPanel* diameter, wxPanel* widthHeight, wxPanel* draftSide) {
        if (!choice || !diameter || !widthHeight || !draftSide) return;
        const ProfileRowVisibility v = ProfileRowsFor(choice->GetStringSelection().utf8_string());
        diameter->Show(v.diameter);
        widthHeight->Show(v.widthHeight);
        draftSide->Show(v.draftSide);
        LayoutUpToTopLevel(diameter);
    };
    apply(cards.runnerType, cards.runnerDiameterRows, cards.runnerWidthRows, cards.runnerDraftRows);
    apply(cards.subRunnerType, cards.subRunnerDiameterRows, cards.subRunnerWidthRows, cards.subRunnerDraftRows);
}

// ------------------------------------------------------------------ getters

void MainFrame::GetVentSettings(float& length, float& width, float& overrunStart, float& overrunEnd) const {
    // The temporary FieldText lives until the end of the full expression, so ptr stays valid for
    // the duration of the call. Storing that pointer in a variable for a later statement would
    // leave it dangling.
    length = ApplyCardValueRule(kVentLengthRule, FieldText(cards.ventLength).ptr, imperialUnits);
    width = ApplyCardValueRule(kVentWidthRule, FieldText(cards.ventWidth).ptr, imperialUnits);
    overrunStart = ApplyCardValueRule(kVentOverrunStartRule, FieldText(cards.ventOverrunStart).ptr, imperialUnits);
    overrunEnd = ApplyCardValueRule(kVentOverrunEndRule, FieldText(cards.ventOverrunEnd).ptr, imperialUnits);
}

// Each use defines one const getter that reads cards.control through the given rule in the current
// units. The text is read again on each call, so the result follows edits at once. The macro is
// undefined after its last use to keep the name out of the rest of the code.
#define PLENVOX_CARD_GETTER(name, rule, control) \
    float MainFrame::name() const { return ApplyCardValueRule(rule, FieldText(cards.control).ptr, imperialUnits); }
PLENVOX_CARD_GETTER(GetSprueDiameter, kSprueDiameterRule, sprueDiameter)
PLENVOX_CARD_GETTER(GetSprueDraftAngle, kSprueDraftAngleRule, sprueDraftAngle)
PLENVOX_CARD_GETTER(GetSprueColdSlugDepth, kSprueColdSlugRule, sprueColdSlug)
PLENVOX_CARD_GETTER(GetSprueLength, kSprueLengthRule, sprueLength)
PLENVOX_CARD_GETTER(GetSprueOverrun, kSprueOverrunRule, sprueOverrun)
PLENVOX_CARD_GETTER(GetRunnerDiameter, kRunnerDiameterRule, runnerDiameter)
PLENVOX_CARD_GETTER(GetRunnerColdPlugDist, kRunnerColdPlugRule, runnerColdSlug)
PLENVOX_CARD_GETTER(GetGateDiameter, kGateDiameterRule, gateDiameter)
PLENVOX_CARD_GETTER(GetGateDraftAngle, kGateDraftAngleRule, gateDraftAngle)
PLENVOX_CARD_GETTER(GetGateOverrun, kGateOverrunRule, gateOverrun)
PLENVOX_CARD_GETTER(GetGateTaperAngle, kGateTaperAngleRule, gateTaperAngle)
PLENVOX_CARD_GETTER(GetSubRunnerDiameter, kSubRunnerDiameterRule, subRunnerDiameter)
PLENVOX_CARD_GETTER(GetEjectorDiameter, kEjectorDiameterRule, ejectorDiameter)
PLENVOX_CARD_GETTER(GetEjectorLength, kEjectorLengthRule, ejectorLength)
PLENVOX_CARD_GETTER(GetIndexerRadius, kIndexerRadiusRule, indexerRadius)
PLENVOX_CARD_GETTER(GetIndexerExtraTolerance, kIndexerToleranceRule, indexerTolerance)
#undef PLENVOX_CARD_GETTER

float MainFrame::GetInsertCutScale() const { return InsertCutScale(FieldText(cards.insertCutScale).ptr); }

// A card without its box counts as ticked.
bool MainFrame::GetGateAutoEmbed() const { return cards.gateAutoEmbed == nullptr || cards.gateAutoEmbed->GetValue(); }
bool MainFrame::GetVentAutoEmbed() const { return cards.ventAutoEmbed == nullptr || cards.ventAutoEmbed->GetValue(); }

// These values come from members of the frame, not from cards. The struct is returned by value, so
// a caller keeps the settings as they were at the time of the call.
NearOrphanSettings MainFrame::GetNearOrphanSettings() const {
    NearOrphanSettings s;
    s.enabled = nearOrphanCheckEnabled;
    s.minVolume = nearOrphanMinVolume;
    s.areaThreshold = nearOrphanAreaThreshold;
    s.significanceRatio = nearOrphanSignificanceRatio;
    return s;
}

// Without the control the result is 0; otherwise it is whatever ParseGateShape makes of the
// selected label. UpdateGateTypeFields casts it to GateShape, so the numbers must stay in step
// with that enum.
int32_t MainFrame::GetGateType() const {
    const FieldText t(cards.gateType);
    return t.ptr ? ParseGateShape(t.text.c_str()) : 0;
}

// Works like GetGateType: the label is parsed as a side, and a missing control gives 0.
int32_t MainFrame::GetGateSide() const {
    const FieldText t(cards.gateSide);
    return t.ptr ? ParseFeedSide(t.text.c_str()) : 0;
}

// The numbers passed here and in the next two getters (4.0, 1.0 and 3.0) equal the initial texts
// of the gate card. Keep both places the same when changing a default.
float MainFrame::GetGateWidth() const { return ParseNonNegativeLength(FieldText(cards.gateWidth).ptr, 4.0, imperialUnits); }
float MainFrame::GetGateHeight() const { return ParseNonNegativeLength(FieldText(cards.gateHeight).ptr, 1.0, imperialUnits); }
float MainFrame::GetGateLength() const { return ParseNonNegativeLength(FieldText(cards.gateLength).ptr, 3.0, imperialUnits); }

namespace {

// The texts of one profile's rows, held while the rules read them.
struct ProfileFields {
    // Six full FieldText objects, not bare pointers, so the strings stay alive for as long as this
    // object does.
    FieldText type, diameter, width, height, draft, side;
    ProfileFields(const wxChoice* t, const wxTextCtrl* d, const wxTextCtrl* w, const wxTextCtrl* h,
                  const wxTextCtrl* dr, const wxChoice* s)
        : type(t), diameter(d), width(w), height(h), draft(dr), side(s) {}
    // A copied FieldText would point into the original's strings, so copying the whole group is
    // ruled out at compile time.
    ProfileFields(const ProfileFields&) = delete;
    // Returns pointers into this object's strings and not copies, so the ProfileFields must
    // outlive the result. The getters ensure this by keeping it in a named local until the rules
    // have returned. The order must match the members of ProfileTexts.
    ProfileTexts Texts() const { return {type.ptr, diameter.ptr, width.ptr, height.ptr, draft.ptr, side.ptr}; }
};

}  // namespace

RunnerProfile MainFrame::GetRunnerProfile() const {
    const ProfileFields runner(cards.runnerType, cards.runnerDiameter, cards.runnerWidth, cards.runnerHeight,
                               cards.runnerDraftAngle, cards.runnerSide);
    return ReadRunnerProfile(runner.Texts(), imperialUnits);
}

// The runner's texts are read as well, because a sub-runner set to "Match Runner" has no shape of
// its own to describe.
RunnerProfile MainFrame::GetSubRunnerProfile() const {
    const ProfileFields runner(cards.runnerType, cards.runnerDiameter, cards.runnerWidth, cards.runnerHeight,
                               cards.runnerDraftAngle, cards.runnerSide);
    const ProfileFields sub(cards.subRunnerType, cards.subRunnerDiameter, cards.subRunnerWidth, cards.subRunnerHeight,
                            cards.subRunnerDraftAngle, cards.subRunnerSide);
    return ReadSubRunnerProfile(sub.Texts(), runner.Texts(), imperialUnits);
}

// Overwrites whatever angle was typed: a point of type 0 sets "0.0", any other type sets "1.0".
// Angles take no part in the unit conversion, so the same texts serve both systems.
void MainFrame::SetSprueDraftForInjectionPoint(const InjectionPoint& point) {
    if (cards.sprueDraftAngle) cards.sprueDraftAngle->SetValue(point.type != 0 ? "1.0" : "0.0");
}

// ------------------------------------------------------------------ units

namespace {

// Must name each field whose unit label is "mm". A field missing here would keep its number while
// its label changed, so 25.4 mm would turn into 25.4 in. Angles and the insert's percentage are
// left out on purpose, as they have no length unit.
std::vector<wxTextCtrl*> LengthFields(const CardControls& c) {
    return {c.ventLength,     c.ventWidth,         c.ventOverrunStart, c.ventOverrunEnd,  c.sprueDiameter,
            c.sprueColdSlug,  c.sprueLength,       c.sprueOverrun,     c.runnerDiameter,  c.runnerColdSlug,
            c.gateDiameter,   c.subRunnerDiameter, c.gateOverrun,      c.gateWidth,       c.gateHeight,
            c.gateLength,     c.runnerWidth,       c.runnerHeight,     c.subRunnerWidth,  c.subRunnerHeight,
            c.ejectorDiameter, c.ejectorLength,    c.indexerRadius,    c.indexerTolerance};
}

void ConvertFields(const CardControls& c, bool toInches) {
    for (wxTextCtrl* field : LengthFields(c)) {
        if (!field) continue;
        // If the converter returns no value, the field keeps its text exactly as typed instead of
        // being cleared.
        if (const auto text = ConvertLengthText(field->GetValue().utf8_string(), toInches))
            field->SetValue(wxString::FromUTF8(*text));
    }
}

}  // namespace

void MainFrame::OnUnitsImperial(wxCommandEvent&) {
    // Choosing the current system again must do nothing, because the conversion works on the text
    // itself. 25.4 mm becomes 1 in; a second pass would take that 1 as millimetres and shrink it
    // to about 0.039.
    if (imperialUnits) return;
    ConvertFields(cards, true);
    for (wxStaticText* label : unitLabels) label->SetLabel("in");
    // From here on the getters read the same boxes as inches. Leaving this out would have them
    // treat the converted numbers as millimetres.
    imperialUnits = true;
}

void MainFrame::OnUnitsMetric(wxCommandEvent&) {
    // The same guard in the other direction: a repeated switch to metric would multiply by 25.4
    // once more, turning 1 in into 25.4 mm and then into 645.16.
    if (!imperialUnits) return;
    ConvertFields(cards, false);
    for (wxStaticText* label : unitLabels) label->SetLabel("mm");
    imperialUnits = false;
}
