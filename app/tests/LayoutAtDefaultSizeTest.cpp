// The main window at its default 1200 x 800 on every page and in every state of the
// Preview page's bottom bar: no shown control lies outside its parent, is squeezed
// below its minimum, or shows a cut label.
#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/display.h>

#include "analysis/PreviewState.h"
#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/PreviewPanel.h"
#include "analysis/gui/tests/SampleLegend.h"
#include "app/tests/ShellTestSupport.h"
#include "ui/WindowPlacement.h"
#include "ui/tests/LayoutCheck.h"

using namespace shelltest;

namespace {

FixtureDefinition BoxFixture() {
    FixtureDefinition fd;
    fd.kind = FixtureKind::Parametric;
    fd.size = {100, 60, 100};
    return fd;
}

FlowTimeline Frames(int count) {
    FlowTimeline t;
    for (int i = 0; i < count; ++i) t.frameTimes.push_back(0.05f * float(i));
    return t;
}

TEST(LayoutAtDefaultSize, EveryPageAndPreviewBarStateFitsTheMainWindow) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(BoxFixture(), script.Make());
    frame->SetSize(wxSize(1200, 800));
    frame->Show();
    Settle(300);
    for (Perspective page : {Perspective::Prepare, Perspective::Preview, Perspective::Casting}) {
        frame->SetPerspective(page);
        Settle(200);
        EXPECT_EQ(layoutcheck::Lines(layoutcheck::CutControls(frame.get())), "") << "page " << int(page);
    }
    frame->SetPerspective(Perspective::Preview);
    PreviewPanel& preview = *frame->GetPreviewPanel();
    Settle(100);
    // The material names show whole (the toolkit cuts a choice's text without a word).
    for (wxChoice* choice : {preview.injectionChoice, preview.mouldChoice}) {
        choice->InvalidateBestSize();
        EXPECT_GE(choice->GetSize().x, choice->GetBestSize().x) << choice->GetStringSelection();
        EXPECT_LE(choice->GetScreenRect().GetRight(), preview.setupBar->GetScreenRect().GetRight());
    }
    FlowResultsBar& bar = *preview.resultsBar;
    for (size_t view = 0; view < kSimViewNames.size(); ++view) {
        preview.simViewerChoice->SetSelection(int(view));
        preview.UpdateDraftOverlay();
        Settle(60);
        EXPECT_EQ(layoutcheck::Lines(layoutcheck::CutControls(frame.get())), "") << kSimViewNames[view];
    }
    // The fullest bar: the 3D view's section controls, a legend and a timeline at once.
    preview.sectionPanel->Show();
    bar.SetLegend(SampleFillLegend());
    bar.SetTimeline(Frames(20));
    preview.Layout();
    Settle(200);
    EXPECT_EQ(layoutcheck::Lines(layoutcheck::CutControls(frame.get())), "") << "section, legend and timeline";
    EXPECT_GT(bar.legendView->GetSize().x, 400) << "the legend has room";
}

TEST(LayoutAtDefaultSize, TheMainWindowOpensInsideTheWorkArea) {
    const wxRect area(0, 30, 1600, 970);  // a 1600 x 1000 screen under a 30-pixel panel
    EXPECT_EQ(CentredInArea(wxSize(1200, 800), area), wxRect(200, 115, 1200, 800));
    EXPECT_EQ(CentredInArea(wxSize(1200, 800), wxRect(0, 0, 1024, 700)), wxRect(0, 0, 1024, 700));
    EXPECT_EQ(CentredInArea(wxSize(0, 0), area).GetSize(), wxSize(1, 1));
    // Where the window manager put the frame: moved back inside, shrunk only when larger.
    const wxRect screen(0, 0, 1200, 800);
    EXPECT_EQ(KeptInside(wxRect(0, 40, 1200, 800), screen), screen) << "cascaded below the top";
    EXPECT_EQ(KeptInside(wxRect(2, 40, 1198, 775), screen), wxRect(2, 25, 1198, 775));
    EXPECT_EQ(KeptInside(wxRect(100, 100, 400, 300), screen), wxRect(100, 100, 400, 300)) << "inside: unchanged";
    EXPECT_EQ(KeptInside(wxRect(-50, -20, 400, 300), area), wxRect(0, 30, 400, 300));
    EXPECT_EQ(KeptInside(wxRect(1500, 900, 400, 300), area), wxRect(1200, 700, 400, 300));

    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(BoxFixture(), script.Make());
    const wxRect work = wxDisplay(0u).GetClientArea();
    EXPECT_TRUE(work.Contains(frame->GetRect())) << "window " << frame->GetRect().x << "," << frame->GetRect().y;
}

}  // namespace
