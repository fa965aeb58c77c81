/*
 * Holds the values behind the theme and turns them into toolkit objects. An icon path is resolved
 * against the executable's folder, the file is read as text, its black values are turned white in
 * that text, and only then is it parsed into a bitmap bundle. A file that cannot be read gives an
 * invalid bundle, which SetCardChevron checks before it touches its button. On GTK, drop-downs are
 * also restyled through CSS attached to each widget inside them.
 */
#include "ui/Theme.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <wx/anybutton.h>
#include <wx/choice.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

// These objects are built during static initialisation, whose order across source files is
// unspecified, so a static object elsewhere must not read them while it is being constructed.
const wxColour kThemeWindowBg(54, 64, 83);
const wxColour kThemeListBg(37, 43, 54);
const wxColour kThemePanelBg(61, 75, 100);
const wxColour kThemeBarBg(42, 48, 60);
const wxColour kThemeLinkText(121, 146, 197);
const wxColour kThemeAccentSoft(74, 111, 186);
const wxColour kThemeAccent(50, 95, 188);
const wxColour kThemeTrackBg(31, 36, 46);
const wxColour kThemeToolButtonBg(42, 48, 60);
const wxColour kThemeToolButtonHover(56, 66, 82);
const wxColour kThemeToolButtonActive(0, 122, 204);
const wxColour kThemeButtonAccent(121, 146, 197);
const wxColour kThemeCardBg(59, 64, 82);
const wxColour kThemePrimary(38, 171, 54);
const wxColour kThemeText(255, 255, 255);
const wxColour kThemeAccentText(255, 255, 255);
const wxColour kThemeTextMuted(176, 184, 200);
const wxColour kThemeHeading(195, 209, 237);
const wxColour kThemeTextDim(117, 134, 167);
const wxColour kThemeSectionBg(42, 56, 74);

const wxColour kStatusPass(38, 171, 54);
const wxColour kStatusWarn(224, 155, 32);
const wxColour kStatusFail(208, 70, 70);

const char* const kThemeFontFace = "Open Sans";

const char* const kIconChevronDown = "res/icons/chevron-down.svg";
const char* const kIconChevronRight = "res/icons/chevron-right.svg";
const char* const kLogoIcon = "res/logos/logo-icon-nobackground.svg";
const char* const kIconArrowsMove = "res/icons/arrows-move.svg";
const char* const kIconRotate = "res/icons/rotate-2.svg";
const char* const kIconResize = "res/icons/resize.svg";
const char* const kIconFocusCentered = "res/icons/focus-centered.svg";
const char* const kIconAlignFace = "res/icons/align-face.svg";
const char* const kRibbonLogoPath = "";

wxFont ThemeFont(int pointSize, int weight, bool italic) {
    wxFontInfo info(pointSize);
    info.FaceName(kThemeFontFace).Family(wxFONTFAMILY_DEFAULT).Weight(weight);
    if (italic) info.Italic();
    return wxFont(info);
}

const wxFont& EditorButtonFont() {
    // Built once, on the first call; later calls return a reference to the same font.
    static const wxFont f = ThemeFont(9, 700);
    return f;
}
const wxFont& EditorSectionFont() {
    static const wxFont f = ThemeFont(9, 700);
    return f;
}
const wxFont& EditorLabelFont() {
    static const wxFont f = ThemeFont(8, 400);
    return f;
}
const wxFont& EditorCaptionFont() {
    static const wxFont f = ThemeFont(7, 700);
    return f;
}

wxString ExecutableFolder() {
    wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    return exe.GetPathWithSep();
}

wxString RecolourSvgWhite(const wxString& svg) {
    wxString text = svg;
    // Replaced wherever it stands, quoted or not, unlike the black values below.
    text.Replace("currentColor", "white");
    // Only quoted values: a bare black inside a style attribute stays as drawn.
    for (const char* q : {"\"", "'"}) {
        // The quotes are part of the match, so fill="#000" becomes fill="white", while "#000080"
        // is left alone because no quote follows its first three zeros.
        const wxString quote(q);
        text.Replace(quote + "black" + quote, quote + "white" + quote);
        text.Replace(quote + "#000000" + quote, quote + "white" + quote);
        text.Replace(quote + "#000" + quote, quote + "white" + quote);
    }
    return text;
}

wxBitmapBundle LoadSvgIconWhite(const wxString& path, const wxSize& size, bool recolour) {
    if (path.empty()) return {};
    wxFileName name(path);
    // Resolved against the executable's folder, so the result does not depend on the directory the
    // program was started from.
    if (name.IsRelative()) name.MakeAbsolute(ExecutableFolder());
    wxFFile file(name.GetFullPath(), "rb");
    if (!file.IsOpened()) return {};
    wxString text;
    if (!file.ReadAll(&text, wxConvAuto())) return {};
    if (recolour) text = RecolourSvgWhite(text);
    // The buffer may point into `text` itself, so `text` must not change until the bundle has been
    // made.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return wxBitmapBundle::FromSVG(utf8.data(), size);
}

#ifdef __WXGTK__
namespace {

// A provider added to a style context styles that one widget and not its children, hence the walk
// down the tree. gtk_container_forall also visits internal children, which a plain child list
// would leave out. The priority is one above the application level, so these rules win over
// providers added at that level.
void AddProviderToTree(GtkWidget* widget, GtkStyleProvider* provider) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), provider,
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) { AddProviderToTree(child, static_cast<GtkStyleProvider*>(data)); },
            provider);
}

}  // namespace
#endif

void SetChoiceColours(wxChoice* choice, const wxColour& background, const wxColour& text) {
    choice->SetBackgroundColour(background);
    choice->SetForegroundColour(text);
#ifdef __WXGTK__
    GtkWidget* widget = choice->GetHandle();
    if (!widget) return;
    // The background image and shadow are switched off because a desktop theme may paint them over
    // the flat colour. The border is the background moved 30 % towards white, as 100 would leave
    // it unchanged.
    const wxString css = wxString::Format(
        "* { background-color: %s; background-image: none; color: %s; border-color: %s; box-shadow: none; }",
        background.GetAsString(wxC2S_HTML_SYNTAX), text.GetAsString(wxC2S_HTML_SYNTAX),
        background.ChangeLightness(130).GetAsString(wxC2S_HTML_SYNTAX));
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.utf8_str(), -1, nullptr);
    AddProviderToTree(widget, GTK_STYLE_PROVIDER(provider));
    // Each style context holds its own reference, so the provider lives on with the widgets after
    // this one is dropped.
    g_object_unref(provider);
#endif
}

void SetCardChevron(wxAnyButton* button, bool open) {
    const wxBitmapBundle icon = LoadSvgIconWhite(open ? kIconChevronDown : kIconChevronRight, wxSize(12, 12));
    // When the icon cannot be loaded, the button keeps the bitmap it had.
    if (!icon.IsOk()) return;
    button->SetBitmap(icon);
    // GTK puts a new bitmap back on the left of the label.
    if (!button->GetLabel().empty()) button->SetBitmapPosition(wxRIGHT);
}
