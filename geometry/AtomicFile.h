#pragma once
// Whole-file writes that never leave a half-written target: every writer of the
// program (settings, fixtures, projects, materials, mesh exports, mesh job files)
// goes through here.

#include <cstddef>
#include <string>
#include <string_view>

/// How an atomic write ended.
enum class AtomicWriteResult {
    Written,
    /// No temporary file could be created beside the target (or the path is empty).
    CreateFailed,
    /// Writing, flushing, closing or renaming failed; the target is untouched.
    WriteFailed,
};

/// Who a written file is for.
enum class AtomicFileAccess {
    /// As any new file of the user (0666 less the umask); a replaced file keeps its
    /// permissions, and a target that is a link is resolved (the file it points at is replaced).
    Shared,
    /// The user alone (0600), whatever was there before; a link at the path is itself
    /// replaced, never followed. For the files handed to a child process.
    Private,
};

/// A file written under a temporary name of its own beside the target and renamed
/// over it in one step by Commit, so that two writers of one path never share a
/// temporary file and a reader sees the old file or the new one, whole.
/// A target that is a symbolic link is resolved first: the file it points at is
/// replaced, the link stays. Temporary files of this target left by a writer that
/// was killed are removed when the next writer opens. Destroyed without a Commit,
/// the writer removes its temporary file and leaves the target as it was.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::string& path, AtomicFileAccess access = AtomicFileAccess::Shared);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    /// The temporary file was created.
    bool IsOpen() const { return fd_ >= 0; }
    /// Appends bytes (buffered); false from the first failure on.
    bool Write(const void* data, std::size_t size);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    /// The temporary file's path, for a library that writes a file by name; the
    /// writer's own descriptor is closed first, so only Commit may follow.
    const std::string& HandOver();
    /// Flushes to disk, closes and renames over the target. True when all succeeded.
    bool Commit();
    /// The file that is (or would be) replaced: the target with links resolved.
    const std::string& Target() const { return target_; }
    /// errno of the first failure, 0 when none.
    int Error() const { return error_; }

private:
    void Fail();
    bool Flush();
    std::string target_;
    std::string buffer_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;
    bool handedOver_ = false;
    bool committed_ = false;
};

/// The path a write to `path` replaces: `path` itself, or the end of the chain of
/// symbolic links it starts (relative links taken from their own folder).
std::string ResolveWriteTarget(const std::string& path);

/// Removes the temporary files of writers of `target` (links not resolved) whose
/// process is gone, as a save killed half-way leaves them.
void RemoveStaleTemporaries(const std::string& target);

/// A short reason for an errno of a failed write: "the disk is full", "permission denied"...
std::string WriteFailureReason(int error);

/// Writes `content` to a fresh temporary file beside `path` (or beside the file a link
/// at `path` points to), checks every write, flushes it to disk, then renames it over
/// the target; an existing file's permissions carry over. On failure the old file is
/// untouched and the temporary file removed; `error`, when given, gets the errno.
AtomicWriteResult WriteFileAtomically(const std::string& path, const std::string& content, int* error = nullptr);

/// The same; on failure `error` gets "Could not write file: " + path, then the reason
/// in brackets, as in "Could not write file: /a/b.kxd (the disk is full)".
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error);
