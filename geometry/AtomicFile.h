#pragma once
// Whole-file writes that never leave a half-written target: every writer of the
// program (settings, fixtures, projects, materials, mesh exports) goes through here.

#include <string>

/// How an atomic write ended.
enum class AtomicWriteResult {
    Written,
    /// No temporary file could be created beside the target (or the path is empty).
    CreateFailed,
    /// Writing, flushing, closing or renaming failed; the target is untouched.
    WriteFailed,
};

/// Writes `content` to a fresh temporary file beside `path`, checks every write,
/// flushes it to disk, then renames it over `path`; an existing file's permissions
/// carry over. On failure the old file is untouched and the temporary file removed.
AtomicWriteResult WriteFileAtomically(const std::string& path, const std::string& content);

/// The same; on failure `error` gets "Could not write file: " + path.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error);
