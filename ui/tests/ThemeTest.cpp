/*
 * Checks the shared colours, the recolouring of SVG text and the loading of icons. Recolouring is
 * tested on plain strings first, then through the loader by rendering a small file and reading one
 * pixel back. The last test loads the icons that belong to the program, so it needs the res folder
 * in place.
 */
#include "ui/Theme.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/image.h>

namespace {

std::filesystem::path WriteSvg(const std::string& name, const std::string& body) {
    const auto dir = std::filesystem::temp_directory_path() / "plenvox-theme-test";
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // path is returned.
    std::ofstream(path) << body;
    return path;
}

// Centre pixel of the bundle rendered at 16 x 16.
wxColour CentrePixel(const wxBitmapBundle& bundle) {
    wxImage image = bundle.GetBitmap(wxSize(16, 16)).ConvertToImage();
    return wxColour(image.GetRed(8, 8), image.GetGreen(8, 8), image.GetBlue(8, 8));
}

// The rectangle fills the whole view box, so the centre pixel shows the fill colour. The fill is a
// quoted black, one of the forms the recolouring replaces.
const char* kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
    R"(<rect x="0" y="0" width="16" height="16" fill="#000" stroke="currentColor"/></svg>)";

}  // namespace

TEST(Theme, PaletteValues) {
    EXPECT_EQ(kThemeWindowBg, wxColour(0x36, 0x40, 0x53));
    EXPECT_EQ(kThemePanelBg, wxColour(0x3D, 0x4B, 0x64));
    EXPECT_EQ(kThemePrimary, wxColour(0x26, 0xAB, 0x36));
    EXPECT_EQ(kThemeToolButtonActive, wxColour(0x00, 0x7A, 0xCC));
    EXPECT_EQ(kThemeSectionBg, wxColour(0x2A, 0x38, 0x4A));
    EXPECT_EQ(kStatusWarn, wxColour(0xE0, 0x9B, 0x20));
    EXPECT_EQ(kStatusFail, wxColour(0xD0, 0x46, 0x46));
    // Distinct constants even where the values agree.
    EXPECT_NE(&kThemeBarBg, &kThemeToolButtonBg);
    EXPECT_EQ(kThemeBarBg, kThemeToolButtonBg);
}

TEST(Theme, RecolourOnlyTouchesQuotedBlackAndCurrentColor) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(stroke="currentColor")", R"(stroke="white")"},
        {R"(fill="#000")", R"(fill="white")"},
        {R"(fill="#000000")", R"(fill="white")"},
        {R"(fill="black")", R"(fill="white")"},
        {R"(style="fill:#000000")", R"(style="fill:#000000")"},  // unquoted inside a style
        {R"(fill="#0000ff")", R"(fill="#0000ff")"},
        {R"(fill="#333")", R"(fill="#333")"},
    };
    // The closing quote is part of the match, which is why "#0000ff" survives although it begins
    // like a black.
    for (const Case& c : cases) EXPECT_EQ(RecolourSvgWhite(c.in), wxString(c.out)) << c.in;
}

TEST(Theme, LoadSvgIconWhite) {
    const auto path = WriteSvg("square.svg", kSquare);
    const wxBitmapBundle white = LoadSvgIconWhite(wxString::FromUTF8(path.string()), wxSize(16, 16));
    ASSERT_TRUE(white.IsOk());
    EXPECT_EQ(CentrePixel(white), *wxWHITE);

    // With false as the last argument the file keeps its own colours, so the same square comes out
    // black.
    const wxBitmapBundle own = LoadSvgIconWhite(wxString::FromUTF8(path.string()), wxSize(16, 16), false);
    ASSERT_TRUE(own.IsOk());
    EXPECT_EQ(CentrePixel(own), *wxBLACK);

    // A failed load gives a bundle that is not OK, so callers can test for it with IsOk.
    EXPECT_FALSE(LoadSvgIconWhite("", wxSize(12, 12)).IsOk());
    EXPECT_FALSE(LoadSvgIconWhite("res/icons/no-such-icon.svg", wxSize(12, 12)).IsOk());
    EXPECT_FALSE(LoadSvgIconWhite(kRibbonLogoPath, wxSize(120, 28), false).IsOk());
}

TEST(Theme, ShippedIconsResolveBesideTheExecutable) {
    // The build copies res/ next to the program; every named icon must load.
    for (const char* icon : {kIconChevronDown, kIconChevronRight, kIconArrowsMove, kIconRotate, kIconResize,
                             kIconFocusCentered, kIconAlignFace})
        EXPECT_TRUE(LoadSvgIconWhite(icon, wxSize(18, 18)).IsOk()) << icon;
    EXPECT_TRUE(LoadSvgIconWhite(kLogoIcon, wxSize(32, 32), false).IsOk());
}
