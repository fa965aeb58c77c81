#pragma once
// A Preview page in a frame of its own with recording prompts and a material library
// folder of its own per test. Include after viewport/GLCanvas.h (epoxy first).

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "analysis/AnalysisPrompts.h"
#include "analysis/gui/PreviewPanel.h"
#include "analysis/gui/tests/PreviewTestSupport.h"
#include "materials/MaterialLibrary.h"

class PreviewPageFixture : public ::testing::Test {
protected:
    /// `folderPrefix` names the test's temporary folder, e.g. "plenvox-draftpage-".
    explicit PreviewPageFixture(std::string folderPrefix) : prefix(std::move(folderPrefix)) {}

    void SetUp() override {
        base = std::filesystem::temp_directory_path() /
               (prefix + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(base);
        OverrideMaterialLibraryRoot((base / "Materials").string());
        frame = new wxFrame(nullptr, wxID_ANY, "Preview", wxPoint(0, 0), wxSize(1280, 800));
        panel = new PreviewPanel(frame);
        prompts = new RecordingAnalysisPrompts();
        panel->prompts.reset(prompts);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        Settle(200);
    }
    void TearDown() override {
        frame->Destroy();
        Settle(50);
        OverrideMaterialLibraryRoot("");
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }

    std::string prefix;
    std::filesystem::path base;
    wxFrame* frame = nullptr;
    PreviewPanel* panel = nullptr;
    RecordingAnalysisPrompts* prompts = nullptr;
};
