#pragma once

/// Whether the mould results held by the canvas match the scene.
enum MouldGenerationState : int {
    NotGenerated = 0,
    UpToDate = 1,
    /// Edited since the last generation; exports ask before using the old results.
    Stale = 2,
};
