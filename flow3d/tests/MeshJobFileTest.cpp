/*
 * Pins down the binary files that carry a surface and its meshing settings one way and the
 * tetrahedra, or a failure code and message, back. Most tests write with the real writer, then
 * read the file back or inspect and alter its raw bytes; where the writer would not produce the
 * wanted content, Put builds the file by hand. All of them work inside dir_, the fixture's folder.
 * The later tests turn to the file system: links, FIFOs, missing folders, and several processes
 * writing one result while another reads it.
 */
#include "flow3d/MeshJobFile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "flow3d/tests/MeshTestSupport.h"

namespace {

namespace fs = std::filesystem;

using MeshFiles = ScratchDirTest;

// A file that cannot be opened gives an empty vector, not an error, so callers compare sizes or
// contents to notice it.
std::vector<char> ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& p, const std::vector<char>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Appends the value's bytes in the machine's own order and without padding. The width comes from
// T, so callers spell the type out: a bare 0 would add four bytes where a 64-bit count needs
// eight.
template <typename T>
void Put(std::vector<char>& b, T v) {
    const size_t at = b.size();
    b.resize(at + sizeof(T));
    std::memcpy(b.data() + at, &v, sizeof(T));
}

// Smallest closed surface: 4 vertices and 4 triangles wound so that their normals point outwards.
// It gives 12 coordinates and 12 indices, the two counts the layout test looks for.
MeshSurface Tetrahedron() {
    MeshSurface s;
    s.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    s.triangles = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    return s;
}

// Two tetrahedra sharing the face of vertices 1, 2 and 3: 15 coordinates and 8 indices, so valid
// indices run from 0 to 4. The seconds value, 0.125, is exact in binary.
MeshJobResult TwoTets() {
    MeshJobResult r;
    r.code = 0;
    r.message = "2 tets, 5 vertices";
    r.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    r.tets = {0, 1, 2, 3, 4, 1, 3, 2};
    r.seconds = 0.125;
    return r;
}

// Fixes the byte offsets as well as the round trip, because a writer and a reader changed together
// would still agree with each other while no longer matching files laid out the old way. Each
// setting gets its own value, so that two swapped fields show up.
TEST_F(MeshFiles, JobRoundTripsBitForBitWithTheDocumentedLayout) {
    MeshJobParams p;
    p.targetEdgeLength = 0.7;
    p.envelope = 0.01;
    p.stopEnergy = 12.5;
    p.maxPasses = 33;
    p.threads = 3;
    p.coarsen = 1;
    p.elementsAcross = 4;
    p.coarseEdgeLength = 2.5;
    const fs::path path = dir_ / "a.in";
    std::string error;
    const RunToken token = RunToken::Fresh();
    ASSERT_TRUE(WriteMeshJobFile(path, Tetrahedron(), p, error, token)) << error;
    EXPECT_FALSE(fs::exists(dir_ / "a.in.part"));
    const std::vector<char> bytes = ReadBytes(path);
    // 8 + the token's 16 + 80 + 8 * 12 + 4 * 12.
    ASSERT_EQ(bytes.size(), 232u);
    EXPECT_EQ(std::string(bytes.data(), 4), "3KXI");
    uint32_t version;
    std::memcpy(&version, bytes.data() + 4, 4);
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, token.words, 16), 0);
    double edge, coarse;
    std::memcpy(&edge, bytes.data() + 24, 8);
    EXPECT_EQ(edge, 0.7);
    int32_t across;
    std::memcpy(&across, bytes.data() + 60, 4);
    std::memcpy(&coarse, bytes.data() + 64, 8);
    EXPECT_EQ(across, 4);
    EXPECT_EQ(coarse, 2.5);
    // The token fills bytes 8 to 24 and the settings 24 to 72. The coordinate count is at 72 with
    // its 96 bytes of data from 80, which puts the index count at 176 and its 48 bytes of data
    // from 184 to the end at 232.
    uint64_t n, m;
    std::memcpy(&n, bytes.data() + 72, 8);
    std::memcpy(&m, bytes.data() + 80 + 8 * 12, 8);
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(m, 12u);

    MeshSurface s;
    MeshJobParams q;
    RunToken back;
    ASSERT_TRUE(ReadMeshJobFile(path, s, q, error, &back)) << error;
    EXPECT_EQ(back, token);
    EXPECT_FALSE(back == RunToken::Fresh());
    EXPECT_EQ(s.xyz, Tetrahedron().xyz);
    EXPECT_EQ(s.triangles, Tetrahedron().triangles);
    // Compares the whole struct as bytes: a field added to MeshJobParams is included without being
    // listed here, and so is any padding.
    EXPECT_EQ(std::memcmp(&q, &p, sizeof(p)), 0);
    // Writing what was read gives the same bytes.
    ASSERT_TRUE(WriteMeshJobFile(dir_ / "b.in", s, q, error, back));
    EXPECT_EQ(ReadBytes(dir_ / "b.in"), bytes);
}

TEST_F(MeshFiles, JobReaderRejectsForeignFilesAndEveryTruncation) {
    std::string error;
    ASSERT_TRUE(WriteMeshJobFile(dir_ / "a.in", Tetrahedron(), MeshJobParams{}, error));
    const std::vector<char> good = ReadBytes(dir_ / "a.in");
    const char* kForeign = "Not a Plenvox mesh job file (or a different version).";
    const char* kCorrupt = "The mesh job file is truncated or corrupt.";
    MeshSurface s;
    MeshJobParams p;

    EXPECT_FALSE(ReadMeshJobFile(dir_ / "missing.in", s, p, error));
    EXPECT_EQ(error, kForeign);
    std::vector<char> bad = good;
    // Puts the result file's tag on an otherwise good job, so the two kinds cannot be mistaken for
    // each other.
    std::memcpy(bad.data(), "3KXO", 4);
    WriteBytes(dir_ / "bad.in", bad);
    EXPECT_FALSE(ReadMeshJobFile(dir_ / "bad.in", s, p, error));
    EXPECT_EQ(error, kForeign);
    bad = good;
    // Byte 4 is the low byte of the version on a little-endian machine, so version 3 becomes 1.
    bad[4] = 1;
    WriteBytes(dir_ / "bad.in", bad);
    EXPECT_FALSE(ReadMeshJobFile(dir_ / "bad.in", s, p, error));
    EXPECT_EQ(error, kForeign);

    // Tries each prefix from 0 to 231 bytes. Below 8 bytes the tag and version are not complete,
    // so the file counts as foreign; from 8 on it is recognised and then found too short. The
    // message is cleared each time so that one left by the previous cut cannot satisfy the check.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        WriteBytes(dir_ / "cut.in", std::vector<char>(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)));
        error.clear();
        EXPECT_FALSE(ReadMeshJobFile(dir_ / "cut.in", s, p, error)) << cut;
        EXPECT_EQ(error, cut < 8 ? kForeign : kCorrupt) << cut;
    }
    // Trailing bytes are ignored.
    bad = good;
    bad.push_back('x');
    WriteBytes(dir_ / "long.in", bad);
    EXPECT_TRUE(ReadMeshJobFile(dir_ / "long.in", s, p, error));
    // N = 10 is no whole number of vertices.
    MeshSurface ten = Tetrahedron();
    ten.xyz.resize(10);
    // The writer takes the 10 coordinates as they are, three vertices and one number over;
    // refusing them is the reader's job.
    ASSERT_TRUE(WriteMeshJobFile(dir_ / "ten.in", ten, MeshJobParams{}, error));
    EXPECT_FALSE(ReadMeshJobFile(dir_ / "ten.in", s, p, error));
    EXPECT_EQ(error, kCorrupt);
}

TEST_F(MeshFiles, ResultRoundTripsAndReplacesAnOldResult) {
    const fs::path path = dir_ / "job-1-1.out";
    std::string error;
    // A short file already sits at the target. The size check below shows that it was replaced,
    // not appended to.
    WriteBytes(path, {'o', 'l', 'd'});
    const RunToken token = RunToken::Fresh();
    ASSERT_TRUE(WriteMeshResultFile(path, TwoTets(), error, token)) << error;
    EXPECT_FALSE(fs::exists(dir_ / "job-1-1.out.part"));
    const std::vector<char> bytes = ReadBytes(path);
    const size_t L = TwoTets().message.size();
    // The fixed part is tag 4, version 4, token 16, code 4, seconds 8, message length 4 and two
    // counts of 8, together 56. With the 18 characters of the message, 120 bytes of coordinates
    // and 32 of indices this file has 226 bytes.
    EXPECT_EQ(bytes.size(), 56 + L + 8 * 15 + 4 * 8);
    EXPECT_EQ(std::string(bytes.data(), 4), "3KXO");
    MeshJobResult r;
    RunToken back;
    ASSERT_TRUE(ReadMeshResultFile(path, r, error, &back)) << error;
    EXPECT_EQ(back, token);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.message, TwoTets().message);
    EXPECT_EQ(r.xyz, TwoTets().xyz);
    EXPECT_EQ(r.tets, TwoTets().tets);
    EXPECT_EQ(r.seconds, 0.125);
    ASSERT_TRUE(WriteMeshResultFile(dir_ / "again.out", r, error, back));
    EXPECT_EQ(ReadBytes(dir_ / "again.out"), bytes);
}

TEST_F(MeshFiles, FailedRunCarriesCodeAndMessageOnly) {
    MeshJobResult failed;
    failed.code = 3;
    failed.message = "No tetrahedra lie inside the surface (is it closed?).";
    std::string error;
    ASSERT_TRUE(WriteMeshResultFile(dir_ / "r.out", failed, error));
    // Both counts are still written, as zeros, so a failed run's file has the same layout as a
    // good one.
    EXPECT_EQ(ReadBytes(dir_ / "r.out").size(), 56 + failed.message.size());
    MeshJobResult r;
    ASSERT_TRUE(ReadMeshResultFile(dir_ / "r.out", r, error));
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.message, failed.message);
    EXPECT_TRUE(r.xyz.empty());
    EXPECT_TRUE(r.tets.empty());
}

TEST_F(MeshFiles, LongMessagesAreCutAtTheLimitAndLargerLengthsRejected) {
    MeshJobResult big;
    big.code = 4;
    big.message.assign(70000, 'm');
    std::string error;
    // Cutting 70000 characters down to 65536 has to happen on writing, since the reader turns down
    // a longer stored length, as the handmade file below shows.
    ASSERT_TRUE(WriteMeshResultFile(dir_ / "r.out", big, error));
    MeshJobResult r;
    ASSERT_TRUE(ReadMeshResultFile(dir_ / "r.out", r, error)) << error;
    EXPECT_EQ(r.message.size(), 65536u);

    // Built by hand because the writer would cut the message. All 65537 characters and both counts
    // are present, so the refusal comes from the length limit and not from a short file. Results
    // carry version 2, while jobs carry 3.
    std::vector<char> b = {'3', 'K', 'X', 'O'};
    Put<uint32_t>(b, 2);
    b.resize(b.size() + 16, 0);  // the run's token
    Put<int32_t>(b, 4);
    Put<double>(b, 0.0);
    Put<uint32_t>(b, 65537);
    b.resize(b.size() + 65537, 'm');
    Put<uint64_t>(b, 0);
    Put<uint64_t>(b, 0);
    WriteBytes(dir_ / "long.out", b);
    EXPECT_FALSE(ReadMeshResultFile(dir_ / "long.out", r, error));
    EXPECT_EQ(error, "The mesh result file is truncated or corrupt.");
}

TEST_F(MeshFiles, ResultReaderRejectsEveryTruncationAndBadContent) {
    std::string error;
    ASSERT_TRUE(WriteMeshResultFile(dir_ / "r.out", TwoTets(), error));
    const std::vector<char> good = ReadBytes(dir_ / "r.out");
    const char* kMissing = "The mesh result file is missing or from a different version.";
    const char* kCorrupt = "The mesh result file is truncated or corrupt.";
    MeshJobResult r;
    for (size_t cut = 0; cut < good.size(); ++cut) {
        WriteBytes(dir_ / "cut.out", std::vector<char>(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)));
        EXPECT_FALSE(ReadMeshResultFile(dir_ / "cut.out", r, error)) << cut;
        EXPECT_EQ(error, cut < 8 ? kMissing : kCorrupt) << cut;
    }
    EXPECT_FALSE(ReadMeshResultFile(dir_ / "none.out", r, error));
    EXPECT_EQ(error, kMissing);
    // A refused read leaves code 11 in r, so a caller looking only at the code does not see the 0
    // of a good result.
    EXPECT_EQ(r.code, 11);

    struct Case {
        const char* name;
        std::vector<int32_t> tets;
        const char* message;
    };
    // TwoTets has 5 vertices, so 5 is the first index out of range, and -1 must be caught before
    // it is used as an offset. Six indices make one and a half tetrahedra, which counts as a
    // corrupt file rather than a bad reference. The writer accepts all three, leaving the checks
    // to the reader.
    const Case cases[] = {
        {"index equal to node count", {0, 1, 2, 5}, "The mesh result references a vertex out of range."},
        {"negative index", {0, -1, 2, 3}, "The mesh result references a vertex out of range."},
        {"six indices", {0, 1, 2, 3, 4, 1}, kCorrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshJobResult bad = TwoTets();
        bad.tets = c.tets;
        ASSERT_TRUE(WriteMeshResultFile(dir_ / "bad.out", bad, error));
        EXPECT_FALSE(ReadMeshResultFile(dir_ / "bad.out", r, error));
        EXPECT_EQ(error, c.message);
    }
}

TEST_F(MeshFiles, HugeCountsInTinyFilesAreRejectedBeforeAllocating) {
    // 2^33 doubles would be 64 GiB: the reader must refuse from the file size alone.
    std::vector<char> b = {'3', 'K', 'X', 'O'};
    Put<uint32_t>(b, 2);
    b.resize(b.size() + 16, 0);  // the run's token
    Put<int32_t>(b, 0);
    Put<double>(b, 0.0);
    Put<uint32_t>(b, 0);
    Put<uint64_t>(b, 1ull << 33);
    b.resize(b.size() + 16, 0);
    WriteBytes(dir_ / "huge.out", b);
    MeshJobResult r;
    std::string error;
    EXPECT_FALSE(ReadMeshResultFile(dir_ / "huge.out", r, error));
    EXPECT_EQ(error, "The mesh result file is truncated or corrupt.");
    EXPECT_TRUE(r.xyz.empty());

    std::vector<char> j = {'3', 'K', 'X', 'I'};
    Put<uint32_t>(j, 3);
    j.resize(72, 0);  // the run's token and the settings
    Put<uint64_t>(j, 0);
    // 2^34 - 1 is 3 times 5726623061, a whole number of triangles, so a divisibility check would
    // let it through. Its indices would take almost 64 GiB, while only 12 bytes follow.
    Put<uint64_t>(j, (1ull << 34) - 1);  // below the count limit, far beyond the file
    j.resize(j.size() + 12, 0);
    WriteBytes(dir_ / "huge.in", j);
    MeshSurface s;
    MeshJobParams p;
    EXPECT_FALSE(ReadMeshJobFile(dir_ / "huge.in", s, p, error));
    EXPECT_EQ(error, "The mesh job file is truncated or corrupt.");
    EXPECT_TRUE(s.triangles.empty());
}

// The writers do not create folders, and the message names that cause so a caller can tell it from
// other failures.
TEST_F(MeshFiles, WritersReportFoldersThatDoNotExist) {
    std::string error;
    EXPECT_FALSE(WriteMeshJobFile(dir_ / "no" / "a.in", Tetrahedron(), MeshJobParams{}, error));
    EXPECT_EQ(error, "Could not create the mesh job file (the folder does not exist).");
    EXPECT_FALSE(WriteMeshResultFile(dir_ / "no" / "a.out", TwoTets(), error));
    EXPECT_EQ(error, "Could not create the mesh result file (the folder does not exist).");
}

TEST_F(MeshFiles, WritersNeverFollowLinksNorReplaceSpecialFiles) {
    std::string error;
    const fs::path victim = dir_ / "victim";
    WriteBytes(victim, {'k', 'e', 'e', 'p'});

    // A link planted at the temporary name: removed, not written through.
    const fs::path out = dir_ / "a.out";
    fs::create_symlink(victim, dir_ / "a.out.part");
    ASSERT_TRUE(WriteMeshResultFile(out, TwoTets(), error)) << error;
    EXPECT_EQ(ReadBytes(victim), (std::vector<char>{'k', 'e', 'e', 'p'}));
    // symlink_status looks at the name itself; plain status would follow a link and report the
    // regular file behind it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
    const fs::path job = dir_ / "a.in";
    fs::create_symlink(victim, dir_ / "a.in.part");
    ASSERT_TRUE(WriteMeshJobFile(job, Tetrahedron(), MeshJobParams{}, error)) << error;
    EXPECT_EQ(ReadBytes(victim), (std::vector<char>{'k', 'e', 'e', 'p'}));

    // A target that exists and is not a regular file stays as it is.
    const fs::path fifo = dir_ / "fifo.out", folder = dir_ / "folder.out", link = dir_ / "link.out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    fs::create_symlink(victim, link);
    // The three kinds would each go wrong differently: opening a FIFO for writing can wait for a
    // reader, a folder cannot hold the data, and a link leads to the victim file. The type is
    // noted first to show that the refused write did not replace the entry.
    for (const fs::path& target : {fifo, folder, link}) {
        SCOPED_TRACE(target.filename().string());
        const fs::file_type before = fs::symlink_status(target).type();
        EXPECT_FALSE(WriteMeshResultFile(target, TwoTets(), error));
        EXPECT_EQ(error, "The mesh result path exists and is not a regular file.");
        EXPECT_FALSE(WriteMeshJobFile(target, Tetrahedron(), MeshJobParams{}, error));
        EXPECT_EQ(error, "The mesh job path exists and is not a regular file.");
        EXPECT_EQ(fs::symlink_status(target).type(), before);
        // Looks at the name without following it, so even a dangling link left there would be
        // found.
        EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(target.string() + ".part"))));
    }
    EXPECT_EQ(ReadBytes(victim), (std::vector<char>{'k', 'e', 'e', 'p'}));
}

// Opening a FIFO for reading normally waits until some process opens it for writing, and here none
// ever does.
TEST_F(MeshFiles, ReadersRefuseAFifoWithoutWaitingForAWriter) {
    const fs::path fifo = dir_ / "job.in";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // In a child, so that a reader that blocks fails the test instead of hanging it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);
        MeshSurface surface;
        MeshJobParams params;
        MeshJobResult result;
        std::string jobError, resultError;
        // The child cannot report through the test framework, so it folds its checks into one flag
        // and hands that over as its exit status. A reader that waits is ended by the alarm's
        // signal, in which case WIFEXITED is false in the parent.
        const bool refused = !ReadMeshJobFile(fifo, surface, params, jobError) &&
                             jobError == "Not a Plenvox mesh job file (or a different version)." &&
                             !ReadMeshResultFile(fifo, result, resultError);
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace

namespace {

// Four child processes keep rewriting one path while the parent reads it 400 times. Every read
// must find a complete result from a single writer.
TEST_F(MeshFiles, TwoWritersOfOneResultNeverExposeATornFile) {
    const fs::path path = dir_ / "job-1-1.out";
    // The writer's number goes into the code and message near the start of the file and into the
    // coordinates behind them, so a mix of two writers disagrees with itself. Files of
    // single-digit writers all have the same length, about 256 kB, so size alone would not show a
    // mix. The indices stay below 4000, within the 10000 vertices.
    auto resultOf = [](int writer) {
        MeshJobResult r;
        r.code = writer;
        r.message = "writer " + std::to_string(writer);
        r.xyz.assign(30000, double(writer));
        for (int32_t i = 0; i < 4000; ++i) r.tets.push_back(i % 10000);
        return r;
    };
    std::string error;
    // Written before any child starts, so that the first read already finds a result and a missing
    // file counts as a failure.
    ASSERT_TRUE(WriteMeshResultFile(path, resultOf(0), error)) << error;
    constexpr int kWriters = 4, kWrites = 25;
    std::vector<pid_t> writers;
    for (int w = 1; w <= kWriters; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failed = 0;
            std::string e;
            // Counts failed writes for the exit status; 25 at most, well within the 8 bits that a
            // status carries.
            for (int i = 0; i < kWrites; ++i) failed += WriteMeshResultFile(path, resultOf(w), e) ? 0 : 1;
            ::_exit(failed);
        }
        writers.push_back(child);
    }
    int reads = 0, torn = 0;
    for (int i = 0; i < 400; ++i) {
        MeshJobResult r;
        ++reads;
        // Always present, always one writer's whole result.
        if (!ReadMeshResultFile(path, r, error) || r.message != "writer " + std::to_string(r.code) ||
            r.xyz.size() != 30000 || r.xyz.back() != double(r.code))
            ++torn;
    }
    int failedWrites = 0;
    for (const pid_t child : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit status, so all of its 25 writes are counted as
        // failed.
        failedWrites += WIFEXITED(status) ? WEXITSTATUS(status) : kWrites;
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(failedWrites, 0);
    size_t entries = 0;
    // With the writers finished, the result must be the only entry; a temporary file left by any
    // of them would raise the count.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left";
}

TEST_F(MeshFiles, ReadersDoNotFollowLinks) {
    std::string error;
    const fs::path real = dir_ / "real.in";
    ASSERT_TRUE(WriteMeshJobFile(real, Tetrahedron(), MeshJobParams{}, error)) << error;
    const fs::path link = dir_ / "job-1-1.in";
    fs::create_symlink(real, link);
    MeshSurface s;
    MeshJobParams p;
    // The target is a valid job in the same folder, so the link is the only reason to refuse. The
    // message is the one a missing file gets.
    EXPECT_FALSE(ReadMeshJobFile(link, s, p, error));
    EXPECT_EQ(error, "Not a Plenvox mesh job file (or a different version).");
    ASSERT_TRUE(WriteMeshResultFile(dir_ / "real.out", TwoTets(), error)) << error;
    fs::create_symlink(dir_ / "real.out", dir_ / "job-1-1.out");
    MeshJobResult r;
    EXPECT_FALSE(ReadMeshResultFile(dir_ / "job-1-1.out", r, error));
}

}  // namespace
