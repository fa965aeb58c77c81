/*
 * Supplies the wording, file names and cast writing for exporting mould halves, the shot body and
 * casts. A chosen path is split into folder and name, target paths are built from those, and the
 * targets already on disk go into the overwrite question. Casts are then written one by one, and
 * the outcome feeds the closing messages. No state is kept between calls, and only the existence
 * check and the cast writing touch the disk; the other functions work on strings and lists alone.
 */
#include "app/MouldExports.h"

#include <filesystem>
#include <system_error>

#include "mould/CastGenerator.h"
#include "scene/MeshExport.h"
#include "scene/StepExport.h"

// Paths are UTF-8 bytes; std::filesystem passes them through unchanged here.
namespace fs = std::filesystem;

const char* const kExportStaleQuestion =
    "An edit has been made since the last Mould Generation, some features may not be reflected. Would you "
    "like to continue?";
const char* const kExportEmptyName = "Please enter a filename for the export.";
const char* const kExportNoShotBody =
    "No shot body is available to export (it may be empty, or the last generation failed to build one).";

std::string MouldExportTitle(MouldExportKind kind) {
    switch (kind) {
        case MouldExportKind::ShotBody: return "Export Shot Body";
        case MouldExportKind::Casts: return "Export Mould Casts";
        default: return "Export";
    }
}

std::string MouldExportRefusal(MouldExportKind kind) {
    switch (kind) {
        case MouldExportKind::ShotBody: return "Mould must be generated before the shot body can be exported.";
        case MouldExportKind::Casts: return "Mould must be generated before its casts can be exported.";
        default: return "Mould must be generated before it can be exported.";
    }
}

std::string MouldExportDialogTitle(MouldExportKind kind) {
    switch (kind) {
        case MouldExportKind::ShotBody: return "Export Shot Body";
        case MouldExportKind::Casts: return "Export Mould Casts";
        default: return "Export Mould Halves";
    }
}

// The halves get no suffix here because MouldHalfTargets adds "_a" and "_b" itself.
std::string MouldExportNameSuffix(MouldExportKind kind) {
    switch (kind) {
        case MouldExportKind::ShotBody: return "_shot";
        case MouldExportKind::Casts: return "_cast";
        default: return "";
    }
}

std::string NoMouldCastsText() {
    return "No mould casts are available to export.\n\nUse \"Generate Mould Casts\" in the Casting perspective first.";
}

std::string MouldExportWildcard(bool meshPath) {
    return meshPath ? "STL files (*.stl)|*.stl|All files (*.*)|*.*"
                    : "STEP files (*.step;*.stp)|*.step;*.stp|All files (*.*)|*.*";
}

std::string MouldExportExtension(bool meshPath) { return meshPath ? ".stl" : ".step"; }

// For "/work/pump.dat" and "_shot" this gives "/work" and "pump_shot". Only the last extension is
// dropped, so "pump.v2.dat" yields "pump.v2" before the suffix.
ExportDialogDefaults MouldExportDefaults(const std::string& projectPath, const std::string& suffix) {
    if (projectPath.empty()) return {};
    const fs::path p = fs::path(projectPath);
    return {p.parent_path().string(), p.stem().string() + suffix};
}

// "/out/lid.step" becomes "/out" and "lid"; the target functions then append an extension of their
// own, whatever was typed.
ChosenExportName SplitChosenExportPath(const std::string& chosen) {
    const fs::path p = fs::path(chosen);
    return {p.parent_path().string(), p.stem().string()};
}

namespace {

// With an empty folder the result is the bare file name, relative to the working directory.
std::string Join(const ChosenExportName& chosen, const std::string& fileName) {
    return (fs::path(chosen.folder) / fs::path(fileName)).string();
}

// Each item ends in a newline, the last one too, so a single "\n" after the list makes a blank
// line.
std::string Lines(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += item + "\n";
    return out;
}

}  // namespace

std::array<std::string, 2> MouldHalfTargets(const ChosenExportName& chosen, bool meshPath) {
    const std::string ext = MouldExportExtension(meshPath);
    return {Join(chosen, chosen.name + "_a" + ext), Join(chosen, chosen.name + "_b" + ext)};
}

// A typed extension is kept, so "lid.stp" stays as it is while "lid" becomes "lid.step" or
// "lid.stl". replace_extension adds the dot itself, which is why the strings here have none.
std::string ShotBodyTarget(const std::string& chosen, bool meshPath) {
    fs::path p = fs::path(chosen);
    if (!p.has_extension()) p.replace_extension(meshPath ? "stl" : "step");
    return p.string();
}

// The kind of this one cast picks the extension, so a single export can hold both STEP and STL
// files.
std::string CastTarget(const ChosenExportName& chosen, const std::string& key, bool isBrep) {
    return Join(chosen, chosen.name + "_" + key + (isBrep ? ".step" : ".stl"));
}

std::string OverwriteQuestion(const std::vector<std::string>& existing) {
    return "The following file(s) already exist:\n\n" + Lines(existing) + "\nOverwrite?";
}

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
    // The size test must come first: without it the unsigned subtraction would wrap for a line
    // shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "Fixture 2 was left out: ..." or "Half B was left out: ...", not "Fixture 1: insert 1 ... was left out."
bool NamesAHalfLeftOut(const std::string& line) {
    for (const char* head : {"Fixture ", "Half "}) {
        const std::string h = head;
        if (line.compare(0, h.size(), h) != 0) continue;
        // Searches past the head's own space to find the end of the number or letter. In "Fixture
        // 2 was left out: ..." that is index 9, and the 14 characters from there match. In
        // "Fixture 1: insert 1 ..." the space found is followed by "insert", so the line is
        // refused.
        const size_t space = line.find(' ', h.size());
        if (space != std::string::npos && line.compare(space, 14, " was left out:") == 0) return true;
    }
    return false;
}

}  // namespace

// Sorts a line by its wording, and the first matching test wins. The phrases must stay in step
// with the text of the lines: a line that matches none of them falls to Lacking.
MissingCutKind KindOfMissingCut(const std::string& line) {
    if (NamesAHalfLeftOut(line)) return MissingCutKind::HalfLeftOut;
    if (EndsWith(line, " cuts through the block.")) return MissingCutKind::CutsThrough;
    if (line.find(": the half came out in ") != std::string::npos && EndsWith(line, " separate solids."))
        return MissingCutKind::InPieces;
    if (EndsWith(line, ": it is no closed solid.") || line.rfind("The volumes do not add up:", 0) == 0)
        return MissingCutKind::Unsound;
    return MissingCutKind::Lacking;
}

std::string MissingCutsQuestion(const std::vector<std::string>& missing) {
    // Indexed by the value of MissingCutKind, as is the sentence table below. A new or reordered
    // kind means changing both arrays and the loop bound together.
    bool seen[5] = {false, false, false, false, false};
    for (const std::string& line : missing) seen[int(KindOfMissingCut(line))] = true;
    // One sentence for each kind listed, so that each is true of the lines above it.
    static const char* const consequence[5] = {
        "The exported halves will lack the features or cavities that could not be cut.\n",
        "The exported halves are cut through where a feature crosses the block.\n",
        "A half that came out in separate solids is exported as those separate solids.\n",
        "A half that was left out is exported uncut, or not at all.\n",
        "Halves that are no closed solid, or whose volumes do not add up, are exported as they came out.\n",
    };
    std::string out = "The last Mould Generation did not make the halves as designed:\n\n" + Lines(missing) + "\n";
    // Sentences follow the order of the enum, once per kind. Two CutsThrough lines followed by a
    // Lacking line give two sentences, the Lacking one first.
    for (int k = 0; k < 5; ++k)
        if (seen[k]) out += consequence[k];
    return out + "Export them anyway?";
}

std::vector<std::string> ExistingTargets(const std::vector<std::string>& targets) {
    std::vector<std::string> out;
    for (const std::string& t : targets) {
        std::error_code ec;
        // With the error_code overload a failed check comes back as false instead of throwing, so
        // that target is not listed.
        if (fs::exists(fs::path(t), ec)) out.push_back(t);
    }
    return out;
}

// The pointers refer into `pieces`, so that vector must outlive the result and must not be resized
// while it is in use.
std::vector<const CastPiece*> ExportedCasts(const std::vector<CastPiece>& pieces) {
    std::vector<const CastPiece*> out;
    for (const CastPiece& p : pieces)
        if (p.exported) out.push_back(&p);
    return out;
}

// Pairs casts and targets by index and stops at the shorter list. A failure is recorded and the
// loop goes on, so one unwritable target does not hold back the rest; failed and reasons grow
// together and share their indices.
CastExportOutcome WriteCastFiles(const std::vector<const CastPiece*>& casts, const std::vector<std::string>& targets) {
    CastExportOutcome outcome;
    for (size_t i = 0; i < casts.size() && i < targets.size(); ++i) {
        const CastPiece& cast = *casts[i];
        bool ok = false;
        std::string message;
        if (cast.isBrep) {
            ok = WriteStepFile(cast.solid, targets[i], message);
            // The message is used only on failure, where this adds the cause to the writer's own
            // text.
            if (cast.solid.IsNull()) message += " (the cast has no solid to write)";
        } else {
            ok = WriteBinaryStl(targets[i], cast.mesh, message);
        }
        if (ok) {
            ++outcome.written;
        } else {
            outcome.failed.push_back(targets[i]);
            outcome.reasons.push_back(message);
        }
    }
    return outcome;
}

// A count of 1 gives "Exported 1 cast body (STL).", and other counts, zero included, take
// "bodies".
std::string CastsExportedText(int count, bool meshPath) {
    return "Exported " + std::to_string(count) + " cast " + (count == 1 ? "body" : "bodies") +
           (meshPath ? " (STL)." : " (STEP).");
}

std::string CastsFailedText(const std::vector<std::string>& failed) {
    return "Some cast bodies could not be written:\n\n" + Lines(failed);
}
