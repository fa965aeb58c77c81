#pragma once
// What a failed STEP read found, in words the user can act on: the reader's own
// report ("unexpected end of file" at a line) and the file's first bytes and header
// say whether the file is missing, empty, not a STEP file, cut short or of a schema
// the reader does not know.

#include <filesystem>
#include <string>

/// The import's message for a read that produced nothing: "STEP read failed: " and the
/// cause, naming the file. `readerReport` is the reader's first failure report (may be
/// empty); `readerDied` tells that the reader process ended without an answer.
std::string StepReadFailureText(const std::filesystem::path& path, const std::string& readerReport,
                                bool readerDied);

/// The import's message for a read whose transfer gave no shape: the schema when the
/// reader does not know it, else the plain null-shape text.
std::string StepNoShapeText(const std::filesystem::path& path);

/// The first schema named by the header's FILE_SCHEMA, without its object identifier
/// ("AUTOMOTIVE_DESIGN"); empty when the file names none.
std::string StepFileSchema(const std::filesystem::path& path);

/// What the references between a file's entities show: whether one reaches itself, and
/// the longest chain of references otherwise (1 for an entity that refers to none).
struct StepReferences {
    bool scanned = false;  ///< false when the file could not be read or is too large to scan
    bool cycle = false;
    uint64_t entities = 0;
    uint64_t depth = 0;
};
StepReferences ScanStepReferences(const std::filesystem::path& path);

/// Whether the reader transfers shapes of this schema (AP203, AP214, AP242 and their names).
bool IsReadableStepSchema(const std::string& schema);
