#pragma once
// One report in full: title, status badge and tab strip on top, the selected tab's
// tables painted below, and "Open View", "Copy" and "Close". Modeless; closing hides.
// The layout rules are the headless DetailsLayout; this class measures and paints.

#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/scrolwin.h>

#include "analysis/DetailsLayout.h"
#include "analysis/ReportModel.h"

class RoundedButton;

class ResultsDetailsDialog : public wxDialog {
public:
    ResultsDetailsDialog(wxWindow* parent, const wxString& title);
    ~ResultsDetailsDialog() override;

    /// Copies and shows the report, keeping the tab of the same name.
    void SetReport(const AnalysisReport& newReport);
    /// Clamped to the tabs.
    void SelectTab(int index);
    /// Grows the dialog so the widest tab fits its view, within the work area.
    void WidenToWidestTab();
    /// The view "Open View" passes on, or -1 when it does nothing.
    int ChosenView() const;

    class Header;
    class View;

    std::function<void(int)> onOpenView;
    Header* header = nullptr;
    RoundedButton* openViewButton = nullptr;
    RoundedButton* copyButton = nullptr;
    RoundedButton* closeButton = nullptr;
    View* tableView = nullptr;
    AnalysisReport report;
    std::vector<std::string> tabNames;
    int currentTab = 0;

private:
    void OnCopy(wxCommandEvent& event);
};

/// Measures the dialog's fonts (text height is that of "Ag").
DetailsMetrics MakeDetailsMetrics(const wxWindow* window);

class ResultsDetailsDialog::Header : public wxWindow {
public:
    explicit Header(wxWindow* parent);
    /// Re-measures the tabs; sets the minimum height and re-lays out the dialog on a change.
    void LayoutTabs();

    std::function<void(int)> onTabClicked;
    wxString title;
    wxString badge;
    wxColour badgeColour;
    std::vector<std::string> tabs;
    std::vector<DetailsRect> tabRects;
    int selected = 0;
    int hovered = -1;

private:
    void OnPaint(wxPaintEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
};

class ResultsDetailsDialog::View : public wxScrolledWindow {
public:
    explicit View(wxWindow* parent);
    /// Measures without painting and sets the virtual size when it changed.
    void Relayout();
    DetailsLayoutResult Measure() const;

    std::vector<const ReportTable*> tables;
    bool hasResults = false;

private:
    void OnPaint(wxPaintEvent& event);
};
