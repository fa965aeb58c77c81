/*
 * Reads and writes material records as sectioned "key = value" text, with one template per
 * direction serving both material kinds and KindWords supplying the wording that differs. Reading
 * loads the whole file, walks it line by line and looks each key up in the schema; what the schema
 * doesn't know goes into the record's extras, which the formatter writes back. Writing formats the
 * full text in memory, checks its line lengths against the reader's limit and only then replaces
 * the file. The number, escape and trim helpers at the end define the value syntax both directions
 * share.
 */
#include "materials/MaterialFile.h"

#include "geometry/AtomicFile.h"
#include "geometry/InputFile.h"
#include "geometry/TypedNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The own and other words must be lower case, since the reader compares them with a lowered value
// from the file.
struct KindWords {
    const char* own;
    const char* other;
    const char* otherKindError;  // followed by the path
    const char* readAs;          // "injection" / "mould"
    const char* phrase;          // header kind phrase
};

constexpr KindWords kInjectionWords{"injection", "mould",
                                    "This is a mould material file, not an injection material: ",
                                    "injection", "injection material"};
constexpr KindWords kMouldWords{"mould", "injection",
                                "This is an injection material file, not a mould material: ", "mould",
                                "mould material"};

// Counting '\r' as blank is what lets files with CRLF line ends read like those with LF: the
// reader splits at '\n' and trimming removes the rest.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns a part of the same buffer without copying, so the result is valid only while that buffer
// is.
std::string_view TrimView(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Warnings quote text from the file; a hostile file may hold one enormous line,
// so quotes are cut to a readable length (at a UTF-8 character boundary).
std::string Quote(std::string_view s) {
    constexpr std::size_t kMax = 200;
    if (s.size() <= kMax) return std::string(s);
    // Steps back while the first byte to be dropped continues a character. If a three-byte
    // character starts at byte 199, byte 200 is a continuation, so the cut moves to 199 and the
    // whole character goes.
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return std::string(s.substr(0, cut)) + "\u2026";
}

// Returns false only when the file can't be opened or read, or states the other kind; any other
// oddity becomes a warning and reading goes on. The record is reset before the file is opened, so
// a failed call doesn't keep the old values, and after a kind mismatch it may hold values read
// before that line.
template <typename Record>
bool ReadMaterialFile(const std::string& path, Record& material, const std::vector<MaterialField>& schema,
                      std::string& error, std::vector<std::string>* warnings, const KindWords& words) {
    material = Record{};
    InputFile file;
    if (!file.Open(fs::path(path), kMaxMaterialFileBytes)) {
        error = "Could not open material file: " + path;
        if (file.Why() == InputFile::Failure::NotRegular || file.Why() == InputFile::Failure::TooLarge)
            error += " (" + file.Reason() + ")";
        return false;
    }

    // The whole file at once, within its budget: far faster than line reads on a
    // hostile file that is one enormous line.
    std::string data(static_cast<std::size_t>(file.Size()), '\0');
    std::istream& in = file.Stream();
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // Keeps only the bytes that arrived. A file that shrank after its size was taken gives a short
    // read, which sets the end and fail bits but not the bad bit, and so is still parsed.
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        error = "Could not open material file: " + path;
        return false;
    }

    std::string section;
    SharedText sharedSection;  // what the extras hold, one copy per header
    // Set by an overlong section name and cleared by the next well-formed header; the entries
    // between are dropped without a warning each.
    bool sectionRefused = false;
    bool kindStated = false;
    int lineNo = 0;
    for (std::size_t pos = 0; pos < data.size();) {
        std::size_t lf = data.find('\n', pos);
        if (lf == std::string::npos) lf = data.size();
        // Views into the buffer: a hostile file may hold one enormous line.
        std::string_view line(data.data() + pos, lf - pos);
        // Moves on before any of the checks below, so each of them can simply continue. A last
        // line without a line feed puts pos past the end, which ends the loop.
        pos = lf + 1;
        // Skipped, blank and comment lines are counted too, so the numbers in warnings match what
        // a text editor shows.
        ++lineNo;
        if (line.size() > kMaxMaterialLineLength) {
            AddMaterialLineWarning(warnings, lineNo,
                                   "line longer than " + std::to_string(kMaxMaterialLineLength) + " bytes \u2014 ignored");
            continue;
        }
        // A UTF-8 byte order mark isn't blank to TrimView; left in place, it would hide a header
        // or comment sign on the first line.
        if (lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
        line = TrimView(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;

        if (line[0] == '[') {
            if (line.size() >= 2 && line.back() == ']') {
                const std::string_view name = TrimView(line.substr(1, line.size() - 2));
                sectionRefused = name.size() > kMaxMaterialSectionLength;
                if (sectionRefused) {
                    AddMaterialLineWarning(warnings, lineNo,
                                           "section name longer than " + std::to_string(kMaxMaterialSectionLength) +
                                               " bytes \u2014 its entries are ignored");
                    section.clear();
                } else {
                    section = ToLowerAscii(std::string(name));
                }
                // Made once per header and then shared by that section's extras, so many unknown
                // entries don't each carry their own copy of the name.
                sharedSection = SharedText(section);
            } else
                AddMaterialLineWarning(warnings, lineNo,
                                       "malformed section header \"" + Quote(line) + "\" \u2014 ignored");
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            AddMaterialLineWarning(warnings, lineNo,
                                   "expected \"key = value\", got \"" + Quote(line) + "\" \u2014 ignored");
            continue;
        }
        if (sectionRefused) continue;
        // Splits at the first '=', so a value may itself contain more of them. Keys are lowered,
        // as section names are, which makes both match the schema whatever their case in the file;
        // the value keeps its case.
        const std::string key = ToLowerAscii(std::string(TrimView(line.substr(0, eq))));
        std::string value(TrimView(line.substr(eq + 1)));

        // Not stored in the record, since the formatter writes its own version line. Only a number
        // above 1 warns; a blank or unreadable version passes in silence.
        if (section == "material" && key == "format_version") {
            double version = 0;
            if (!value.empty() && ParseMaterialNumber(value, version) && version > 1)
                AddMaterialLineWarning(warnings, lineNo,
                                       "written by a newer Plenvox (format " + Quote(value) +
                                           "); values this version doesn't know are kept but not used");
            continue;
        }
        if (section == "material" && key == "kind") {
            // A blank kind counts as not stated and so leads to the warning after the loop.
            if (value.empty()) continue;
            std::string kind = ToLowerAscii(value);
            if (kind == "mold") kind = "mould";
            if (kind == words.other) {
                error = words.otherKindError + path;
                return false;
            }
            if (kind != words.own)
                AddMaterialLineWarning(warnings, lineNo,
                                       "unknown kind \"" + Quote(value) + "\" \u2014 read as " + words.readAs);
            // An unknown kind has had its own warning, so it also counts as stated and the file
            // isn't reported twice.
            kindStated = true;
            continue;
        }
        if (section == "material" && key == "source") {
            // Kept with the extras so that it survives a save, but without the warning given for
            // unknown keys.
            material.extras.push_back({sharedSection, key, value});
            continue;
        }

        const MaterialField* field = FindMaterialField(schema, section, key);
        if (!field) {
            // The value is kept exactly as written, escapes included, because the formatter writes
            // extras back without escaping them.
            material.extras.push_back({sharedSection, key, std::move(value)});
            AddMaterialLineWarning(warnings, lineNo,
                                   "unrecognised value [" + Quote(section) + "] " + Quote(key) +
                                       " \u2014 kept in the file but not used");
            continue;
        }
        if (field->textSlot >= 0) {
            if (std::string* text = MaterialTextAt(material, field->textSlot)) *text = UnescapeMaterialText(value);
        } else if (std::optional<double>* number = MaterialNumberAt(material, field->numberSlot)) {
            double parsed = 0;
            // When a key is repeated the later line wins, and a blank one clears the number: "x =
            // 2" followed by "x =" leaves it unset. A later line that isn't a number only warns,
            // so the 2 would stay.
            if (value.empty())
                number->reset();
            else if (ParseMaterialNumber(value, parsed))
                *number = parsed;
            else
                AddMaterialLineWarning(warnings, lineNo,
                                       "[" + section + "] " + key + " = \"" + Quote(value) +
                                           "\" is not a number \u2014 ignored");
        }
    }
    // Concerns the file as a whole and is pushed directly, without a line number, so the null
    // check has to be made here.
    if (!kindStated && warnings)
        warnings->push_back(std::string("no \"kind\" line \u2014 read as ") + words.readAs + " material");
    return true;
}

void PutKey(std::string& out, const std::string& key, std::size_t width) {
    out += key;
    if (key.size() < width) out.append(width - key.size(), ' ');
}

// A blank value leaves no space after the '=', and the reader takes such a number as unset. With
// width 14, "kind" gets ten spaces of padding, which lines its '=' up with that of
// "format_version".
void PutEntry(std::string& out, const std::string& key, std::size_t width, const std::string& value) {
    PutKey(out, key, width);
    out += " =";
    if (!value.empty()) {
        out += ' ';
        out += value;
    }
    out += '\n';
}

std::string CommentText(const std::string& text) {
    std::ostringstream os;
    WriteMaterialComment(os, text);
    return os.str();
}

// Writes every schema field, even an unset one, so the file doubles as a form to fill in. Extras
// follow the fields of their own section, and extras of sections outside the table come last.
// Whatever goes out here must read back through ReadMaterialFile to the same values.
template <typename Record>
std::string FormatMaterialText(const Record& material, const std::vector<MaterialSection>& sections,
                               const std::vector<MaterialField>& schema, const KindWords& words) {
    static const std::string kBanner = "# " + std::string(77, '=') + "\n";
    std::string out;
    out += CommentText(
        std::string("Plenvox material file \u2014 ") + words.phrase +
        "\n\n"
        "Every value is optional: leave it blank if you don't have it.\n"
        "Each value has one fixed unit, shown in its comment \u2014 the unit a\n"
        "datasheet normally quotes it in, so it can be copied across as-is.\n"
        "DATASHEET values are the figures a supplier's datasheet quotes.\n"
        "ADDITIONAL values are measured / study data; when present they override\n"
        "the estimates Plenvox derives from the datasheet values. If a value a\n"
        "simulation needs is neither given nor derivable, a generic fallback is\n"
        "used and the simulation warns which value was missing.");
    out += '\n';

    int previousGroup = 0;
    for (const MaterialSection& s : sections) {
        // A banner appears whenever the group changes, so sections of one group must stand
        // together in the table or their heading repeats. Starting from 0 means that leading
        // sections of group 0 get none.
        if (s.group != previousGroup) {
            out += kBanner;
            if (s.group == 1)
                out += CommentText(
                    "DATASHEET VALUES\nThe figures a supplier's technical datasheet / processing guide quotes.");
            else if (s.group == 2)
                out += CommentText(
                    "ADDITIONAL VALUES\nMeasured or study-derived data. Each one overrides the estimate\n"
                    "Plenvox would otherwise derive from the datasheet values.");
            out += kBanner;
            out += '\n';
        }
        previousGroup = s.group;
        out += CommentText(s.comment);
        out += "[" + s.id + "]\n";

        // The width is the longest key among the fixed lines, the schema fields and the extras of
        // this section, so all must be measured before the first entry is written.
        std::size_t width = s.id == "material" ? std::string("format_version").size() : 0;
        for (const MaterialField& f : schema)
            if (f.section == s.id) width = std::max(width, f.key.size());
        for (const MaterialExtraValue& x : material.extras)
            if (x.section == s.id) width = std::max(width, x.key.size());

        // These two lines come from the formatter, not the record. The reader consumes both
        // without storing them, so they don't pile up over repeated saves.
        if (s.id == "material") {
            PutEntry(out, "format_version", width, "1");
            PutEntry(out, "kind", width, words.own);
        }
        for (const MaterialField& f : schema) {
            if (f.section != s.id) continue;
            std::string comment = f.label;
            if (!f.unit.empty()) comment += " [" + f.unit + "]";
            if (!f.hint.empty()) comment += " \u2014 " + f.hint;
            out += CommentText(comment);
            std::string value;
            if (f.textSlot >= 0) {
                if (const std::string* text = MaterialTextAt(material, f.textSlot)) value = EscapeMaterialText(*text);
            } else if (const std::optional<double>* number = MaterialNumberAt(material, f.numberSlot)) {
                // An unset or non-finite number leaves the value blank, and the entry is still
                // written.
                if (*number) value = FormatMaterialNumber(**number);
            }
            PutEntry(out, f.key, width, value);
        }
        // Written without escaping, since extras hold the raw text from the file; escaping here
        // would double their backslashes on every save.
        for (const MaterialExtraValue& x : material.extras)
            if (x.section == s.id) PutEntry(out, x.key, width, x.value);
        out += '\n';
    }

    // Extras of sections the table does not know, grouped in first-seen order.
    std::vector<std::string> others;
    for (const MaterialExtraValue& x : material.extras) {
        const bool known = std::any_of(sections.begin(), sections.end(),
                                       [&](const MaterialSection& s) { return s.id == x.section; });
        // The linear search keeps first-seen order and lists each unknown section once, so entries
        // scattered over several headers of that name are gathered under one.
        if (!known && std::find(others.begin(), others.end(), x.section) == others.end())
            others.push_back(x.section);
    }
    for (const std::string& name : others) {
        out += "[" + name + "]\n";
        for (const MaterialExtraValue& x : material.extras)
            if (x.section == name) PutEntry(out, x.key, 0, x.value);
        out += '\n';
    }
    return out;
}

// The material texts keep their own wording of the two ways a save can fail.
bool WriteMaterialText(const std::string& path, const std::string& text, std::string& error) {
    // Checked before the file is touched, so a text that doesn't fit leaves an existing file as it
    // was.
    if (!MaterialTextFitsFile(text, error)) return false;
    int reason = 0;
    switch (WriteFileAtomically(path, text, &reason)) {
    case AtomicWriteResult::Written: return true;
    case AtomicWriteResult::CreateFailed:
        error = "Could not write material file: " + path + " (" + WriteFailureReason(reason) + ")";
        return false;
    case AtomicWriteResult::WriteFailed: break;
    }
    error = "Failed while writing material file: " + path + " (" + WriteFailureReason(reason) + ")";
    return false;
}

}  // namespace

bool ReadInjectionMaterialFile(const std::string& path, InjectionMaterial& material,
                               const std::vector<MaterialField>& schema, std::string& error,
                               std::vector<std::string>* warnings) {
    return ReadMaterialFile(path, material, schema, error, warnings, kInjectionWords);
}

bool ReadMouldMaterialFile(const std::string& path, MouldMaterial& material,
                           const std::vector<MaterialField>& schema, std::string& error,
                           std::vector<std::string>* warnings) {
    return ReadMaterialFile(path, material, schema, error, warnings, kMouldWords);
}

std::string FormatInjectionMaterialText(const InjectionMaterial& material,
                                        const std::vector<MaterialSection>& sections,
                                        const std::vector<MaterialField>& schema) {
    return FormatMaterialText(material, sections, schema, kInjectionWords);
}

std::string FormatMouldMaterialText(const MouldMaterial& material, const std::vector<MaterialSection>& sections,
                                    const std::vector<MaterialField>& schema) {
    return FormatMaterialText(material, sections, schema, kMouldWords);
}

// Applies the same limit as the reader, which ignores longer lines: without this check an overlong
// value would be saved and then lost on the next load. A line of exactly the limit passes in both
// places. The lengths are those of the finished text, so key, padding and escapes count too.
bool MaterialTextFitsFile(const std::string& text, std::string& error) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t lf = text.find('\n', pos);
        if (lf == std::string::npos) lf = text.size();
        const std::string_view line(text.data() + pos, lf - pos);
        pos = lf + 1;
        if (line.size() <= kMaxMaterialLineLength) continue;
        // Names the entry by what stands before its '=', cut to 64 bytes. Without an '=' the
        // search gives the largest size_t, and the minimum again yields 64.
        const std::string key(TrimView(line.substr(0, std::min(line.find('='), std::size_t(64)))));
        error = "\"" + key + "\" is too long to save: it takes " + WithThousands(line.size()) +
                " bytes in the material file, and a line of it may hold at most " +
                WithThousands(kMaxMaterialLineLength) + " bytes (1 MiB). Shorten it; nothing was saved.";
        return false;
    }
    return true;
}

bool WriteInjectionMaterialFile(const std::string& path, const InjectionMaterial& material,
                                const std::vector<MaterialSection>& sections,
                                const std::vector<MaterialField>& schema, std::string& error) {
    return WriteMaterialText(path, FormatInjectionMaterialText(material, sections, schema), error);
}

bool WriteMouldMaterialFile(const std::string& path, const MouldMaterial& material,
                            const std::vector<MaterialSection>& sections,
                            const std::vector<MaterialField>& schema, std::string& error) {
    return WriteMaterialText(path, FormatMouldMaterialText(material, sections, schema), error);
}

// Does nothing without a list, so callers needn't test for one. A line of zero or less adds the
// text without a line prefix.
void AddMaterialLineWarning(std::vector<std::string>* warnings, int line, const std::string& text) {
    if (!warnings) return;
    if (line <= 0)
        warnings->push_back(text);
    else
        warnings->push_back("Line " + std::to_string(line) + ": " + text);
}

// Gives the shortest digits that read back to exactly the same double, with '.' as the point in
// any locale: 0.905 gives "0.905". Infinity and NaN give an empty text, which the formatter writes
// as a blank value.
std::string FormatMaterialNumber(double value) {
    if (!std::isfinite(value)) return {};
    if (value == 0) return "0";  // also for -0
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    if (r.ec != std::errc()) return {};
    return std::string(buf, r.ptr);
}

// Checks the shape by hand before converting, because from_chars would also take "inf" and "nan"
// and would stop quietly at the comma in "1,5". Accepts "+2", ".5", "5." and "1e3"; refuses an
// empty text, "1e" and surrounding blanks. On failure the caller's value is left untouched.
bool ParseMaterialNumber(const std::string& text, double& value) {
    std::string_view s(text);
    // from_chars doesn't accept a leading plus, so it is dropped first.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && !point)
            point = true;
        else
            break;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0) return false;
    }
    if (i != s.size()) return false;
    double parsed = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), parsed);
    // Numbers outside the range of a double, such as 1e999, come back with an error code and are
    // refused, not clamped.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

bool ParseMaterialFieldNumber(const std::string& text, double& value) {
    return ParseMaterialNumber(TrimMaterialText(text), value);
}

// Keeps a text of several lines on one file line. Backslashes are doubled so that a typed
// backslash followed by n can be told from a real line break. Carriage returns are dropped, which
// turns a CRLF break into a single "\n".
std::string EscapeMaterialText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// Reverses EscapeMaterialText in one pass from the left, so a doubled backslash followed by n
// gives one backslash and an n, not a line break. A backslash before any other character, or at
// the very end, stays as it is, which keeps hand-written text readable.
std::string UnescapeMaterialText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            out += text[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string TrimMaterialText(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// Changes only A to Z and leaves other bytes alone, so UTF-8 text stays intact and the result
// doesn't depend on the locale.
std::string ToLowerAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Puts the sign in front of every line of the text, since an unmarked one would be read as an
// entry. One final line feed is dropped so that it doesn't add an empty comment line; blank lines
// inside the text become a bare "#" without a trailing space.
void WriteMaterialComment(std::ostream& out, const std::string& text) {
    if (text.empty()) return;
    std::string_view rest(text);
    if (rest.back() == '\n') rest.remove_suffix(1);
    while (true) {
        const std::size_t lf = rest.find('\n');
        const std::string_view piece = rest.substr(0, lf);
        if (piece.empty())
            out << "#\n";
        else
            out << "# " << piece << '\n';
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
}
