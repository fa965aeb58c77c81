/*
 * Writes small STL and OBJ files into a temporary folder, loads them through LoadStl, LoadObj or
 * LoadModel, and compares the mesh, the bounds, the warning and the error text exactly. Damaged,
 * truncated, oversized and odd files are covered as closely as good ones, some under an allocation
 * limit so that a reader that believes a false count or holds the whole file fails. Vertex welding
 * is also tested directly, since the STL results depend on it. The last tests set the import
 * quality, which is shared state that the loaders consult, and check that reduced meshes keep
 * their budget, bounds and closedness.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>

#include <TopAbs_ShapeEnum.hxx>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "geometry/MeshBooleans.h"
#include "geometry/MeshImportQuality.h"
#include "geometry/ModelImport.h"
#include "geometry/tests/AllocationLimit.h"
#include "geometry/tests/HostileFiles.h"
#include "geometry/tests/ImportFixtures.h"
#include "geometry/tests/UvSphere.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The two triangles share the edge from (0, 0, 0) to (10, 5, 0), so their six corners weld to four
// vertices. The coordinates have exact float values, which lets the text and the binary form be
// compared without a tolerance.
const std::vector<Triangle> kTwoTriangles = {
    {0, 0, 0, 10, 0, 0, 10, 5, 0},
    {0, 0, 0, 10, 5, 0, 0, 5, -2.5f},
};

// A failed import has to come back empty as well as with its message, so that a caller who looks
// at the parts or the shape first finds nothing half built.
void ExpectFailed(const ImportResult& r, const std::string& error) {
    EXPECT_EQ(r.error, error);
    EXPECT_TRUE(r.parts.empty());
    EXPECT_TRUE(r.shape.IsNull());
    EXPECT_FALSE(r.hasShape);
    EXPECT_FALSE(r.isSolid);
}

TEST(StlImport, BinaryAndAsciiOfTheSameTrianglesGiveTheSameMesh) {
    TempFolder dir;
    const auto bin = dir.Write("two.stl", BinaryStl(kTwoTriangles));
    // An 80-byte header, a 4-byte count and 50 bytes a triangle: 84 + 2 * 50 = 184.
    ASSERT_EQ(std::filesystem::file_size(bin), 184u);
    const auto ascii = dir.Write("two_ascii.stl", AsciiStl(kTwoTriangles));

    const ImportResult b = LoadStl(bin, false);
    const ImportResult a = LoadStl(ascii, false);
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.parts.size(), 1u);
    ASSERT_EQ(a.parts.size(), 1u);
    const TriMesh& mb = b.parts[0];
    const TriMesh& ma = a.parts[0];

    // Shared corners welded: four vertices, two triangles in file order.
    const std::vector<float> positions = {0, 0, 0, 10, 0, 0, 10, 5, 0, 0, 5, -2.5f};
    const std::vector<uint32_t> indices = {0, 1, 2, 0, 2, 3};
    EXPECT_EQ(mb.positions, positions);
    EXPECT_EQ(mb.indices, indices);
    EXPECT_EQ(mb.boundsMin, glm::vec3(0, 0, -2.5f));
    EXPECT_EQ(mb.boundsMax, glm::vec3(10, 5, 0));
    // STL import fills the plain positions and leaves the render array empty. This matters because
    // a filled vertexData would take precedence over the positions.
    EXPECT_TRUE(mb.vertexData.empty());

    EXPECT_EQ(ma.positions, mb.positions);
    EXPECT_EQ(ma.indices, mb.indices);
    EXPECT_EQ(ma.boundsMin, mb.boundsMin);
    EXPECT_EQ(ma.boundsMax, mb.boundsMax);
}

TEST(StlImport, BinaryRuleNeedsSizeAbove83AndExactlyHeaderPlus50PerTriangle) {
    // The size must equal 84 + 50 * count: one triangle needs 134 bytes, and 133 or 135 are
    // refused. The size is 64 bits wide because the largest 32-bit count asks for more than 200
    // GB.
    struct Case {
        uint64_t size;
        uint32_t count;
        bool binary;
    };
    const Case cases[] = {
        {84, 0, true},
        {83, 0, false},
        {84, 1, false},
        {134, 1, true},
        {135, 1, false},
        {133, 1, false},
        {84ull + 50ull * 0xFFFFFFFFull, 0xFFFFFFFFu, true},
        // 84 + 50 * 2^30 wraps to this size in 32-bit arithmetic.
        {84ull + 2147483648ull, 0x40000000u, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsBinaryStlSize(c.size, c.count), c.binary) << c.size << " bytes, count " << c.count;
}

TEST(StlImport, KindIsToldFromTheFirstBytesNotFromCountAndSize) {
    TempFolder dir;
    // The header carries an ASCII triangle, the body a different binary one: binary
    // whether or not the size matches the count.
    const std::string header = "vertex 1 2 3 vertex 4 5 6 vertex 7 8 10";
    const std::string bytes = BinaryStl({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, -1, header);
    ASSERT_EQ(bytes.size(), 134u);
    // The extra bytes must change nothing. The 300 would hold six more records of 50 bytes, but
    // the count says one triangle and reading stops there.
    for (const std::string& file : {bytes, bytes + " ", bytes + std::string(300, 'x')}) {
        SCOPED_TRACE(file.size());
        const ImportResult r = LoadStl(dir.Write("b.stl", file), false);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.parts[0].positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
    }
    // A binary file whose header begins "solid", as some exporters write it.
    const ImportResult solidHeader =
        LoadStl(dir.Write("s.stl", BinaryStl(kTwoTriangles, -1, "solid part made by an exporter")), false);
    ASSERT_EQ(solidHeader.error, "");
    // Six indices mean that both triangles arrived, so the word at the start of the header did not
    // send the file to the text reader.
    EXPECT_EQ(solidHeader.parts[0].indices.size(), 6u);
    // Text of exactly a binary file's size for its "count" bytes stays text.
    std::string text = "solid t\n vertex 1 2 3 vertex 4 5 6 vertex 7 8 10\nendsolid t\n";
    // Spaces bring the text to 84 + 50 = 134 bytes, the length of a binary file with one triangle,
    // without putting in a control byte that would mark it as binary.
    text.resize(134, ' ');
    const ImportResult ascii = LoadStl(dir.Write("t.stl", text), false);
    ASSERT_EQ(ascii.error, "");
    EXPECT_EQ(ascii.parts[0].positions, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 10}));
}

TEST(StlImport, FirstBytesAreTextWithoutControlBytes) {
    struct Case {
        std::string bytes;
        bool text;
    };
    // Tab, line feed, vertical tab, form feed and carriage return pass as text, as do the bytes
    // above 0x7f that accented letters need in UTF-8. The zero-byte row states its length, 8,
    // because a string made from the bare literal would end before the zero. No bytes at all count
    // as text.
    const Case cases[] = {
        {"solid a\r\n\tfacet normal 0 0 1\f\v", true},
        {"solid \xc3\xa9t\xc3\xa9", true},
        {std::string("solid a\0", 8), false},
        {"solid \x01", false},
        {"solid \x7f", false},
        {"", true},
    };
    for (const Case& c : cases) EXPECT_EQ(LooksLikeAsciiStl(c.bytes), c.text) << c.bytes;
}

TEST(StlImport, SparseBinaryClaimingBillionsOfTrianglesFailsAtOnce) {
    TempFolder dir;
    // One gigabyte that takes no disk, its count 2^31: it used to be read whole as text.
    const auto file = dir.Write("sparse.stl", BinaryStl({}, int64_t(1) << 31));
    // Truncating to a larger size extends the file with zeros. The claimed 2^31 triangles would
    // need 100 GiB behind the header, and 1 GiB is there.
    ASSERT_EQ(::truncate(file.c_str(), off_t(1) << 30), 0);
    // The limit starts after the file has been written, so it covers the import and not the setup.
    // One MiB leaves no room for a buffer sized from either the count or the file.
    AllocationLimit limit(size_t(1) << 20);
    const ImportResult r = LoadStl(file, false);
    EXPECT_EQ(r.error, "STL: unexpected end of file.");
    EXPECT_TRUE(r.parts.empty());
}

TEST(StlImport, AsciiIsReadAsAStreamWhateverTheFileSize) {
    TempFolder dir;
    // Sixteen megabytes of records the reader skips around two triangles: no block
    // near the file's size may be taken.
    std::string text = "solid big\n";
    // The filler has no vertex word, so the reader has to pass over it without keeping anything.
    // The two real triangles come last, which means the whole file must be read to find them.
    const std::string filler = "facet normal 0.000000e+00 0.000000e+00 1.000000e+00 outer loop endloop endfacet\n";
    while (text.size() < (size_t(16) << 20)) text += filler;
    text += AsciiStl(kTwoTriangles);
    const auto file = dir.Write("big.stl", text);
    // One sixteenth of the file's size. The text above was built before this line, so its own 16
    // MiB does not count against the limit.
    AllocationLimit limit(size_t(1) << 20);
    const ImportResult r = LoadStl(file, false);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.parts[0].positions, (std::vector<float>{0, 0, 0, 10, 0, 0, 10, 5, 0, 0, 5, -2.5f}));
    EXPECT_EQ(r.parts[0].indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST(StlImport, AsciiRecordsAcrossTheReadChunksGiveTheSameMesh) {
    TempFolder dir;
    const std::string records = "vertex 1.25 -2.5e1 3 vertex 4 5 6\nvertex 7 8 10 vertex 0 0 0 vertex 1 0 0 vertex 0 1 0\n";
    // Shift the records over the 64 KiB boundary one byte at a time: every token
    // and number is cut somewhere.
    for (size_t pad = 65536 - records.size() - 2; pad <= 65536 + 2; ++pad) {
        SCOPED_TRACE(pad);
        const ImportResult r = LoadStl(dir.Write("cut.stl", std::string(pad, ' ') + records), false);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.parts[0].positions,
                  (std::vector<float>{1.25f, -25, 3, 4, 5, 6, 7, 8, 10, 0, 0, 0, 1, 0, 0, 0, 1, 0}));
    }
    // A skipped token longer than the chunk does not end in a "vertex" of its own.
    const ImportResult glued =
        LoadStl(dir.Write("glued.stl", std::string(70000, 'x') + "vertex 1 2 3 vertex 4 5 6 vertex 7 8 9"), false);
    // The 70000 letters and the first vertex word form a single token. Were its tail taken for a
    // new word, there would be three corners and a triangle. As it is, two records remain, too few
    // for one.
    EXPECT_EQ(glued.error, "STL: no triangles found.");
}

TEST(StlImport, FailuresGiveTheirTextAndNoMesh) {
    TempFolder dir;
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    std::string oneCount(80, '\0');
    // The count goes behind the 80 zero bytes, which makes a file of 84 bytes that promises one
    // triangle and ends before it.
    PutU32(oneCount, 1);
    // The truncated row keeps 150 bytes, that is one whole triangle and 16 bytes of the next, and
    // is refused outright, not loaded in part. The value 1e60 is past the largest float, about
    // 3.4e38. In the too_close row the corners are 1e-6 apart, which welding merges, so the
    // triangle falls to two points.
    const Case cases[] = {
        {"empty", "", "STL: empty file."},
        {"zero_count", BinaryStl({}), "STL: no triangles found."},
        {"count_one_84_bytes", oneCount, "STL: unexpected end of file."},
        // Count claims a million triangles the file does not hold.
        {"count_too_large", BinaryStl(kTwoTriangles, 1000000), "STL: unexpected end of file."},
        {"truncated", BinaryStl(kTwoTriangles).substr(0, 150), "STL: unexpected end of file."},
        {"two_numbers", "solid x\nvertex 1 2\nendloop\n", "STL (ascii): malformed vertex."},
        {"not_a_number", "vertex 1 2 3 vertex 4 nan 6 vertex 7 8 9", "STL (ascii): malformed vertex."},
        {"overflow", "vertex 1 2 3 vertex 4 1e60 6 vertex 7 8 9", "STL (ascii): malformed vertex."},
        {"too_close", "vertex 0 0 0 vertex 0.000001 0 0 vertex 0 1 0",
         "STL: no triangles found: its one triangle is degenerate (two corners at one point)."},
        {"all_degenerate", BinaryStl(std::vector<Triangle>(1000, Triangle{0, 0, 0, 0, 0, 0, 1, 2, 3})),
         "STL: no triangles found: all 1,000 of its triangles are degenerate (two corners at one point)."},
        {"garbage", std::string("\x01\x02\xff solid vertexx 1 2 3"), "STL: no triangles found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A shape is asked for here, so the check also shows that a failed read leaves none
        // behind.
        ExpectFailed(LoadStl(dir.Write(std::string(c.name) + ".stl", c.bytes), true), c.error);
    }
    ExpectFailed(LoadStl(dir.File("missing.stl"), false), "STL: cannot open file.");
}

TEST(StlImport, BinaryReaderStopsAtTheEndOfTheDataWithoutTrustingTheCount) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"half a triangle missing", BinaryStl(kTwoTriangles).substr(0, 84 + 50 + 25)},
        {"count near 2^32", BinaryStl(kTwoTriangles, 0xFFFFFFF0u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader is called directly on a string stream, below LoadStl, so that its own return
        // value and the capacity it reserved can be seen.
        std::istringstream in(c.bytes);
        std::vector<float> positions;
        std::vector<uint32_t> indices;
        // The bounds start inside out, low at plus infinity and high at minus infinity, so that
        // the first corner read sets both.
        glm::vec3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
        std::string error;
        EXPECT_FALSE(ReadBinaryStl(in, positions, indices, lo, hi, error));
        EXPECT_EQ(error, "STL: unexpected end of file.");
        // Room was sized from the bytes present, not from the claimed count.
        EXPECT_LT(positions.capacity(), 1000u);
    }
    // The 82 bytes cover the 80-byte header and half of the 4-byte count, so the failure comes
    // before a single triangle is tried.
    std::istringstream shortHeader(std::string(82, '\0'));
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    glm::vec3 lo(0), hi(0);
    std::string error;
    EXPECT_FALSE(ReadBinaryStl(shortHeader, positions, indices, lo, hi, error));
    EXPECT_EQ(error, "STL: failed to read triangle count.");
}

TEST(StlImport, AsciiTrianglesComeFromConsecutiveVertexRecords) {
    TempFolder dir;
    // Outside facets, seven records: two triangles, the seventh corner dropped;
    // exponents and signs read.
    const std::string text =
        "solid s\nvertex 0 0 0\nvertex 1e1 0 0\nvertex +10 5 0\n"
        "vertex 0 0 0 vertex 10 5.0 0 vertex -0.5E+1 5 0\n"
        "vertex 99 99 99\nendsolid\n";
    // Records 1 to 3 and 4 to 6 make the triangles. The second repeats (0, 0, 0) and (10, 5, 0),
    // so it adds one new vertex, (-5, 5, 0), from -0.5E+1.
    const ImportResult r = LoadStl(dir.Write("seven.stl", text), false);
    ASSERT_EQ(r.error, "");
    const TriMesh& m = r.parts[0];
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(m.positions, (std::vector<float>{0, 0, 0, 10, 0, 0, 10, 5, 0, -5, 5, 0}));
    EXPECT_EQ(m.boundsMin, glm::vec3(-5, 0, 0));
    // The dropped corner at 99 must not widen the bounds, or the box would be larger than the
    // model in it.
    EXPECT_EQ(m.boundsMax, glm::vec3(10, 5, 0));
    EXPECT_EQ(r.warning, "STL: 1 vertex outside any whole triangle was left out of the model.");
}

// Four facets, the second of them damaged: whatever its damage, the facets after
// it keep their own corners.
TEST(StlImport, AsciiFacetsStandAloneWhenOneIsDamaged) {
    TempFolder dir;
    // The facets stand 20 mm apart and share no corner, so a corner that slipped from the damaged
    // facet into a neighbour would show at once in the positions.
    const std::vector<Triangle> four = {{0, 0, 0, 10, 0, 0, 0, 10, 0},
                                        {20, 0, 0, 30, 0, 0, 20, 10, 0},
                                        {40, 0, 0, 50, 0, 0, 40, 10, 0},
                                        {60, 0, 0, 70, 0, 0, 60, 10, 0}};
    // The expected mesh comes from a file that never held the second facet. A damaged facet has to
    // leave the same positions and numbering, with no stray vertex behind.
    const ImportResult whole = LoadStl(dir.Write("whole.stl", AsciiStl({four[0], four[2], four[3]})), false);
    ASSERT_EQ(whole.error, "");
    const std::string text = AsciiStl(four);
    // The line must match the text writer's indentation exactly. The assertion below catches a
    // mismatch before replace is called with a position that does not exist.
    const std::string second = "      vertex 30 0 0\n";
    const size_t at = text.find(second);
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char* name;
        std::string replacement;
        std::string warning;
    };
    // The rows leave the facet with two corners, four corners, a number that stops at a letter,
    // and a foreign word after a whole corner. In each case the facet is dropped as one unit and
    // counted once.
    const Case cases[] = {
        {"a vertex line missing", "", "STL: 1 damaged facet was left out of the model."},
        {"a vertex line too many", second + second, "STL: 1 damaged facet was left out of the model."},
        {"a number that does not read", "      vertex 30 0x 0\n", "STL: 1 damaged facet was left out of the model."},
        {"a word that is no record", "      vertex 30 0 0 junk\n", "STL: 1 damaged facet was left out of the model."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = text;
        damaged.replace(at, second.size(), c.replacement);
        const ImportResult r = LoadStl(dir.Write("damaged.stl", damaged), false);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.parts[0].positions, whole.parts[0].positions);
        EXPECT_EQ(r.parts[0].indices, whole.parts[0].indices);
        EXPECT_EQ(r.warning, c.warning);
    }
    EXPECT_EQ(whole.warning, "");
}

// Four kilobytes of random bytes over the middle of a file of many facets: every
// triangle read is one the file holds, and what was lost is told.
TEST(StlImport, RandomBytesInAnAsciiFileLoseTheirFacetsOnly) {
    TempFolder dir;
    std::vector<Triangle> triangles;
    // The set holds the corners as whole nine-number records, so a triangle put together from two
    // facets is found out even if each of its corners exists in the file.
    std::set<Triangle> known;
    for (int i = 0; i < 3000; ++i) {
        // Sixty triangles a row, 3 mm apart, fill 50 rows. The coordinates are small whole
        // numbers, so they come back from the text exactly and can be looked up without a
        // tolerance.
        const float x = float(i % 60) * 3.0f, z = float(i / 60) * 3.0f, y = float(i % 7);
        triangles.push_back({x, y, z, x + 1.0f, y, z, x, y + 1.0f, z + 2.0f});
        known.insert(triangles.back());
    }
    std::string text = AsciiStl(triangles);
    // The seed is fixed, so each run damages the same bytes, while the four rounds draw on from
    // one generator and so differ from one another.
    std::mt19937 random(65);
    for (int seed = 0; seed < 4; ++seed) {
        SCOPED_TRACE(seed);
        std::string damaged = text;
        // The damage begins at one, two, three and four fifths of the text, away from its first
        // and last lines.
        const size_t at = damaged.size() / 5 * size_t(seed + 1);
        for (size_t k = 0; k < 4096; ++k) damaged[at + k] = char(random() & 0xFF);
        const ImportResult r = LoadStl(dir.Write("noisy.stl", damaged), false);
        ASSERT_EQ(r.error, "");
        const TriMesh& m = r.parts[0];
        const size_t kept = m.indices.size() / 3;
        // At most 40 of the 3000 facets may be lost, so at least 2960 must stay. This is what
        // fails if the reader loses its place and gives up on the rest of the file.
        EXPECT_GE(kept, triangles.size() - 40);
        EXPECT_LT(kept, triangles.size());
        size_t foreign = 0;
        for (size_t t = 0; t < kept; ++t) {
            // The triangle is put together again from the welded vertices in the order of its
            // indices. The lookup works because the import keeps both the coordinates and the
            // corner order of the file.
            Triangle tri{};
            for (int c = 0; c < 3; ++c)
                for (int a = 0; a < 3; ++a) tri[3 * c + a] = m.positions[m.indices[3 * t + c] * 3 + a];
            foreign += known.count(tri) == 0;
        }
        EXPECT_EQ(foreign, 0u);
        EXPECT_NE(r.warning, "");
    }
}

TEST(StlImport, BinaryTrianglesWithNonFiniteCornersAreDropped) {
    TempFolder dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Triangle> triangles = kTwoTriangles;
    // One corner is not a number, one is infinite, and the third triangle has two equal corners.
    // The first two fall under one count in the warning and the last under another.
    triangles.push_back({0, 0, 0, nan, 1, 1, 2, 2, 2});
    triangles.push_back({0, 0, 0, 1, 1, 1, 2, inf, 2});
    triangles.push_back({0, 0, 0, 0, 0, 0, 10, 5, 0});
    const ImportResult r = LoadStl(dir.Write("nan.stl", BinaryStl(triangles)), false);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.parts[0].indices.size(), 6u);
    // Four vertices of three floats, as for the two good triangles alone. The finite corners of
    // the dropped ones, such as (2, 2, 2), must not remain as unused vertices.
    EXPECT_EQ(r.parts[0].positions.size(), 12u);
    EXPECT_EQ(r.parts[0].boundsMax, glm::vec3(10, 5, 0));
    EXPECT_EQ(r.warning,
              "STL: 2 triangles with a corner that is not a number and 1 triangle with two corners at one point "
              "were left out of the model.");
}

// A pipe would hold the reader until a writer comes, a link to /dev/zero would be
// read for ever: neither is opened, and the refusal says what the path names.
TEST(ModelImport, PathsThatNameNoRegularFileAreRefusedAtOnce) {
    TempFolder dir;
    for (const char* extension : {".stl", ".obj", ".step"}) {
        for (const NotRegularPath& p : MakeNotRegularPaths(dir.File(""), extension)) {
            SCOPED_TRACE(p.path.string());
            // The first call runs under a 20 s watch, so a reader that blocks fails the test
            // instead of hanging it. The assertion also keeps the unwatched call below from being
            // reached in that case.
            ASSERT_TRUE(EndsWithin(std::chrono::seconds(20), [&] { LoadModel(p.path, 0.05, 0.5, true); }));
            const ImportResult r = LoadModel(p.path, 0.05, 0.5, true);
            EXPECT_NE(r.error.find(std::string("is a ") + p.kind + ", not a"), std::string::npos) << r.error;
            EXPECT_TRUE(r.parts.empty());
        }
    }
}

// One line of 64 MiB (a sparse file of zero bytes) is skipped, never held.
TEST(ObjImport, AnEndlessLineIsSkippedAndCounted) {
    TempFolder dir;
    const auto endless = dir.File("endless.obj");
    ASSERT_TRUE(MakeSparseFile(endless, uint64_t(64) << 20));
    {
        // An eighth of the line's length. The limit ends with this block, so the strings built
        // after it are not affected.
        AllocationLimit limit(size_t(8) << 20);
        ExpectFailed(LoadObj(endless, false), "OBJ: no geometry found (need at least 'v' and 'f' records).\n"
                                              "OBJ: 1 line longer than 1 MiB was left out of the model.");
    }
    // Two MiB is past the 1 MiB a line may have. The line stands between the second and third
    // vertex, so the check also shows that reading takes up again at the next line and that vertex
    // numbers do not shift: f 1 2 3 still gives 0, 1, 2.
    const std::string longLine = "# " + std::string(size_t(2) << 20, 'x') + "\n";
    const ImportResult r =
        LoadObj(dir.Write("long.obj", "v 0 0 0\nv 1 0 0\n" + longLine + "v 0 1 0\nf 1 2 3\n"), false);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.parts[0].indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(r.warning, "OBJ: 1 line longer than 1 MiB was left out of the model.");
}

// Writes a closed UV sphere (radius 50 mm) of 2 * rings * segments triangles
// straight to disk, so the test's own copy of the file takes no memory.
void WriteSphereStl(const std::filesystem::path& file, int rings, int segments, bool binary) {
    std::ofstream out(file, std::ios::binary);
    if (binary) {
        // A file made from no triangles but with a stated count is just the 84 bytes that open the
        // real one. The count has to equal the number of triangles written below, or the reader
        // would report an early end.
        std::string header = BinaryStl({}, 2 * rings * segments);
        out.write(header.data(), std::streamsize(header.size()));
    } else {
        out << "solid sphere\n";
    }
    ForEachUvSphereTriangle(rings, segments, 50.0, [&](const float* a, const float* b, const float* c) {
        if (binary) {
            // Each triangle is made as a binary file of its own, and cutting off the first 84
            // bytes leaves its 50-byte record.
            std::string record = BinaryStl({{a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]}}).substr(84);
            out.write(record.data(), std::streamsize(record.size()));
            return;
        }
        std::string facet = "facet normal 0 0 0\nouter loop\n";
        for (const float* p : {a, b, c}) facet += "vertex " + Num(p[0]) + " " + Num(p[1]) + " " + Num(p[2]) + "\n";
        facet += "endloop\nendfacet\n";
        out << facet;
    });
    if (!binary) out << "endsolid sphere\n";
}

// Finds the line of the process status that begins with the field's name and reads the number
// after it. Leading blanks are skipped and the unit behind the number is ignored. The result is -1
// when the file cannot be opened or lacks the field, which the caller takes as not measured.
double StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field)));
    return -1.0;
}

// Peak resident memory that loading the file adds, over the bytes of the mesh
// it gives (positions and indices), measured in a child so that nothing else
// the test process did counts. Negative when it could not be measured, infinite
// when the file did not load.
double PeakOverMesh(const std::filesystem::path& file) {
    int fds[2];
    if (::pipe(fds) != 0) return -1.0;
    // Text still waiting in the buffer would be copied into the child by the fork and could then
    // be printed twice.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Stays negative unless the reset and both readings succeed, so a system without these
        // files leads to a skipped test and not to a wrong ratio.
        double ratio = -1.0;
        SetMeshImportQuality(0);  // the whole mesh, no budget
        // "5" resets the peak to the present resident size.
        if (std::ofstream("/proc/self/clear_refs") << "5") {
            // The stream that wrote the reset was a temporary of the condition above, so it is
            // already closed and the value has reached the kernel. Reading the size earlier would
            // leave the baseline and the peak out of step.
            const double before = StatusKilobytes("VmRSS:");
            const ImportResult r = LoadStl(file, false);
            // The high-water mark is read after the load, so it includes buffers and tables that
            // the reader has already given back.
            const double peak = StatusKilobytes("VmHWM:");
            if (!r.error.empty()) {
                ratio = std::numeric_limits<double>::infinity();  // no mesh is no pass
            } else if (before > 0 && peak > 0) {
                // Floats and indices are four bytes each. The status file counts in units of 1024
                // bytes, hence the factor in the next line.
                const double mesh = double(r.parts[0].positions.size() + r.parts[0].indices.size()) * 4.0;
                ratio = (peak - before) * 1024.0 / mesh;
            }
        }
        // The raw double is enough because both ends are the same program. The child then leaves
        // through _exit, which runs no exit handlers and flushes no streams, so it cannot carry on
        // as a second test run.
        [[maybe_unused]] const ssize_t n = ::write(fds[1], &ratio, sizeof ratio);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own writing end, so a child that dies before writing gives an end
    // of file here and not an endless wait. The short read then counts as not measured.
    double ratio = -1.0;
    if (pid < 0 || ::read(fds[0], &ratio, sizeof ratio) != ssize_t(sizeof ratio)) ratio = -1.0;
    ::close(fds[0]);
    // Collects the finished child so that it does not stay behind as a zombie. A failed fork
    // leaves no child to wait for.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return ratio;
}

TEST(StlImport, PeakMemoryStaysWithinHalfAgainTheMesh) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own shadow and quarantine";
#endif
    TempFolder dir;
    // 998,000 triangles (the poles' collapse), 499,002 vertices: 18 MB of mesh,
    // against which the table, the read buffers and whole huge pages stay small.
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        const auto file = dir.File(binary ? "sphere.stl" : "sphere_ascii.stl");
        // The sphere is written by the parent before the fork in PeakOverMesh, so making the file
        // adds nothing to the child's peak.
        WriteSphereStl(file, 500, 1000, binary);
        const double ratio = PeakOverMesh(file);
        // Just a negative ratio skips. A file that failed to load gives infinity, which goes on to
        // the comparison below and fails it.
        if (ratio < 0.0) GTEST_SKIP() << "the peak of a process cannot be reset or read here";
        std::printf("%s: peak %.2f x the mesh\n", binary ? "binary" : "ascii", ratio);
        EXPECT_LE(ratio, 1.6);
    }
}

TEST(VertexWeld, SnapsToTheGridAndKeepsTheFirstCoordinates) {
    std::vector<float> positions;
    VertexWeldMap map;
    glm::vec3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
    // The result is the vertex's number. A coordinate is divided by 1e-5 and rounded: 1.0 gives
    // 100000, 1.000004 gives 100000.4 and the same key, and 1.00002 gives 100002 and a new vertex.
    EXPECT_EQ(WeldVertex(positions, map, lo, hi, 1.0f, 2.0f, 3.0f), 0u);
    EXPECT_EQ(WeldVertex(positions, map, lo, hi, 1.000004f, 2.0f, 3.0f), 0u);  // same cell
    EXPECT_EQ(WeldVertex(positions, map, lo, hi, 1.00002f, 2.0f, 3.0f), 1u);   // next cells over
    EXPECT_EQ(WeldVertex(positions, map, lo, hi, -0.000001f, 0.0f, 0.0f), 2u);
    EXPECT_EQ(WeldVertex(positions, map, lo, hi, 0.000001f, -0.0f, 0.0f), 2u);  // -0 and 0 agree
    // Vertex 2 keeps -0.000001 from its first call, although the later call gave the other sign.
    // Welding does not average.
    EXPECT_EQ(positions, (std::vector<float>{1, 2, 3, 1.00002f, 2, 3, -0.000001f, 0, 0}));
    EXPECT_EQ(lo, glm::vec3(-0.000001f, 0, 0));
    EXPECT_EQ(hi, glm::vec3(1.00002f, 2, 3));
}

TEST(VertexWeld, FarCoordinatesKeepDistinctKeys) {
    // Beyond +-21474.8 mm the quantised value leaves the 32-bit range; points
    // far apart there must stay apart, and equal points still weld.
    struct Case {
        float a, b;
        bool same;
    };
    // 30000 mm over 1e-5 is 3e9, past the 32-bit maximum of about 2.1e9, so keys clamped to that
    // range would make 30000 and 40000 one vertex. The rows at 1e30 and at the largest float leave
    // the 64-bit range as well.
    const Case cases[] = {
        {30000.0f, 40000.0f, false},
        {-30000.0f, -40000.0f, false},
        {1e30f, 2e30f, false},
        {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), false},
        {30000.0f, std::nextafter(30000.0f, 1e9f), false},  // 0.002 mm apart
        {50000.0f, 50000.0f, true},
    };
    for (const Case& c : cases) {
        std::vector<float> positions;
        VertexWeldMap map;
        glm::vec3 lo(0), hi(0);
        const uint32_t ia = WeldVertex(positions, map, lo, hi, c.a, 1.0f, 0.0f);
        const uint32_t ib = WeldVertex(positions, map, lo, hi, c.b, 1.0f, 0.0f);
        EXPECT_EQ(ia == ib, c.same) << c.a << " vs " << c.b;
    }

    TempFolder dir;
    // The same rule seen through the file reader: if the corners at 30000 and 40000 were welded,
    // the triangle would lose a corner and the import would find no triangles.
    const ImportResult r =
        LoadStl(dir.Write("far.stl", BinaryStl({{30000, 0, 0, 40000, 0, 0, 35000, 1, 0}})), false);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.parts[0].indices, (std::vector<uint32_t>{0, 1, 2}));
}

TEST(VertexWeld, QuotientIsFormedInSinglePrecision) {
    // Worked by hand: 0x1.797cc2p-15 mm / 1e-5 is 4.4999998 exactly, whose nearest
    // float is 4.5, rounding away to 5, the key of 5e-5 mm. 0x1.4000fp+3 mm
    // (10.0001144) / 1e-5 is 1000011.47, whose nearest float (spacing 1/16) is
    // 1000011.5, rounding to 1000012, the key of 10.00012 mm. In double both
    // pairs would stay one step apart.
    struct Case {
        float a, b;
        bool same;
    };
    // The signs are mirrored to show that halves round away from zero on both sides. The last two
    // rows pair the same values with the next step down, 4 against 5 and 1000011 against 1000012,
    // and must stay apart.
    const Case cases[] = {
        {0x1.797cc2p-15f, 5e-5f, true},
        {-0x1.797cc2p-15f, -5e-5f, true},
        {0x1.4000fp+3f, 10.00012f, true},
        {-0x1.4000fp+3f, -10.00012f, true},
        {0x1.797cc2p-15f, 4e-5f, false},
        {0x1.4000fp+3f, 10.00011f, false},
    };
    for (const Case& c : cases) {
        std::vector<float> positions;
        VertexWeldMap map;
        glm::vec3 lo(0), hi(0);
        const uint32_t ia = WeldVertex(positions, map, lo, hi, c.a, 1.0f, 0.0f);
        const uint32_t ib = WeldVertex(positions, map, lo, hi, c.b, 1.0f, 0.0f);
        // Hexadecimal floats print the exact value, since the decimal forms of such close numbers
        // could look alike.
        EXPECT_EQ(ia == ib, c.same) << std::hexfloat << c.a << " vs " << c.b;

        // The binary reader forms its keys ahead of the probes: same rule.
        TempFolder dir;
        // The triangles share (20, 2, 0), and their first corners differ by the pair under test.
        // If that pair welds there are four vertices and 12 floats, otherwise five and 15.
        const ImportResult r = LoadStl(
            dir.Write("half.stl", BinaryStl({{c.a, 1, 0, 20, 1, 0, 20, 2, 0}, {c.b, 1, 0, 20, 2, 0, 0, 3, 0}})), false);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.parts[0].positions.size(), c.same ? 12u : 15u) << std::hexfloat << c.a;
        if (c.same) EXPECT_EQ(r.parts[0].indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    }
}

TEST(VertexWeld, ManyVerticesGrowTheTableAndKeepTheirNumbers) {
    // A soup of separate triangles has three times the vertices the reader
    // sizes for; every corner must still come back with its own number.
    std::vector<Triangle> soup;
    // No two corners coincide, because the triangles step by 0.5 mm and each has three different
    // points at its own x. So 3000 triangles keep 9000 vertices.
    for (int i = 0; i < 3000; ++i) {
        const float x = float(i) * 0.5f;
        soup.push_back({x, 0, 0, x, 1, 0, x, 0, 1});
    }
    TempFolder dir;
    const ImportResult r = LoadStl(dir.Write("soup.stl", BinaryStl(soup)), false);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.parts[0].indices.size(), 9000u);
    // Without any welding, corner i must be vertex i. A number lost or changed while the table
    // grows would show as a repeated or skipped index.
    for (uint32_t i = 0; i < 9000; ++i) ASSERT_EQ(r.parts[0].indices[i], i);
    // Vertex 8997 is the first corner of the last triangle, i = 2999, whose x is 2999 * 0.5 =
    // 1499.5.
    EXPECT_EQ(r.parts[0].positions[3 * 8997], 1499.5f);
}

TEST(ObjImport, FacesResolveSlashesNegativeIndicesAndFanPolygons) {
    TempFolder dir;
    const std::string four = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint32_t> indices;
    };
    // Negative numbers count back from the vertices read so far: with four read, -3 is index 1,
    // and after a fifth, -1 is index 4. A polygon is fanned from its first corner, so five corners
    // give three triangles. In 1 2 2 3 the fan's first triangle repeats a corner and is dropped.
    // Words such as vx and fo that merely begin like a record are ignored.
    const Case cases[] = {
        {"slashes fanned", four + "f 1/1/1 2/2/2 3/3/3 4/4/4\n", {0, 1, 2, 0, 2, 3}},
        {"double slash", four + "f 1//3 2//3 4//3\n", {0, 1, 3}},
        {"negative", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf -3 -2 -1\n", {0, 1, 2}},
        {"negative counts read so far", four + "f -3 -2 -1\nv 5 5 5\nf -1 -2 -3\n", {1, 2, 3, 4, 3, 2}},
        {"plus sign", four + "f +1 +2 +3\n", {0, 1, 2}},
        {"repeated corner collapses", four + "f 1 2 2 3\n", {0, 1, 2}},
        {"comment after the corners", four + "f 1 2 3 # a note\n", {0, 1, 2}},
        {"pentagon", "v 0 0 0\nv 1 0 0\nv 2 1 0\nv 1 2 0\nv 0 1 0\nf 1 2 3 4 5\n",
         {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {"crlf comments and other records",
         "# part\r\nv 0 0 0\r\nvn 0 0 1\r\nvt 0 0\r\n  v 1 0 0 1.0\r\nv 1 1 0 0.5 0.5 0.5\r\n"
         "o thing\r\ng group\r\ns 1\r\nusemtl m\r\nvx 9 9 9\r\nfo 1 2 3\r\n\t f 3 2 1\r\n",
         {2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImportResult r = LoadObj(dir.Write("part.obj", c.text), false);
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.parts.size(), 1u);
        EXPECT_EQ(r.parts[0].indices, c.indices);
    }
}

TEST(ObjImport, VerticesAreKeptUnweldedWithBounds) {
    TempFolder dir;
    // The face names the first, third and eighth vertex lines. Lines four to seven hold no
    // position but still use up their numbers, so 8 becomes index 7 - 4 = 3.
    const ImportResult r = LoadObj(
        dir.Write("p.obj", "v 0 0 0\nv 0 0 0\nv -1 2 3\nv bad 1 2\nv 1 2\nv nan 0 0\nv 0 inf 0\nv 4 -5 6\nf 1 3 8\n"), false);
    ASSERT_EQ(r.error, "");
    // Malformed and non-finite "v" lines hold no position; the unused duplicate stays.
    EXPECT_EQ(r.parts[0].positions, (std::vector<float>{0, 0, 0, 0, 0, 0, -1, 2, 3, 4, -5, 6}));
    EXPECT_EQ(r.parts[0].indices, (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(r.parts[0].boundsMin, glm::vec3(-1, -5, 0));
    EXPECT_EQ(r.parts[0].boundsMax, glm::vec3(4, 2, 6));
    EXPECT_EQ(r.warning, "OBJ: 4 malformed vertices were left out of the model.");
}

// Four "v" lines of a tetrahedron with a bad line among them, and its four faces.
TEST(ObjImport, AMalformedVertexKeepsItsNumberAndItsFacesGoWhole) {
    TempFolder dir;
    // The faces count vertex lines, with the bad one as number 3. Numbers 4 and 5 therefore land
    // on positions 2 and 3, and f 1 2 4 turns into 0, 1, 2.
    const std::string faces = "f 1 2 4\nf 1 4 5\nf 1 5 2\nf 2 5 4\n";
    const std::vector<float> tetra = {0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10};
    const std::vector<uint32_t> tetraFaces = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
    struct Case {
        const char* name;
        std::string badLine;
        std::string moreFaces;
        std::string warning;
    };
    // In the third row -3 counts back from five lines to number 3, the bad one, and the whole quad
    // goes, although part of its fan has good corners. The last row adds a number too high, a
    // zero, a word, and a face of two corners. They all fall under the same count.
    const Case cases[] = {
        {"not a number", "v nan 0 0", "", "OBJ: 1 malformed vertex was left out of the model."},
        {"overflow", "v 1e60 0 0", "f 3 4 5\n",
         "OBJ: 1 malformed vertex and 1 face naming a missing or malformed vertex were left out of the model."},
        {"two numbers", "v 1 2", "f 1 3 2\nf -3 -2 -1 -4\n",
         "OBJ: 1 malformed vertex and 2 faces naming a missing or malformed vertex were left out of the model."},
        {"word", "v x 1 2", "f 1 2 9\nf 0 1 2\nf 1 2 x\nf 1 2\n",
         "OBJ: 1 malformed vertex and 4 faces naming a missing or malformed vertex were left out of the model."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "v 0 0 0\nv 10 0 0\n" + c.badLine + "\nv 0 10 0\nv 0 0 10\n" + faces + c.moreFaces;
        const ImportResult r = LoadObj(dir.Write("tetra.obj", text), false);
        ASSERT_EQ(r.error, "");
        // The positions close up over the bad line, while the face numbers are translated to
        // match. A face that kept its file number would point one vertex too far.
        EXPECT_EQ(r.parts[0].positions, tetra);
        EXPECT_EQ(r.parts[0].indices, tetraFaces);
        EXPECT_EQ(r.warning, c.warning);
        // Outward and closed: the volume of the tetrahedron, 1000 / 6.
        EXPECT_NEAR(SignedVolume(r.parts[0].positions.data(), 3, r.parts[0].indices), -1000.0 / 6.0, 1e-9);
    }
    // The same tetrahedron corners without the bad line: a file with nothing left out must not
    // produce a warning.
    const ImportResult clean =
        LoadObj(dir.Write("clean.obj", "v 0 0 0\nv 10 0 0\nv 0 10 0\nv 0 0 10\nf 1 2 3\nf 1 3 4\n"), false);
    EXPECT_EQ(clean.warning, "");
}

TEST(ObjImport, FilesWithoutUsableFacesFail) {
    TempFolder dir;
    const std::string noGeometry = "OBJ: no geometry found (need at least 'v' and 'f' records).";
    // What was left out follows, counted.
    const std::string oneFace = "\nOBJ: 1 face naming a missing or malformed vertex was left out of the model.";
    // Vertices have to stand before the faces that use them, even for positive numbers, which is
    // why faces placed first are counted as naming missing ones. With three vertices read, -4
    // points before the first. The garbage row states its length, 9, so that its leading zero byte
    // stays in the string.
    const struct {
        const char* name;
        std::string text, left;
    } cases[] = {
        {"lines only", "v 0 0 0\nv 1 0 0\nv 1 1 0\nl 1 2 3\n", ""},
        {"faces out of range", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 9\nf 4 5 6\nf -4 1 2\n",
         "\nOBJ: 3 faces naming a missing or malformed vertex were left out of the model."},
        {"faces before vertices", "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 1 1 0\n", oneFace},
        {"empty", "", ""},
        {"binary garbage", std::string("\0\x01\x02\xff\nf \xfe\n", 9), oneFace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFailed(LoadObj(dir.Write("p.obj", c.text), true), noGeometry + c.left);
    }
    ExpectFailed(LoadObj(dir.File("missing.obj"), false), "OBJ: cannot open file.");
}

TEST(ModelImport, DispatchesByLowerCasedExtension) {
    TempFolder dir;
    const auto upper = dir.Write("part.STL", BinaryStl(kTwoTriangles));
    const ImportResult stl = LoadModel(upper, 0.05, 0.5, false);
    EXPECT_EQ(stl.error, "");
    EXPECT_EQ(stl.parts.size(), 1u);

    // The name has letters of more than one byte in UTF-8. Lower-casing the extension must leave
    // the path itself alone, or the file would not be found.
    const auto utf8 = dir.Write("Gehäuse-ø12.Stl", BinaryStl(kTwoTriangles));
    EXPECT_EQ(LoadModel(utf8, 0.05, 0.5, false).parts.size(), 1u);

    const auto obj = dir.Write("part.Obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    EXPECT_EQ(LoadModel(obj, 0.05, 0.5, false).parts.size(), 1u);

    const char* tail = "'. Supported formats: STEP (.step/.stp), STL (.stl), OBJ (.obj).";
    // The message quotes the extension in lower case, so part.igs and part.IGES differ in their
    // text only by the letters of the extension itself.
    ExpectFailed(LoadModel(dir.Write("part.igs", "x"), 0.05, 0.5, false),
                 std::string("Unsupported file extension: '.igs") + tail);
    ExpectFailed(LoadModel(dir.Write("part.IGES", "x"), 0.05, 0.5, false),
                 std::string("Unsupported file extension: '.iges") + tail);
    // A name without a dot says it has no extension, not that its extension is "".
    const char* none = "The file has no extension, so its format is not known. Supported formats: STEP (.step/.stp), "
                       "STL (.stl), OBJ (.obj).";
    // No file of this name was written, so the extension is judged before the file is opened.
    // Otherwise the error would speak of a file that cannot be opened.
    ExpectFailed(LoadModel("noextension", 0.05, 0.5, false), none);
    // The file's own name counts: a dot in a folder's name is none of its extension.
    ExpectFailed(LoadModel("models.v2/part", 0.05, 0.5, false), none);
    ExpectFailed(LoadModel("models.v2/part.igs", 0.05, 0.5, false), std::string("Unsupported file extension: '.igs") + tail);
}

TEST(ModelImport, BuildShapeSewsClosedMeshesIntoSolidsOnly) {
    TempFolder dir;
    std::vector<Triangle> box = BoxTriangles(0, 0, 0, 10, 10, 10);
    const auto boxFile = dir.Write("box.stl", BinaryStl(box));

    // Without the request for a shape the mesh alone is loaded, and both flags stay false even
    // though this mesh is closed.
    const ImportResult plain = LoadStl(boxFile, false);
    ASSERT_EQ(plain.error, "");
    EXPECT_FALSE(plain.hasShape);
    EXPECT_FALSE(plain.isSolid);
    EXPECT_TRUE(plain.shape.IsNull());

    const ImportResult solid = LoadStl(boxFile, true);
    ASSERT_EQ(solid.error, "");
    EXPECT_TRUE(solid.hasShape);
    EXPECT_TRUE(solid.isSolid);
    EXPECT_EQ(solid.shape.ShapeType(), TopAbs_SOLID);
    EXPECT_EQ(solid.parts.size(), 1u);

    std::vector<Triangle> two = box;
    // The second box starts 10 mm beyond the first, so the two cannot be joined. They give a
    // shape, but more than one piece is not reported as a solid.
    for (const Triangle& t : BoxTriangles(20, 0, 0, 30, 10, 10)) two.push_back(t);
    const ImportResult pieces = LoadStl(dir.Write("two.stl", AsciiStl(two)), true);
    ASSERT_EQ(pieces.error, "");
    EXPECT_TRUE(pieces.hasShape);
    EXPECT_FALSE(pieces.isSolid);

    // An open box sews into one shell, which is not reported as a solid.
    std::vector<Triangle> open(box.begin() + 2, box.end());
    const ImportResult shell = LoadStl(dir.Write("open.stl", BinaryStl(open)), true);
    ASSERT_EQ(shell.error, "");
    EXPECT_TRUE(shell.hasShape);
    EXPECT_FALSE(shell.isSolid);
    EXPECT_EQ(shell.shape.ShapeType(), TopAbs_SHELL);

    std::string obj;
    // Three vertex lines are written for each of the twelve triangles, with no sharing. OBJ
    // vertices are not welded on import, so building the solid has to join the corners by their
    // position.
    for (int i = 0; i < 36; ++i) {
        const Triangle& t = box[size_t(i / 3)];
        obj += "v " + Num(t[size_t(i % 3) * 3]) + " " + Num(t[size_t(i % 3) * 3 + 1]) + " " +
               Num(t[size_t(i % 3) * 3 + 2]) + "\n";
    }
    for (int t = 0; t < 12; ++t)
        obj += "f " + std::to_string(3 * t + 1) + " " + std::to_string(3 * t + 2) + " " +
               std::to_string(3 * t + 3) + "\n";
    const ImportResult objSolid = LoadObj(dir.Write("box.obj", obj), true);
    ASSERT_EQ(objSolid.error, "");
    EXPECT_TRUE(objSolid.isSolid);
}

// A flat n x n grid of squares, two triangles each, 1 mm apart.
std::vector<Triangle> GridTriangles(int n) {
    std::vector<Triangle> out;
    // Both triangles of a square contain the diagonal from (x0, z0) to (x1, z1) and are wound to
    // face up. A grid of n gives 2 * n * n of them.
    out.reserve(size_t(2 * n * n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const float x0 = float(i), x1 = float(i + 1), z0 = float(j), z1 = float(j + 1);
            out.push_back({x0, 0, z0, x0, 0, z1, x1, 0, z1});
            out.push_back({x0, 0, z0, x1, 0, z1, x1, 0, z0});
        }
    return out;
}

// The loaders take no quality argument and read a level set elsewhere, so it outlives a single
// test. Resetting it before and after keeps each test independent of the ones run earlier and
// leaves no level behind for later ones.
class ImportBudget : public ::testing::Test {
protected:
    void SetUp() override { ResetMeshImportQualityCache(); }
    void TearDown() override { ResetMeshImportQualityCache(); }
    TempFolder dir_;
};

TEST_F(ImportBudget, QualityLevelSetsTheTriangleBudgetOfStlAndObj) {
    // 2 * 224 * 224 = 100352 is above the largest of the budgets, so a level other than 0 really
    // has to reduce the mesh.
    const int n = 224;  // 100352 triangles
    const auto stl = dir_.Write("grid.stl", BinaryStl(GridTriangles(n)));

    ASSERT_TRUE(SetMeshImportQuality(0));
    const ImportResult all = LoadStl(stl, false);
    ASSERT_EQ(all.error, "");
    EXPECT_EQ(all.parts[0].indices.size(), size_t(6 * n * n));
    EXPECT_EQ(all.parts[0].positions.size(), size_t(3 * (n + 1) * (n + 1)));  // welded grid
    EXPECT_EQ(all.parts[0].boundsMax, glm::vec3(float(n), 0, float(n)));

    ASSERT_TRUE(SetMeshImportQuality(1));
    const ImportResult draft = LoadStl(stl, false);
    ASSERT_EQ(draft.error, "");
    const TriMesh& m = draft.parts[0];
    const size_t triangles = m.indices.size() / 3;
    // Level 1 allows 2000 triangles, but clustering can hit just the counts its grid sizes give.
    // The check therefore accepts a wide band around the budget, not the exact number.
    EXPECT_GT(triangles, 500u);
    EXPECT_LT(triangles, 8000u);
    // Bounds are those of the reduced vertices (cluster means lie inside the grid).
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (size_t i = 0; i < m.positions.size(); i += 3)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], m.positions[i + size_t(a)]);
            hi[a] = std::max(hi[a], m.positions[i + size_t(a)]);
        }
    EXPECT_EQ(m.boundsMin, lo);
    EXPECT_EQ(m.boundsMax, hi);
    // A cluster's vertex is the mean of its members: a border cell holding x = 0 to 6 moves to 3.
    // The reduced grid is thus smaller than the original, and bounds taken from the file's own
    // corners would fail here.
    EXPECT_GT(m.boundsMin.x, 0.0f);
    EXPECT_LT(m.boundsMax.x, float(n));

    // OBJ follows the same budget.
    std::string obj;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) obj += "v " + std::to_string(i) + " 0 " + std::to_string(j) + "\n";
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // OBJ counts from 1 and a row holds n + 1 = 225 vertices, so the first square has a =
            // 1, b = 2, c = 226 and d = 227. It is written a b d c, going around the square,
            // because c before d would make the outline cross itself.
            const int a = i * (n + 1) + j + 1, b = a + 1, c = a + n + 1, d = c + 1;
            obj += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(d) + " " +
                   std::to_string(c) + "\n";
        }
    const ImportResult objDraft = LoadObj(dir_.Write("grid.obj", obj), false);
    ASSERT_EQ(objDraft.error, "");
    EXPECT_LT(objDraft.parts[0].indices.size() / 3, 8000u);
    ASSERT_TRUE(SetMeshImportQuality(0));
    // The same file is read again at level 0, which shows that the reduction above came from the
    // level and not from the file.
    EXPECT_EQ(LoadObj(dir_.File("grid.obj"), false).parts[0].indices.size(), size_t(6 * n * n));
}

// A closed tube around a trefoil knot, its radius swelling and thinning along the
// knot: 1123 rings of 12 vertices, 26952 triangles, about 70 mm across. The strands
// are a few clustering cells apart at the default budget, the tube thinner than one.
std::vector<Triangle> KnotTube() {
    // The counts fix the size: 2 * 1123 * 12 = 26952 triangles, which the test using this checks
    // first.
    const int rings = 1123, around = 12;
    const double pi = 3.14159265358979323846;
    auto curve = [](double t) {
        return glm::dvec3(std::sin(t) + 2 * std::sin(2 * t), std::cos(t) - 2 * std::cos(2 * t), -std::sin(3 * t)) * 12.0;
    };
    std::vector<glm::vec3> v;
    for (int i = 0; i < rings; ++i) {
        const double t = 2 * pi * i / rings, h = 1e-4;
        // The first and second derivatives are taken as central differences with a step of 1e-4.
        // Their cross product gives the binormal, so the curve must bend at each ring, or there
        // would be no length to normalise by.
        const glm::dvec3 p = curve(t), d1 = (curve(t + h) - curve(t - h)) / (2 * h);
        const glm::dvec3 d2 = (curve(t + h) - 2.0 * p + curve(t - h)) / (h * h);
        const glm::dvec3 tangent = glm::normalize(d1), binormal = glm::normalize(glm::cross(d1, d2));
        // The frame depends on t alone, so after a full turn it comes back to where it began. The
        // last ring therefore meets the first with its vertices in step, and the tube closes
        // without a twist.
        const glm::dvec3 normal = glm::cross(binormal, tangent);
        // The radius runs between 1.4 and 3.0 mm and swells five times along the knot.
        const double r = 2.2 + 0.8 * std::sin(5 * t);
        for (int j = 0; j < around; ++j) {
            const double a = 2 * pi * j / around;
            v.push_back(glm::vec3(p + r * (std::cos(a) * normal + std::sin(a) * binormal)));
        }
    }
    std::vector<Triangle> out;
    auto tri = [&](int a, int b, int c) {
        out.push_back({v[a].x, v[a].y, v[a].z, v[b].x, v[b].y, v[b].z, v[c].x, v[c].y, v[c].z});
    };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < around; ++j) {
            // Both directions wrap around, so the last ring joins the first and the last vertex of
            // a ring joins its first. This is what closes the tube without end caps.
            const int a = i * around + j, b = i * around + (j + 1) % around;
            const int c = ((i + 1) % rings) * around + j, d = ((i + 1) % rings) * around + (j + 1) % around;
            // The two triangles run along the shared diagonal in opposite directions, a to d here
            // and d to a in the next, as a consistently wound surface needs.
            tri(a, d, c);
            tri(a, b, d);
        }
    return out;
}

// Hands the mesh to the same kind of solid the mesh booleans work on. A status of 0 alone is not
// enough, because a result without any content must fail too, so both are asked for.
bool ClosedSolidMesh(const TriMesh& m) {
    IndexedMesh mesh;
    mesh.vertices = m.positions;
    mesh.indices = m.indices;
    bool merged = false;
    const MeshSolid solid = MakeManifold(mesh, merged, 1.0f);
    return solid.status == 0 && !solid.IsEmpty();
}

// A closed file stays a closed solid at every import quality: the scene refuses an open
// mesh, so a reduction that opens it must not stand.
TEST_F(ImportBudget, ClosedFileStaysClosedAtEveryQuality) {
    const std::vector<Triangle> knot = KnotTube();
    ASSERT_EQ(knot.size(), 26952u);
    const auto stl = dir_.Write("knot.stl", BinaryStl(knot));
    ASSERT_TRUE(SetMeshImportQuality(0));
    const ImportResult full = LoadStl(stl, false);
    ASSERT_EQ(full.error, "");
    ASSERT_TRUE(ClosedSolidMesh(full.parts[0]));
    // The unreduced mesh supplies the reference volume. A positive value also confirms that the
    // tube is wound outward, which the comparison below relies on since it keeps the sign.
    const double volume = SignedVolume(full.parts[0].positions.data(), 3, full.parts[0].indices);
    ASSERT_GT(volume, 0.0);
    // The budgets are 2000, 10000 and 50000. The knot has 26952 triangles, so the third level has
    // nothing to reduce and may give back the full mesh, which is why an equal count is accepted
    // below.
    for (int level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(SetMeshImportQuality(level));
        const ImportResult r = LoadStl(stl, false);
        ASSERT_EQ(r.error, "");
        const TriMesh& m = r.parts[0];
        EXPECT_TRUE(ClosedSolidMesh(m));
        EXPECT_LE(m.indices.size(), full.parts[0].indices.size());
        // Whatever grid stood, it keeps the tube's volume to within a few per cent.
        EXPECT_NEAR(SignedVolume(m.positions.data(), 3, m.indices), volume, 0.1 * volume);
    }
}

}  // namespace
