/*
 * Test fixture that creates a directory, redirects the settings code to it, and undoes both after
 * the test. Its file helpers bypass the settings code and work on raw bytes, so a test can check
 * the file itself.
 */
#pragma once
// Points the settings file at a fresh temporary folder for one test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "documents/Settings.h"

class TempSettingsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (std::filesystem::temp_directory_path() / "plenvox-settings-XXXXXX").string();
        // On failure this leaves SetUp at once, before the settings folder is redirected.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        folder_ = templ;
        SetSettingsFolder(folder_);
    }
    void TearDown() override {
        SetSettingsFolder("");
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    std::string CfgPath() const { return folder_ + "/plenvox.cfg"; }

    void WriteCfg(const std::string& bytes) const {
        std::ofstream out(CfgPath(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    // A missing file reads as an empty string.
    std::string ReadCfg() const {
        std::ifstream in(CfgPath(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Looks at the top level only and skips directories, which makes a leftover temporary file
    // show up in the count.
    int FilesInFolder() const {
        int files = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder_)) files += e.is_regular_file();
        return files;
    }

    std::string folder_;
};
