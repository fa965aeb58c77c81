#pragma once
// The rules of the three mould exports (halves, shot body, casts) without any window:
// their texts, the file names they write and the writing of the casts. The main
// window asks the questions and shows the boxes; paths are UTF-8 throughout.

#include <array>
#include <string>
#include <vector>

struct CastPiece;

enum class MouldExportKind { Halves, ShotBody, Casts };

/// Title of every box and question of the command.
std::string MouldExportTitle(MouldExportKind kind);
/// Text of the box shown while no mould has been generated.
std::string MouldExportRefusal(MouldExportKind kind);
/// Title of the save dialog.
std::string MouldExportDialogTitle(MouldExportKind kind);
/// Suffix appended to the project name for the save dialog's default name.
std::string MouldExportNameSuffix(MouldExportKind kind);

/// The question asked when the scene changed after the last generation.
extern const char* const kExportStaleQuestion;
/// The box shown when the chosen file name is empty.
extern const char* const kExportEmptyName;
/// The shot export's box when the last generation built no shot body.
extern const char* const kExportNoShotBody;
/// The casts export's box when the Casting page has nothing to export.
std::string NoMouldCastsText();

/// The save dialog's filter and the extension (with the dot) of the mesh or the solid path.
std::string MouldExportWildcard(bool meshPath);
std::string MouldExportExtension(bool meshPath);

/// Default folder and name of the save dialog: the project's folder and its name
/// without extension plus `suffix`; both empty when the project has no file.
struct ExportDialogDefaults {
    std::string folder;
    std::string name;
};
ExportDialogDefaults MouldExportDefaults(const std::string& projectPath, const std::string& suffix);

/// The chosen path split into its folder and its name without the extension the user typed.
struct ChosenExportName {
    std::string folder;
    std::string name;
};
ChosenExportName SplitChosenExportPath(const std::string& chosen);

/// folder/name_a.ext and folder/name_b.ext.
std::array<std::string, 2> MouldHalfTargets(const ChosenExportName& chosen, bool meshPath);
/// The chosen path, with "stl" or "step" set as its extension when it has none.
std::string ShotBodyTarget(const std::string& chosen, bool meshPath);
/// folder/name_key.step for an exact solid, else .stl.
std::string CastTarget(const ChosenExportName& chosen, const std::string& key, bool isBrep);

/// The overwrite question listing the given files, one per line.
std::string OverwriteQuestion(const std::vector<std::string>& existing);
/// What a line of the generation's missing-cuts list means for the exported halves.
enum class MissingCutKind { Lacking, CutsThrough, InPieces, HalfLeftOut, Unsound };
MissingCutKind KindOfMissingCut(const std::string& line);
/// The question asked before exporting halves not made as designed: the lines one per
/// line, then what each kind listed means for the exported files.
std::string MissingCutsQuestion(const std::vector<std::string>& missing);
/// Those of `targets` that exist now, in order.
std::vector<std::string> ExistingTargets(const std::vector<std::string>& targets);

/// The casts the Casting page exports: one per key, in the page's order.
std::vector<const CastPiece*> ExportedCasts(const std::vector<CastPiece>& pieces);

struct CastExportOutcome {
    int written = 0;
    /// Targets that could not be written, in order.
    std::vector<std::string> failed;
    /// For each failed target: the path and why, "Failed to write: <path> (the disk is full)".
    std::vector<std::string> reasons;
};
/// Writes each cast to its target: an exact solid as STEP, a mesh as binary STL, each
/// through a temporary file renamed over the target. Every cast is tried.
CastExportOutcome WriteCastFiles(const std::vector<const CastPiece*>& casts, const std::vector<std::string>& targets);

/// "Exported 2 cast bodies (STEP)." and the like.
std::string CastsExportedText(int count, bool meshPath);
/// The error box listing the failed targets, one per line (each with its reason when given).
std::string CastsFailedText(const std::vector<std::string>& failed);
