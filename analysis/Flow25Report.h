#pragma once
// The "Flow Analysis" report of a Hele-Shaw 2.5D run: nine tabs of tables built from the
// run's input record and the Preview page's state after the run.

#include <string>

#include "analysis/Flow25Run.h"
#include "analysis/ReportModel.h"

class PreviewState;

/// "Ø" + diameter, width × height, or "-" for a link without a section; mm, two decimals.
std::string FormatFeedSection(const ChannelSection& section);

/// `status` is the flow row's label and colour; null when the row does not exist.
AnalysisReport BuildFlowReport(const PreviewState& state, const RunStatusText* status, const FlowReportInput& input);
