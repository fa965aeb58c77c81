#pragma once
// What the material editor computes, kept apart from its controls: the rows it
// shows, reading their texts into a record, the missing-value summary, the texts
// of its popup and questions, and the file name a material is saved under.

#include <map>
#include <string>
#include <vector>

#include "materials/MaterialRecords.h"
#include "materials/SimulationInputs.h"

/// Schema indices of the editor's rows, in the order they are built: every section of
/// groups 0 and 1 in table order, then those of group 2 (the additional values);
/// schema order within a section.
std::vector<int> MaterialEditorRowOrder(MaterialKind kind);

/// The field key the derivation's notes use: section id, a point, key ("physical.density").
std::string MaterialFieldKey(const MaterialField& field);

/// What one row's controls hold.
struct MaterialRowText {
    /// Index of the schema row in the kind's schema.
    int fieldIndex = -1;
    /// The text control's value, or a choice's selected text.
    std::string text;
    /// The "No filler" box is ticked (the filler row only).
    bool noFiller = false;
};

/// Reads rows into a record reset to its defaults. Texts are trimmed; "No filler" reads
/// as "none"; an empty number stays unset; a number that does not parse is left unset,
/// its label appended to `notNumbers` and its position in `rows` to `badRows` (when given).
void ReadInjectionRows(const std::vector<MaterialRowText>& rows, InjectionMaterial& material,
                       std::vector<std::string>& notNumbers, std::vector<int>* badRows = nullptr);
void ReadMouldRows(const std::vector<MaterialRowText>& rows, MouldMaterial& material,
                   std::vector<std::string>& notNumbers, std::vector<int>* badRows = nullptr);

/// The editor's missing-value state after one derivation.
struct MissingSummary {
    /// Fallback notes by field key, each list in note order.
    std::map<std::string, std::vector<MaterialNote>> notesByField;
    /// Rows (of the keys asked about) with at least one note.
    int count = 0;
    /// "Nothing missing:" or "%d missing:".
    std::string tally;
    /// "Not a number (use '.' as the decimal point): " + labels, or empty.
    std::string error;

    /// The notes of a field key; empty when none.
    const std::vector<MaterialNote>& NotesFor(const std::string& key) const;
};

/// Summarises the notes of a derivation for the rows whose keys carry a marker.
MissingSummary SummariseMissing(const std::vector<MaterialNote>& notes, const std::vector<std::string>& markedKeys,
                                const std::vector<std::string>& notNumbers);

/// Popup title: "Missing: " + label.
std::string MissingInfoTitle(const std::string& label);
/// Popup body: the affected runs of the notes' combined mask, then each note's title and
/// text; trailing white space removed.
std::string MissingInfoBody(const std::vector<MaterialNote>& notes);

/// The refusal listing values that are not numbers.
std::string NotNumbersMessage(const std::vector<std::string>& labels);
/// The question before replacing an existing file of the kind's library.
std::string ReplaceMaterialQuestion(MaterialKind kind, const std::string& fileName);

/// The file name stem for a material name: portable characters only, trimmed, at most
/// 100 characters, never empty and never a reserved device name.
std::string SanitizeMaterialFileName(const std::string& name);
