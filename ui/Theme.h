#pragma once
// The one dark theme: named colours, the font face and the SVG icon loader.

#include <wx/bmpbndl.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

// Palette. Equal values are still distinct constants: roles may diverge.
extern const wxColour kThemeWindowBg;
extern const wxColour kThemeListBg;
extern const wxColour kThemePanelBg;
extern const wxColour kThemeBarBg;
extern const wxColour kThemeLinkText;
extern const wxColour kThemeAccentSoft;
extern const wxColour kThemeAccent;
extern const wxColour kThemeTrackBg;
extern const wxColour kThemeToolButtonBg;
extern const wxColour kThemeToolButtonHover;
extern const wxColour kThemeToolButtonActive;
extern const wxColour kThemeButtonAccent;
extern const wxColour kThemeCardBg;
extern const wxColour kThemePrimary;
extern const wxColour kThemeText;
extern const wxColour kThemeAccentText;
extern const wxColour kThemeTextMuted;
extern const wxColour kThemeHeading;
extern const wxColour kThemeTextDim;
extern const wxColour kThemeSectionBg;

// Status colours of result texts.
extern const wxColour kStatusPass;
extern const wxColour kStatusWarn;
extern const wxColour kStatusFail;

// The interface face. The Windows design face does not exist here; Open Sans
// (fonts-open-sans) is the closest installed humanist sans.
extern const char* const kThemeFontFace;

/// A font of the theme face; weight 400 normal, 600 semi-bold, 700 bold.
wxFont ThemeFont(int pointSize, int weight = 400, bool italic = false);

// The fixture editor's fixed fonts (built on first use: fonts need the toolkit running).
const wxFont& EditorButtonFont();
const wxFont& EditorSectionFont();
const wxFont& EditorLabelFont();
const wxFont& EditorCaptionFont();

// Icon paths, relative to the executable's folder.
extern const char* const kIconChevronDown;
extern const char* const kIconChevronRight;
extern const char* const kLogoIcon;
extern const char* const kIconArrowsMove;
extern const char* const kIconRotate;
extern const char* const kIconResize;
extern const char* const kIconFocusCentered;
extern const char* const kIconAlignFace;
/// The ribbon's logo slot shows nothing.
extern const char* const kRibbonLogoPath;

/// Applies the white recolouring to SVG text: currentColor, and quoted black values.
wxString RecolourSvgWhite(const wxString& svg);

/// Loads an SVG icon (path relative to the executable's folder, or absolute) as a
/// bundle of the given default size; an invalid bundle when the path is empty or unreadable.
wxBitmapBundle LoadSvgIconWhite(const wxString& path, const wxSize& size, bool recolour = true);

class wxChoice;
/// A card's drop-down in the given colours, its button and arrow included (the
/// toolkit's own colour setting reaches only the text area).
void SetChoiceColours(wxChoice* choice, const wxColour& background, const wxColour& text);

class wxAnyButton;
/// A card toggle's chevron, down when open, right when closed, kept right of the label.
void SetCardChevron(wxAnyButton* button, bool open);

/// The folder of the running executable, with a trailing separator.
wxString ExecutableFolder();
