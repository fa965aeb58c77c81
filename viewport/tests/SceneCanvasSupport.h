#pragma once
// A shown canvas whose message boxes and questions are recorded instead of shown.

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "GuiTestSupport.h"

struct RecordedMessage {
    PromptIcon icon;
    std::string title;
    std::string text;
};

/// Installs recorders into the canvas's prompts; `continueRepair` answers the question.
struct PromptRecorder {
    std::vector<RecordedMessage> messages;
    std::vector<std::string> questions;
    bool continueRepair = false;

    explicit PromptRecorder(GLCanvas& canvas)
    {
        canvas.prompts.showProgress = false;
        canvas.prompts.message = [this](PromptIcon icon, const wxString& title, const wxString& text) {
            messages.push_back({icon, title.utf8_string(), text.utf8_string()});
        };
        canvas.prompts.askContinue = [this](const wxString& title, const wxString&) {
            questions.push_back(title.utf8_string());
            return continueRepair;
        };
    }
};

/// Box corners of a body's own mesh (body-local).
inline void PositionBounds(const std::vector<float>& p, glm::vec3& lo, glm::vec3& hi)
{
    lo = glm::vec3(1e30f);
    hi = glm::vec3(-1e30f);
    for (size_t i = 0; i + 2 < p.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[i + k]);
            hi[k] = std::max(hi[k], p[i + k]);
        }
}

#define EXPECT_VEC3(v, X, Y, Z)              \
    do {                                     \
        const glm::vec3 v_ = (v);            \
        EXPECT_NEAR(v_.x, (X), 1e-4f) << #v; \
        EXPECT_NEAR(v_.y, (Y), 1e-4f) << #v; \
        EXPECT_NEAR(v_.z, (Z), 1e-4f) << #v; \
    } while (0)
