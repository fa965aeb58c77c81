// Boundary tagging, the fill thread and the 3D report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "analysis/Flow3DTimeLeft.h"
#include "analysis/tests/Flow3DTestSupport.h"
#include "flow3d/FillSolverProcess.h"

using namespace flow3dtest;

namespace {

// A stored 10 × 2 × 10 box mesh (envelope 0.01) with the page's network.
PreviewState MeshedPlate(bool fullShot, FeedNetwork net) {
    // Stores the mesh but leaves it untagged, so a test that needs inlets has to call
    // TagVolumeBoundary itself. The part box and the tets share the same corners, and 200.0 is
    // that box's volume, 10 · 2 · 10, which the injection rate and the volume row of the report
    // are checked against.
    PreviewState s;
    s.parts.push_back(BoxPart({0, 0, 0}, {10, 2, 10}));
    s.feedNetwork = std::move(net);
    // Read from s.feedNetwork and not from net, which has just been moved from. An empty network
    // leaves the flag false, and the case without a captured network relies on that.
    s.hasFeedNetwork = !s.feedNetwork.nodes.empty();
    StoreVolumeMesh(s, BoxTets({0, 0, 0}, {10, 2, 10}, 10, 2, 10), fullShot, 0.5, 0.01, 2.0, 200.0, 12, 0, 0);
    return s;
}

// Keeps just the latest request, while calls adds up over all calls. A test that uses one Captured
// for several taggings must therefore check each request before the next call.
struct Captured {
    FeedContactRequest request;
    int calls = 0;
};

// The returned function holds a reference to c, so c has to outlive it. It also passes the request
// on to the real AssignFeedContacts, so the mesh ends up with real tags and a test can check both
// the request and its outcome.
AssignFeedContactsFn Capture(Captured& c) {
    return [&c](const VolumeMesh& m, const std::vector<int32_t>& nb, const FeedContactRequest& r) {
        c.request = r;
        ++c.calls;
        return AssignFeedContacts(m, nb, r);
    };
}

}  // namespace

TEST(Flow3DTagging, SmallHelpers) {
    FeedNetwork n = OneGateNetwork({5, 2, 5});
    // The direction runs from the first node towards the second: from the gate mouth, node 2, up
    // to node 1, hence y = 1.
    const glm::dvec3 d = FeedNodeDirection(n, 2, 1);
    EXPECT_DOUBLE_EQ(d.y, 1.0);
    // From a node to itself there is no length to divide by; the result must be a zero vector and
    // not NaN.
    EXPECT_EQ(FeedNodeDirection(n, 2, 2), glm::dvec3(0.0));
    EXPECT_DOUBLE_EQ(ChannelSectionRadius(ChannelSection::Circle(1.2f)), 0.6f);
    const ChannelSection rect = ChannelSection::Rect(3.0f, 0.5f);
    // A rectangle gets the radius of the circle with the same area: 3.0 · 0.5 = 1.5, and √(1.5 /
    // π) is about 0.69.
    EXPECT_NEAR(ChannelSectionRadius(rect), std::sqrt(1.5 / M_PI), 1e-6);
    EXPECT_EQ(ChannelSectionRadius(ChannelSection()), 0.0);
    // The result is the index of the edge of that type touching the node, or -1. Node 2 is an end
    // of the gate, edge 1, but not of the sprue; node 0 is an end of the sprue, edge 0.
    EXPECT_EQ(FindFeedSegmentAt(n, 2, FeedEdgeType::Gate), 1);
    EXPECT_EQ(FindFeedSegmentAt(n, 2, FeedEdgeType::Sprue), -1);
    EXPECT_EQ(FindFeedSegmentAt(n, 0, FeedEdgeType::Sprue), 0);
}

TEST(Flow3DTagging, CavityContactsAndGateFootprint) {
    // Two gates of radius 0.6 mm: probe = max(1.2 ε, min(2ε + 0.02, 0.3)) = 0.04.
    FeedNetwork net = OneGateNetwork({5, 2, 5});
    // OneGateNetwork already holds nodes 0 to 3, so these two become 4 and 5. The mouth lies on
    // the top face of the box at y = 2, with the feed 3 mm above it.
    const int feed = net.AddNode({2, 5, 2}, FeedNodeKind::Junction, -1, 0.0f, "Gate 2 feed");
    const int mouth = net.AddNode({2, 2, 2}, FeedNodeKind::GateMouth, -1, 0.0f, "");
    net.AddEdge(feed, mouth, FeedEdgeType::Gate, 3.0f, ChannelSection::Circle(1.2f), 1, "Gate 2");
    // Ties the new mouth to the part node the first gate already feeds, so both gates lead into
    // the same cavity.
    net.AddEdge(mouth, 3, FeedEdgeType::PartFeed, 0.0f, ChannelSection(), 1, "");
    PreviewState s = MeshedPlate(false, net);
    Captured c;
    TagVolumeBoundary(s, Capture(c));
    const FeedContactRequest& r = c.request;
    EXPECT_FALSE(r.fullShot);
    // The 0.3 in the formula is half the gate radius. min(0.04, 0.3) gives 0.04, which is above
    // the floor of 1.2 · 0.01 = 0.012.
    EXPECT_DOUBLE_EQ(r.probeDistance, 0.04);
    EXPECT_DOUBLE_EQ(r.tolerance, 0.01);
    EXPECT_EQ(r.partingNormal, glm::dvec3(0, 1, 0));
    ASSERT_EQ(r.inlets.size(), 2u);
    EXPECT_EQ(r.inlets[0].name, "Gate 1");
    EXPECT_EQ(r.inlets[0].feedNode, 2);
    EXPECT_EQ(r.inlets[0].centre, glm::dvec3(5, 2, 5));
    EXPECT_NEAR(r.inlets[0].direction.y, 1.0, 1e-12) << "up the gate, out of the cavity";
    EXPECT_NEAR(r.inlets[0].radius, 0.6, 1e-6);
    // The mouth node was added without a name, and the name of its edge, "Gate 2", is not used in
    // its place.
    EXPECT_EQ(r.inlets[1].name, "Inlet");
    // insideFeed is a callable that stays empty here, because the state holds no shot mesh to test
    // points against.
    EXPECT_FALSE(r.insideFeed) << "no shot";

    // The real tagging puts each inlet on the top face over its gate.
    const VolumeBoundaryTags& tags = s.volumeMesh.boundaryTags;
    ASSERT_TRUE(tags.IsTagged());
    int inlets = 0;
    for (const BoundaryRegion& reg : tags.regions) {
        // A region stores its kind as a plain uint8_t, so the enum value has to be cast before the
        // two can be compared.
        if (reg.kind != static_cast<uint8_t>(BoundaryTag::Inlet)) continue;
        ++inlets;
        EXPECT_GT(reg.faceCount, 0u);
        EXPECT_NEAR(reg.centroid[1], 2.0, 1e-9) << reg.name;
    }
    EXPECT_EQ(inlets, 2);
    // The footprint is made up of whole mesh faces on a 1 mm grid, so its centroid may sit a
    // little beside the gate's centre at (5, 5).
    EXPECT_NEAR(tags.regions[0].centroid[0], 5.0, 0.75);
    EXPECT_NEAR(tags.regions[0].centroid[2], 5.0, 0.75);
    // The empty check has to come first, since back() on an empty vector is undefined.
    EXPECT_TRUE(tags.notes.empty() || tags.notes.back() != kNoCavityInletNote);
}

TEST(Flow3DTagging, WholeShotSprueDirectInjectionAndVents) {
    // Whole shot: one inlet at the sprue's entry, pointing out of the sprue.
    PreviewState whole = MeshedPlate(true, OneGateNetwork({5, 2, 5}));
    Captured c;
    TagVolumeBoundary(whole, Capture(c));
    // The gate of this network makes no inlet here: with the whole shot meshed, the melt enters at
    // the sprue alone.
    ASSERT_EQ(c.request.inlets.size(), 1u);
    EXPECT_TRUE(c.request.fullShot);
    EXPECT_EQ(c.request.inlets[0].name, "Sprue inlet");
    EXPECT_NEAR(c.request.inlets[0].direction.y, 1.0, 1e-12);
    EXPECT_NEAR(c.request.inlets[0].radius, 2.0, 1e-6);
    // Half the sprue radius is 1.0, so min(0.04, 1.0) leaves the probe at 0.04.
    EXPECT_DOUBLE_EQ(c.request.probeDistance, 0.04);

    // Without a sprue inlet: no inlet, the note.
    FeedNetwork noSprue = OneGateNetwork({5, 2, 5});
    // sprueInlet is a node index, and -1 means none. The node and its edge stay in the network, so
    // the index alone decides.
    noSprue.sprueInlet = -1;
    PreviewState w2 = MeshedPlate(true, noSprue);
    TagVolumeBoundary(w2, Capture(c));
    EXPECT_TRUE(c.request.inlets.empty());
    // The mesh is a whole shot, yet the request goes out without that flag when there is no sprue
    // to tag. c still held one inlet and a true flag from the call before, so these two checks
    // also show that the assign function ran again.
    EXPECT_FALSE(c.request.fullShot);
    EXPECT_EQ(w2.volumeMesh.boundaryTags.notes.back(), kNoSprueNote);

    // Direct injection: the sprue end touches the part; a rectangular vent 3 mm wide.
    FeedNetwork direct;
    direct.nodes = {{5, 20, 5, FeedNodeKind::SprueInlet, -1, "Sprue inlet"},
                    {5, 2, 5, FeedNodeKind::SprueEnd, -1, "Sprue end"},
                    {5, 1, 5, FeedNodeKind::Part, 0, "Part 1"},
                    {10, 1, 5, FeedNodeKind::VentMouth, -1, ""},
                    {14, 1, 5, FeedNodeKind::VentOutlet, -1, "Vent 1 outlet"}};
    // Edges refer to nodes by their position in the list above: 0 sprue inlet, 1 sprue end, 2
    // part, 3 vent mouth, 4 vent outlet.
    direct.sprueInlet = 0;
    direct.edges.push_back({0, 1, FeedEdgeType::Sprue, 18, ChannelSection::Circle(3), 0, "Sprue"});
    // This link from the sprue end to the part is what makes node 1 a contact with the cavity,
    // although the network has no gate.
    direct.edges.push_back({1, 2, FeedEdgeType::PartFeed, 0, ChannelSection(), 0, ""});
    // Written outlet first, so the tagging can't take the first node of a vent edge for its mouth.
    direct.edges.push_back({4, 3, FeedEdgeType::Vent, 4, ChannelSection::Rect(3, 0.05f), 0, "Vent 1"});
    PreviewState d = MeshedPlate(false, direct);
    TagVolumeBoundary(d, Capture(c));
    ASSERT_EQ(c.request.inlets.size(), 1u);
    EXPECT_EQ(c.request.inlets[0].name, "Sprue (direct injection)");
    EXPECT_NEAR(c.request.inlets[0].direction.y, 1.0, 1e-12) << "along the sprue";
    EXPECT_NEAR(c.request.inlets[0].radius, 1.5, 1e-6);
    // min(0.04, 0.75) against 1.2 ε.
    EXPECT_DOUBLE_EQ(c.request.probeDistance, 0.04);
    ASSERT_EQ(c.request.vents.size(), 1u);
    EXPECT_EQ(c.request.vents[0].name, "Vent") << "a vent mouth without a name";
    EXPECT_EQ(c.request.vents[0].feedNode, 3) << "the mouth end, whichever end it is";
    // A vent takes half its width, 3 / 2 = 1.5, as its radius. The equal-area radius used for
    // channel sections would be √(0.15 / π), about 0.22, and far too small to cover the slot.
    EXPECT_NEAR(c.request.vents[0].radius, 1.5, 1e-6);
    // From the mouth at x = 10 towards the outlet at x = 14: like an inlet's direction, it points
    // out of the cavity.
    EXPECT_NEAR(c.request.vents[0].direction.x, 1.0, 1e-12);

    // No network captured: a cavity mesh still probes the shot, and the note says why.
    PreviewState none = MeshedPlate(false, FeedNetwork());
    // The shot mesh has the same box as the part. It is there only so that insideFeed can be built
    // without a network.
    none.shotMesh = MakeBoxMesh({0, 0, 0}, {10, 2, 10});
    none.hasShot = true;
    TagVolumeBoundary(none, Capture(c));
    EXPECT_TRUE(c.request.inlets.empty());
    EXPECT_TRUE(c.request.vents.empty());
    EXPECT_TRUE(static_cast<bool>(c.request.insideFeed));
    EXPECT_EQ(none.volumeMesh.boundaryTags.notes.back(), kNoFeedNetworkNote);

    // An invalid mesh is left untagged and nothing is assigned.
    PreviewState empty;
    // c has counted the calls of the cases above, so the count starts again before the check that
    // no call is made.
    c.calls = 0;
    TagVolumeBoundary(empty, Capture(c));
    EXPECT_EQ(c.calls, 0);
    EXPECT_FALSE(empty.volumeMesh.boundaryTags.IsTagged());
}

TEST(Flow3DFill, SetupFromMeshAndNetwork) {
    // The second argument sets the gate's diameter: 1.0 here gives the gate radius of 0.5 checked
    // below.
    FeedNetwork net = OneGateNetwork({5, 2, 5}, 1.0f);
    // A PartVent edge carries no melt from the machine. It is added to show that it doesn't turn
    // into a feed beam.
    net.edges.push_back({3, 2, FeedEdgeType::PartVent, 0, ChannelSection(), 0, ""});
    PreviewState s = MeshedPlate(false, net);
    TagVolumeBoundary(s);
    Flow3D::FillSetup::Thermal thermal;
    thermal.enabled = true;
    Flow3D::FillSetup::Pack pack;
    pack.enabled = true;
    TestMaterial::CrossWLF model{0.3, 30000, 1e13, 263.15, 0, 27, 51.6};
    const Flow3D::FillSetup setup = BuildFill3DSetup(s, model, thermal, pack, 2.0, 230, 120);
    EXPECT_EQ(setup.feedNodeCount, 4);
    EXPECT_EQ(setup.machineInlet, 0);
    EXPECT_EQ(setup.feedNodeNames[2], "Gate 1");
    // The network also holds part links, which have no length or section to solve as a channel, so
    // they are left out.
    ASSERT_EQ(setup.feedBeams.size(), 2u) << "sprue and gate only";
    EXPECT_EQ(setup.feedBeams[1].nodeA, 1);
    EXPECT_EQ(setup.feedBeams[1].nodeB, 2);
    EXPECT_DOUBLE_EQ(setup.feedBeams[1].length, 3.0);
    EXPECT_EQ(setup.feedBeams[1].name, "Gate 1");
    ASSERT_EQ(setup.regionFeedNode.size(), s.volumeMesh.boundaryTags.regions.size());
    // Region 0 is the gate's inlet. It maps to node 2, the gate mouth, which is where the 3D
    // cavity and the 1D feed beams meet.
    EXPECT_EQ(setup.regionFeedNode[0], 2);
    // One entry per feed node, indexed like the nodes; a node that is no gate mouth holds 0.
    ASSERT_EQ(setup.pack.gateRadius.size(), 4u);
    EXPECT_DOUBLE_EQ(setup.pack.gateRadius[2], 0.5);
    EXPECT_EQ(setup.pack.gateRadius[0], 0.0);
    // The volume of 200 over the fill time of 2.0 s.
    EXPECT_NEAR(setup.injectionRate, 100.0, 1e-9);
    EXPECT_EQ(setup.pressureLimit, 120);
    EXPECT_TRUE(setup.pack.enabled);
    // The setup takes the melt temperature in °C but the model wants kelvin: 230 + 273.15 =
    // 503.15. The pressure passed to the model is 0.
    EXPECT_NEAR(setup.viscosity(1000.0), model.Viscosity(1000.0, 503.15, 0.0), 1e-12);
    // Thermal off switches packing off.
    thermal.enabled = false;
    // The pack argument still says enabled, so the switch-off has to come from BuildFill3DSetup
    // itself.
    EXPECT_FALSE(BuildFill3DSetup(s, model, thermal, pack, 2.0, 230, 120).pack.enabled);

    // With the whole shot meshed the sprue entry is the one feed node left. No channel is solved
    // as a 1D beam, so there are no beams and no gate radii, and region 0 maps to node 0.
    PreviewState w = MeshedPlate(true, net);
    TagVolumeBoundary(w);
    const Flow3D::FillSetup ws = BuildFill3DSetup(w, model, thermal, pack, 1.0, 230, 120);
    EXPECT_EQ(ws.feedNodeCount, 1);
    EXPECT_EQ(ws.machineInlet, 0);
    EXPECT_EQ(ws.feedNodeNames, std::vector<std::string>{"Sprue inlet"});
    EXPECT_TRUE(ws.feedBeams.empty());
    EXPECT_TRUE(ws.pack.gateRadius.empty());
    ASSERT_FALSE(ws.regionFeedNode.empty());
    EXPECT_EQ(ws.regionFeedNode[0], 0);
}

namespace {

// packing switches the thermal part only, while pack stays enabled in both cases. A run with
// packing = false thus also checks that an isothermal fill drops packing on its own. The return
// value tells whether RunFill3D ended with a completed fill.
bool RunWith(PreviewState& s, const Fill3DSolveFn& solve, RecordingAnalysisPrompts& p, bool packing = false) {
    Flow3D::FillSetup::Thermal thermal;
    thermal.enabled = packing;
    Flow3D::FillSetup::Pack pack;
    pack.enabled = true;
    return RunFill3D(s, TestMaterial::CrossWLF{0.3, 30000, 1e13, 263.15, 0, 27, 51.6}, thermal, pack, 1.0, 230, 150,
                     "3D Flow Analysis", p, solve, 5);
}

}  // namespace

TEST(Flow3DFill, UntaggedMeshRefusedWithoutDialog) {
    PreviewState s = MeshedPlate(false, OneGateNetwork({5, 2, 5}));
    RecordingAnalysisPrompts p;
    int calls = 0;
    // The generic lambda accepts any argument list, so it can stand in for a solver whose
    // arguments don't matter. The refusal has to come before the dialog opens and before the
    // solver is called: no steps and no calls.
    EXPECT_FALSE(RunWith(s, [&](auto&&...) { ++calls; }, p));
    EXPECT_EQ(s.flow3dResult.message, "There is no tagged 3D mesh.");
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(p.progressSteps.empty());
    EXPECT_FALSE(p.progressOpen);
}

TEST(Flow3DFill, CancelShowsStoppingUntilTheSolverAsksAgain) {
    PreviewState s = MeshedPlate(false, OneGateNetwork({5, 2, 5}));
    TagVolumeBoundary(s);
    RecordingAnalysisPrompts p;
    // The prompts answer "cancel" at the second step shown, so the step after it, index 2, is the
    // first that can read "Stopping...".
    p.cancelAtStep = 2;
    // Atomic because the solver counts on the fill thread while the test reads the count on its
    // own.
    std::atomic<int> calls{0};
    auto slow = [&](Fill3DResult& r, const VolumeMesh&, const std::vector<int32_t>&, const VolumeBoundaryTags&,
                    const Flow3D::FillSetup& setup) {
        // Reports, then works a while before it asks again. Its first report only
        // reports: on a loaded machine the thread can start after the cancel came.
        for (int i = 0; i < 100; ++i) {
            ++calls;
            if (!setup.progress(0.1 * i, 0.01 * i) && i > 0) {
                r.cancelled = true;
                return;
            }
            // Much longer than the dialog needs between two updates, so it gets to show
            // "Stopping..." while the solver is still busy and hasn't yet asked again.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        r.completed = true;
    };
    EXPECT_FALSE(RunWith(s, slow, p));
    EXPECT_TRUE(s.flow3dResult.cancelled);
    EXPECT_FALSE(s.flow3dResultValid);
    // The counter goes up for a completed run; a cancelled one must leave it as it was.
    EXPECT_EQ(s.flow3dRunCounter, 0);
    ASSERT_GE(p.progressSteps.size(), 3u);
    // rfind with position 0 tests whether the text starts with the phrase. The time after it
    // depends on when the dialog looked, so it is left out.
    EXPECT_EQ(p.progressSteps[0].second.rfind("Filling the 3D mesh... (t = ", 0), 0u);
    EXPECT_EQ(p.progressSteps[2].second, "Stopping...");
    EXPECT_EQ(p.progressSteps.back().second, "Stopping...");
    // Left alone, the loop would run 100 times 60 ms, about 6 s. Fewer calls show that it left
    // through the false return of progress.
    EXPECT_LT(calls.load(), 100) << "the solver ended at a call after the cancel, not at its own end";
    EXPECT_FALSE(p.progressOpen);
    EXPECT_EQ(p.progressMaximum, 1000);
    EXPECT_TRUE(p.progressTimed) << "the dialog shows the time left";
}

TEST(Flow3DFill, ProgressCappedPackingTextAndScales) {
    PreviewState s = MeshedPlate(false, OneGateNetwork({5, 2, 5}));
    TagVolumeBoundary(s);
    RecordingAnalysisPrompts p;
    auto solve = [](Fill3DResult& r, const VolumeMesh& m, const std::vector<int32_t>&, const VolumeBoundaryTags&,
                    const Flow3D::FillSetup& setup) {
        // Fractions outside 0 to 1 on purpose: 1.2 would be 1200 on a bar of 1000 and must be held
        // at 999, and the -0.1 further down must do no harm either.
        setup.progress(1.2, 2.5);
        // The solver and the dialog run side by side. Without a pause the next report could
        // replace this one before the dialog has shown it.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        setup.progress(-0.1, 0.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        setup.progress(0.75, 1.25);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        r.completed = true;
        r.pressure.assign(m.NodeCount(), -1.0f);
        // The highest pressure, 7.5, stands in a frame and not in the final field, so the scale
        // has to look through both. The temperatures do the same: 205 comes from a frame, 240 from
        // the final field, and the -1000 markers are skipped.
        r.pressureFrames = {{0.0f, 3.0f}, {7.5f}};
        r.meltTemperature = {-1000.0f, 210.0f, 240.0f};
        r.temperatureFrames = {{-1000.0f, 205.0f}};
        r.frontTemperature = {-1000.0f};
    };
    ASSERT_TRUE(RunWith(s, solve, p, true));
    int shownMax = 0;
    bool packing = false;
    for (const auto& [v, text] : p.progressSteps) {
        shownMax = std::max(shownMax, v);
        // Once seen, the flag stays true: one step with this text is enough, whichever one it was.
        packing = packing || text.rfind("Packing and cooling... (t = 1.25 s)\n", 0) == 0;
    }
    EXPECT_EQ(shownMax, 999);
    EXPECT_TRUE(packing);
    EXPECT_TRUE(s.flow3dResultValid);
    EXPECT_EQ(s.flow3dRunCounter, 1);
    EXPECT_EQ(s.currentFrame, -1);
    EXPECT_FLOAT_EQ(s.flow3d.pressureMax, 7.5f);
    EXPECT_FLOAT_EQ(s.flow3d.tempMin, 205.0f);
    EXPECT_FLOAT_EQ(s.flow3d.tempMax, 240.0f);

    // Only markers and non-positive pressures: the unit scales.
    Fill3DResult r;
    r.pressure = {-1.0f, 0.0f};
    r.meltTemperature = {-1000.0f, -1000.0f};
    Flow3DRunRecord rec;
    // Set to 5 beforehand to show that the scale is worked out anew and doesn't keep an old
    // maximum. The unit scales keep the range from having zero width.
    rec.pressureMax = 5;
    ComputeFlow3DScales(r, rec);
    EXPECT_EQ(rec.pressureMax, 1.0f);
    EXPECT_EQ(rec.tempMin, 0.0f);
    EXPECT_EQ(rec.tempMax, 1.0f);
}

// The dialog's second line says how many ranks the solver chose and, until enough is done to
// tell, that the time left is being estimated (Flow3DTimeLeft follows the pace after that).
TEST(Flow3DFill, TheDialogNamesTheRanksAndTheTimeLeft) {
    PreviewState s = MeshedPlate(false, OneGateNetwork({5, 2, 5}));
    TagVolumeBoundary(s);
    RecordingAnalysisPrompts p;
    bool workHeard = false;
    auto solve = [&workHeard](Fill3DResult& r, const VolumeMesh& m, const std::vector<int32_t>&,
                              const VolumeBoundaryTags&, const Flow3D::FillSetup& setup) {
        // Reported before the first progress, so that the dialog can name the ranks from early on.
        setup.ranksChosen(4);
        // The time left hears the solver's work beside its progress.
        workHeard = static_cast<bool>(setup.solverWork);
        for (int k = 1; k <= 4; ++k) {
            if (setup.solverWork) setup.solverWork(1e4 * k, k);
            setup.progress(0.1 * k, 0.1 * k);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        r.completed = true;
        r.pressure.assign(m.NodeCount(), 1.0f);
    };
    ASSERT_TRUE(RunWith(s, solve, p, false));
    EXPECT_TRUE(workHeard);
    ASSERT_FALSE(p.progressSteps.empty());
    const std::string& first = p.progressSteps.front().second;
    // Only the first line is checked. The second may or may not name the ranks yet, depending on
    // when the dialog first looked.
    EXPECT_EQ(first.substr(0, first.find('\n')).rfind("Filling the 3D mesh... (t = ", 0), 0u) << first;
    bool named = false;
    for (const auto& step : p.progressSteps)
        named = named || step.second.find("\nOn 4 ranks, estimating the time left") != std::string::npos;
    EXPECT_TRUE(named) << p.progressSteps.back().second;
    // 336 s is 5 · 60 + 36, shown as 5:36. In the next check 0 ranks means that no count is known
    // yet, and a negative time that there is no estimate.
    EXPECT_EQ(FillProgressLine(1, 336.0), "On one core in Plenvox, about 5:36 left");
    EXPECT_EQ(FillProgressLine(0, -1.0), "Estimating the time left");
}

TEST(Flow3DFill, IsothermalNeverSaysPacking) {
    PreviewState s = MeshedPlate(false, OneGateNetwork({5, 2, 5}));
    TagVolumeBoundary(s);
    RecordingAnalysisPrompts p;
    auto solve = [](Fill3DResult& r, auto&&, auto&&, auto&&, const Flow3D::FillSetup& setup) {
        // RunWith asked for packing, so a false here comes from the thermal part being off.
        EXPECT_FALSE(setup.pack.enabled);
        setup.progress(0.9, 0.9);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        r.completed = true;
    };
    ASSERT_TRUE(RunWith(s, solve, p, false));
    for (const auto& step : p.progressSteps) EXPECT_EQ(step.second.find("Packing"), std::string::npos);
}

TEST(Flow3DFill, SolverExceptionsBecomeMessages) {
    PreviewState s = MeshedPlate(false, OneGateNetwork({5, 2, 5}));
    TagVolumeBoundary(s);
    RecordingAnalysisPrompts p;
    // An exception that leaves a thread's function ends the whole program through std::terminate,
    // so it has to be caught on the fill thread and turned into a message.
    EXPECT_FALSE(RunWith(s, [](auto&&...) { throw std::runtime_error("matrix is singular"); }, p));
    EXPECT_EQ(s.flow3dResult.message, "The solver stopped: matrix is singular");
    EXPECT_FALSE(s.flow3dResult.completed);
    // An int is not a std::exception and has no what(), so it needs a catch-all and a fixed text.
    // The same state is used again, so this also shows that the earlier message is replaced.
    EXPECT_FALSE(RunWith(s, [](auto&&...) { throw 42; }, p));
    EXPECT_EQ(s.flow3dResult.message, "The solver stopped unexpectedly.");
    // A refusal comes back as its message.
    EXPECT_FALSE(RunWith(s, [](Fill3DResult& r, auto&&...) { r.message = "No machine inlet."; }, p));
    EXPECT_EQ(s.flow3dResult.message, "No machine inlet.");
    EXPECT_FALSE(s.flow3dResultValid);
}

TEST(Flow3DFill, CavityWithoutSprueRefusedByTheRealSolver) {
    FeedNetwork net = OneGateNetwork({5, 2, 5});
    net.sprueInlet = -1;
    PreviewState s = MeshedPlate(false, net);
    TagVolumeBoundary(s);
    RecordingAnalysisPrompts p;
    // The gate mouth still gives a tagged inlet, so RunFill3D gets past its own check and the real
    // solver has to refuse, having no machine inlet to drive the melt from. The message is only
    // checked for being there, so its wording is free to change.
    EXPECT_FALSE(RunWith(s, DefaultFill3DSolve(), p));
    EXPECT_FALSE(s.flow3dResult.completed);
    EXPECT_FALSE(s.flow3dResult.message.empty());
    EXPECT_FALSE(s.flow3dResultValid);
}

// A solver folder refused (a link left in place of Plenvox/) leaves the fill in this process,
// and the report says which folder and why, as the meshing does; nothing is made behind the link.
TEST(Flow3DFill, ARefusedSolverFolderIsNamedInTheReport) {
    // Without mpiexec the run wouldn't get as far as the job folder, so there would be no refusal
    // to report.
    if (Flow3D::FindMpiexec({}).empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    namespace fs = std::filesystem;
    // The process id keeps test runs at the same time apart, and remove_all clears what an aborted
    // run with the same id may have left.
    const fs::path base = fs::temp_directory_path() / ("plenvox-fill-note-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "elsewhere");
    // The link leads to a real and writable folder, so writing through it would succeed. Only a
    // check for the link itself can stop it.
    fs::create_directory_symlink(base / "elsewhere", base / "Plenvox");
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const char* oldRanks = std::getenv("PLENVOX_SOLVER_RANKS");
    // Copied before setenv, which may invalidate the pointers getenv returned. The null check is
    // needed because a std::string can't be built from null.
    const std::string savedData = oldData ? oldData : "", savedRanks = oldRanks ? oldRanks : "";
    ::setenv("XDG_DATA_HOME", base.c_str(), 1);
    ::setenv("PLENVOX_SOLVER_RANKS", "2", 1);
    PreviewState s = MeshedPlate(false, OneGateNetwork({5, 2, 5}));
    TagVolumeBoundary(s);
    RecordingAnalysisPrompts p;
    // The return value is ignored: the test is about the caution and the untouched folder, not
    // about how the fill ends.
    RunWith(s, DefaultFill3DSolve(), p);
    // Put back before the checks, for the tests that follow in this process. A variable that
    // wasn't set is removed again, since set to empty is not the same as unset.
    if (oldData) ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    if (oldRanks) ::setenv("PLENVOX_SOLVER_RANKS", savedRanks.c_str(), 1);
    else ::unsetenv("PLENVOX_SOLVER_RANKS");
    const std::string note = "The folder holding the 3D solver's job folder is not a folder: " +
                             (base / "Plenvox").string() + "\nThe fill ran in this process on one rank.";
    const std::vector<std::string>& cautions = s.flow3dResult.cautions;
    EXPECT_NE(std::find(cautions.begin(), cautions.end(), note), cautions.end()) << s.flow3dResult.message;
    EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
    fs::remove_all(base);
}

// ---------------------------------------------------------------- report

namespace {

// Returns a pointer into r.tables, valid only while the report lives and is not assigned anew. The
// tests below look their tables up again after each new rep.
const ReportTable* FindTable(const AnalysisReport& r, const std::string& caption) {
    for (const ReportTable& t : r.tables)
        if (t.caption == caption) return &t;
    return nullptr;
}

// Takes null, so it can be chained onto FindTable when a table is missing. It still returns null
// for a missing row, and callers that go straight on to ->cells or ->tone count on the row being
// there.
const ReportRow* FindRow(const ReportTable* t, const std::string& label) {
    if (!t) return nullptr;
    for (const ReportRow& row : t->rows)
        if (!row.cells.empty() && row.cells[0] == label) return &row;
    return nullptr;
}

// A finished cavity fill without running a solver: the result is filled in by hand with round
// numbers. regionInflow needs one entry per region and feedNodePressure one per network node, of
// which index 2 is the gate mouth and 3 the part.
PreviewState ReportState() {
    PreviewState s = MeshedPlate(false, OneGateNetwork({5, 2, 5}));
    TagVolumeBoundary(s);
    s.flow3dResultValid = true;
    s.flow3d.fillTime = 1.0;
    s.flow3d.pressureLimit = 150;
    s.flow3d.shearLimit = 1000;
    s.flow3d.meltTemp = 230;
    s.flow3d.materialName = "Test PP";
    Fill3DResult& r = s.flow3dResult;
    r.completed = true;
    r.fillDuration = 1.02;
    r.peakInletPressure = 40;
    r.regionInflow.assign(s.volumeMesh.boundaryTags.regions.size(), 0.0f);
    r.feedNodePressure = {40.0f, 30.0f, 20.0f, 0.0f};
    return s;
}

}  // namespace

TEST(Flow3DReport, FillTablesEdgeCases) {
    PreviewState s = ReportState();
    s.flow3dResult.shortShot = true;
    s.flow3dResult.pressureLimited = true;
    AnalysisReport rep = BuildFlow3DReport(s, "SHORT SHOT, 1.02 s, 40.0 MPa", kFlow3DFail);
    EXPECT_TRUE(rep.hasResults);
    EXPECT_EQ(rep.title, "3D Flow Analysis");
    EXPECT_EQ(rep.view, 18);
    EXPECT_EQ(rep.TabNames(), (std::vector<std::string>{"Fill", "Mesh", "Quality", "Boundary"}));
    const ReportTable* fill = FindTable(rep, "Fill");
    ASSERT_TRUE(fill);
    EXPECT_EQ(FindRow(fill, "Result")->tone, ReportTone::Fail) << "short shot wins over the limit";
    EXPECT_EQ(FindRow(fill, "Fill time")->cells[1], "1.020 s (target 1 s)");
    // Worked out from the target time, 200 / 1.0. The 1.02 s the fill really took would give
    // 196.1.
    EXPECT_EQ(FindRow(fill, "Injection rate")->cells[1], "200.0 mm\u00b3/s");
    EXPECT_EQ(FindRow(fill, "Peak machine pressure")->cells[1], "40.00 MPa (limit 150 MPa)");
    EXPECT_EQ(FindRow(fill, "Melt temperature")->cells[1], "230\u00b0C (held constant: isothermal fill)");
    EXPECT_EQ(fill->note.rfind("3D Stokes flow of a shear-thinning melt (Cross-WLF at the melt temperature)", 0), 0u);
    // All inflows 0: no share; the cavity inlet reads its gate mouth's pressure.
    const ReportTable* inlets = FindTable(rep, "Inlets");
    ASSERT_TRUE(inlets);
    ASSERT_EQ(inlets->rows.size(), 1u);
    // The share is an inflow over the sum of all inflows, so a sum of 0 must give a dash and not a
    // division by zero.
    EXPECT_EQ(inlets->rows[0].cells[2], "-");
    EXPECT_EQ(inlets->rows[0].cells[3], "20.00 MPa");
    // The feed table leaves the part node out.
    const ReportTable* feed = FindTable(rep, "Feed system (1D beams)");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->rows.size(), 3u);
    EXPECT_EQ(FindRow(FindTable(rep, "Solver"), "Linear solves")->cells[1], "0 (FGMRES + AMG Schur preconditioner)");

    // Packing on a cavity mesh: no parts-ejectable row; a gate that never sealed.
    s.flow3dResult.shortShot = false;
    s.flow3dResult.packed = true;
    s.flow3dResult.thermal = true;
    // A negative seal time marks a gate that hasn't frozen.
    s.flow3dResult.regionSealTime.assign(s.volumeMesh.boundaryTags.regions.size(), -1.0f);
    rep = BuildFlow3DReport(s, "x", kFlow3DPass);
    EXPECT_EQ(rep.TabNames(), (std::vector<std::string>{"Fill", "Pack & cool", "Mesh", "Quality", "Boundary"}));
    const ReportTable* pack = FindTable(rep, "Packing, holding and cooling");
    ASSERT_TRUE(pack);
    EXPECT_FALSE(FindRow(pack, "Parts ejectable (their melt below the ejection temperature)"));
    EXPECT_TRUE(FindRow(pack, "Ejectable (all melt below the ejection temperature)"));
    const ReportTable* gates = FindTable(rep, "Gate freeze");
    ASSERT_TRUE(gates);
    EXPECT_EQ(gates->rows[0].cells[1], "not sealed");
    EXPECT_EQ(gates->rows[0].tone, ReportTone::Warn);
    EXPECT_TRUE(FindRow(FindTable(rep, "Fill"), "Coldest melt arriving at the front"));

    // Full shot: the parts row, the whole-shot wording, the pressure of node 0.
    s.volumeMesh.fullShot = true;
    s.flow3d.ejectTime = 12.5;
    s.flow3dResult.regionInflow.assign(s.volumeMesh.boundaryTags.regions.size(), 5.0f);
    rep = BuildFlow3DReport(s, "x", kFlow3DPass);
    // Looked up again because the old pointer went with the report that rep held before.
    pack = FindTable(rep, "Packing, holding and cooling");
    EXPECT_EQ(FindRow(pack, "Parts ejectable (their melt below the ejection temperature)")->cells[1],
              "12.50 s (from injection start)");
    EXPECT_TRUE(FindRow(pack, "Whole shot below the ejection temperature (incl. sprue and runners)"));
    // The cavity mesh read 20 MPa at node 2 for the same inlet; a whole shot reads node 0, the
    // machine's side, at 40 MPa.
    EXPECT_EQ(FindTable(rep, "Inlets")->rows[0].cells[3], "40.00 MPa");
    EXPECT_EQ(FindTable(rep, "Inlets")->rows[0].cells[2], "100.0%");
    EXPECT_FALSE(FindTable(rep, "Feed system (1D beams)"));
}

// Two fed inlets, one taking next to nothing (its footprint a sliver, say): it is marked, and the
// table says where to look; shares of 0.5 % and 99.5 % by hand.
TEST(Flow3DReport, AFedInletTakingNextToNothingIsMarked) {
    PreviewState s = ReportState();
    std::vector<BoundaryRegion>& regions = s.volumeMesh.boundaryTags.regions;
    ASSERT_EQ(regions.size(), 1u);
    // Pushing a vector's own element is allowed even when it has to grow. The copy keeps the kind
    // and faces of the first inlet, so the two differ only in name and inflow.
    regions.push_back(regions[0]);
    regions[1].name = "Sprue (direct injection)";
    for (const float sprue : {0.5f, 10.0f}) {
        // The two inflows add up to 100, so each number is also its share in percent.
        s.flow3dResult.regionInflow = {100.0f - sprue, sprue};
        const AnalysisReport rep = BuildFlow3DReport(s, "x", kFlow3DPass);
        const ReportTable* inlets = FindTable(rep, "Inlets");
        ASSERT_TRUE(inlets);
        ASSERT_EQ(inlets->rows.size(), 2u);
        // The 1.0 only tells the test's two cases apart. The report's own limit may lie anywhere
        // between 0.5 % and 10 % as far as this test goes.
        const bool starved = sprue < 1.0f;
        EXPECT_EQ(inlets->rows[1].cells[2], starved ? "0.5%" : "10.0%");
        EXPECT_EQ(inlets->rows[1].tone, starved ? ReportTone::Warn : ReportTone::None);
        EXPECT_EQ(inlets->rows[0].tone, ReportTone::None);
        EXPECT_EQ(inlets->note.find("check its footprint on the Boundary tab") != std::string::npos, starved);
    }
}

TEST(Flow3DReport, MeshQualityAndBoundaryTables) {
    PreviewState s = ReportState();
    // With no valid fill the report changes to the mesh view, 17 in place of 18, and drops the
    // Fill tab.
    s.flow3dResultValid = false;
    VolumeMesh& m = s.volumeMesh;
    // 3 % under the source: Warn; 6 %: Fail.
    m.surfaceVolume = 200.0 / 0.97;
    // The mesh holds 200 and the source 200 / 0.97 = 206.19, so the difference is measured against
    // the source: -6.19 / 206.19 = -3 %.
    AnalysisReport rep = BuildFlow3DReport(s, "x", kFlow3DPass);
    EXPECT_EQ(rep.view, 17);
    EXPECT_EQ(rep.TabNames(), (std::vector<std::string>{"Mesh", "Quality", "Boundary"}));
    const ReportRow* vol = FindRow(FindTable(rep, "Volume"), "Mesh volume");
    EXPECT_EQ(vol->cells[2], "-3.000%");
    EXPECT_EQ(vol->tone, ReportTone::Warn);
    m.surfaceVolume = 200.0 / 0.94;
    EXPECT_EQ(FindRow(FindTable(BuildFlow3DReport(s, "x", kFlow3DPass), "Volume"), "Mesh volume")->tone,
              ReportTone::Fail);

    // Histogram bins at their edges: 5° in the second, 60° and 71° in the last.
    EXPECT_EQ(DihedralBin(-1.0), 0);
    EXPECT_EQ(DihedralBin(4.999), 0);
    EXPECT_EQ(DihedralBin(5.0), 1);
    EXPECT_EQ(DihedralBin(19.99), 2);
    EXPECT_EQ(DihedralBin(60.0), 7);
    EXPECT_EQ(DihedralBin(71.0), 7);
    m.tetMinDihedral = {5.0f, 60.0f, 71.0f, 2.0f};
    // Has to match the four angles set above, because the shares are taken from this count: 2 of 4
    // in the last bin is 50 %.
    m.quality.tetCount = 4;
    rep = BuildFlow3DReport(s, "x", kFlow3DPass);
    const ReportTable* hist = FindTable(rep, "Smallest dihedral angle per element");
    ASSERT_EQ(hist->rows.size(), 8u);
    EXPECT_EQ(hist->rows[0].cells[0], "0\u20135\u00b0");
    EXPECT_EQ(hist->rows[0].cells[1], "1");
    EXPECT_EQ(hist->rows[0].tone, ReportTone::Warn);
    EXPECT_EQ(hist->rows[1].cells[1], "1");
    EXPECT_EQ(hist->rows[7].cells[0], "60\u00b0 and up");
    EXPECT_EQ(hist->rows[7].cells[1], "2");
    EXPECT_EQ(hist->rows[7].cells[2], "50.00%");

    // Boundary: inlet row Pass with faces; a fallback region Warn, an empty one Fail.
    const ReportTable* bc = FindTable(rep, "Boundary conditions");
    ASSERT_TRUE(bc);
    EXPECT_EQ(bc->rows[0].cells[0], "Inlet");
    EXPECT_EQ(bc->rows[0].tone, ReportTone::Pass);
    m.boundaryTags.regions[0].fallback = true;
    BoundaryRegion empty;
    empty.name = "Gate 9";
    m.boundaryTags.regions.push_back(empty);
    // Index 1 is the count behind the Inlet row. With no faces left that row must fail, although
    // the regions list still holds an inlet.
    m.boundaryTags.tagFaceCount[1] = 0;
    rep = BuildFlow3DReport(s, "x", kFlow3DPass);
    const ReportTable* regions = FindTable(rep, "Inlets and vents");
    EXPECT_EQ(regions->rows[0].cells[6], "position (footprint not found)");
    EXPECT_EQ(regions->rows[0].tone, ReportTone::Warn);
    EXPECT_EQ(regions->rows.back().tone, ReportTone::Fail);
    EXPECT_EQ(regions->rows.back().cells[4], "-");
    EXPECT_EQ(FindTable(rep, "Boundary conditions")->rows[0].tone, ReportTone::Fail);

    // Without a valid mesh: tables but no results.
    s.volumeMesh.neighbours.clear();
    rep = BuildFlow3DReport(s, "x", kFlow3DPass);
    EXPECT_FALSE(rep.hasResults);
    EXPECT_FALSE(rep.tables.empty());
}

TEST(Flow3DReport, ElementsAcrossTheThinWallAreCountedWhereThatWallIs) {
    // A graded mesh in two pieces: a 1 mm fin of cubes 1/3 mm (three across) and, 10 mm off, a
    // 20 mm block of 4 mm cubes. Each cube is six tets round its diagonal, each with three cube
    // edges, two face diagonals and the diagonal: a mean edge of a (3 + 2√2 + √3) / 6.
    MeshJobResult job = BoxTets({0, 0, 0}, {10, 1, 10}, 30, 3, 30);
    const MeshJobResult block = BoxTets({20, 0, 0}, {60, 20, 20}, 10, 5, 5);
    // Taken before the block's nodes are appended. xyz holds three numbers per node, and the
    // block's tets count from 0, so without this shift they would point at nodes of the fin.
    const int32_t offset = int32_t(job.xyz.size() / 3);
    job.xyz.insert(job.xyz.end(), block.xyz.begin(), block.xyz.end());
    for (int32_t v : block.tets) job.tets.push_back(v + offset);
    PreviewState s;
    // The walls as measured under the surface: 1 mm on both faces of the fin, 20 mm on the block.
    for (int i = 0; i < 10; ++i)
        for (int k = 0; k < 10; ++k) {
            // The points sit over the centres of 1 mm squares on both faces of the fin, each with
            // a thickness of 1 mm. The block's points say 20 mm, so its tets must stay out of the
            // thin wall's mean edge.
            for (double y : {0.0, 1.0}) s.wallProfile[0].push_back({1.0, 1.0, {i + 0.5, y, k + 0.5}});
            s.wallProfile[0].push_back({20.0, 16.0, {22.0 + 4.0 * i, 0.0, 2.0 * k}});
        }
    StoreVolumeMesh(s, job, false, 1.0 / 3.0, 0.05, 1.0, 100.0 + 40.0 * 20.0 * 20.0, 12, 1.0, 1.0);
    // For a cube of edge 1 this is about 1.26. The fin's cubes of 1/3 mm then have a mean edge of
    // 0.42 mm, and 1 / 0.42 = 2.38 elements across, shown as 2.4, although three cubes lie across
    // the wall.
    const double meanEdge = (3.0 + 2.0 * std::sqrt(2.0) + std::sqrt(3.0)) / 6.0;
    EXPECT_NEAR(s.volumeMesh.thinWallEdge, meanEdge / 3.0, 1e-9);
    EXPECT_NEAR(ElementsAcrossThinWall(s.volumeMesh), 3.0 / meanEdge, 1e-9);
    // The whole mesh's mean edge, which the block's big tets lengthen, is not the thin wall's.
    EXPECT_LT(1.0 / s.volumeMesh.quality.meanEdgeLength, 1.5);
    const AnalysisReport rep = BuildFlow3DReport(s, "x", kFlow3DPass);
    const ReportRow* across = FindRow(FindTable(rep, "Volume mesh"), "Elements across the thin wall");
    ASSERT_TRUE(across);
    EXPECT_EQ(across->cells[1], "2.4");
    EXPECT_EQ(MeshAcrossText(s.volumeMesh), "Last mesh: 2.4 across the 1 mm wall.");

    // No wall as thin as the thin wall near any tet, no wall measured, or no mesh: nothing to
    // tell but the mean edge, or nothing at all.
    EXPECT_EQ(EdgeAtThinWalls(job.xyz, job.tets, {{20.0, 1.0, {100.0, 0.0, 0.0}}}, 1.0), 0.0);
    // A thin wall of 0 means that none was measured; the result is 0 even though the profile
    // itself has points.
    EXPECT_EQ(EdgeAtThinWalls(job.xyz, job.tets, s.wallProfile[0], 0.0), 0.0);
    EXPECT_EQ(EdgeAtThinWalls(job.xyz, job.tets, {}, 1.0), 0.0);
    VolumeMesh unmeasured = s.volumeMesh;
    unmeasured.thinWallEdge = 0.0;
    // With no edge measured at the thin wall, the count falls back to the thin wall over the mean
    // edge of the whole mesh.
    EXPECT_NEAR(ElementsAcrossThinWall(unmeasured), 1.0 / unmeasured.quality.meanEdgeLength, 1e-12);
    unmeasured.thinWall = 0.0;
    // Without a thin wall there is nothing to divide, so the count is 0 and the text is left
    // empty.
    EXPECT_EQ(ElementsAcrossThinWall(unmeasured), 0.0);
    EXPECT_EQ(MeshAcrossText(unmeasured), "");
    EXPECT_EQ(MeshAcrossText(VolumeMesh()), "");
}
