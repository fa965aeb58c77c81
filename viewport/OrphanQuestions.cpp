/*
 * Puts the parting-check questions to the user as modal dialogs and translates the button pressed
 * into an answer value. Each method blocks until the dialog closes, and closing it without
 * choosing a combine or delete button gives the answer that changes least.
 */
#include "viewport/OrphanQuestions.h"

#include <wx/msgdlg.h>
#include <wx/richmsgdlg.h>

#include "ui/MessageBoxIcons.h"
#include "ui/PromptOwner.h"

namespace {

// The toolkit's own rich message dialog never wraps its text: a long sentence
// would run past the screen edge. Break lines at spaces instead.
wxString WrapForDialog(const std::string& text, size_t width = 90) {
    std::string out;
    size_t lineStart = 0, lastSpace = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] == '\n') {
            lineStart = out.size();
            lastSpace = std::string::npos;
        } else if (text[i] == ' ') {
            lastSpace = out.size() - 1;
        }
        // The overlong line breaks at its last space, which is overwritten, so the text keeps its
        // length. A word longer than width stays whole until a space follows. Width counts UTF-8
        // bytes, so accented text wraps a little earlier.
        if (out.size() - lineStart > width && lastSpace != std::string::npos) {
            out[lastSpace] = '\n';
            lineStart = lastSpace + 1;
            lastSpace = std::string::npos;
        }
    }
    return wxString::FromUTF8(out);
}

}  // namespace

OrphanAnswer DialogCheckQuestions::AskOrphans(int orphanCount, CheckVariant variant) {
    ShowMessageBoxIcons();
    // Lives until the function returns, so it covers the whole time the dialog is open.
    ProgressPause pause;
    wxMessageDialog dialog(PromptOwner(parent), wxString::FromUTF8(OrphanQuestionText(orphanCount, variant)), kOrphanTitle,
                           wxYES_NO | wxYES_DEFAULT | wxICON_WARNING);
    dialog.SetYesNoLabels(kDeleteSegmentsLabel, kReconfigureLabel);
    return dialog.ShowModal() == wxID_YES ? OrphanAnswer::DeleteSegments : OrphanAnswer::ReconfigureMould;
}

RegionAnswer DialogCheckQuestions::AskNearOrphan(const RegionQuestion& question) {
    const long defaultButton = question.suggestCombineToA ? wxYES_DEFAULT : wxNO_DEFAULT;
    ProgressPause pause;
    wxRichMessageDialog dialog(PromptOwner(parent), WrapForDialog(NearOrphanQuestionText(question)), kNearOrphanTitle,
                               wxYES_NO | wxCANCEL | wxICON_QUESTION | defaultButton);
    dialog.SetYesNoCancelLabels(kCombineToALabel, kCombineToBLabel,
                                wxString::FromUTF8(KeepSplitLabel(question.variant)));
    dialog.ShowCheckBox(kApplyToAllLabel, false);
    const int result = dialog.ShowModal();
    RegionAnswer answer;
    // Any result other than Yes or No keeps the split.
    answer.choice = result == wxID_YES  ? RegionChoice::CombineToA
                    : result == wxID_NO ? RegionChoice::CombineToB
                                        : RegionChoice::KeepSplit;
    // The box is read whichever button was pressed, so keeping the split can also apply to all.
    answer.applyToAll = dialog.IsCheckBoxChecked();
    return answer;
}
