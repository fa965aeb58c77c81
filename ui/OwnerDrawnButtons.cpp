/*
 * Paints push buttons by hand and turns mouse and key input into button events. The base
 * constructor binds window events to virtual handlers, which update the hover and press flags and
 * request a repaint; the paint handler then calls the subclass's Paint, which derives its colours
 * from the state at that moment. A press captures the mouse, and the release decides whether it
 * was a click. SplitButton adds a left part that opens a menu and keeps a selection, while
 * PerspectiveButton adds an active state with an underline.
 */
#include "ui/OwnerDrawnButtons.h"

#include <algorithm>
#include <memory>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/menu.h>

namespace {

// Full repaint on resize is needed because the centred label and the outline depend on the whole
// size. wxWANTS_CHARS asks for keys such as Enter that a dialog would otherwise use for itself.
constexpr long kButtonStyle = wxBORDER_NONE | wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE;

unsigned char Clamp255(int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); }

// Falls back to the window's own background when there is no parent, so painters need no null
// check.
wxColour ParentBackground(const wxWindow* w) {
    const wxWindow* parent = w->GetParent();
    return parent ? parent->GetBackgroundColour() : w->GetBackgroundColour();
}

bool IsClickKey(int code) { return code == WXK_RETURN || code == WXK_SPACE || code == WXK_NUMPAD_ENTER; }

// While the mouse is captured, a release can arrive with coordinates outside the window. The right
// and bottom edges are exclusive: in a 100 px wide window x = 99 is inside and x = 100 is not.
bool InsideClient(const wxWindow* w, const wxPoint& p) {
    const wxSize s = w->GetClientSize();
    return p.x >= 0 && p.x < s.x && p.y >= 0 && p.y < s.y;
}

// The capture makes the release arrive here even if the pointer has left the window. The check
// avoids capturing twice, which wxWidgets asserts against.
void BeginPress(wxWindow* w) {
    if (!w->HasCapture()) w->CaptureMouse();
    if (w->CanAcceptFocus()) w->SetFocus();
}

// Checked first because the capture may already be gone, and wxWidgets asserts on releasing a
// capture the window does not hold.
void EndPress(wxWindow* w) {
    if (w->HasCapture()) w->ReleaseMouse();
}

// Centres the label horizontally in the strip starting at left, but vertically in the whole client
// height. With left 30, width 120 and a 40 px wide label, the text starts at 30 + (120 - 40) / 2 =
// 70.
void DrawCentredLabel(wxGraphicsContext* gc, const wxWindow* w, const wxString& label, const wxColour& colour,
                      double left, double width) {
    if (label.empty()) return;
    gc->SetFont(w->GetFont(), colour);
    double tw = 0, th = 0;
    gc->GetTextExtent(label, &tw, &th);
    gc->DrawText(label, (width - tw) * 0.5 + left, (w->GetClientSize().y - th) * 0.5);
}

}  // namespace

// Adds n to each colour channel, stopping at 255, and keeps alpha: a channel of 250 lightened by
// 12 becomes 255 instead of wrapping round to 6.
wxColour LightenColour(const wxColour& c, int n) {
    return wxColour(Clamp255(c.Red() + n), Clamp255(c.Green() + n), Clamp255(c.Blue() + n), c.Alpha());
}

wxColour DarkenColour(const wxColour& c, int n) {
    return wxColour(Clamp255(c.Red() - n), Clamp255(c.Green() - n), Clamp255(c.Blue() - n), c.Alpha());
}

// Fractions are cut off, not rounded: own 0 over parent 255 gives 140.25, stored as 140.
wxColour DisabledMix(const wxColour& own, const wxColour& parentBg) {
    auto mix = [](unsigned char a, unsigned char b) {
        return static_cast<unsigned char>(static_cast<float>(a) * 0.45f + static_cast<float>(b) * 0.55f);
    };
    return wxColour(mix(own.Red(), parentBg.Red()), mix(own.Green(), parentBg.Green()),
                    mix(own.Blue(), parentBg.Blue()), 255);
}

// Leans on the parent colour a little more than DisabledMix does. Parent 33 with foreground 255
// gives 19.8 + 102 = 121.8, stored as 121.
wxColour DisabledTabText(const wxColour& parentBg, const wxColour& fg) {
    auto mix = [](unsigned char p, unsigned char f) {
        return static_cast<unsigned char>(static_cast<double>(p) * 0.6 + static_cast<double>(f) * 0.4);
    };
    return wxColour(mix(parentBg.Red(), fg.Red()), mix(parentBg.Green(), fg.Green()),
                    mix(parentBg.Blue(), fg.Blue()), fg.Alpha());
}

// wxGraphicsContext::Create is overloaded by DC type, so the real type must be found before the
// call. The caller owns the result; the painters here hold it in a unique_ptr.
wxGraphicsContext* CreateGraphics(wxDC& dc) {
    if (auto* w = dynamic_cast<wxWindowDC*>(&dc)) return wxGraphicsContext::Create(*w);
    if (auto* m = dynamic_cast<wxMemoryDC*>(&dc)) return wxGraphicsContext::Create(*m);
    return nullptr;
}

// Handlers have already run when this returns, so callers finish their own press state first.
void SendButtonClickEvent(wxWindow* window) {
    wxCommandEvent event(wxEVT_BUTTON, window->GetId());
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
}

// Half the width up to a limit of 30: a 40 px button draws a 20 px part, and from 60 px on it
// stays at 30.
double SplitDropDownDrawWidth(int clientWidth) { return std::min(clientWidth * 0.5, 30.0); }

// ---------------------------------------------------------------- shared behaviour

OwnerDrawnButton::OwnerDrawnButton(wxWindow* parent, int id, const wxString& text, const wxPoint& pos,
                                   const wxSize& size, const wxColour& foreground)
    : label(text) {
    // wxAutoBufferedPaintDC requires this style. It also stops the system from erasing the
    // background before Paint, which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, pos, size, kButtonStyle);
    if (parent) SetBackgroundColour(parent->GetBackgroundColour());
    SetForegroundColour(foreground);
    // The lambdas call virtual methods, so a subclass changes the behaviour by overriding a
    // handler, without binding the event again.
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        Paint(dc);
    });
    Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) { HandleEnter(e); });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) { HandleLeave(e); });
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { HandleLeftDown(e); });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) { HandleLeftUp(e); });
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { HandleCaptureLost(); });
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) { HandleKeyDown(e); });
    // The focus ring depends on HasFocus, so both gaining and losing focus need a repaint. Skip
    // leaves the event to the default focus handling.
    auto refreshOnFocus = [this](wxFocusEvent& e) {
        Refresh();
        e.Skip();
    };
    Bind(wxEVT_SET_FOCUS, refreshOnFocus);
    Bind(wxEVT_KILL_FOCUS, refreshOnFocus);
}

// Dropping the cached best size makes the next layout measure the new text; the window is not
// resized here.
void OwnerDrawnButton::SetLabel(const wxString& text) {
    if (text == label) return;
    label = text;
    InvalidateBestSize();
    Refresh();
}

// The "M" keeps an unlabelled button one text line high. A 60 x 15 label with margins 20 and 16
// gives 80 x 31.
wxSize OwnerDrawnButton::LabelBestSize(int extraWidth, int extraHeight) const {
    wxClientDC dc(const_cast<OwnerDrawnButton*>(this));
    dc.SetFont(GetFont());
    const wxSize text = dc.GetTextExtent(label.empty() ? wxString("M") : label);
    return {text.x + extraWidth, text.y + extraHeight};
}

void OwnerDrawnButton::HandleEnter(wxMouseEvent& event) {
    if (!hovered) {
        hovered = true;
        Refresh();
    }
    event.Skip();
}

// Leaves pressed alone, so a press dragged off the button stays alive and can still become a click
// if the pointer returns before the release.
void OwnerDrawnButton::HandleLeave(wxMouseEvent& event) {
    if (hovered) {
        hovered = false;
        Refresh();
    }
    event.Skip();
}

// A disabled button takes neither capture nor focus, and pressed stays as it was.
void OwnerDrawnButton::HandleLeftDown(wxMouseEvent& event) {
    if (IsEnabled()) {
        BeginPress(this);
        pressed = true;
        Refresh();
    }
    event.Skip();
}

// The press flag and the capture are cleared before the click is sent, because handlers run inside
// that call and may open a dialog that needs the mouse. Clearing happens even if the button was
// disabled during the press, so the capture is not left behind.
void OwnerDrawnButton::HandleLeftUp(wxMouseEvent& event) {
    const bool wasPressed = pressed;
    pressed = false;
    EndPress(this);
    if (wasPressed && IsEnabled() && InsideClient(this, event.GetPosition())) SendButtonClickEvent(this);
    Refresh();
    event.Skip();
}

// wxWidgets expects a window that captures the mouse to handle this loss. Clearing pressed cancels
// the click, so a later release sends nothing.
void OwnerDrawnButton::HandleCaptureLost() {
    pressed = false;
    Refresh();
}

// A click key is sent on key down and not skipped, so nothing else acts on it. Other keys are
// skipped and keep their usual handling, such as Tab navigation.
void OwnerDrawnButton::HandleKeyDown(wxKeyEvent& event) {
    if (IsEnabled() && IsClickKey(event.GetKeyCode())) {
        SendButtonClickEvent(this);
        return;
    }
    event.Skip();
}

// ---------------------------------------------------------------- RoundedButton

RoundedButton::RoundedButton(wxWindow* parent, int id, const wxString& text, const wxPoint& pos,
                             const wxSize& size)
    : OwnerDrawnButton(parent, id, text, pos, size, *wxBLACK) {}

// The order of the tests matters: disabled wins over pressed, and pressed over hovered. With a
// background channel of 100, hovering gives 112, pressing over the button 84, and a press dragged
// outside 100 again.
wxColour RoundedButton::CurrentFill() const {
    const wxColour bg = GetBackgroundColour();
    if (!IsEnabled()) return DisabledMix(bg, ParentBackground(this));
    if (pressed && hovered) return DarkenColour(bg, 16);
    if (pressed) return bg;
    if (hovered) return LightenColour(bg, 12);
    return bg;
}

void RoundedButton::Paint(wxDC& dc) {
    // The parent's colour shows in the corners outside the rounded shape, so the button seems to
    // lie directly on its parent.
    dc.SetBackground(wxBrush(ParentBackground(this)));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(CreateGraphics(dc));
    if (!gc) return;
    const wxSize s = GetClientSize();
    const wxColour fill = CurrentFill();
    const wxColour text =
        IsEnabled() ? GetForegroundColour() : DisabledMix(GetForegroundColour(), ParentBackground(this));
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(fill));
    gc->DrawRoundedRectangle(0, 0, s.x, s.y, cornerRadius);
    if (HasFocus() && IsEnabled()) {
        gc->SetPen(wxPen(LightenColour(fill, 35), 1));
        gc->SetBrush(*wxTRANSPARENT_BRUSH);
        // A 1 px line is centred on its path, so the half-pixel inset keeps the ring sharp and
        // inside the window. The radius is one less to follow the outer curve, but not below 0.
        gc->DrawRoundedRectangle(0.5, 0.5, s.x - 1, s.y - 1, std::max(cornerRadius - 1, 0));
    }
    DrawCentredLabel(gc.get(), this, label, text, 0, s.x);
}

// ---------------------------------------------------------------- SplitButton

SplitButton::SplitButton(wxWindow* parent, int id, const wxString& text, const wxPoint& pos, const wxSize& size)
    : OwnerDrawnButton(parent, id, text, pos, size, *wxBLACK) {
    // Only this class needs motion events: the pointer can cross between the two parts without
    // entering or leaving the window.
    Bind(wxEVT_MOTION, &SplitButton::OnMotion, this);
}

void SplitButton::SetItems(const std::vector<wxString>& newItems) {
    // GetItems returns a reference to this very vector, so a caller may pass it back; the copy is
    // then skipped.
    if (&newItems != &items) items = newItems;
    if (items.empty())
        selection = -1;
    else
        selection = std::clamp(selection, 0, static_cast<int>(items.size()) - 1);
    Refresh();
}

void SplitButton::ShowDropDownMenu() {
    if (items.empty()) return;
    wxMenu menu;
    for (size_t i = 0; i < items.size(); ++i) {
        wxMenuItem* item = menu.AppendCheckItem(kSplitMenuIdBase + static_cast<int>(i), items[i], wxEmptyString);
        if (static_cast<int>(i) == selection) item->Check(true);
    }
    menuOpen = true;
    Refresh();
    // The popup call below blocks until the menu closes, so the darker arrow is painted now
    // instead of waiting for a later paint event.
    Update();
    const int chosen = GetPopupMenuSelectionFromUser(menu, wxPoint(0, GetClientSize().y));
    menuOpen = false;
    Refresh();
    ApplyMenuChoice(chosen);
}

// The id is turned back into an index: 11002 means item 2. The selection is stored before the
// event goes out, so a handler calling GetSelection sees the new value.
void SplitButton::ApplyMenuChoice(int menuId) {
    if (menuId == wxID_NONE) return;
    const int index = menuId - kSplitMenuIdBase;
    if (index < 0 || index >= static_cast<int>(items.size()) || index == selection) return;
    selection = index;
    Refresh();
    wxCommandEvent event(wxEVT_CHOICE, GetId());
    event.SetEventObject(this);
    event.SetInt(index);
    GetEventHandler()->ProcessEvent(event);
}

void SplitButton::Paint(wxDC& dc) {
    const wxColour parentBg = ParentBackground(this);
    dc.SetBackground(wxBrush(parentBg));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(CreateGraphics(dc));
    if (!gc) return;
    const wxSize s = GetClientSize();
    const double w = s.x, h = s.y;
    wxColour fill = GetBackgroundColour();
    wxColour text = GetForegroundColour();
    if (!IsEnabled()) {
        fill = DisabledMix(fill, parentBg);
        text = DisabledMix(text, parentBg);
    }
    wxColour mainColour = fill;
    // The arrow part is always 16 darker than the main part, so the two stay distinguishable even
    // when disabled.
    wxColour arrowColour = DarkenColour(fill, 16);
    if (IsEnabled()) {
        // An open menu keeps the arrow dark wherever the pointer is. Otherwise each part darkens
        // only if the press began on it and the pointer is still over it, so at most one part
        // looks pressed.
        if ((pressedOnArrow && hoverOnArrow) || menuOpen)
            arrowColour = DarkenColour(arrowColour, 16);
        else if (hoverOnArrow)
            arrowColour = LightenColour(arrowColour, 12);
        if (pressed && !pressedOnArrow && hovered && !hoverOnArrow)
            mainColour = DarkenColour(mainColour, 16);
        else if (hovered && !hoverOnArrow)
            mainColour = LightenColour(mainColour, 12);
    }
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(mainColour));
    gc->DrawRoundedRectangle(0, 0, w, h, cornerRadius);

    // The drop-down part: rounded on the left, square on the right.
    const double g = SplitDropDownDrawWidth(s.x);
    // The radius may not exceed half the shorter side, or the two arcs would overlap: a part 6 px
    // wide gets radius 3 instead of 4.
    const double r = std::min(std::min(h, g) * 0.5, static_cast<double>(cornerRadius));
    wxGraphicsPath path = gc->CreatePath();
    // Starts at the top right, runs along the top to the rounded upper left corner, down to the
    // lower left one and back along the bottom. This covers the left end of the main shape, whose
    // corners have the same radius at usual sizes.
    path.MoveToPoint(g, 0);
    path.AddArcToPoint(0, 0, 0, h, r);
    path.AddArcToPoint(0, h, g, h, r);
    path.AddLineToPoint(g, h);
    path.CloseSubpath();
    gc->SetBrush(wxBrush(arrowColour));
    gc->FillPath(path, wxWINDING_RULE);

    gc->SetPen(wxPen(DarkenColour(fill, 28), 1));
    gc->StrokeLine(g, 4, g, h - 4);

    if (HasFocus() && IsEnabled()) {
        gc->SetPen(wxPen(LightenColour(GetBackgroundColour(), 35), 1));
        gc->SetBrush(*wxTRANSPARENT_BRUSH);
        gc->DrawRoundedRectangle(0.5, 0.5, w - 1, h - 1, std::max(cornerRadius - 1, 0));
    }

    const double cx = g * 0.5, cy = h * 0.5;
    // A "v" 8 px wide and 3 px high around the middle of the arrow part. With g and h both 30 it
    // runs (11, 13.5), (15, 16.5), (19, 13.5).
    const wxPoint2DDouble chevron[3] = {{cx - 4, cy - 1.5}, {cx, cy + 1.5}, {cx + 4, cy - 1.5}};
    gc->SetPen(wxPen(text, 1));
    gc->StrokeLines(3, chevron);

    DrawCentredLabel(gc.get(), this, label, text, g, w - g);
}

void SplitButton::HandleEnter(wxMouseEvent& event) {
    hovered = true;
    hoverOnArrow = event.GetX() < kSplitDropDownHitWidth;
    Refresh();
    event.Skip();
}

void SplitButton::OnMotion(wxMouseEvent& event) {
    const bool onArrow = event.GetX() < kSplitDropDownHitWidth;
    // Repaints only when the pointer changes parts or hover was not yet known, not on each pixel
    // of movement.
    if (onArrow != hoverOnArrow || !hovered) {
        hovered = true;
        hoverOnArrow = onArrow;
        Refresh();
    }
    event.Skip();
}

void SplitButton::HandleLeave(wxMouseEvent& event) {
    hovered = false;
    hoverOnArrow = false;
    Refresh();
    event.Skip();
}

void SplitButton::HandleLeftDown(wxMouseEvent& event) {
    // Remembers where the press began for the comparison on release: x = 29 is the arrow, x = 30
    // the main part.
    if (IsEnabled()) pressedOnArrow = event.GetX() < kSplitDropDownHitWidth;
    OwnerDrawnButton::HandleLeftDown(event);
}

// Does not call the base handler, which would send a button click for the arrow part too. The
// flags are copied and cleared and the capture released first, because the menu runs its own event
// loop and needs the mouse.
void SplitButton::HandleLeftUp(wxMouseEvent& event) {
    const bool wasPressed = pressed;
    const bool wasOnArrow = pressedOnArrow;
    pressed = false;
    pressedOnArrow = false;
    EndPress(this);
    const bool onArrow = event.GetX() < kSplitDropDownHitWidth;
    // A press on one part released over the other sends nothing.
    if (wasPressed && IsEnabled() && InsideClient(this, event.GetPosition()) && onArrow == wasOnArrow) {
        if (wasOnArrow)
            ShowDropDownMenu();
        else
            SendButtonClickEvent(this);
    }
    Refresh();
    event.Skip();
}

void SplitButton::HandleCaptureLost() {
    pressedOnArrow = false;
    OwnerDrawnButton::HandleCaptureLost();
}

// Down opens the menu from the keyboard and is consumed even with no items. Enter and Space go to
// the base class, which clicks the main part.
void SplitButton::HandleKeyDown(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    if (IsEnabled() && (code == WXK_DOWN || code == WXK_NUMPAD_DOWN)) {
        ShowDropDownMenu();
        return;
    }
    OwnerDrawnButton::HandleKeyDown(event);
}

// ---------------------------------------------------------------- PerspectiveButton

PerspectiveButton::PerspectiveButton(wxWindow* parent, int id, const wxString& text, const wxPoint& pos,
                                     const wxSize& size)
    : OwnerDrawnButton(parent, id, text, pos, size, *wxWHITE) {}

// Sends no event and leaves other tabs alone, so the owner must deactivate the previous one.
void PerspectiveButton::SetActive(bool value) {
    if (value == active) return;
    active = value;
    Refresh();
}

// Active wins over disabled and hover. The base constructor copies the parent's background, so an
// active tab differs in fill only once its owner sets another colour.
wxColour PerspectiveButton::CurrentFill() const {
    const wxColour parentBg = ParentBackground(this);
    if (active) return GetBackgroundColour();
    if (IsEnabled() && (hovered || pressed)) return LightenColour(parentBg, 10);
    return parentBg;
}

wxColour PerspectiveButton::CurrentTextColour() const {
    if (IsEnabled()) return GetForegroundColour();
    return DisabledTabText(ParentBackground(this), GetForegroundColour());
}

void PerspectiveButton::Paint(wxDC& dc) {
    dc.SetBackground(wxBrush(CurrentFill()));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(CreateGraphics(dc));
    if (!gc) return;
    const wxSize s = GetClientSize();
    if (active && underlineThickness > 0) {
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(underlineColour));
        // The bar lies along the bottom edge: in a 40 px high tab it covers y 37 to 40.
        gc->DrawRectangle(0, s.y - underlineThickness, s.x, underlineThickness);
    }
    DrawCentredLabel(gc.get(), this, label, CurrentTextColour(), 0, s.x);
}
