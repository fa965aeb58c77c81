/*
 * Converts between ".fixture" text and a FixtureDefinition, and words the messages for half models
 * that cannot be used. On loading, the definition is reset, the file is checked and opened, and
 * its lines go to a FixtureReader, which keeps the current section and routes each entry by it.
 * Unknown sections, unknown keys and unreadable numbers are passed over, so the defaults stand. On
 * saving, the whole text is built in memory and written in one step, leaving out optional values
 * that are absent and placements that are the identity. Model paths are stored relative to the
 * fixture's folder and resolved against that same folder when read.
 */
#include "documents/FixtureFile.h"

#include "documents/LineFormat.h"
#include "scene/SceneBodyMaths.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The text after the dot is not read: points are kept in the order their headers appear, whatever
// their numbers.
constexpr std::string_view kInjectionPrefix = "injection_point.";

// The section that the entries being read belong to; None makes the reader drop them.
enum class Section {
    None,
    Fixture,
    InjectionPoint,
    Vent,
    Sprue,
    Runner,
    Gate,
    SubRunner,
    Ejector,
    Grid,
    HalfA,
    HalfB,
};

// Names must match exactly, including case, so "[Vent_Defaults]" gives None and its entries are
// ignored. Injection points match by prefix alone: "injection_point.7" matches, "injection_point"
// without the dot does not.
Section SectionOf(std::string_view name) {
    if (name == "fixture") return Section::Fixture;
    if (name.size() >= kInjectionPrefix.size() && name.substr(0, kInjectionPrefix.size()) == kInjectionPrefix)
        return Section::InjectionPoint;
    if (name == "vent_defaults") return Section::Vent;
    if (name == "sprue_defaults") return Section::Sprue;
    if (name == "runner_defaults") return Section::Runner;
    if (name == "gate_defaults") return Section::Gate;
    if (name == "sub_runner_defaults") return Section::SubRunner;
    if (name == "ejector_defaults") return Section::Ejector;
    if (name == "grid_defaults") return Section::Grid;
    if (name == "half_a_transform") return Section::HalfA;
    if (name == "half_b_transform") return Section::HalfB;
    return Section::None;
}

// A value that does not parse leaves the field as it was, so a bad "position_x" keeps its default
// 0. When a key is repeated, the last readable value wins.
void ApplyTransformKey(HalfTransform& t, std::string_view key, std::string_view value) {
    if (key == "position_x") ParseDouble(value, t.position_x);
    else if (key == "position_y") ParseDouble(value, t.position_y);
    else if (key == "position_z") ParseDouble(value, t.position_z);
    else if (key == "rotation_x") ParseDouble(value, t.rotation_x);
    else if (key == "rotation_y") ParseDouble(value, t.rotation_y);
    else if (key == "rotation_z") ParseDouble(value, t.rotation_z);
    else if (key == "scale") {
        // A scale of 0 or less would make the half's matrix singular or inside out.
        double s = t.scale;
        // Parsed into a local first, so that "0" or "-2" is refused and t keeps the scale it had,
        // 1 unless an earlier entry set it.
        if (ParseDouble(value, s) && s > 0.0) t.scale = s;
    }
}

// An empty value still counts as present: "type =" stores an empty string, not an absent one.
void ApplyText(std::optional<std::string>& target, std::string_view value) { target = std::string(value); }

// Reads entries into the definition; one injection point may be open at a time.
class FixtureReader {
public:
    // The definition is held by reference and filled in place, so it must outlive the reader. The
    // folder is the base for relative model paths.
    FixtureReader(FixtureDefinition& def, std::string folder) : def_(def), folder_(std::move(folder)) {}

    // Starts a section. The open point must be stored before section_ and point_ change, since a
    // following header is the usual sign that a point is complete. Headers may repeat: a second
    // "[vent_defaults]" adds to the same defaults, while a second "[injection_point.0]" adds
    // another point.
    void Header(std::string_view name) {
        FlushInjectionPoint();
        section_ = SectionOf(name);
        if (section_ == Section::InjectionPoint) {
            point_ = InjectionPoint{};
            // Set by the header and not by the first coordinate, so a point section with no
            // entries still yields a point with default values.
            reading_ = true;
        }
    }

    // Routes one entry by the section of the latest header. Entries before the first header fall
    // under None and are dropped.
    void Entry(std::string_view key, std::string_view value) {
        switch (section_) {
        case Section::None:
            break;
        case Section::Fixture:
            // Resolved while the fixture's folder is known, so the definition holds paths that no
            // longer depend on where the file lies.
            if (key == "modelA") def_.modelA = ResolveFixturePath(std::string(value), folder_);
            else if (key == "modelB") def_.modelB = ResolveFixturePath(std::string(value), folder_);
            else if (key == "allow_perimeter_injection") def_.allowPerimeterInjection = ParseBoolValue(value);
            else if (key == "top_injection") def_.topInjection = ParseTopInjection(value);
            break;
        case Section::InjectionPoint:
            // The type entry is not read: the type is derived when the point completes.
            if (key == "label") point_.label = std::string(value);
            else if (key == "x") ParseFiniteFloat(value, point_.x);
            else if (key == "y") ParseFiniteFloat(value, point_.y);
            else if (key == "z") ParseFiniteFloat(value, point_.z);
            break;
        case Section::Vent: {
            VentDefaults& d = def_.vent;
            if (key == "type") ApplyText(d.type, value);
            else if (key == "length") ParseOptionalFloat(value, d.length);
            else if (key == "width") ParseOptionalFloat(value, d.width);
            else if (key == "overrun_start") ParseOptionalFloat(value, d.overrun_start);
            else if (key == "overrun_end") ParseOptionalFloat(value, d.overrun_end);
            break;
        }
        case Section::Sprue: {
            SprueDefaults& d = def_.sprue;
            if (key == "type") ApplyText(d.type, value);
            else if (key == "diameter") ParseOptionalFloat(value, d.diameter);
            else if (key == "draft_angle") ParseOptionalFloat(value, d.draft_angle);
            else if (key == "cold_slug_length") ParseOptionalFloat(value, d.cold_slug_length);
            else if (key == "length") ParseOptionalFloat(value, d.length);
            else if (key == "overrun") ParseOptionalFloat(value, d.overrun);
            break;
        }
        case Section::Runner: {
            RunnerDefaults& d = def_.runner;
            if (key == "type") ApplyText(d.type, value);
            else if (key == "side") ApplyText(d.side, value);
            else if (key == "diameter") ParseOptionalFloat(value, d.diameter);
            else if (key == "cold_slug_length") ParseOptionalFloat(value, d.cold_slug_length);
            else if (key == "width") ParseOptionalFloat(value, d.width);
            else if (key == "height") ParseOptionalFloat(value, d.height);
            else if (key == "draft_angle") ParseOptionalFloat(value, d.draft_angle);
            break;
        }
        case Section::Gate: {
            GateDefaults& d = def_.gate;
            if (key == "type") ApplyText(d.type, value);
            else if (key == "side") ApplyText(d.side, value);
            else if (key == "diameter") ParseOptionalFloat(value, d.diameter);
            else if (key == "draft_angle") ParseOptionalFloat(value, d.draft_angle);
            else if (key == "width") ParseOptionalFloat(value, d.width);
            else if (key == "height") ParseOptionalFloat(value, d.height);
            else if (key == "length") ParseOptionalFloat(value, d.length);
            else if (key == "taper_angle") ParseOptionalFloat(value, d.taper_angle);
            break;
        }
        case Section::SubRunner: {
            SubRunnerDefaults& d = def_.subRunner;
            if (key == "type") ApplyText(d.type, value);
            else if (key == "side") ApplyText(d.side, value);
            else if (key == "diameter") ParseOptionalFloat(value, d.diameter);
            else if (key == "width") ParseOptionalFloat(value, d.width);
            else if (key == "height") ParseOptionalFloat(value, d.height);
            else if (key == "draft_angle") ParseOptionalFloat(value, d.draft_angle);
            break;
        }
        case Section::Ejector: {
            EjectorDefaults& d = def_.ejector;
            if (key == "type") ApplyText(d.type, value);
            else if (key == "diameter") ParseOptionalFloat(value, d.diameter);
            else if (key == "length") ParseOptionalFloat(value, d.length);
            break;
        }
        case Section::Grid: {
            GridDefaults& d = def_.grid;
            if (key == "shape") ApplyText(d.shape, value);
            else if (key == "size_x") ParseOptionalFloat(value, d.size_x);
            else if (key == "size_y") ParseOptionalFloat(value, d.size_y);
            else if (key == "radius") ParseOptionalFloat(value, d.radius);
            else if (key == "spacing") ParseOptionalFloat(value, d.spacing);
            else if (key == "spokes") ParseOptionalInt(value, d.spokes);
            else if (key == "major_every") ParseOptionalInt(value, d.major_every);
            break;
        }
        case Section::HalfA:
            ApplyTransformKey(def_.halfA, key, value);
            break;
        case Section::HalfB:
            ApplyTransformKey(def_.halfB, key, value);
            break;
        }
    }

    // Completes the open point, if there is one. The type is derived here because the coordinates
    // may come in any order and are all known only at the end of the section. Header calls this
    // for each new section, and the loader must call it once more after the last line; with no
    // point open it does nothing.
    void FlushInjectionPoint() {
        if (!reading_) return;
        ApplyInjectionPointType(point_);
        def_.injectionPoints.push_back(point_);
        point_ = InjectionPoint{};
        reading_ = false;
    }

private:
    FixtureDefinition& def_;
    std::string folder_;
    Section section_ = Section::None;
    InjectionPoint point_;
    // True from an injection point header until that point is stored; it keeps FlushInjectionPoint
    // from adding the same point twice.
    bool reading_ = false;
};

// An absent value writes no line, so it is absent again after loading. Six significant digits are
// kept: 12.345678 is written as 12.3457.
void WriteOptional(std::ostream& out, const char* key, const std::optional<float>& v) {
    if (v) out << key << " = " << FormatG(*v, 6) << '\n';
}
void WriteOptional(std::ostream& out, const char* key, const std::optional<int32_t>& v) {
    if (v) out << key << " = " << std::to_string(*v) << '\n';
}
// Line breaks are flattened because the format holds one entry per line; the rest of a broken text
// would be read as a line of its own.
void WriteOptional(std::ostream& out, const char* key, const std::optional<std::string>& v) {
    if (v) out << key << " = " << SingleLine(*v) << '\n';
}

// True when at least one of the optionals holds a value. The saver uses it to leave out a section
// header that would have no entries under it.
template <typename... Fields>
bool AnyPresent(const Fields&... f) {
    return (f.has_value() || ...);
}

// A bare name such as "a.fixture" has no parent and gives an empty folder, which both path
// functions below accept.
std::string FolderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// Compares the end of the name without regard to ASCII case, so "Box.FIXTURE" passes. A name that
// is only ".fixture" is refused, as something must stand before the extension.
bool IsFixtureFileName(const std::string& name) {
    constexpr std::string_view kExtension = ".fixture";
    if (name.size() <= kExtension.size()) return false;
    for (size_t i = 0; i < kExtension.size(); ++i) {
        char c = name[name.size() - kExtension.size() + i];
        // Folded by hand so that the result does not depend on the process locale.
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kExtension[i]) return false;
    }
    return true;
}

}  // namespace

// The match is exact and case-sensitive. "off" needs no branch of its own, since it falls through
// to Off like any unknown text.
TopInjectionMode ParseTopInjection(std::string_view text) {
    if (text == "centre" || text == "center") return TopInjectionMode::Centre;
    if (text == "anywhere") return TopInjectionMode::Anywhere;
    return TopInjectionMode::Off;
}

const char* TopInjectionText(TopInjectionMode mode) {
    if (mode == TopInjectionMode::Centre) return "centre";
    if (mode == TopInjectionMode::Anywhere) return "anywhere";
    return "off";
}

std::string ResolveFixturePath(const std::string& value, const std::string& folder) {
    if (value.empty()) return {};
    const fs::path p(value);
    // The condition covers both tests before the "?": an absolute value or an empty folder leaves
    // the path alone. Otherwise "parts/a.step" in folder "/work" becomes "/work/parts/a.step".
    const fs::path joined = p.is_absolute() || folder.empty() ? p : fs::path(folder) / p;
    std::error_code ec;
    // Resolves links and ".." steps on disk, and fails when the file does not exist; the error
    // code form keeps that from throwing.
    const fs::path canonical = fs::canonical(joined, ec);
    if (!ec) return canonical.string();
    // Keep the file's folder even for a missing file: never fall back on the
    // process's working directory.
    return joined.lexically_normal().string();
}

// The reverse of ResolveFixturePath for saving: "/work/parts/a.step" seen from "/work/jobs"
// becomes "../parts/a.step". It keeps a fixture usable when its folder and models are moved
// together.
std::string MakeRelativePath(const std::string& path, const std::string& folder) {
    if (path.empty()) return path;
    std::error_code ec;
    // Both paths are made absolute with their links resolved, because the comparison below works
    // on the text alone. The weak form also accepts a path whose last parts do not exist yet.
    const fs::path absPath = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return path;
    // An empty folder stands for the current directory, as for a fixture path without a folder
    // part.
    const fs::path absFolder = fs::weakly_canonical(fs::absolute(folder.empty() ? "." : folder, ec), ec);
    if (ec) return path;
    const fs::path rel = absPath.lexically_relative(absFolder);
    if (rel.empty()) return path;
    // Written with forward slashes on every platform.
    return rel.generic_string();
}

bool ParseOptionalFloat(std::string_view text, std::optional<float>& target) {
    float v;
    if (!ParseFiniteFloat(text, v)) return false;
    target = v;
    return true;
}

// Reads a leading whole number and ignores what follows it, so "3.7" gives 3. Text such as "abc"
// leaves the target absent or at its earlier value.
bool ParseOptionalInt(std::string_view text, std::optional<int32_t>& target) {
    int32_t v;
    if (!ParseIntPrefix(text, v)) return false;
    target = v;
    return true;
}

bool ParseDouble(std::string_view text, double& target) {
    double v;
    // The finite test is needed because the prefix parser also accepts "inf" and "nan".
    if (!ParseDoublePrefix(text, v) || !std::isfinite(v)) return false;
    target = v;
    return true;
}

void WriteHalfTransform(std::ostream& out, std::string_view name, const HalfTransform& t) {
    // Nothing is lost by leaving out the identity: the loader starts from a default HalfTransform,
    // which is the identity.
    if (t.IsIdentity()) return;
    out << '\n' << '[' << name << "]\n";
    out << "position_x = " << FormatG(t.position_x, 9) << '\n';
    out << "position_y = " << FormatG(t.position_y, 9) << '\n';
    out << "position_z = " << FormatG(t.position_z, 9) << '\n';
    out << "rotation_x = " << FormatG(t.rotation_x, 9) << '\n';
    out << "rotation_y = " << FormatG(t.rotation_y, 9) << '\n';
    out << "rotation_z = " << FormatG(t.rotation_z, 9) << '\n';
    // The padding before "=" is only for looks; ParseLine trims the key.
    out << "scale      = " << FormatG(t.scale, 9) << '\n';
}

// Checks the name, opens the file, reads it and then tests that both models were given. On failure
// the definition is already reset, and after a missing model entry it still holds whatever was
// read, so callers must go by the return value.
bool LoadFixtureFile(const std::string& path, FixtureDefinition& definition, std::string& error) {
    // Reset first so that no point or default of an earlier fixture survives; entries only add to
    // or replace what is here.
    definition = FixtureDefinition{};
    // A project or the settings may name any file: only a fixture file (links resolved) is read
    // (what is no regular file at all is told apart by the opening).
    std::error_code ec;
    // The name is judged on the link's target, so "a.fixture" linking to "notes.txt" is refused. A
    // path that cannot be resolved skips this test and gets its error from the opening below.
    const fs::path target = fs::canonical(path, ec);
    if (!ec && fs::is_regular_file(target, ec) && !IsFixtureFileName(target.filename().string())) {
        error = "Could not open file: " + path + " (not a .fixture file)";
        return false;
    }
    InputFile in;
    if (!OpenTextFileForReading(path, in, kMaxFixtureFileBytes, error)) return false;
    definition.fixturePath = path;
    // The folder comes from the path as given, not from the link's target, so a linked fixture
    // finds relative models beside the link.
    FixtureReader reader(definition, FolderOf(path));

    ReadLineFile(in.Stream(), reader);
    // No header follows the last section, so without this call a point at the end of the file
    // would be lost.
    reader.FlushInjectionPoint();

    // No entry sets the kind, so after the reset it is still Files and both models are required.
    // "modelA =" with no value resolves to an empty path and counts as missing.
    if (definition.kind == FixtureKind::Files && (definition.modelA.empty() || definition.modelB.empty())) {
        error = "Fixture file is missing modelA or modelB entries.";
        return false;
    }
    return true;
}

// Builds the full text before the target is touched. Entries and section names must match those
// FixtureReader knows, or the values are silently dropped on the next load.
bool SaveFixtureFile(const std::string& path, const FixtureDefinition& def, std::string& error) {
    const std::string folder = FolderOf(path);
    std::ostringstream out;
    out.imbue(std::locale::classic());

    out << "[fixture]\n";
    out << "modelA = " << SingleLine(MakeRelativePath(def.modelA, folder)) << '\n';
    out << "modelB = " << SingleLine(MakeRelativePath(def.modelB, folder)) << '\n';
    // Written only when not at the default, which the loader's reset supplies.
    if (def.allowPerimeterInjection) out << "allow_perimeter_injection = true\n";
    if (def.topInjection != TopInjectionMode::Off) out << "top_injection = " << TopInjectionText(def.topInjection) << '\n';

    for (size_t i = 0; i < def.injectionPoints.size(); ++i) {
        const InjectionPoint& p = def.injectionPoints[i];
        // The index only keeps the headers distinct; on loading, the order in the file decides the
        // position in the list.
        out << "\n[injection_point." << std::to_string(i) << "]\n";
        out << "label = " << SingleLine(p.label) << '\n';
        // For the human reader only: loading derives the type again and ignores this entry.
        out << "type  = " << (p.type == 1 ? "axial" : "radial") << '\n';
        out << "x     = " << FormatG(p.x, 6) << '\n';
        out << "y     = " << FormatG(p.y, 6) << '\n';
        out << "z     = " << FormatG(p.z, 6) << '\n';
    }

    const VentDefaults& v = def.vent;
    // The list here must name every field written below; one left out would not be saved when it
    // is the only one present.
    if (AnyPresent(v.type, v.length, v.width, v.overrun_start, v.overrun_end)) {
        out << "\n[vent_defaults]\n";
        WriteOptional(out, "type", v.type);
        WriteOptional(out, "length", v.length);
        WriteOptional(out, "width", v.width);
        WriteOptional(out, "overrun_start", v.overrun_start);
        WriteOptional(out, "overrun_end", v.overrun_end);
    }
    const SprueDefaults& s = def.sprue;
    if (AnyPresent(s.type, s.diameter, s.draft_angle, s.cold_slug_length, s.length, s.overrun)) {
        out << "\n[sprue_defaults]\n";
        WriteOptional(out, "type", s.type);
        WriteOptional(out, "diameter", s.diameter);
        WriteOptional(out, "draft_angle", s.draft_angle);
        WriteOptional(out, "cold_slug_length", s.cold_slug_length);
        WriteOptional(out, "length", s.length);
        WriteOptional(out, "overrun", s.overrun);
    }
    const RunnerDefaults& r = def.runner;
    if (AnyPresent(r.type, r.diameter, r.cold_slug_length, r.width, r.height, r.draft_angle, r.side)) {
        out << "\n[runner_defaults]\n";
        WriteOptional(out, "type", r.type);
        WriteOptional(out, "diameter", r.diameter);
        WriteOptional(out, "cold_slug_length", r.cold_slug_length);
        WriteOptional(out, "width", r.width);
        WriteOptional(out, "height", r.height);
        WriteOptional(out, "draft_angle", r.draft_angle);
        WriteOptional(out, "side", r.side);
    }
    const GateDefaults& g = def.gate;
    if (AnyPresent(g.type, g.diameter, g.draft_angle, g.width, g.height, g.length, g.taper_angle, g.side)) {
        out << "\n[gate_defaults]\n";
        WriteOptional(out, "type", g.type);
        WriteOptional(out, "diameter", g.diameter);
        WriteOptional(out, "draft_angle", g.draft_angle);
        WriteOptional(out, "width", g.width);
        WriteOptional(out, "height", g.height);
        WriteOptional(out, "length", g.length);
        WriteOptional(out, "taper_angle", g.taper_angle);
        WriteOptional(out, "side", g.side);
    }
    const SubRunnerDefaults& sr = def.subRunner;
    if (AnyPresent(sr.type, sr.diameter, sr.width, sr.height, sr.draft_angle, sr.side)) {
        out << "\n[sub_runner_defaults]\n";
        WriteOptional(out, "type", sr.type);
        WriteOptional(out, "diameter", sr.diameter);
        WriteOptional(out, "width", sr.width);
        WriteOptional(out, "height", sr.height);
        WriteOptional(out, "draft_angle", sr.draft_angle);
        WriteOptional(out, "side", sr.side);
    }
    const EjectorDefaults& e = def.ejector;
    if (AnyPresent(e.type, e.diameter, e.length)) {
        out << "\n[ejector_defaults]\n";
        WriteOptional(out, "type", e.type);
        WriteOptional(out, "diameter", e.diameter);
        WriteOptional(out, "length", e.length);
    }
    const GridDefaults& gr = def.grid;
    if (AnyPresent(gr.shape, gr.size_x, gr.size_y, gr.radius, gr.spokes, gr.spacing, gr.major_every)) {
        out << "\n[grid_defaults]\n";
        WriteOptional(out, "shape", gr.shape);
        WriteOptional(out, "size_x", gr.size_x);
        WriteOptional(out, "size_y", gr.size_y);
        WriteOptional(out, "radius", gr.radius);
        WriteOptional(out, "spokes", gr.spokes);
        WriteOptional(out, "spacing", gr.spacing);
        WriteOptional(out, "major_every", gr.major_every);
    }

    WriteHalfTransform(out, "half_a_transform", def.halfA);
    WriteHalfTransform(out, "half_b_transform", def.halfB);

    // Checked before the file is replaced, so that text cut short by a stream error never reaches
    // the disk.
    if (!out) {
        error = "Could not write file: " + path;
        return false;
    }
    return WriteFileAtomically(path, out.str(), error);
}

// An empty result means there is nothing to report, which includes box fixtures and a half with no
// model path. Any `half` other than 'A' selects half B.
std::string MissingFixtureHalfText(const FixtureDefinition& definition, char half) {
    if (definition.kind != FixtureKind::Files) return {};
    const std::string& model = half == 'A' ? definition.modelA : definition.modelB;
    if (model.empty()) return {};
    std::error_code ec;
    // Follows links, so a link whose target is gone is reported as a missing file.
    const fs::file_status status = fs::status(fs::path(model), ec);
    std::string text;
    if (!fs::exists(status)) {
        text = std::string("Mould Half ") + half + " file does not exist:\n" + model;
    } else {
        // Never opened unless a regular file of a model format, links resolved: a half
        // naming a device, a pipe or a system file would be read as a model.
        const fs::path target = fs::canonical(fs::path(model), ec);
        if (fs::is_regular_file(status) && !ec && IsModelFileExtension(target.filename().string())) return {};
        text = std::string("Mould Half ") + half + " is not a model file (STEP, STL or OBJ):\n" + model;
        // The resolved path is added only when it differs, to show why a link with a model name
        // was refused.
        if (!ec && target.string() != model) text += "\n(" + target.string() + ")";
    }
    if (!definition.fixturePath.empty()) text += "\n\nThe fixture " + definition.fixturePath + " names it.";
    return text;
}

// Only builds the text and does not look at the disk; the caller decides that the import failed.
std::string FixtureHalfImportFailureText(const FixtureDefinition& definition, char half, const std::string& reason) {
    const std::string& model = half == 'A' ? definition.modelA : definition.modelB;
    std::string text = std::string("Mould Half ") + half + " could not be imported:\n" + reason;
    // Readers often put the path in their reason, so it is searched for first to avoid showing the
    // path twice.
    if (!model.empty() && reason.find(model) == std::string::npos) text += "\n\n" + model;
    if (!definition.fixturePath.empty()) text += "\n\nThe fixture " + definition.fixturePath + " names it.";
    return text;
}
