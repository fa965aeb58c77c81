#pragma once
// The questions of the parting checks as the program shows them: a message
// dialog for orphaned volumes, a rich message dialog with an "apply to all" box
// for nearly-orphaned regions, both modal over the given window.

#include "mould/PartingChecks.h"

class wxWindow;

class DialogCheckQuestions : public CheckQuestions {
public:
    /// `parent` (normally the canvas) may be null.
    explicit DialogCheckQuestions(wxWindow* parent) : parent(parent) {}

    /// "Orphaned Mould Volume": Yes "Delete Segment(s)" (default), No "Reconfigure Mould".
    OrphanAnswer AskOrphans(int orphanCount, CheckVariant variant) override;
    /// "Nearly-Orphaned Region": Yes combine to A, No combine to B, Cancel keeps the
    /// split; the suggested half is the default button.
    RegionAnswer AskNearOrphan(const RegionQuestion& question) override;

private:
    wxWindow* parent;
};
