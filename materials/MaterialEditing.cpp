/*
 * Does the material editor's thinking without touching a control. MaterialEditorRowOrder yields
 * schema indices, and ReadRows uses the same indices to put row texts back into a record.
 * SummariseMissing files the fallback notes of a derivation under field keys, so one field's list
 * can then be handed to MissingInfoBody. The remaining functions build messages and a file name
 * from their arguments alone. The kind selects which pair of section and schema tables applies,
 * and nothing is kept between calls except one shared empty list.
 */
#include "materials/MaterialEditing.h"

#include <cstdio>

#include "materials/MaterialFile.h"

namespace {

const std::vector<MaterialSection>& SectionsOf(MaterialKind kind) {
    return kind == MaterialKind::Injection ? InjectionMaterialSections() : MouldMaterialSections();
}

const std::vector<MaterialField>& SchemaOf(MaterialKind kind) {
    return kind == MaterialKind::Injection ? InjectionMaterialSchema() : MouldMaterialSchema();
}

// Shared body of the two public readers. The record is reset first, so a field without a row ends
// at its default. Both output lists are appended to and not cleared here, so a caller that reuses
// them must empty them. With "1,5" in a number row at position 3, the slot stays unset, the label
// goes to notNumbers and 3 goes to badRows.
template <typename Record>
void ReadRows(const std::vector<MaterialRowText>& rows, const std::vector<MaterialField>& schema, Record& material,
              std::vector<std::string>& notNumbers, std::vector<int>* badRows) {
    material = Record();
    for (size_t r = 0; r < rows.size(); ++r) {
        const MaterialRowText& row = rows[r];
        // A row left at the default index -1, or one past the end of the schema, is passed over
        // without a report.
        if (row.fieldIndex < 0 || size_t(row.fieldIndex) >= schema.size()) continue;
        const MaterialField& field = schema[size_t(row.fieldIndex)];
        // A text slot of zero or more marks a text field; only fields without one are parsed as
        // numbers.
        if (field.textSlot >= 0) {
            if (std::string* text = MaterialTextAt(material, field.textSlot))
                *text = row.noFiller ? std::string("none") : TrimMaterialText(row.text);
            continue;
        }
        const std::string value = TrimMaterialText(row.text);
        if (value.empty()) continue;
        double number = 0.0;
        if (ParseMaterialFieldNumber(value, number)) {
            if (std::optional<double>* slot = MaterialNumberAt(material, field.numberSlot)) *slot = number;
        } else {
            notNumbers.push_back(field.label);
            // The position in rows is stored, not the schema index, because the editor order
            // differs from the schema order.
            if (badRows) badRows->push_back(int(r));
        }
    }
}

bool IsForbiddenFileCharacter(unsigned char c) {
    switch (c) {
        case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*': return true;
        default: return false;
    }
}

// Length of the UTF-8 sequence that starts with `lead`; a stray byte counts as one.
size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Compares in upper case, so "con" and "Com1" match too. Only the digits 1 to 9 count after COM or
// LPT, so "COM0" and "COM10" pass as ordinary names.
bool IsReservedDeviceName(const std::string& name) {
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

std::vector<int> MaterialEditorRowOrder(MaterialKind kind) {
    const std::vector<MaterialSection>& sections = SectionsOf(kind);
    const std::vector<MaterialField>& schema = SchemaOf(kind);
    std::vector<int> order;
    for (bool additional : {false, true})
        for (const MaterialSection& section : sections) {
            // The first pass takes every section outside the additional group and the second takes
            // the rest, so table order holds within each half. A schema row whose section is not
            // in the table gets no place in the result.
            if ((section.group == kMaterialGroupAdditional) != additional) continue;
            for (size_t i = 0; i < schema.size(); ++i)
                if (schema[i].section == section.id) order.push_back(int(i));
        }
    return order;
}

std::string MaterialFieldKey(const MaterialField& field) { return field.section + "." + field.key; }

void ReadInjectionRows(const std::vector<MaterialRowText>& rows, InjectionMaterial& material,
                       std::vector<std::string>& notNumbers, std::vector<int>* badRows) {
    ReadRows(rows, InjectionMaterialSchema(), material, notNumbers, badRows);
}

void ReadMouldRows(const std::vector<MaterialRowText>& rows, MouldMaterial& material,
                   std::vector<std::string>& notNumbers, std::vector<int>* badRows) {
    ReadRows(rows, MouldMaterialSchema(), material, notNumbers, badRows);
}

const std::vector<MaterialNote>& MissingSummary::NotesFor(const std::string& key) const {
    // Static, so the reference returned for an unknown key stays valid after the call. A found
    // list belongs to the summary and lives only as long as it does.
    static const std::vector<MaterialNote> none;
    const auto it = notesByField.find(key);
    return it == notesByField.end() ? none : it->second;
}

MissingSummary SummariseMissing(const std::vector<MaterialNote>& notes, const std::vector<std::string>& markedKeys,
                                const std::vector<std::string>& notNumbers) {
    MissingSummary summary;
    for (const MaterialNote& note : notes) {
        if (note.kind != MaterialNoteKind::Fallback) continue;
        // A note naming several fields is copied under each of them, so one note can mark several
        // rows.
        for (const std::string& field : note.fields) summary.notesByField[field].push_back(note);
    }
    // Counts rows, not notes: a marked key with three notes adds one. Notes on fields without a
    // marker stay in the map but don't raise the count.
    for (const std::string& key : markedKeys)
        if (!summary.NotesFor(key).empty()) ++summary.count;
    if (summary.count == 0) {
        summary.tally = "Nothing missing:";
    } else {
        char buf[32];
        std::snprintf(buf, sizeof(buf), "%d missing:", summary.count);
        summary.tally = buf;
    }
    if (!notNumbers.empty()) {
        summary.error = "Not a number (use '.' as the decimal point): ";
        for (size_t i = 0; i < notNumbers.size(); ++i) summary.error += (i ? ", " : "") + notNumbers[i];
    }
    return summary;
}

std::string MissingInfoTitle(const std::string& label) { return "Missing: " + label; }

std::string MissingInfoBody(const std::vector<MaterialNote>& notes) {
    // Combining the masks first lists a run once even when several notes affect it.
    std::int32_t mask = 0;
    for (const MaterialNote& note : notes) mask |= note.affects;
    std::string body = "Affects:\n";
    for (const std::string& description : DescribeAffectedRuns(mask)) body += "  \u2022 " + description + "\n";
    body += "\nUntil it's given:\n";
    for (const MaterialNote& note : notes) body += "  \u2022 " + note.title + ": " + note.text + "\n";
    while (!body.empty() && (body.back() == '\n' || body.back() == ' ' || body.back() == '\t' || body.back() == '\r'))
        body.pop_back();
    return body;
}

std::string NotNumbersMessage(const std::vector<std::string>& labels) {
    std::string text = "These values aren't numbers:\n\n";
    for (const std::string& label : labels) text += "\u2022 " + label + "\n";
    text += "\nUse '.' as the decimal point (for example 0.905), or clear the field.";
    return text;
}

std::string ReplaceMaterialQuestion(MaterialKind kind, const std::string& fileName) {
    const char* library = kind == MaterialKind::Injection ? "injection material" : "mould material";
    return std::string("The ") + library + " library already has a file named \"" + fileName +
           "\".\n\nReplace it with this material?";
}

// Replaces bad characters first, then trims, shortens and checks for reserved names; the later
// steps rely on that order. "PA6/GF30." becomes "PA6_GF30", and "con." loses its point, is then
// recognised as a device name and ends as "_con".
std::string SanitizeMaterialFileName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            // One mark per character, not per byte.
            out += '_';
            size_t len = Utf8SequenceLength(c);
            size_t step = 1;
            // Stops at the first byte that doesn't continue the sequence, so a cut-off character
            // can't swallow the plain letter after it.
            while (step < len && i + step < name.size() && (static_cast<unsigned char>(name[i + step]) & 0xC0) == 0x80)
                ++step;
            i += step;
            continue;
        }
        out += (c < 32 || c == 127 || IsForbiddenFileCharacter(c)) ? '_' : char(c);
        ++i;
    }
    out = TrimMaterialText(out);
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    // Everything outside ASCII is already an underscore, so cutting by bytes can't split a
    // character.
    if (out.size() > 100) out.resize(100);
    if (out.empty()) out = "Material";
    if (IsReservedDeviceName(out)) out = "_" + out;
    return out;
}
