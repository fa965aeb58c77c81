// Placing a gate as a user does, through the main window's canvas: the part's outline
// in the parting plane and the gate the click would seat are drawn over the part, and
// a click that seats nothing says so in the toast instead of doing nothing silently.
#include "viewport/GLCanvas.h"  // epoxy first

#include "app/MainFrame.h"

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include "app/tests/CanvasPoint.h"
#include "app/tests/ShellTestSupport.h"
#include "geometry/Mesh.h"
#include "viewport/SceneBodyShared.h"

using namespace shelltest;

namespace {

FixtureDefinition BoxFixture() {
    FixtureDefinition box;
    box.kind = FixtureKind::Parametric;
    box.size = {100.0f, 60.0f, 100.0f};
    return box;
}

// A part whose top overhangs its section at the parting plane by 5 mm all round: from
// above, the outline the gates seat on lies under the part itself.
void AddOverhangingPart(GLCanvas& canvas) {
    IndexedMesh stem = MakeBoxMeshIndexed({-20, -5, -15}, {20, 1, 15});
    const IndexedMesh top = MakeBoxMeshIndexed({-25, 1, -20}, {25, 6, 20});
    const uint32_t base = uint32_t(stem.vertices.size() / 3);
    stem.vertices.insert(stem.vertices.end(), top.vertices.begin(), top.vertices.end());
    for (uint32_t i : top.indices) stem.indices.push_back(base + i);
    SceneObject part;
    part.positions = stem.vertices;
    part.indices = stem.indices;
    canvas.objects.push_back(std::move(part));
    SceneObject& body = canvas.objects.back();
    ASSERT_TRUE(canvas.UploadBodyMesh(DisplayMeshOf(body.positions, body.indices), body));
}

// Lets events run until the condition holds, at most 10 s.
bool WaitFor(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxYield();
        wxMilliSleep(10);
    }
    return true;
}

// Pixels near `c` in the gate's yellow.
int YellowAround(const wxImage& image, const wxPoint& c) {
    int n = 0;
    for (int y = c.y - 4; y <= c.y + 4; ++y)
        for (int x = c.x - 4; x <= c.x + 4; ++x) {
            if (x < 0 || y < 0 || x >= image.GetWidth() || y >= image.GetHeight()) continue;
            const int r = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
            n += r > b + 50 && g > b + 40;
        }
    return n;
}

}  // namespace

TEST(PlacementHint, GateOutlineAndPreviewShowOverThePartAndAMissSaysSo) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(BoxFixture(), script.Make());
    frame->SetPosition(wxPoint(0, 0));
    frame->SetSize(1200, 800);
    frame->Show();
    GLCanvas* canvas = frame->GetCanvas();
    ASSERT_TRUE(WaitFor([&] { return canvas->IsShownOnScreen() && canvas->GetClientSize().x > 100; }));
    AddOverhangingPart(*canvas);
    frame->SetActiveTool(ToolMode::PlaceGate);
    wxUIActionSimulator hand;

    // The mouse over the part's +x side at the parting plane: the preview seats there.
    const glm::vec3 seat(20.0f, 0.0f, 0.0f);
    const wxPoint over = ClientPoint(*canvas, seat);
    hand.MouseMove(canvas->ClientToScreen(over));
    ASSERT_TRUE(WaitFor([&] { return canvas->gatePreview.valid; })) << "no preview under the mouse";
    EXPECT_NEAR(canvas->gatePreview.point.x, seat.x, 0.5f);
    EXPECT_NEAR(canvas->gatePreview.point.z, seat.z, 0.5f);
    const wxSize size = canvas->GetClientSize();
    wxImage image;
    ASSERT_TRUE(canvas->RenderToImage(size.x, size.y, image));
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    image.SaveFile(std::string(PLENVOX_SCREENSHOT_DIR) + "/gate_preview_over_part.png", wxBITMAP_TYPE_PNG);
    EXPECT_GE(YellowAround(image, ClientPoint(*canvas, canvas->gatePreview.point)), 12)
        << "the preview is hidden under the part";
    // The outline away from the mouse: the middle of the +z side and of the -x side.
    EXPECT_GE(YellowAround(image, ClientPoint(*canvas, {0.0f, 0.0f, 15.0f})), 3) << "no outline on the +z side";
    EXPECT_GE(YellowAround(image, ClientPoint(*canvas, {-20.0f, 0.0f, 0.0f})), 3) << "no outline on the -x side";

    // A click 30 mm from the outline seats nothing and says so.
    hand.MouseMove(canvas->ClientToScreen(ClientPoint(*canvas, {0.0f, 0.0f, -45.0f})));
    ASSERT_TRUE(WaitFor([&] { return !canvas->gatePreview.valid; }));
    hand.MouseClick();
    CanvasToast* toast = frame->GetToast();
    EXPECT_TRUE(WaitFor([&] { return toast->IsShown(); })) << "the miss went unsaid";
    EXPECT_EQ(toast->GetMessage(), "Click on the part's outline at the parting plane");
    EXPECT_TRUE(canvas->gates.empty());

    // A click on the outline seats a gate, and the hint goes.
    hand.MouseMove(canvas->ClientToScreen(over));
    ASSERT_TRUE(WaitFor([&] { return canvas->gatePreview.valid; }));
    hand.MouseClick();
    ASSERT_TRUE(WaitFor([&] { return canvas->gates.size() == 1; }));
    EXPECT_NEAR(canvas->gates[0].point.worldPos.x, seat.x, 0.5f);
    EXPECT_TRUE(WaitFor([&] { return !toast->IsShown(); }));
}
