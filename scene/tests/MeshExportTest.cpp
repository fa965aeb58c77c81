/*
 * Writes small meshes as binary STL into a temporary folder and reads the bytes back at fixed
 * offsets. RenderMesh builds the input, and FloatAt and U32At decode the output without relying on
 * the byte order of the machine. The later tests cover failure: a refused mesh, a folder that does
 * not exist or a write that runs out of room must return false, give its reason in the message and
 * leave an existing file with its old content.
 */
#include "scene/MeshExport.h"

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "scene/tests/FailingWrite.h"
#include "scene/tests/SceneTempDir.h"

namespace {

TriMesh RenderMesh(const std::vector<glm::vec3>& corners, std::vector<uint32_t> indices)
{
    TriMesh mesh;
    for (const glm::vec3& p : corners) {
        // Normals in the render array are deliberately wrong: the writer must ignore them.
        mesh.vertexData.insert(mesh.vertexData.end(), {p.x, p.y, p.z, 0.5f, 0.5f, 0.5f});
    }
    mesh.indices = std::move(indices);
    return mesh;
}

// Assembles the bits from the lowest byte up, as STL stores them, and copies them with memcpy
// because a pointer cast to float would break the aliasing rules and might be misaligned.
float FloatAt(const std::string& bytes, size_t offset)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
    const uint32_t bits = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint32_t U32At(const std::string& bytes, size_t offset)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

TEST(WriteBinaryStl, OneTriangleGivesTheHeaderCountNormalCornersAndZeroAttribute)
{
    SceneTempDir dir;
    const std::string path = dir.File("one.stl");
    ASSERT_TRUE(WriteBinaryStl(path, RenderMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2})));
    const std::string bytes = ReadFileBytes(path);
    // 80 header bytes, 4 for the count and 50 for the triangle: twelve floats and a two-byte
    // attribute.
    ASSERT_EQ(bytes.size(), 134u);
    EXPECT_EQ(bytes.substr(0, 19), "Plenvox mesh export");
    for (size_t i = 19; i < 80; ++i) EXPECT_EQ(bytes[i], '\0') << "header byte " << i;
    EXPECT_EQ(U32At(bytes, 80), 1u);
    // The normal comes first, then the three corners. It is (0, 0, 1) from the winding, not the
    // 0.5 values in the render array.
    const float expected[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(FloatAt(bytes, 84 + 4 * i), expected[i]) << "float " << i;
    EXPECT_EQ(bytes[132], '\0');
    EXPECT_EQ(bytes[133], '\0');
    EXPECT_EQ(dir.EntryCount(), 1u) << "no temporary file is left behind";
}

TEST(WriteBinaryStl, NormalsAreUnitCrossProductsOrZeroForDegenerateTriangles)
{
    SceneTempDir dir;
    const std::string path = dir.File("two.stl");
    // (2,0,0) x (0,0,-3) = (0, 6, 0): unit normal +y. Second triangle repeats a corner.
    ASSERT_TRUE(WriteBinaryStl(path, RenderMesh({{0, 0, 0}, {2, 0, 0}, {0, 0, -3}}, {0, 1, 2, 0, 1, 1})));
    const std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 84u + 2 * 50u);
    EXPECT_EQ(U32At(bytes, 80), 2u);
    EXPECT_FLOAT_EQ(FloatAt(bytes, 84), 0.0f);
    EXPECT_FLOAT_EQ(FloatAt(bytes, 88), 1.0f);
    EXPECT_FLOAT_EQ(FloatAt(bytes, 92), 0.0f);
    // The second record starts at 84 + 50 = 134 with its normal, so its corners follow at 146, 158
    // and 170.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FloatAt(bytes, 134 + 4 * i), 0.0f);
    // Corners of the degenerate triangle come out in index order: P, Q, Q.
    EXPECT_FLOAT_EQ(FloatAt(bytes, 146), 0.0f);
    EXPECT_FLOAT_EQ(FloatAt(bytes, 158), 2.0f);
    EXPECT_FLOAT_EQ(FloatAt(bytes, 170), 2.0f);
}

TEST(WriteBinaryStl, UnwritableMeshesAreRefusedAndLeaveTheTargetAlone)
{
    SceneTempDir dir;
    // Has valid positions and indices but an empty vertexData, which is the array the writer takes
    // corners from, so it counts as having no triangles.
    TriMesh positionsOnly;
    positionsOnly.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    positionsOnly.indices = {0, 1, 2};
    // Two indices do not make a whole triangle.
    TriMesh ragged = RenderMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1});
    // The first triangle is sound and just the second refers to vertex 3 of 0 to 2. The whole mesh
    // must still be refused, not written in part.
    TriMesh badIndex = RenderMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 3});
    TriMesh noTriangles = RenderMesh({{0, 0, 0}}, {});
    struct Case { const char* name; const TriMesh* mesh; const char* reason; };
    const Case cases[] = {{"positions only", &positionsOnly, "the mesh has no triangles to write"},
                          {"ragged indices", &ragged, "the mesh is damaged"},
                          {"index past the last vertex", &badIndex, "the mesh is damaged"},
                          {"no triangles", &noTriangles, "the mesh has no triangles to write"}};
    for (const Case& c : cases) {
        const std::string fresh = dir.File("fresh.stl");
        EXPECT_FALSE(WriteBinaryStl(fresh, *c.mesh)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(fresh)) << c.name;
        // Written anew on each pass, so a case that damaged the file could not hide behind an
        // earlier one.
        const std::string old = dir.Write("old.stl", "previous export");
        std::string message;
        EXPECT_FALSE(WriteBinaryStl(old, *c.mesh, message)) << c.name;
        EXPECT_EQ(message, "Failed to write: " + old + " (" + c.reason + ")");
        EXPECT_EQ(ReadFileBytes(old), "previous export") << c.name;
    }
    // Just old.stl remains: no fresh.stl and no temporary file from the eight refused writes.
    EXPECT_EQ(dir.EntryCount(), 1u);
}

TEST(WriteBinaryStl, ReplacesAnOldFileAndReportsAFolderThatCannotBeWritten)
{
    SceneTempDir dir;
    const TriMesh mesh = RenderMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    // Longer than the 134 bytes of the new export, so leftover bytes at the end would show in the
    // size.
    const std::string old = dir.Write("half_a.stl", std::string(1000, 'x'));
    ASSERT_TRUE(WriteBinaryStl(old, mesh));
    EXPECT_EQ(ReadFileBytes(old).size(), 134u);
    EXPECT_FALSE(WriteBinaryStl(dir.File("missing/half_a.stl"), mesh));
    EXPECT_FALSE(WriteBinaryStl("", mesh));
    std::string message;
    EXPECT_FALSE(WriteBinaryStl(dir.File("missing/half_a.stl"), mesh, message));
    EXPECT_EQ(message, "Failed to write: " + dir.File("missing/half_a.stl") + " (the folder does not exist)");
    // The message still holds the failure from the call above, and a successful write has to empty
    // it.
    ASSERT_TRUE(WriteBinaryStl(old, mesh, message));
    EXPECT_EQ(message, "");
}

TEST(WriteBinaryStl, AWriteThatRunsOutOfRoomNamesTheReasonAndKeepsTheOldFile)
{
    SceneTempDir dir;
    std::vector<glm::vec3> corners;
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < 300; ++i) {  // 300 triangles: 15 KB
        // Each triangle brings its own three corners, so triangle i uses vertices 3i to 3i + 2.
        // The file would take 84 + 300 * 50 = 15084 bytes.
        corners.insert(corners.end(), {{float(i), 0, 0}, {float(i), 1, 0}, {float(i), 0, 1}});
        indices.insert(indices.end(), {3 * i, 3 * i + 1, 3 * i + 2});
    }
    const TriMesh mesh = RenderMesh(corners, indices);
    const std::string old = dir.Write("shot.stl", "previous export");
    // The text must name the target the caller asked for, followed by the system's reason.
    EXPECT_EQ(FailingWrite(dir, [&](std::string& m) { return WriteBinaryStl(old, mesh, m); }),
              "Failed to write: " + old + " (the file is larger than the system allows)");
    EXPECT_EQ(ReadFileBytes(old), "previous export");
    EXPECT_EQ(dir.EntryCount(), 2u) << "no temporary file left";
}

} // namespace
