#pragma once
// ".fixture" files: one file-based fixture (two half models, injection points,
// injection options, feature and grid defaults, half placements).

#include "documents/FixtureDefinition.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

/// Largest ".fixture" file read: a fixture holds two paths, its injection points and a
/// few defaults.
inline constexpr uint64_t kMaxFixtureFileBytes = uint64_t(16) << 20;

/// Reads `path` into `definition` (reset to defaults first). On failure returns false
/// with "Could not open file: <path>" (and the reason in brackets for a pipe, a device,
/// a folder, a file over kMaxFixtureFileBytes or one whose name, links resolved, does not
/// end in ".fixture") or "Fixture file is missing modelA or modelB entries.".
bool LoadFixtureFile(const std::string& path, FixtureDefinition& definition, std::string& error);

/// Writes `definition` to `path` through a temporary file renamed over it; on any
/// failure returns false with "Could not write file: <path>" and leaves the old file.
bool SaveFixtureFile(const std::string& path, const FixtureDefinition& definition, std::string& error);

/// A stored path made usable: joined with `folder` (an absolute value stands alone)
/// and made canonical when the file exists, else the joined path normalised. An
/// empty value stays empty.
std::string ResolveFixturePath(const std::string& value, const std::string& folder);

/// `path` relative to `folder` (".." steps where it lies outside), or unchanged
/// when no relative form can be made.
std::string MakeRelativePath(const std::string& path, const std::string& folder);

// Apply a number to its target only when it parses and is finite; never loud.
bool ParseOptionalFloat(std::string_view text, std::optional<float>& target);
bool ParseOptionalInt(std::string_view text, std::optional<int32_t>& target);
bool ParseDouble(std::string_view text, double& target);

/// "centre" or "center" 1, "anywhere" 2, any other text 0.
TopInjectionMode ParseTopInjection(std::string_view text);
/// "centre", "anywhere", or "off" for any other mode.
const char* TopInjectionText(TopInjectionMode mode);

/// Writes one "[name]" transform section (9 significant digits) unless it is the identity.
void WriteHalfTransform(std::ostream& out, std::string_view name, const HalfTransform& transform);

/// For a fixture of two model files: "Mould Half A file does not exist:" (or B), the
/// half's model path, and the fixture file that names it, when that model file is not
/// there; "Mould Half A is not a model file (STEP, STL or OBJ):" and the same when it is
/// not a regular file whose name, links resolved, has a model extension; empty when it is
/// usable, or for a box fixture. `half` is 'A' or 'B'.
std::string MissingFixtureHalfText(const FixtureDefinition& definition, char half);

/// The box of a fixture half that did not import: "Mould Half A could not be imported:\n"
/// and the reader's reason, the half's path unless the reason names it, and "The fixture
/// <path> names it." when the definition has a file.
std::string FixtureHalfImportFailureText(const FixtureDefinition& definition, char half, const std::string& reason);
