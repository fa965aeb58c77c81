/*
 * Checks that CreateRowPanel hands back a new child panel through its reference argument, returns
 * that panel's vertical sizer, and has already added the panel to the host's sizer.
 */
#include "ui/RowPanel.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "ui/Theme.h"

TEST(RowPanel, BorderlessTabTraversingPanelAddedFullWidth) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "rows");
    auto* host = new wxPanel(frame);
    auto* hostSizer = new wxBoxSizer(wxVERTICAL);
    host->SetSizer(hostSizer);
    wxPanel* rows = nullptr;
    wxSizer* sizer = CreateRowPanel(host, hostSizer, rows);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->GetParent(), host);
    EXPECT_EQ(sizer, rows->GetSizer());
    auto* box = dynamic_cast<wxBoxSizer*>(sizer);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetOrientation(), wxVERTICAL);
    EXPECT_EQ(rows->GetBackgroundColour(), kThemePanelBg);
    EXPECT_TRUE(rows->HasFlag(wxTAB_TRAVERSAL));
    EXPECT_TRUE(rows->HasFlag(wxBORDER_NONE));
    wxSizerItem* item = hostSizer->GetItem(rows);
    ASSERT_NE(item, nullptr);
    // In a vertical sizer, proportion 0 with wxEXPAND means the panel keeps its own height and
    // fills the width.
    EXPECT_EQ(item->GetProportion(), 0);
    EXPECT_TRUE(item->GetFlag() & wxEXPAND);
    EXPECT_EQ(item->GetBorder(), 0);
    frame->Destroy();
}
