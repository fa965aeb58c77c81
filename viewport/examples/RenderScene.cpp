// Renders a small scene (fixture halves, two parts, the grid, one selected part) into
// a PNG, so the lighting, the see-through near half and the outline can be looked at.
//   viewport_render_scene [out.png] [circular]
#include <cstdio>
#include <string>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include "viewport/GLCanvas.h"
#include "scene/MarkerSphere.h"

namespace {

class RenderApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// The position is stored beside the mesh, not added to its vertices. The canvas must be able to
// upload already, so main calls this after its waiting loop.
SceneObject Body(GLCanvas& canvas, const TriMesh& mesh, glm::vec3 position)
{
    SceneObject body;
    body.position = position;
    canvas.UploadBodyMesh(mesh, body);
    return body;
}

} // namespace

int main(int argc, char** argv)
{
    const char* out = argc > 1 ? argv[1] : "viewport_scene.png";
    // The instance has to be set before wxEntryStart, which would otherwise look for an
    // application class of its own.
    wxApp::SetInstance(new RenderApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    // Called by hand because main does not enter wx's own start-up and event loop.
    wxTheApp->CallOnInit();
    // Registers the PNG handler that SaveFile needs below.
    wxInitAllImageHandlers();

    auto* frame = new wxFrame(nullptr, wxID_ANY, "scene");
    auto* canvas = new GLCanvas(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(canvas, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->SetClientSize(960, 640);
    frame->Show();
    // The X window appears only once events have been handled; waits at most 200 rounds of 5 ms.
    for (int i = 0; i < 200 && canvas->GetXWindow() == 0; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }

    // The two halves meet at y = 0: this one fills 0 to 35, the next -35 to 0.
    canvas->fixtures.push_back(Body(*canvas, MakeBoxMesh({-70, 0, -60}, {70, 35, 60}), {0, 0, 0}));
    canvas->fixtures.push_back(Body(*canvas, MakeBoxMesh({-70, -35, -60}, {70, 0, 60}), {0, 0, 0}));
    SceneObject part = Body(*canvas, MakeBoxMesh({-18, -8, -12}, {18, 8, 12}), {-28, 0, 18});
    part.yawDeg = 20.0f;
    canvas->objects.push_back(part);
    canvas->objects.push_back(Body(*canvas, MakeMarkerSphereMesh(14.0f), {30, 0, -20}));
    // An index into objects, so it picks the sphere, which was added second.
    canvas->selection = {1};
    // Corners as x and z, the same rectangle as the two boxes.
    canvas->fixtureOutline = {{-70, -60}, {70, -60}, {70, 60}, {-70, 60}};
    canvas->camera.distance = 260.0f;
    if (argc > 2 && std::string(argv[2]) == "circular") {
        canvas->gridSettings.shape = 1;
        canvas->gridSettings.radius = 120.0f;
        canvas->gridSettingsDirty = true;
    }

    wxImage image;
    int rc = 0;
    // The file is written only if rendering succeeded; either failure ends in exit code 1.
    if (!canvas->RenderToImage(960, 640, image) || !image.SaveFile(out, wxBITMAP_TYPE_PNG)) {
        std::fprintf(stderr, "could not render or write %s\n", out);
        rc = 1;
    } else {
        std::printf("wrote %s\n", out);
    }
    // The frame goes while wx is still running; the idle pass deletes it before the clean-up.
    frame->Destroy();
    wxTheApp->ProcessIdle();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
