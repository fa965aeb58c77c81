#pragma once
// Files the program reads as input (models, settings, fixtures, projects, materials):
// only a regular file is opened, so a folder, a device such as /dev/zero or a named
// pipe never holds a reader; the open itself never waits on a pipe put under the name
// meanwhile; a reader may set a size budget; lines are read with a bound.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>

/// What `path` names when it is not a regular file (links followed): "a folder",
/// "a named pipe", "a device", "a socket"; empty for a regular file or a missing one.
std::string NonRegularFileKind(const std::filesystem::path& path);

/// Whether `path` names a regular file (links followed). Otherwise `reason`, when
/// given, gets "it is a named pipe, not a regular file" and the like, or "it does not
/// exist" / "it cannot be read". Readers that hand a path to a library call this first.
bool IsRegularInputFile(const std::filesystem::path& path, std::string* reason = nullptr);

/// A regular file open for reading through a stream of its own.
class InputFile {
public:
    enum class Failure {
        None,
        /// Missing, or the open failed (permissions...).
        CannotOpen,
        /// A folder, named pipe, device or socket.
        NotRegular,
        /// Larger than the budget given to Open.
        TooLarge,
    };

    InputFile();
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    /// Opens `path` when it is a regular file (links followed) of at most `maxBytes`
    /// bytes (0: any size). Checked before the open and again on the open descriptor.
    bool Open(const std::filesystem::path& path, uint64_t maxBytes = 0);
    bool IsOpen() const { return fd_ >= 0; }
    /// The file's bytes from the start; seekable. Empty and failed when not open.
    std::istream& Stream();
    /// Size in bytes when opened.
    uint64_t Size() const { return size_; }
    Failure Why() const { return failure_; }
    /// Why Open failed, to follow a reader's own words: "it is a named pipe, not a
    /// regular file", "it is larger than 1 MB", "it does not exist"...
    const std::string& Reason() const { return reason_; }

private:
    class Buffer;
    int fd_ = -1;
    uint64_t size_ = 0;
    Failure failure_ = Failure::None;
    std::string reason_;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::istream> stream_;
};

/// Reads up to the next LF (not kept). False at the end of input with nothing read.
/// A line longer than `maxLength` is consumed whole and comes back empty with
/// `overlong` set, so a hostile file cannot make a reader hold an unbounded line.
bool ReadLineWithin(std::istream& in, std::string& line, size_t maxLength, bool& overlong);
