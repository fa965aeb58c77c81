#pragma once
// Shared fixtures of the parting-check tests: two box halves 100 x 30 x 100 on
// either side of y = 0, and a question port that records what it was asked.

#include <deque>
#include <vector>

#include "mould/PartingChecks.h"
#include "mould/PartingCheckFaults.h"

/// Records every question; answers from the queues, else the default buttons.
class RecordingQuestions : public CheckQuestions {
public:
    std::vector<int> orphanCounts;
    std::vector<RegionQuestion> regions;
    std::deque<OrphanAnswer> orphanAnswers;
    std::deque<RegionAnswer> regionAnswers;
    /// With the queue empty, answer each region against its suggestion.
    bool againstSuggestion = false;

    OrphanAnswer AskOrphans(int count, CheckVariant variant) override {
        orphanCounts.push_back(count);
        lastVariant = variant;
        if (orphanAnswers.empty()) return CheckQuestions::AskOrphans(count, variant);
        const OrphanAnswer a = orphanAnswers.front();
        orphanAnswers.pop_front();
        return a;
    }
    RegionAnswer AskNearOrphan(const RegionQuestion& q) override {
        regions.push_back(q);
        if (regionAnswers.empty() && againstSuggestion)
            return {q.suggestCombineToA ? RegionChoice::CombineToB : RegionChoice::CombineToA, false};
        if (regionAnswers.empty()) return CheckQuestions::AskNearOrphan(q);
        const RegionAnswer a = regionAnswers.front();
        regionAnswers.pop_front();
        return a;
    }
    CheckVariant lastVariant = CheckVariant::Solid;
};

/// Turns every forced failure off again when the test ends.
struct FaultReset {
    ~FaultReset() { PartingCheckFaultSwitches() = PartingCheckFaults{}; }
};

// Block halves: x and z in [-50, 50], A y in [0, 30], B y in [-30, 0]; 300000 mm³ each.
constexpr float kBlockHalfWidth = 50.0f;
constexpr float kBlockHeight = 30.0f;
constexpr double kBlockVolume = 100.0 * 30.0 * 100.0;
