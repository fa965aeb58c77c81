/*
 * Stands in for a user without opening a window: what is shown or asked is stored in public lists,
 * and replies come from queues filled beforehand. File choosers share one queue, so open and save
 * replies must be queued in the order the run asks for them. Progress calls keep their steps and
 * can act out a cancel.
 */
#include "analysis/AnalysisPrompts.h"

namespace {
template <typename T>
T PopOr(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    // Replies leave in the order they were queued; an entry in the text or file queue may itself
    // be empty, which plays a cancel.
    T v = std::move(queue.front());
    queue.pop_front();
    return v;
}
}  // namespace

void RecordingAnalysisPrompts::Message(AnalysisIcon icon, const std::string& title, const std::string& text) {
    boxes.push_back({icon, title, text});
}

bool RecordingAnalysisPrompts::Ask(const std::string&, const std::string& text) {
    questions.push_back(text);
    return PopOr(answers, false);
}

std::optional<std::string> RecordingAnalysisPrompts::AskText(const std::string&, const std::string& prompt,
                                                             const std::string&) {
    questions.push_back(prompt);
    return PopOr(texts, std::optional<std::string>());
}

std::optional<std::string> RecordingAnalysisPrompts::ChooseSaveFile(const std::string& caption,
                                                                    const std::string& defaultName,
                                                                    const std::string& filter) {
    fileRequests.push_back({caption, defaultName, filter});
    return PopOr(files, std::optional<std::string>());
}

std::optional<std::string> RecordingAnalysisPrompts::ChooseOpenFile(const std::string& caption,
                                                                    const std::string& filter) {
    fileRequests.push_back({caption, "", filter});
    return PopOr(files, std::optional<std::string>());
}

void RecordingAnalysisPrompts::BeginProgress(const std::string&, const std::string&, int maximum) {
    progressMaximum = maximum;
    progressOpen = true;
    progressTimed = false;
}

void RecordingAnalysisPrompts::BeginTimedProgress(const std::string& title, const std::string& text, int maximum,
                                                  double elapsedSeconds) {
    // Must come first, since BeginProgress sets progressTimed back to false.
    RecordingAnalysisPrompts::BeginProgress(title, text, maximum);
    progressTimed = true;
    progressElapsedAtStart = elapsedSeconds;
}

bool RecordingAnalysisPrompts::Progress(int value, const std::string& text) {
    progressSteps.emplace_back(value, text);
    // The step just stored counts: with cancelAtStep 3, two calls return true and the third
    // returns false. Steps add up over successive progress runs, as BeginProgress keeps the list.
    return cancelAtStep < 0 || int(progressSteps.size()) < cancelAtStep;
}

void RecordingAnalysisPrompts::EndProgress() { progressOpen = false; }
