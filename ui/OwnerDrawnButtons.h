#pragma once
// Flat, rounded push buttons painted with a graphics context. All three send an
// ordinary wxEVT_BUTTON with their id, so owners bind them like native buttons.

#include <vector>

#include <wx/window.h>

// Colour arithmetic shared by the painters (per red, green, blue channel).
wxColour LightenColour(const wxColour& c, int amount);
wxColour DarkenColour(const wxColour& c, int amount);
/// Disabled look of rounded and split buttons: own × 0.45 + parent × 0.55, opaque.
wxColour DisabledMix(const wxColour& own, const wxColour& parentBg);
/// Disabled text of a perspective tab: parent × 0.6 + foreground × 0.4, foreground's alpha.
wxColour DisabledTabText(const wxColour& parentBg, const wxColour& foreground);

class wxDC;
class wxGraphicsContext;
/// A graphics context over whichever DC a buffered paint handler hands out
/// (window DC with native double buffering, memory DC otherwise); null if none.
wxGraphicsContext* CreateGraphics(wxDC& dc);

/// Sends wxEVT_BUTTON from the window through its own handler, synchronously.
void SendButtonClickEvent(wxWindow* window);

/// Width of the split button's drop-down part when drawn; clicks use a fixed 30 px.
double SplitDropDownDrawWidth(int clientWidth);
constexpr int kSplitDropDownHitWidth = 30;
/// Menu item ids of the split button's drop-down: base + index.
constexpr int kSplitMenuIdBase = 11000;

/// What the three buttons share: label, focus rules, hover and press tracking.
/// Handlers are virtual so the split button can add its drop-down part.
class OwnerDrawnButton : public wxWindow {
public:
    ~OwnerDrawnButton() override = default;

    void SetLabel(const wxString& text) override;
    wxString GetLabel() const override { return label; }
    bool AcceptsFocus() const override { return IsEnabled() && IsShown(); }
    bool AcceptsFocusFromKeyboard() const override { return IsEnabled() && IsShown(); }

    bool IsHovered() const { return hovered; }
    bool IsPressed() const { return pressed; }

protected:
    OwnerDrawnButton(wxWindow* parent, int id, const wxString& text, const wxPoint& pos, const wxSize& size,
                     const wxColour& foreground);
    /// Label extent in the control's font ("M" when empty) plus the class's margin.
    wxSize LabelBestSize(int extraWidth, int extraHeight) const;

    virtual void Paint(wxDC& dc) = 0;
    virtual void HandleEnter(wxMouseEvent& event);
    virtual void HandleLeave(wxMouseEvent& event);
    virtual void HandleLeftDown(wxMouseEvent& event);
    virtual void HandleLeftUp(wxMouseEvent& event);
    virtual void HandleCaptureLost();
    virtual void HandleKeyDown(wxKeyEvent& event);

    wxString label;
    bool hovered = false;
    bool pressed = false;
};

class RoundedButton : public OwnerDrawnButton {
public:
    RoundedButton(wxWindow* parent, int id, const wxString& label,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

    int GetCornerRadius() const { return cornerRadius; }
    void SetCornerRadius(int radius) { cornerRadius = radius; Refresh(); }
    /// The fill this button paints with in its current state (before the focus ring).
    wxColour CurrentFill() const;

protected:
    wxSize DoGetBestClientSize() const override { return LabelBestSize(20, 16); }
    void Paint(wxDC& dc) override;

private:
    int cornerRadius = 4;
};

class SplitButton : public OwnerDrawnButton {
public:
    SplitButton(wxWindow* parent, int id, const wxString& label,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

    void SetItems(const std::vector<wxString>& newItems);
    const std::vector<wxString>& GetItems() const { return items; }
    int GetSelection() const { return selection; }
    void ShowDropDownMenu();
    /// Applies a menu choice as the drop-down does (id kSplitMenuIdBase + index, or
    /// wxID_NONE); sends wxEVT_CHOICE only for a new, valid index.
    void ApplyMenuChoice(int menuId);

protected:
    wxSize DoGetBestClientSize() const override { return LabelBestSize(50, 16); }
    void Paint(wxDC& dc) override;
    void HandleEnter(wxMouseEvent& event) override;
    void HandleLeave(wxMouseEvent& event) override;
    void HandleLeftDown(wxMouseEvent& event) override;
    void HandleLeftUp(wxMouseEvent& event) override;
    void HandleCaptureLost() override;
    void HandleKeyDown(wxKeyEvent& event) override;

private:
    void OnMotion(wxMouseEvent& event);

    std::vector<wxString> items;
    int selection = 0;
    int cornerRadius = 4;
    bool hoverOnArrow = false;
    bool pressedOnArrow = false;
    bool menuOpen = false;
};

class PerspectiveButton : public OwnerDrawnButton {
public:
    PerspectiveButton(wxWindow* parent, int id, const wxString& label,
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

    void SetActive(bool value);
    bool IsActive() const { return active; }
    /// The fill of the tab in its current state.
    wxColour CurrentFill() const;
    /// The text colour of the tab in its current state.
    wxColour CurrentTextColour() const;

protected:
    wxSize DoGetBestClientSize() const override { return LabelBestSize(36, 16); }
    void Paint(wxDC& dc) override;

private:
    bool active = false;
    int underlineThickness = 3;
    wxColour underlineColour{79, 124, 208};
};
