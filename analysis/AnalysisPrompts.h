#pragma once
// How the Preview page's runs and exports talk to the user: message boxes, questions,
// text entry, file choosers and cancellable progress. The page installs the toolkit
// form; tests and scripted runs use the recording one, so every run works headless.

#include <deque>
#include <optional>
#include <string>
#include <vector>

enum class AnalysisIcon { Information, Warning, Error };

class AnalysisPrompts {
public:
    virtual ~AnalysisPrompts() = default;
    /// A modal box with an OK button.
    virtual void Message(AnalysisIcon icon, const std::string& title, const std::string& text) = 0;
    /// Yes / No; true for Yes.
    virtual bool Ask(const std::string& title, const std::string& text) = 0;
    /// A warning question with its own button labels, No as default; true for Yes.
    virtual bool Confirm(const std::string& title, const std::string& text, const std::string& /*yesLabel*/,
                         const std::string& /*noLabel*/) {
        return Ask(title, text);
    }
    /// A text entry; nothing when cancelled.
    virtual std::optional<std::string> AskText(const std::string& title, const std::string& prompt,
                                               const std::string& initial) = 0;
    /// A save-file chooser that confirms overwriting; `filter` in the toolkit's
    /// "Label (*.ext)|*.ext" form. Nothing when cancelled.
    virtual std::optional<std::string> ChooseSaveFile(const std::string& caption, const std::string& defaultName,
                                                      const std::string& filter) = 0;
    virtual std::optional<std::string> ChooseOpenFile(const std::string& caption, const std::string& filter) = 0;
    /// The filter chosen in the last save chooser, 0 for the first.
    virtual int LastFilterIndex() const { return 0; }
    /// Progress from 0 to `maximum`; Progress returns false once the user cancelled.
    virtual void BeginProgress(const std::string& title, const std::string& text, int maximum) = 0;
    /// Like BeginProgress for a long run whose texts say the time left (the caller estimates it);
    /// its elapsed time counts from the run's start, `elapsedSeconds` ago.
    virtual void BeginTimedProgress(const std::string& title, const std::string& text, int maximum,
                                    double /*elapsedSeconds*/) {
        BeginProgress(title, text, maximum);
    }
    virtual bool Progress(int value, const std::string& text) = 0;
    /// An activity pulse without a value (an empty text keeps the shown text); false once cancelled.
    virtual bool Pulse(const std::string& text) { return Progress(-1, text); }
    virtual void EndProgress() = 0;
    /// A busy cursor over the work between the two calls (pairs may nest).
    virtual void BeginBusy() {}
    virtual void EndBusy() {}
};

/// BeginBusy for the life of the scope.
class BusyScope {
public:
    explicit BusyScope(AnalysisPrompts& prompts) : prompts_(prompts) { prompts_.BeginBusy(); }
    ~BusyScope() { prompts_.EndBusy(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    AnalysisPrompts& prompts_;
};

/// Keeps every box and answers from queues (an empty queue answers No / cancel).
class RecordingAnalysisPrompts : public AnalysisPrompts {
public:
    struct Box {
        AnalysisIcon icon;
        std::string title;
        std::string text;
    };
    struct FileRequest {
        std::string caption;
        std::string defaultName;
        std::string filter;
    };
    std::vector<Box> boxes;
    std::vector<std::string> questions;
    std::vector<FileRequest> fileRequests;
    std::vector<std::pair<int, std::string>> progressSteps;
    std::deque<bool> answers;
    std::deque<std::optional<std::string>> texts;
    std::deque<std::optional<std::string>> files;
    /// Progress returns false from this step on (-1 never).
    int cancelAtStep = -1;
    /// What LastFilterIndex reports.
    int filterIndex = 0;
    int progressMaximum = 0;
    bool progressOpen = false;
    /// The open (or last) progress showed the time left.
    bool progressTimed = false;
    /// s the timed progress counted as elapsed when it opened.
    double progressElapsedAtStart = 0.0;
    /// BeginBusy calls so far, and the pairs still open.
    int busyCalls = 0;
    int busyDepth = 0;

    void Message(AnalysisIcon icon, const std::string& title, const std::string& text) override;
    bool Ask(const std::string& title, const std::string& text) override;
    std::optional<std::string> AskText(const std::string& title, const std::string& prompt,
                                       const std::string& initial) override;
    std::optional<std::string> ChooseSaveFile(const std::string& caption, const std::string& defaultName,
                                              const std::string& filter) override;
    std::optional<std::string> ChooseOpenFile(const std::string& caption, const std::string& filter) override;
    void BeginProgress(const std::string& title, const std::string& text, int maximum) override;
    void BeginTimedProgress(const std::string& title, const std::string& text, int maximum,
                            double elapsedSeconds) override;
    bool Progress(int value, const std::string& text) override;
    void EndProgress() override;
    void BeginBusy() override {
        ++busyCalls;
        ++busyDepth;
    }
    void EndBusy() override { --busyDepth; }
    int LastFilterIndex() const override { return filterIndex; }
};
