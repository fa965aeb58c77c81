#pragma once

// ".material" files: commented "key = value" lines in bracketed sections. The
// reader is tolerant (every questionable line becomes a warning); the writer
// puts every schema field and every unrecognised entry back, so a written file
// reads back into an equal record.

#include "materials/MaterialRecords.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

/// Longest line and section name the readers accept, so that a hostile file cannot
/// make a reader hold more than a small multiple of its size. A longer line is
/// skipped with a warning; so are the entries under a longer section name.
inline constexpr std::size_t kMaxMaterialLineLength = std::size_t(1) << 20;
/// Largest material file read: a datasheet with its tables takes kilobytes.
inline constexpr std::uint64_t kMaxMaterialFileBytes = std::uint64_t(16) << 20;
inline constexpr std::size_t kMaxMaterialSectionLength = 256;

/// Fills `material` (reset first) from the file. False, with `error` set, only
/// when the file cannot be opened or is of the other kind. Warnings are
/// appended to `warnings` when it is not null; the list is never cleared.
bool ReadInjectionMaterialFile(const std::string& path, InjectionMaterial& material,
                               const std::vector<MaterialField>& schema, std::string& error,
                               std::vector<std::string>* warnings);
bool ReadMouldMaterialFile(const std::string& path, MouldMaterial& material,
                           const std::vector<MaterialField>& schema, std::string& error,
                           std::vector<std::string>* warnings);

/// Whether every line of a material file's text is short enough for the readers to
/// read it back; when not, `error` names the value and both lengths.
bool MaterialTextFitsFile(const std::string& text, std::string& error);

/// Writes the fully commented file (LF line ends). The text goes to a temporary
/// file in the same folder that is renamed over the target, so a failed save
/// leaves an existing file whole. A value the readers would skip as too long
/// (MaterialTextFitsFile) is refused and nothing is written.
bool WriteInjectionMaterialFile(const std::string& path, const InjectionMaterial& material,
                                const std::vector<MaterialSection>& sections,
                                const std::vector<MaterialField>& schema, std::string& error);
bool WriteMouldMaterialFile(const std::string& path, const MouldMaterial& material,
                            const std::vector<MaterialSection>& sections,
                            const std::vector<MaterialField>& schema, std::string& error);

/// The file text the writers produce, without touching the disk.
std::string FormatInjectionMaterialText(const InjectionMaterial& material,
                                        const std::vector<MaterialSection>& sections,
                                        const std::vector<MaterialField>& schema);
std::string FormatMouldMaterialText(const MouldMaterial& material,
                                    const std::vector<MaterialSection>& sections,
                                    const std::vector<MaterialField>& schema);

/// "Line <n>: <text>", or the text alone for n <= 0; nothing without a list.
void AddMaterialLineWarning(std::vector<std::string>* warnings, int line, const std::string& text);

/// Shortest round-trip digits, plain unless exponent form ("1e+05") is shorter;
/// empty for a value that is not finite.
std::string FormatMaterialNumber(double value);
/// Strict decimal syntax (one leading "+" allowed); no spaces, hex, inf, nan or
/// out-of-range values. Stores the value only on success.
bool ParseMaterialNumber(const std::string& text, double& value);
/// ParseMaterialNumber after trimming spaces, tabs, CR and LF.
bool ParseMaterialFieldNumber(const std::string& text, double& value);

std::string EscapeMaterialText(const std::string& text);
std::string UnescapeMaterialText(const std::string& text);
std::string TrimMaterialText(const std::string& text);
std::string ToLowerAscii(const std::string& text);
/// Each line of the text as "# line" ("#" for an empty line); nothing for an empty text.
void WriteMaterialComment(std::ostream& out, const std::string& text);
