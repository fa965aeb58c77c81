#pragma once
// Interaction modes of the editing canvas and the sub-tools of its floating path and
// sprue toolbars. The numbers are fixed: the shell passes them as numbers.

#include <cstdint>

/// What a left click in the canvas does, and which cursor it shows.
enum class ToolMode : int32_t {
    Select = 0,
    Move = 1,
    Rotate = 2,
    Scale = 3,
    Pattern = 4,
    PlaceVent = 5,
    PlaceRunner = 6,
    PlaceGate = 7,
    PlaceEjector = 8,
    PlaceInsert = 9,
    PlaceIndexer = 10,
    RemoveVent = 11,
    RemoveRunner = 12,
    RemoveGate = 13,
    RemoveSprue = 14,
    RemoveEjector = 15,
    RemoveInsert = 16,
    RemoveIndexer = 17,
    EditVentPath = 18,
    EditRunnerPath = 19,
    EditSubRunnerPath = 20,
    EditEjector = 21,
    EditInsert = 22,
    EditIndexer = 23,
    EditSprue = 24,
    SprueTargetPick = 25,
    AlignFace = 26,
    AlignMidplane = 27,
};

/// Tool of the floating path edit toolbar.
enum class PathEditTool : int32_t {
    Move = 0,
    AddNode = 1,
    RemoveNode = 2,
};

/// Tool of the floating sprue edit toolbar.
enum class SprueEditTool : int32_t {
    Move = 0,
    SelectInjectionPoint = 1,
};
