#pragma once
// The main window's shell prompts recorded and answered by the test, a settings
// folder of its own per test, and small event helpers.

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <wx/menu.h>
#include <wx/utils.h>

#include <glm/geometric.hpp>

#include "app/MainFrame.h"
#include "documents/Settings.h"
#include "geometry/Mesh.h"

namespace shelltest {

struct FrameDeleter {
    void operator()(MainFrame* f) const { f->Destroy(); }
};
using FramePtr = std::unique_ptr<MainFrame, FrameDeleter>;

/// A fresh folder for the settings file and scratch files; removed at the end.
class TempFolder {
public:
    TempFolder() {
        static int counter = 0;
        path = std::filesystem::temp_directory_path() /
               ("plenvox-shell-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
        SetSettingsFolder(path.string());
    }
    ~TempFolder() {
        SetSettingsFolder("");
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string File(const std::string& name) const { return (path / name).string(); }

    std::filesystem::path path;
};

struct Recorded {
    std::string kind;  ///< "message", "ask", "file", "browser", "folder"
    std::string title;
    std::string text;
};

/// Records every prompt; questions and file choosers take the queued answers.
struct PromptScript {
    std::vector<Recorded> seen;
    std::deque<ShellAnswer> answers;
    std::deque<std::string> files;

    ShellPrompts Make() {
        ShellPrompts p;
        p.message = [this](PromptIcon, const wxString& title, const wxString& text) {
            seen.push_back({"message", title.utf8_string(), text.utf8_string()});
        };
        p.ask = [this](const wxString& title, const wxString& text, bool) {
            seen.push_back({"ask", title.utf8_string(), text.utf8_string()});
            if (answers.empty()) return ShellAnswer::Cancel;
            const ShellAnswer a = answers.front();
            answers.pop_front();
            return a;
        };
        p.chooseFile = [this](const FileRequest& r) {
            seen.push_back({"file", r.title.utf8_string(), (r.defaultDir + "|" + r.defaultName).utf8_string()});
            if (files.empty()) return wxString();
            const std::string f = files.front();
            files.pop_front();
            return wxString::FromUTF8(f);
        };
        p.openBrowser = [this](const wxString& url) {
            seen.push_back({"browser", "", url.utf8_string()});
            return true;
        };
        p.openFolder = [this](const wxString& folder) {
            seen.push_back({"folder", "", folder.utf8_string()});
            return true;
        };
        return p;
    }
    int Count(const std::string& kind) const {
        int n = 0;
        for (const Recorded& r : seen) n += r.kind == kind;
        return n;
    }
};

/// Builds a frame talking through `prompts` (the override is cleared afterwards).
inline FramePtr MakeFrame(const FixtureDefinition& fd, const ShellPrompts& prompts) {
    MainFrame::ShellPromptsOverride() = prompts;
    FramePtr frame(new MainFrame(fd));
    MainFrame::ShellPromptsOverride().reset();
    return frame;
}

/// Sends a menu command to the frame as a click on the item would.
inline void Command(MainFrame& frame, int id, int checked = -1) {
    wxCommandEvent e(wxEVT_MENU, id);
    e.SetEventObject(&frame);
    if (checked >= 0) e.SetInt(checked);
    frame.ProcessWindowEvent(e);
}

inline void Settle(int ms = 150) {
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < end) {
        wxYield();
        wxMilliSleep(5);
    }
}

// An ASCII STL box: two triangles per face, outward normals.
inline void WriteBoxStl(const std::filesystem::path& path, const glm::vec3& lo, const glm::vec3& hi) {
    const IndexedMesh box = MakeBoxMeshIndexed(lo, hi);
    std::ofstream out(path);
    out << "solid plate\n";
    for (size_t t = 0; t + 2 < box.indices.size(); t += 3) {
        glm::vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = box.indices[t + size_t(k)];
            p[k] = {box.vertices[3 * v], box.vertices[3 * v + 1], box.vertices[3 * v + 2]};
        }
        const glm::vec3 n = glm::normalize(glm::cross(p[1] - p[0], p[2] - p[0]));
        out << "facet normal " << n.x << " " << n.y << " " << n.z << "\nouter loop\n";
        for (const glm::vec3& q : p) out << "vertex " << q.x << " " << q.y << " " << q.z << "\n";
        out << "endloop\nendfacet\n";
    }
    out << "endsolid plate\n";
}

}  // namespace shelltest
