/*
 * Turns a project into sectioned text and back. Saving composes the whole text in memory and hands
 * it over in one write; loading opens the file under a byte budget and streams its lines through a
 * reader that fills a fresh record, which replaces the caller's once the load has succeeded. The
 * reader keeps a working record for the repeated section being read and appends it when the next
 * header arrives, so the last one needs a final flush. Writer and reader share no table of keys: a
 * key added to one must be added to the other with the same spelling.
 */
#include "documents/ProjectFile.h"

#include "documents/FixtureFile.h"
#include "documents/LineFormat.h"
#include "geometry/TypedNumber.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <unistd.h>

namespace {

// Six significant digits set the precision of a saved project: 123.4567 is written as 123.457.
std::string F(float v) { return FormatG(v, 6); }
const char* Flag(bool b) { return b ? "true" : "false"; }

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The size test must come first because the subtraction is unsigned: for "X" and the suffix
// "Angle", 1 - 5 would wrap to a huge offset and substr would throw.
bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// pos xyz, dir xyz, handleLen, handleIn xyz, handleOut xyz as floats, then the
// two flags as 1 or 0. Reading stops at the first missing or non-numeric value.
FeedPathNode ParseNodeLine(std::string_view text) {
    // Members the line does not reach keep the defaults of FeedPathNode, so a short line still
    // yields a node.
    FeedPathNode node;
    // The order of these addresses is the file format. It must match the values array in NodeLine
    // entry for entry, or saved nodes load with their numbers in the wrong members.
    float* floats[13] = {&node.pos.x,      &node.pos.y,      &node.pos.z,      &node.dir.x,     &node.dir.y,
                         &node.dir.z,      &node.handleLen,  &node.handleIn.x, &node.handleIn.y, &node.handleIn.z,
                         &node.handleOut.x, &node.handleOut.y, &node.handleOut.z};
    size_t pos = 0;
    // The range from '\t' to '\r' also takes in LF, vertical tab and form feed; comparing
    // characters directly keeps the test free of the locale.
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    // Hands out the next run of non-blank characters and leaves pos just behind it, so repeated
    // calls walk along the line. "1.5  0 -2" gives "1.5", "0", "-2" and then false.
    const auto nextToken = [&](std::string_view& token) {
        while (pos < text.size() && blank(text[pos])) ++pos;
        if (pos >= text.size()) return false;
        const size_t start = pos;
        while (pos < text.size() && !blank(text[pos])) ++pos;
        token = text.substr(start, pos - start);
        return true;
    };
    std::string_view token;
    for (float* f : floats) {
        if (!nextToken(token)) return node;
        // A refused token sets its own member to 0 and ends the reading: after "1 2 abc 4" pos is
        // (1, 2, 0), the 4 is not used, and dir keeps its defaults.
        if (!ParseFiniteFloat(token, *f)) {
            *f = 0.0f;
            return node;
        }
    }
    bool* flags[2] = {&node.handlesLinked, &node.handlesManual};
    // Any non-zero integer counts as true. A missing or unreadable flag leaves itself and the one
    // after it at their defaults, so a line with just the 13 numbers is accepted.
    for (bool* b : flags) {
        int32_t v;
        if (!nextToken(token) || !ParseIntPrefix(token, v)) return node;
        *b = v != 0;
    }
    return node;
}

// The inverse of ParseNodeLine: 13 numbers and two flags make 15 tokens with one blank between
// neighbours. The blank after the last number is what separates it from the first flag.
std::string NodeLine(const FeedPathNode& n) {
    std::string s;
    const float values[13] = {n.pos.x,      n.pos.y,      n.pos.z,      n.dir.x,     n.dir.y,
                              n.dir.z,      n.handleLen,  n.handleIn.x, n.handleIn.y, n.handleIn.z,
                              n.handleOut.x, n.handleOut.y, n.handleOut.z};
    for (float v : values) {
        s += F(v);
        s += ' ';
    }
    s += n.handlesLinked ? '1' : '0';
    s += ' ';
    s += n.handlesManual ? '1' : '0';
    return s;
}

// A path that is not complex writes nothing here, so its smooth flag and any nodes it holds are
// not saved. Nodes go out in vector order and PathEntry appends them in the order read, which
// preserves the course of the path.
void WriteNodePath(std::ostream& out, bool complex, bool smooth, const std::vector<FeedPathNode>& nodes) {
    if (!complex) return;
    out << "pathKind = complex\n";
    out << "smooth   = " << Flag(smooth) << '\n';
    for (const FeedPathNode& n : nodes) out << "node = " << NodeLine(n) << '\n';
}

// None stands for lines before the first header, unknown section names and feature sections past
// the limit; Entry drops what arrives there.
enum class Section { None, Project, Parameters, Sprue, Object, Runner, Gate, Vent, Ejector, Indexer, Insert };

// The reader that ReadLineFile drives. Line and Overlong are found by a requires test, so renaming
// one, or making it private, would silently stop the calls instead of failing to compile. Keys and
// values arrive as views into the current line, so whatever is kept has to be copied, as the
// handlers do.
class ProjectReader {
public:
    // `data` is held by reference and written to while reading: it must outlive the reader and
    // must not be moved from before the last FlushSection.
    ProjectReader(ProjectData& data, std::string folder, size_t featureLimit)
        : data_(data), folder_(std::move(folder)), featureLimit_(featureLimit) {}

    /// Feature sections and path nodes seen, stored or not.
    size_t Features() const { return features_; }

    // Arrives before the line's Header or Entry call, so that a warning raised there can name the
    // line.
    void Line(size_t number) { line_ = number; }
    // Uses its own number because line_ is not updated for a skipped line. The shift turns bytes
    // into MiB: 1 << 20 becomes 1.
    void Overlong(size_t number) {
        Warn("Line " + std::to_string(number) + " is longer than " + std::to_string(kMaxLineLength >> 20) +
             " MiB and was skipped.");
    }
    /// The warnings, the last one saying how many more there were.
    std::vector<std::string> Warnings() const {
        std::vector<std::string> out = warnings_;
        // With 25 warnings raised, 20 are listed and this line reads "... and 5 more."
        if (unsaid_ > 0) out.push_back("... and " + WithThousands(unsaid_) + " more.");
        return out;
    }

    // Closes the section before and selects where the following entries go. What follows the dot
    // in a name is not read: records are appended in file order, so "[object.7]" as the first
    // object section becomes entry 0.
    void Header(std::string_view name) {
        FlushSection();
        // Without this reset, the entries of an unknown or surplus section would be applied to the
        // section before it.
        section_ = Section::None;
        // Past the limit the sections are only counted: a hostile file of millions of
        // features must not be held to be refused.
        if (IsFeatureSection(name) && ++features_ > featureLimit_) return;
        if (name == "project") section_ = Section::Project;
        else if (name == "parameters") section_ = Section::Parameters;
        else if (name == "sprue") {
            section_ = Section::Sprue;
            // The header alone sets this, even with no entries below it. The sprue has no working
            // record: its entries go straight into data_, so a second [sprue] section overwrites
            // the keys it repeats and keeps the others.
            data_.hasSprue = true;
        } else if (StartsWith(name, "object.")) {
            section_ = Section::Object;
            // This flag is what makes FlushSection append a record, so an object section without
            // entries still adds one with default values. The other repeated kinds work the same
            // way.
            readingObject_ = true;
        } else if (StartsWith(name, "runner.")) {
            section_ = Section::Runner;
            readingRunner_ = true;
        } else if (StartsWith(name, "gate.")) {
            section_ = Section::Gate;
            readingGate_ = true;
        } else if (StartsWith(name, "vent.")) {
            section_ = Section::Vent;
            readingVent_ = true;
        } else if (StartsWith(name, "ejector.")) {
            section_ = Section::Ejector;
            readingEjector_ = true;
        } else if (StartsWith(name, "indexer.")) {
            section_ = Section::Indexer;
            readingIndexer_ = true;
        } else if (StartsWith(name, "insert.")) {
            section_ = Section::Insert;
            readingInsert_ = true;
        }
    }

    void Entry(std::string_view key, std::string_view value) {
        // Each node is drawn and cut like a feature of its own: it counts toward the limit,
        // and past it is no longer kept.
        if (key == "node" && (section_ == Section::Runner || section_ == Section::Gate || section_ == Section::Vent) &&
            ++features_ > featureLimit_)
            return;
        // The handlers drop keys they do not know without a warning, so unknown keys do not stop a
        // file from loading.
        switch (section_) {
        case Section::None: break;
        case Section::Project: ProjectEntry(key, value); break;
        case Section::Parameters: ParameterEntry(key, value); break;
        case Section::Sprue: SprueEntry(key, value); break;
        case Section::Object: ObjectEntry(key, value); break;
        case Section::Runner: RunnerEntry(key, value); break;
        case Section::Gate: PartFeatureEntry(gate_, key, value); break;
        case Section::Vent: PartFeatureEntry(vent_, key, value); break;
        case Section::Ejector: PointEntry(ejector_, key, value); break;
        case Section::Indexer: PointEntry(indexer_, key, value); break;
        case Section::Insert: InsertEntry(key, value); break;
        }
    }

    // Appends every working record being read to its list and resets it.
    void FlushSection() {
        // std::exchange moves the record out and puts a default one in its place. Without that, a
        // key missing from the next section of the same kind would take over the value of this
        // one.
        if (readingObject_) data_.objects.push_back(std::exchange(object_, {}));
        if (readingRunner_) data_.runners.push_back(std::exchange(runner_, {}));
        if (readingGate_) data_.gates.push_back(std::exchange(gate_, {}));
        if (readingVent_) data_.vents.push_back(std::exchange(vent_, {}));
        if (readingEjector_) data_.ejectors.push_back(std::exchange(ejector_, glm::vec3(0.0f)));
        if (readingIndexer_) data_.indexers.push_back(std::exchange(indexer_, glm::vec3(0.0f)));
        if (readingInsert_) data_.inserts.push_back(std::exchange(insert_, {}));
        // Clearing the flags makes a repeated call append nothing. At most one is set at a time,
        // since Header flushes before it sets one.
        readingObject_ = readingRunner_ = readingGate_ = readingVent_ = false;
        readingEjector_ = readingIndexer_ = readingInsert_ = false;
    }

private:
    // These prefixes must match the branches in Header that set a reading flag: a kind missing
    // here would be stored without counting toward the limit.
    static bool IsFeatureSection(std::string_view name) {
        for (const char* kind : {"object.", "runner.", "gate.", "vent.", "ejector.", "indexer.", "insert."})
            if (StartsWith(name, kind)) return true;
        return false;
    }

    void ProjectEntry(std::string_view key, std::string_view v) {
        ProjectData& d = data_;
        // An unreadable version counts as 1. The number is just stored; how the remaining keys are
        // read does not depend on it.
        if (key == "version") d.version = ParseIntOr(v, 1);
        else if (key == "fixture_kind") {
            // Any text but these two names, an empty one included, selects Files.
            d.fixtureKind = v == "parametric" ? FixtureKind::Parametric
                            : v == "dynamic"  ? FixtureKind::Dynamic
                                              : FixtureKind::Files;
        } else if (key == "fixture_size_x") d.fixtureSize.x = Size(key, v, d.fixtureSize.x, false);
        else if (key == "fixture_size_y") d.fixtureSize.y = Size(key, v, d.fixtureSize.y, false);
        else if (key == "fixture_size_z") d.fixtureSize.z = Size(key, v, d.fixtureSize.z, false);
        else if (key == "fixture_clearance_x") d.fixtureClearance.x = Size(key, v, d.fixtureClearance.x, true);
        else if (key == "fixture_clearance_y") d.fixtureClearance.y = Size(key, v, d.fixtureClearance.y, true);
        else if (key == "fixture_clearance_z") d.fixtureClearance.z = Size(key, v, d.fixtureClearance.z, true);
        else if (key == "fixture_top_injection") {
            d.fixtureTopInjection = ParseTopInjection(v);
        } else if (key == "fixture_perimeter_injection") {
            // Leans the other way from ParseBoolValue: exactly these three texts switch it off, so
            // "False" or an empty value leaves it on.
            d.fixturePerimeterInjection = !(v == "false" || v == "0" || v == "no");
        } else if (key == "fixture") d.fixturePath = ResolveProjectPath(std::string(v), folder_);
    }

    void ParameterEntry(std::string_view key, std::string_view v) {
        ProjectParameters& p = data_.parameters;
        // Pairs a key with a pointer to its member, so one loop can serve all the numeric
        // parameters.
        struct FloatKey {
            const char* key;
            float ProjectParameters::*field;
        };
        // Static, so the table is built once and not for each entry read. SaveProjectFile writes a
        // line for each of these keys, and a new row needs one there too.
        static const FloatKey floats[] = {
            {"ventWidth", &ProjectParameters::ventWidth},
            {"ventLength", &ProjectParameters::ventLength},
            {"ventOverrunStart", &ProjectParameters::ventOverrunStart},
            {"ventOverrunEnd", &ProjectParameters::ventOverrunEnd},
            {"sprueDiameter", &ProjectParameters::sprueDiameter},
            {"sprueDraftAngle", &ProjectParameters::sprueDraftAngle},
            {"sprueColdSlugDepth", &ProjectParameters::sprueColdSlugDepth},
            {"sprueLength", &ProjectParameters::sprueLength},
            {"sprueOverrun", &ProjectParameters::sprueOverrun},
            {"runnerDiameter", &ProjectParameters::runnerDiameter},
            {"runnerColdPlugDist", &ProjectParameters::runnerColdPlugDist},
            {"runnerWidth", &ProjectParameters::runnerWidth},
            {"runnerHeight", &ProjectParameters::runnerHeight},
            {"runnerDraftAngle", &ProjectParameters::runnerDraftAngle},
            {"subRunnerWidth", &ProjectParameters::subRunnerWidth},
            {"subRunnerHeight", &ProjectParameters::subRunnerHeight},
            {"subRunnerDraftAngle", &ProjectParameters::subRunnerDraftAngle},
            {"gateDiameter", &ProjectParameters::gateDiameter},
            {"gateDraftAngle", &ProjectParameters::gateDraftAngle},
            {"gateOverrun", &ProjectParameters::gateOverrun},
            {"gateWidth", &ProjectParameters::gateWidth},
            {"gateHeight", &ProjectParameters::gateHeight},
            {"gateLength", &ProjectParameters::gateLength},
            {"gateTaperAngle", &ProjectParameters::gateTaperAngle},
            {"subRunnerDiameter", &ProjectParameters::subRunnerDiameter},
            {"ejectorDiameter", &ProjectParameters::ejectorDiameter},
            {"ejectorLength", &ProjectParameters::ejectorLength},
            {"indexerRadius", &ProjectParameters::indexerRadius},
            {"indexerExtraTolerance", &ProjectParameters::indexerExtraTolerance},
        };
        for (const FloatKey& f : floats) {
            if (key == f.key) {
                // Every value but the angles is a length; overruns, distances, depths,
                // tolerances and the gate's sizes may be 0, as on the cards.
                const std::string_view k = key;
                // The spelling of the key picks the rule, so the name given to a new parameter
                // matters: "ventOverrunStart" may be 0, "ventWidth" may not. The search is
                // case-sensitive.
                const bool zeroFits = k.find("Overrun") != k.npos || k.find("Dist") != k.npos ||
                                      k.find("Depth") != k.npos || k.find("Tolerance") != k.npos ||
                                      StartsWith(k, "gate");
                // Angles bypass Size: any finite number is taken, negative ones too, and a refused
                // one raises no warning. In both branches a refused value leaves the parameter as
                // it was.
                p.*f.field = EndsWith(key, "Angle") ? ParseFloatOr(v, p.*f.field) : Size(key, v, p.*f.field, zeroFits);
                return;
            }
        }
        if (key == "runnerType") p.runnerType = std::string(v);
        else if (key == "runnerSide") p.runnerSide = std::string(v);
        else if (key == "subRunnerType") p.subRunnerType = std::string(v);
        else if (key == "subRunnerSide") p.subRunnerSide = std::string(v);
        else if (key == "gateType") p.gateType = std::string(v);
        else if (key == "gateSide") p.gateSide = std::string(v);
        else if (key == "ventAutoEmbed") p.ventAutoEmbed = ParseBoolValue(v);
        else if (key == "gateAutoEmbed") p.gateAutoEmbed = ParseBoolValue(v);
    }

    // Sets one coordinate of `target` when the key is `prefix` plus X, Y or Z. True means that the
    // key belonged to this vector, even if its value was unreadable and the fallback was stored.
    static bool Vec3Entry(std::string_view key, std::string_view prefix, std::string_view v, glm::vec3& target,
                          const glm::vec3& fallback) {
        // Exactly one character may follow the prefix: "worldPosX" matches "worldPos",
        // "worldPosXY" does not.
        if (key.size() != prefix.size() + 1 || !StartsWith(key, prefix)) return false;
        switch (key.back()) {
        case 'X': target.x = ParseFloatOr(v, fallback.x); return true;
        case 'Y': target.y = ParseFloatOr(v, fallback.y); return true;
        case 'Z': target.z = ParseFloatOr(v, fallback.z); return true;
        default: return false;
        }
    }

    void SprueEntry(std::string_view key, std::string_view v) {
        ProjectSprue& s = data_.sprue;
        const glm::vec3 zero(0.0f);
        // The chain stops at the first vector that claims the key; other keys fall through to the
        // comparisons below.
        if (Vec3Entry(key, "worldPos", v, s.worldPos, zero) || Vec3Entry(key, "pathStart", v, s.pathStart, zero) ||
            Vec3Entry(key, "pathEnd", v, s.pathEnd, zero) || Vec3Entry(key, "partingPos", v, s.partingPos, zero))
            return;
        InjectionPoint& ip = s.injectionPoint;
        if (key == "hasPartingPoint") s.hasPartingPoint = ParseBoolValue(v);
        else if (key == "isDirectInjection") s.isDirectInjection = ParseBoolValue(v);
        else if (key == "radius") s.radius = Size(key, v, 2.5f, false);
        else if (key == "draftAngleDeg") s.draftAngleDeg = ParseFloatOr(v, 1.0f);
        else if (key == "coldSlugDepth") s.coldSlugDepth = Size(key, v, 5.0f, true);
        else if (key == "ipLabel") ip.label = std::string(v);
        else if (key == "ipType") ip.type = v == "axial" ? 1 : 0;
        else if (key == "ipX") ip.x = ParseFloatOr(v, 0.0f);
        else if (key == "ipY") ip.y = ParseFloatOr(v, 0.0f);
        else if (key == "ipZ") ip.z = ParseFloatOr(v, 0.0f);
        else if (key == "ipPerimeter") ip.perimeter = ParseBoolValue(v);
        else if (key == "ipTopPlane") ip.topPlane = ParseBoolValue(v);
    }

    void ObjectEntry(std::string_view key, std::string_view v) {
        ProjectObjectEntry& o = object_;
        // A path is resolved against the folder of the project file, the same folder
        // SaveProjectFile makes it relative to.
        if (key == "path") o.path = ResolveProjectPath(std::string(v), folder_);
        else if (key == "posX") o.posX = ParseFloatOr(v, 0.0f);
        else if (key == "posY") o.posY = ParseFloatOr(v, 0.0f);
        else if (key == "posZ") o.posZ = ParseFloatOr(v, 0.0f);
        else if (key == "yaw") o.yaw = ParseFloatOr(v, 0.0f);
        else if (key == "pitch") o.pitch = ParseFloatOr(v, 0.0f);
        else if (key == "roll") o.roll = ParseFloatOr(v, 0.0f);
        else if (key == "scale") o.scale = Scale(key, v);
        else if (key == "mirrorX") o.mirrorX = ParseBoolValue(v);
        else if (key == "mirrorZ") o.mirrorZ = ParseBoolValue(v);
    }

    // A template because runners and part features are separate types that both have complex,
    // smooth and nodes. False means that the key is none of these three; the callers ignore it, as
    // unknown keys are dropped anyway.
    template <typename Entry>
    static bool PathEntry(Entry& e, std::string_view key, std::string_view v) {
        if (key == "pathKind") e.complex = v == "complex";
        else if (key == "smooth") e.smooth = ParseBoolValue(v);
        else if (key == "node") e.nodes.push_back(ParseNodeLine(v));
        else return false;
        return true;
    }

    void RunnerEntry(std::string_view key, std::string_view v) {
        // A claimed point key ends here; what is left can only be a path key or unknown.
        if (Vec3Entry(key, "point", v, runner_.point, glm::vec3(0.0f))) return;
        PathEntry(runner_, key, v);
    }

    void PartFeatureEntry(ProjectPartFeatureEntry& e, std::string_view key, std::string_view v) {
        // Each unreadable component takes the fallback of its own axis: three bad values give (0,
        // 1, 0) for normal but (0, 0, 1) for localNormal, so neither ends up with zero length.
        if (Vec3Entry(key, "pos", v, e.pos, glm::vec3(0.0f)) ||
            Vec3Entry(key, "normal", v, e.normal, glm::vec3(0.0f, 1.0f, 0.0f)) ||
            Vec3Entry(key, "localPos", v, e.localPos, glm::vec3(0.0f)) ||
            Vec3Entry(key, "localNormal", v, e.localNormal, glm::vec3(0.0f, 0.0f, 1.0f)))
            return;
        if (key == "parentIndex") e.parentIndex = ParseIntOr(v, -1);
        else PathEntry(e, key, v);
    }

    static void PointEntry(glm::vec3& p, std::string_view key, std::string_view v) {
        // Keys other than posX, posY and posZ change nothing, so the result needs no check.
        Vec3Entry(key, "pos", v, p, glm::vec3(0.0f));
    }

    void InsertEntry(std::string_view key, std::string_view v) {
        ProjectInsertEntry& i = insert_;
        // An unreadable parent becomes -1, and an unreadable offset or rotation becomes 0, without
        // a warning; a refused scale is reported.
        if (key == "path") i.path = ResolveProjectPath(std::string(v), folder_);
        else if (key == "parent") i.parent = ParseIntOr(v, -1);
        else if (key == "offX") i.offX = ParseFloatOr(v, 0.0f);
        else if (key == "offY") i.offY = ParseFloatOr(v, 0.0f);
        else if (key == "offZ") i.offZ = ParseFloatOr(v, 0.0f);
        else if (key == "rotX") i.rotX = ParseFloatOr(v, 0.0f);
        else if (key == "rotY") i.rotY = ParseFloatOr(v, 0.0f);
        else if (key == "rotZ") i.rotZ = ParseFloatOr(v, 0.0f);
        else if (key == "scale") i.scale = Scale(key, v);
    }

    // Kept to a screenful: a hostile file may hold millions of such lines.
    void Warn(std::string text) {
        // Past the shown ones only the count grows, which Warnings turns into its closing line.
        if (warnings_.size() < kShownWarnings) warnings_.push_back(std::move(text));
        else ++unsaid_;
    }
    // Starts a warning with the line number and the entry. A value over 40 bytes is cut to 40 plus
    // "...". The key needs no cut, since Size and Scale are called with keys that already matched
    // a known name.
    std::string Said(std::string_view key, std::string_view v) const {
        constexpr size_t kShown = 40;
        const std::string value = v.size() > kShown ? std::string(v.substr(0, kShown)) + "..." : std::string(v);
        return "Line " + std::to_string(line_) + ": " + std::string(key) + " = " + value;
    }
    // A number as the writer writes it: decimal, finite ("-0" is 0). Hexadecimal is read by the
    // number syntax but never written, so it is a hand-made value here.
    static bool Decimal(std::string_view v, float& out) {
        // Both "0x10" and "-0x10" have a '0' right before the x and are refused. The x > 0 test
        // keeps v[x - 1] inside the text.
        const size_t x = v.find_first_of("xX");
        if (x != v.npos && x > 0 && v[x - 1] == '0') return false;
        if (!ParseFiniteFloat(v, out)) return false;
        // Negative zero compares equal to 0, so this assignment drops its sign; otherwise F would
        // write it back as "-0".
        if (out == 0.0f) out = 0.0f;
        return true;
    }
    // A length in mm where only more than 0 (or, with `zeroFits`, 0 too) and at most the largest
    // a card takes makes a mould: anything else keeps `current`, and the line is named.
    float Size(std::string_view key, std::string_view v, float current, bool zeroFits) {
        float x = 0.0f;
        // Decimal must come first, as x holds the parsed number only after it succeeds.
        if (Decimal(v, x) && (zeroFits ? x >= 0.0f : x > 0.0f) && double(x) <= kLargestTypedLength) return x;
        Warn(Said(key, v) + " is no size of a mould (" + (zeroFits ? "0" : "more than 0") + " to " +
             WithThousands(size_t(kLargestTypedLength)) + " mm); " + F(current) + " mm was kept.");
        return current;
    }
    // A body's scale: more than 0 (mirroring has flags of its own), and small enough that
    // the body's coordinates stay finite.
    float Scale(std::string_view key, std::string_view v) {
        float x = 0.0f;
        if (Decimal(v, x) && x > 0.0f && x <= kLargestScale) return x;
        Warn(Said(key, v) + " is no scale (more than 0 to 1,000,000); 1 was kept.");
        return 1.0f;
    }
    static constexpr float kLargestScale = 1e6f;

    static constexpr size_t kShownWarnings = 20;
    // Receives the project, sprue and parameter entries directly and the other sections through
    // FlushSection.
    ProjectData& data_;
    std::string folder_;
    size_t featureLimit_;
    size_t line_ = 0;
    std::vector<std::string> warnings_;
    size_t unsaid_ = 0;
    // Goes on counting past featureLimit_, so the refusal can state the full number.
    size_t features_ = 0;
    Section section_ = Section::None;
    // The working records: entries of a repeated section collect here until FlushSection appends
    // them to data_.
    ProjectObjectEntry object_;
    ProjectRunnerEntry runner_;
    ProjectPartFeatureEntry gate_, vent_;
    glm::vec3 ejector_{0.0f}, indexer_{0.0f};
    ProjectInsertEntry insert_;
    bool readingObject_ = false, readingRunner_ = false, readingGate_ = false, readingVent_ = false;
    bool readingEjector_ = false, readingIndexer_ = false, readingInsert_ = false;
};

// Gates and vents share this layout. The key stems must equal the prefixes in PartFeatureEntry,
// and the index serves the header alone, since the reader goes by file order.
void WritePartFeature(std::ostream& out, const char* kind, size_t i, const ProjectPartFeatureEntry& e) {
    out << "\n[" << kind << '.' << std::to_string(i) << "]\n";
    out << "posX    = " << F(e.pos.x) << '\n';
    out << "posY    = " << F(e.pos.y) << '\n';
    out << "posZ    = " << F(e.pos.z) << '\n';
    out << "normalX = " << F(e.normal.x) << '\n';
    out << "normalY = " << F(e.normal.y) << '\n';
    out << "normalZ = " << F(e.normal.z) << '\n';
    out << "parentIndex  = " << std::to_string(e.parentIndex) << '\n';
    out << "localPosX    = " << F(e.localPos.x) << '\n';
    out << "localPosY    = " << F(e.localPos.y) << '\n';
    out << "localPosZ    = " << F(e.localPos.z) << '\n';
    out << "localNormalX = " << F(e.localNormal.x) << '\n';
    out << "localNormalY = " << F(e.localNormal.y) << '\n';
    out << "localNormalZ = " << F(e.localNormal.z) << '\n';
    WriteNodePath(out, e.complex, e.smooth, e.nodes);
}

// Writes what PointEntry reads back: a bare position, for ejectors and indexers.
void WritePoint(std::ostream& out, const char* kind, size_t i, const glm::vec3& p) {
    out << "\n[" << kind << '.' << std::to_string(i) << "]\n";
    out << "posX = " << F(p.x) << '\n';
    out << "posY = " << F(p.y) << '\n';
    out << "posZ = " << F(p.z) << '\n';
}

}  // namespace

// An empty path means that none is set and stays empty, here and in ResolveProjectPath, so it
// survives saving and loading unchanged.
std::string MakeProjectRelativePath(const std::string& path, const std::string& folder) {
    if (path.empty()) return {};
    return MakeRelativePath(path, folder);
}

std::string ResolveProjectPath(const std::string& value, const std::string& folder) {
    if (value.empty()) return {};
    return ResolveFixturePath(value, folder);
}

// Relies on ParseFiniteFloat leaving v alone on refusal: the fallback put there beforehand is then
// what is returned. "inf" and "nan" give the fallback too.
float ParseFloatOr(std::string_view text, float fallback) {
    float v = fallback;
    ParseFiniteFloat(text, v);
    return v;
}

int32_t ParseIntOr(std::string_view text, int32_t fallback) {
    // Needs no initial value, as it is read only after ParseIntPrefix has succeeded.
    int32_t v;
    return ParseIntPrefix(text, v) ? v : fallback;
}


// Composes the complete text before the target is touched. Paths are written relative to the
// project's own folder, and free text goes through SingleLine so that it stays one entry.
bool SaveProjectFile(const std::string& path, const ProjectData& d, std::string& error) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    std::ostringstream out;
    // Keeps a global locale set elsewhere in the process from affecting the stream's output.
    out.imbue(std::locale::classic());

    out << "[project]\n";
    // The version written is fixed and does not come from d.version, so a project loaded with an
    // older number is saved as 7.
    out << "version = 7\n";
    // Just the numbers of the chosen kind are written; those of the other kinds are not saved.
    // Files writes no fixture_kind line and so relies on the default in ProjectData when loaded.
    if (d.fixtureKind == FixtureKind::Parametric) {
        out << "fixture_kind   = parametric\n";
        out << "fixture_size_x = " << F(d.fixtureSize.x) << '\n';
        out << "fixture_size_y = " << F(d.fixtureSize.y) << '\n';
        out << "fixture_size_z = " << F(d.fixtureSize.z) << '\n';
    } else if (d.fixtureKind == FixtureKind::Dynamic) {
        out << "fixture_kind        = dynamic\n";
        out << "fixture_clearance_x = " << F(d.fixtureClearance.x) << '\n';
        out << "fixture_clearance_y = " << F(d.fixtureClearance.y) << '\n';
        out << "fixture_clearance_z = " << F(d.fixtureClearance.z) << '\n';
    }
    bool writeFixturePath = true;
    if (d.fixtureKind != FixtureKind::Files) {
        // These two settings are written only when they differ from Off and true; otherwise the
        // loaded project takes them from the defaults of ProjectData.
        if (d.fixtureTopInjection != TopInjectionMode::Off)
            out << "fixture_top_injection = " << TopInjectionText(d.fixtureTopInjection) << '\n';
        if (!d.fixturePerimeterInjection) {
            out << "fixture_perimeter_injection = false\n";
            writeFixturePath = false;
        }
    }
    // The path is left out when it is empty, or when a Parametric or Dynamic fixture has perimeter
    // injection off.
    if (writeFixturePath && !d.fixturePath.empty())
        out << "fixture = " << SingleLine(MakeProjectRelativePath(d.fixturePath, folder)) << '\n';

    const ProjectParameters& p = d.parameters;
    out << "\n[parameters]\n";
    // All parameters are written, even unchanged ones, so a saved project does not shift if the
    // defaults in ProjectParameters change.
    out << "ventWidth        = " << F(p.ventWidth) << '\n';
    out << "ventLength       = " << F(p.ventLength) << '\n';
    out << "ventOverrunStart = " << F(p.ventOverrunStart) << '\n';
    out << "ventOverrunEnd   = " << F(p.ventOverrunEnd) << '\n';
    out << "ventAutoEmbed    = " << Flag(p.ventAutoEmbed) << '\n';
    out << "sprueDiameter    = " << F(p.sprueDiameter) << '\n';
    out << "sprueDraftAngle  = " << F(p.sprueDraftAngle) << '\n';
    out << "sprueColdSlugDepth = " << F(p.sprueColdSlugDepth) << '\n';
    out << "sprueLength      = " << F(p.sprueLength) << '\n';
    out << "sprueOverrun     = " << F(p.sprueOverrun) << '\n';
    out << "runnerDiameter   = " << F(p.runnerDiameter) << '\n';
    out << "runnerColdPlugDist = " << F(p.runnerColdPlugDist) << '\n';
    out << "runnerType       = " << SingleLine(p.runnerType) << '\n';
    out << "runnerWidth      = " << F(p.runnerWidth) << '\n';
    out << "runnerHeight     = " << F(p.runnerHeight) << '\n';
    out << "runnerDraftAngle = " << F(p.runnerDraftAngle) << '\n';
    out << "runnerSide       = " << SingleLine(p.runnerSide) << '\n';
    out << "subRunnerType       = " << SingleLine(p.subRunnerType) << '\n';
    out << "subRunnerWidth      = " << F(p.subRunnerWidth) << '\n';
    out << "subRunnerHeight     = " << F(p.subRunnerHeight) << '\n';
    out << "subRunnerDraftAngle = " << F(p.subRunnerDraftAngle) << '\n';
    out << "subRunnerSide       = " << SingleLine(p.subRunnerSide) << '\n';
    out << "gateDiameter     = " << F(p.gateDiameter) << '\n';
    out << "gateDraftAngle   = " << F(p.gateDraftAngle) << '\n';
    out << "gateOverrun      = " << F(p.gateOverrun) << '\n';
    out << "gateType         = " << SingleLine(p.gateType) << '\n';
    out << "gateWidth        = " << F(p.gateWidth) << '\n';
    out << "gateHeight       = " << F(p.gateHeight) << '\n';
    out << "gateLength       = " << F(p.gateLength) << '\n';
    out << "gateTaperAngle   = " << F(p.gateTaperAngle) << '\n';
    out << "gateSide         = " << SingleLine(p.gateSide) << '\n';
    out << "gateAutoEmbed    = " << Flag(p.gateAutoEmbed) << '\n';
    out << "subRunnerDiameter = " << F(p.subRunnerDiameter) << '\n';
    out << "ejectorDiameter   = " << F(p.ejectorDiameter) << '\n';
    out << "ejectorLength     = " << F(p.ejectorLength) << '\n';
    out << "indexerRadius     = " << F(p.indexerRadius) << '\n';
    out << "indexerExtraTolerance = " << F(p.indexerExtraTolerance) << '\n';

    // The list order is what counts: the reader appends in file order, so each object gets the
    // same index back.
    for (size_t i = 0; i < d.objects.size(); ++i) {
        const ProjectObjectEntry& o = d.objects[i];
        out << "\n[object." << std::to_string(i) << "]\n";
        out << "path  = " << SingleLine(MakeProjectRelativePath(o.path, folder)) << '\n';
        out << "posX  = " << F(o.posX) << '\n';
        out << "posY  = " << F(o.posY) << '\n';
        out << "posZ  = " << F(o.posZ) << '\n';
        out << "yaw   = " << F(o.yaw) << '\n';
        out << "pitch = " << F(o.pitch) << '\n';
        out << "roll  = " << F(o.roll) << '\n';
        out << "scale = " << F(o.scale) << '\n';
        out << "mirrorX = " << Flag(o.mirrorX) << '\n';
        out << "mirrorZ = " << Flag(o.mirrorZ) << '\n';
    }

    // Leaving the whole section out is how a project without a sprue is stored, as the header
    // alone sets hasSprue on loading.
    if (d.hasSprue) {
        const ProjectSprue& s = d.sprue;
        out << "\n[sprue]\n";
        out << "worldPosX     = " << F(s.worldPos.x) << '\n';
        out << "worldPosY     = " << F(s.worldPos.y) << '\n';
        out << "worldPosZ     = " << F(s.worldPos.z) << '\n';
        out << "pathStartX    = " << F(s.pathStart.x) << '\n';
        out << "pathStartY    = " << F(s.pathStart.y) << '\n';
        out << "pathStartZ    = " << F(s.pathStart.z) << '\n';
        out << "pathEndX      = " << F(s.pathEnd.x) << '\n';
        out << "pathEndY      = " << F(s.pathEnd.y) << '\n';
        out << "pathEndZ      = " << F(s.pathEnd.z) << '\n';
        out << "partingPosX   = " << F(s.partingPos.x) << '\n';
        out << "partingPosY   = " << F(s.partingPos.y) << '\n';
        out << "partingPosZ   = " << F(s.partingPos.z) << '\n';
        out << "hasPartingPoint   = " << Flag(s.hasPartingPoint) << '\n';
        out << "isDirectInjection = " << Flag(s.isDirectInjection) << '\n';
        out << "radius        = " << F(s.radius) << '\n';
        out << "draftAngleDeg = " << F(s.draftAngleDeg) << '\n';
        out << "coldSlugDepth = " << F(s.coldSlugDepth) << '\n';
        const InjectionPoint& ip = s.injectionPoint;
        out << "ipLabel = " << SingleLine(ip.label) << '\n';
        // The counterpart of the ipType entry: 1 is "axial", and any other type is written as
        // "radial", which loads as 0.
        out << "ipType  = " << (ip.type == 1 ? "axial" : "radial") << '\n';
        out << "ipX     = " << F(ip.x) << '\n';
        out << "ipY     = " << F(ip.y) << '\n';
        out << "ipZ     = " << F(ip.z) << '\n';
        // Both flags are written just when set; a missing line leaves the default of
        // InjectionPoint.
        if (ip.perimeter) out << "ipPerimeter = true\n";
        if (ip.topPlane) out << "ipTopPlane = true\n";
    }

    for (size_t i = 0; i < d.runners.size(); ++i) {
        const ProjectRunnerEntry& r = d.runners[i];
        out << "\n[runner." << std::to_string(i) << "]\n";
        out << "pointX = " << F(r.point.x) << '\n';
        out << "pointY = " << F(r.point.y) << '\n';
        out << "pointZ = " << F(r.point.z) << '\n';
        WriteNodePath(out, r.complex, r.smooth, r.nodes);
    }
    for (size_t i = 0; i < d.gates.size(); ++i) WritePartFeature(out, "gate", i, d.gates[i]);
    for (size_t i = 0; i < d.vents.size(); ++i) WritePartFeature(out, "vent", i, d.vents[i]);
    for (size_t i = 0; i < d.ejectors.size(); ++i) WritePoint(out, "ejector", i, d.ejectors[i]);
    for (size_t i = 0; i < d.indexers.size(); ++i) WritePoint(out, "indexer", i, d.indexers[i]);

    // Keys and order of meaning follow InsertEntry; the path is made relative in the same way as
    // for objects.
    for (size_t i = 0; i < d.inserts.size(); ++i) {
        const ProjectInsertEntry& e = d.inserts[i];
        out << "\n[insert." << std::to_string(i) << "]\n";
        out << "path   = " << SingleLine(MakeProjectRelativePath(e.path, folder)) << '\n';
        out << "parent = " << std::to_string(e.parent) << '\n';
        out << "offX   = " << F(e.offX) << '\n';
        out << "offY   = " << F(e.offY) << '\n';
        out << "offZ   = " << F(e.offZ) << '\n';
        out << "rotX   = " << F(e.rotX) << '\n';
        out << "rotY   = " << F(e.rotY) << '\n';
        out << "rotZ   = " << F(e.rotZ) << '\n';
        out << "scale  = " << F(e.scale) << '\n';
    }

    // A failed insertion, such as one that ran out of memory, leaves the stream in a failed state.
    // Checking here keeps a cut-off text from being written over the project.
    if (!out) {
        error = "Could not write file: " + path;
        return false;
    }
    return WriteFileAtomically(path, out.str(), error);
}

// The floor of 1000 holds for small or zero memory sizes, so a modest project can still be opened
// there.
size_t ProjectFeatureLimit(uint64_t memoryBytes) {
    // A quarter of the memory for the features' display meshes and records.
    return size_t(std::max<uint64_t>(memoryBytes / 4 / kBytesPerProjectFeature, 1000));
}

size_t ProjectFeatureLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 for a value it cannot give; 4 GiB is assumed then. Both factors are
    // widened to 64 bits before multiplying: 4,194,304 pages of 4,096 bytes give 16 GiB, which
    // would overflow 32 bits.
    const uint64_t memory = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : uint64_t(4) << 30;
    return ProjectFeatureLimit(memory);
}

// The extra 1 MiB leaves room for what is not counted as a feature, such as the project, parameter
// and sprue sections. Even a limit of 0 thus allows a file of 1 MiB.
uint64_t ProjectFileByteBudget(size_t featureLimit) {
    return uint64_t(featureLimit) * kProjectBytesPerFeature + (uint64_t(1) << 20);
}

bool LoadProjectFile(const std::string& path, ProjectData& project, std::string& error) {
    return LoadProjectFile(path, project, error, ProjectFeatureLimit());
}

// Fails in two cases: the file cannot be opened within its budget, or it holds too many features.
// `project` is unchanged in both. Bad sizes and scales do not fail the load; they end up as
// warnings.
bool LoadProjectFile(const std::string& path, ProjectData& project, std::string& error, size_t featureLimit) {
    InputFile in;
    if (!OpenTextFileForReading(path, in, ProjectFileByteBudget(featureLimit), error)) return false;
    ProjectData data;
    ProjectReader reader(data, std::filesystem::path(path).parent_path().string(), featureLimit);
    ReadLineFile(in.Stream(), reader);
    // The last section has no header after it to flush it; without this call its record would be
    // lost.
    reader.FlushSection();
    // Checked after the whole file is read, so the message can give the real total. A count equal
    // to the limit still loads.
    if (reader.Features() > featureLimit) {
        error = "This project holds " + WithThousands(reader.Features()) +
                " parts, inserts, features and path nodes, more than the " + WithThousands(featureLimit) +
                " this computer can hold. Nothing was opened: " + path;
        return false;
    }
    // Has to wait until all entries are in, since the ip keys may come in any order.
    if (data.hasSprue) ApplyInjectionPointType(data.sprue.injectionPoint);
    data.warnings = reader.Warnings();
    // The caller's project is replaced only here, after the last check that can refuse the file.
    project = std::move(data);
    return true;
}
