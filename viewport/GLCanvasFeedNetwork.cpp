// The placed feed system and the moulded bodies as the flow analyses read them: the
// canvas and its host's settings copied into a plain FeedScene for the headless build.
#include "viewport/GLCanvas.h"

#include "flow25d/FeedBuild.h"

FeedScene GLCanvas::MakeFeedScene() const
{
    FeedScene scene;
    scene.objects.reserve(objects.size());
    for (const SceneObject& body : objects) {
        FeedSceneBody b;
        b.role = 1;
        b.sourcePath = body.name;
        b.hasShape = body.hasShape;
        b.positions = body.positions;
        b.indices = body.indices;
        b.modelMatrix = body.GetModelMatrix();
        scene.objects.push_back(std::move(b));
    }
    scene.sprue = sprue;
    scene.runners = runners;
    scene.gates = gates;
    scene.vents = vents;
    scene.gateSettings = GetGateSettings();
    if (host != nullptr) {
        scene.runnerProfile = host->GetRunnerProfile();
        scene.subRunnerProfile = host->GetSubRunnerProfile();
        scene.gateDiameter = host->GetGateDiameter();
        scene.gateDraftAngleDeg = host->GetGateDraftAngle();
        float length = scene.ventLength, width = scene.ventWidth, overrunStart = 0.0f, overrunEnd = 0.0f;
        host->GetVentSettings(length, width, overrunStart, overrunEnd);
        scene.ventLength = length;
        scene.ventWidth = width;
    }
    return scene;
}

void GLCanvas::BuildFeedNetwork(FeedNetwork& out) const
{
    out = ::BuildFeedNetwork(MakeFeedScene());
}

void GLCanvas::CollectMouldedParts(std::vector<MouldedPart>& out) const
{
    out = ::CollectMouldedParts(MakeFeedScene());
}
