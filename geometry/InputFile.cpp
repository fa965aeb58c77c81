/*
 * Opens input files for reading after checking the file type twice, first by name and then on the
 * open descriptor, and serves the bytes through a std::istream over a private block buffer. Open
 * hands the descriptor to the buffer and the buffer to the stream by raw pointer, so teardown must
 * run stream, buffer, descriptor. The two path checks share their wording with Open through the
 * small text helpers. The bounded line reader stands apart: it works on any istream and keeps no
 * state between calls beyond the stream's own flags.
 */
#include "geometry/InputFile.h"

#include "geometry/TypedNumber.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An empty string means a regular file, and callers use that emptiness as the test itself.
std::string KindOf(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

std::string NotRegularReason(const std::string& kind) { return "it is " + kind + ", not a regular file"; }

std::string OpenFailureReason(int error) {
    if (error == ENOENT || error == ENOTDIR) return "it does not exist";
    if (error == EACCES || error == EPERM) return "permission denied";
    return "it cannot be read";
}

}  // namespace

// Reads the descriptor in large blocks; seeks through lseek.
class InputFile::Buffer : public std::streambuf {
public:
    explicit Buffer(int fd) : fd_(fd), data_(size_t(1) << 16) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        ssize_t got;
        do {
            got = ::read(fd_, data_.data(), data_.size());
        } while (got < 0 && errno == EINTR);
        // End of file and a read error both end the stream as eof; an interrupted read was already
        // retried above.
        if (got <= 0) return traits_type::eof();
        setg(data_.data(), data_.data(), data_.data() + got);
        return traits_type::to_int_type(*gptr());
    }
    // The descriptor stands ahead of the reader by the unread part of the block, so a relative
    // seek subtracts it first. After a block of 65536 bytes with 100 consumed, a seek by 0 becomes
    // lseek(-65436) and yields 100. A successful seek drops the block, even when only the position
    // was asked for.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (dir == std::ios_base::cur) off -= off_type(egptr() - gptr());
        const int whence = dir == std::ios_base::beg ? SEEK_SET : dir == std::ios_base::cur ? SEEK_CUR : SEEK_END;
        const off_t at = ::lseek(fd_, off_t(off), whence);
        if (at < 0) return pos_type(off_type(-1));
        setg(data_.data(), data_.data(), data_.data());
        return pos_type(off_type(at));
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override {
        return seekoff(off_type(pos), std::ios_base::beg, mode);
    }
    // Drains the block, then reads directly whatever is still at least one block long, and refills
    // the block for a shorter rest. The direct read happens only with the block used up, so the
    // arithmetic in seekoff stays right.
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        std::streamsize done = 0;
        while (done < n) {
            const std::streamsize buffered = egptr() - gptr();
            if (buffered > 0) {
                const std::streamsize take = std::min(buffered, n - done);
                std::memcpy(s + done, gptr(), size_t(take));
                gbump(int(take));
                done += take;
                continue;
            }
            // Large reads go straight to the caller.
            if (n - done >= std::streamsize(data_.size())) {
                ssize_t got;
                do {
                    got = ::read(fd_, s + done, size_t(n - done));
                } while (got < 0 && errno == EINTR);
                if (got <= 0) break;
                done += got;
                continue;
            }
            if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
        }
        return done;
    }

private:
    int fd_;
    std::vector<char> data_;
};

std::string NonRegularFileKind(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return KindOf(st.st_mode);
}

bool IsRegularInputFile(const std::filesystem::path& path, std::string* reason) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (reason) *reason = OpenFailureReason(errno);
        return false;
    }
    const std::string kind = KindOf(st.st_mode);
    if (kind.empty()) return true;
    if (reason) *reason = NotRegularReason(kind);
    return false;
}

InputFile::InputFile() = default;

InputFile::~InputFile() {
    stream_.reset();
    buffer_.reset();
    if (fd_ >= 0) ::close(fd_);
}

// An already open file is replaced only once the new one has passed every check; a failed call
// changes just the failure and its reason.
bool InputFile::Open(const std::filesystem::path& path, uint64_t maxBytes) {
    failure_ = Failure::CannotOpen;
    reason_.clear();
    // Refused before the open: opening a pipe waits for a writer, and reading a
    // device such as /dev/zero never ends.
    if (!IsRegularInputFile(path, &reason_)) {
        // Tells a folder or device from a missing path, which stays CannotOpen.
        if (!NonRegularFileKind(path).empty()) failure_ = Failure::NotRegular;
        return false;
    }
    // Without blocking, in case a pipe took the name since the check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason_ = OpenFailureReason(errno);
        return false;
    }
    struct stat st {};
    // The name may point elsewhere since the first check, so the type and size are taken from the
    // descriptor that will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        failure_ = Failure::NotRegular;
        reason_ = NotRegularReason(KindOf(st.st_mode));
        ::close(fd);
        return false;
    }
    if (maxBytes != 0 && uint64_t(st.st_size) > maxBytes) {
        failure_ = Failure::TooLarge;
        reason_ = "it is larger than " + ByteSizeText(maxBytes);
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    stream_.reset();
    buffer_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    size_ = uint64_t(st.st_size);
    failure_ = Failure::None;
    buffer_ = std::make_unique<Buffer>(fd_);
    stream_ = std::make_unique<std::istream>(buffer_.get());
    return true;
}

// The reference lasts until the next successful Open, which destroys the stream behind it.
std::istream& InputFile::Stream() {
    if (!stream_) {
        stream_ = std::make_unique<std::istream>(nullptr);
        stream_->setstate(std::ios::badbit);
    }
    return *stream_;
}

// Gathers the line in pieces of up to 4095 characters. A line of 5000 fills the first piece, which
// sets failbit; the flag is cleared and a second piece brings the other 905. Exactly `maxLength`
// characters are still accepted.
bool ReadLineWithin(std::istream& in, std::string& line, size_t maxLength, bool& overlong) {
    line.clear();
    overlong = false;
    if (!in.good()) return false;
    char chunk[4096];
    bool any = false;
    for (;;) {
        in.getline(chunk, sizeof chunk);
        const std::streamsize taken = in.gcount();
        any = any || taken > 0;
        const bool lineFeed = !in.fail() && !in.eof();
        const bool ended = lineFeed || in.eof();
        // The count holds the line feed taken; the chunk may hold zero bytes of the file.
        const size_t stored = size_t(taken) - (lineFeed ? 1 : 0);
        if (!overlong) {
            if (line.size() + stored > maxLength) {
                overlong = true;
                line.clear();
                line.shrink_to_fit();
            } else {
                line.append(chunk, stored);
            }
        }
        if (ended) break;
        in.clear();  // the chunk filled up: the line goes on
    }
    // A last line without a line feed returns true with eofbit set, so the good() test at the top
    // ends the next call.
    if (in.eof() && any) in.clear(std::ios::eofbit);
    return any;
}
