// Generate Mould beside the window's thread: that thread keeps being called back
// while the run works, carries out every prompt itself in the run's order, and
// gets the run's answer and failures as if it had run the work itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "MouldTestScenes.h"
#include "mould/GenerateBeside.h"

namespace {

using mouldtest::BoxScene;
using mouldtest::NoEmbed;

// Work that cannot end until the waiting thread has been called back three times:
// a wait that only blocks would keep it waiting for its ten seconds.
TEST(RunBeside, KeepsTheWaitingThreadAliveWhileTheWorkRuns) {
    std::atomic<int> kept{0};
    bool sawThree = false;
    RunBeside(
        [&](HandedCalls&) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (kept.load() < 3 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawThree = kept.load() >= 3;
        },
        [&] { ++kept; }, 5);
    EXPECT_TRUE(sawThree);
}

// The same while the work hands calls over one after another, as a run's progress
// steps come (none of them pumping the window without a dialog on the screen).
TEST(RunBeside, KeepsTheWaitingThreadAliveBetweenCallsThatFollowEachOther) {
    std::atomic<int> kept{0};
    bool sawThree = false;
    int handed = 0;
    RunBeside(
        [&](HandedCalls& calls) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (kept.load() < 3 && std::chrono::steady_clock::now() < giveUp) calls.Run([&] { ++handed; });
            sawThree = kept.load() >= 3;
        },
        // A poll far longer than the test: only the calls themselves may keep the thread alive,
        // however busy the machine.
        [&] { ++kept; }, 60000);
    EXPECT_TRUE(sawThree);
    EXPECT_GE(handed, 3);
}

TEST(RunBeside, HandedCallsRunOnTheWaitingThreadInOrder) {
    const std::thread::id here = std::this_thread::get_id();
    std::vector<int> order;
    bool allHere = true, workElsewhere = false;
    RunBeside(
        [&](HandedCalls& calls) {
            workElsewhere = std::this_thread::get_id() != here;
            for (int k = 0; k < 5; ++k)
                calls.Run([&, k] {
                    allHere = allHere && std::this_thread::get_id() == here;
                    order.push_back(k);
                });
        },
        [] {});
    EXPECT_TRUE(workElsewhere);
    EXPECT_TRUE(allHere);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(RunBeside, FailuresReachTheirCaller) {
    bool caughtInWork = false;
    EXPECT_THROW(RunBeside(
                     [&](HandedCalls& calls) {
                         try {
                             calls.Run([] { throw std::runtime_error("handed"); });
                         } catch (const std::runtime_error&) {
                             caughtInWork = true;
                         }
                         throw std::logic_error("work");
                     },
                     [] {}),
                 std::logic_error);
    EXPECT_TRUE(caughtInWork);
}

// Records the thread of every prompt besides the prompt itself.
class ThreadCheckingPrompts : public RecordingMouldPrompts {
public:
    std::thread::id expected = std::this_thread::get_id();
    int elsewhere = 0;
    int orphanQuestions = 0;
    void Message(MessageIcon icon, const std::string& text) override {
        Check();
        RecordingMouldPrompts::Message(icon, text);
    }
    void BeginProgress(int maximumValue) override {
        Check();
        RecordingMouldPrompts::BeginProgress(maximumValue);
    }
    void Progress(int value, const std::string& text) override {
        Check();
        RecordingMouldPrompts::Progress(value, text);
    }
    OrphanAnswer AskOrphans(int, CheckVariant) override {
        Check();
        ++orphanQuestions;
        return OrphanAnswer::DeleteSegments;
    }

private:
    void Check() { elsewhere += std::this_thread::get_id() != expected ? 1 : 0; }
};

// A slab through the top half, the bottom half unreadable: the piece under the slab
// has no partner to join and is put to the user.
TEST(GenerateMouldBeside, GivesTheRunsPromptsOnTheCallingThread) {
    auto scene = [](BoxScene& box) {
        box.objects[0] = mouldtest::BoxBody(glm::vec3(-60, 10, -60), glm::vec3(60, 15, 60), "slab");
        box.fixtures[1].hasShape = false;
        box.fixtures[1].shape.Nullify();
        box.fixtures[1].name = "/nonexistent/bottom.step";
    };
    BoxScene direct, beside;
    scene(direct);
    scene(beside);
    MouldSettings settings = NoEmbed();
    settings.nearOrphan.enabled = false;
    ThreadCheckingPrompts here, there;
    MouldOutputs directOut, besideOut;
    MouldScene directScene = direct.Scene(), besideScene = beside.Scene();
    const MouldStatus expected = GenerateMould(directScene, settings, here, directOut);
    int kept = 0;
    EXPECT_EQ(GenerateMouldBeside(besideScene, settings, there, besideOut, [&] { ++kept; }), expected);
    EXPECT_EQ(there.elsewhere, 0);
    EXPECT_EQ(there.steps, here.steps);
    ASSERT_EQ(there.boxes.size(), here.boxes.size());
    for (size_t k = 0; k < here.boxes.size(); ++k) EXPECT_EQ(there.boxes[k].text, here.boxes[k].text);
    EXPECT_EQ(here.orphanQuestions, 1);
    EXPECT_EQ(there.orphanQuestions, here.orphanQuestions);
    EXPECT_EQ(besideOut.halfMeshes.size(), directOut.halfMeshes.size());
    EXPECT_EQ(besideOut.shotPresent, directOut.shotPresent);
}

}  // namespace
