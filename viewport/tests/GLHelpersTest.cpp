/*
 * Exercises the shader and mesh-upload helpers against a real OpenGL context and checks their
 * effects by querying the driver. A fixture gives each test its own shown canvas window and an
 * empty GL error queue. The shader tests feed in sources that fail at compile or link time and
 * read back the status and the captured log. The mesh tests upload small shapes, then compare the
 * returned record of handles with what GL reports about buffers, vertex arrays and attributes.
 * Those tests release their records before the fixture's window goes away.
 */
#include "viewport/GLHelpers.h"

#include <gtest/gtest.h>

#include "GuiTestSupport.h"

namespace {

const char* kGoodVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
void main() { gl_Position = vec4(aPos, 1.0); }
)";

// Compiles, but a stage without main() cannot link.
const char* kUnmatchedFragment = R"(#version 330 core
out vec4 FragColor;
void helper() { FragColor = vec4(1.0); }
)";

const char* kBrokenFragment = R"(#version 330 core
out vec4 FragColor;
void main() { FragColor = vec4(undefinedThing, 1.0); }
)";

class GLHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no GL call there runs
        // without a context.
        ASSERT_TRUE(window.canvas->InitGLOnce()) << "no GL 3.3 context";
        // GL can hold several error flags at once, so the queue is drained until empty; otherwise
        // start-up errors would surface in the tests' closing glGetError checks.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    CanvasWindow window;
};

TEST_F(GLHelpers, CompileFailureIsLoggedWithTheDriverLogAndHandleReturned)
{
    CapturingLog log;
    const GLuint shader = Compile(GL_FRAGMENT_SHADER, kBrokenFragment);
    EXPECT_NE(shader, 0u);
    // Starts at the opposite of the expected value, so a query that writes nothing fails the
    // check.
    GLint status = GL_TRUE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    EXPECT_EQ(status, GL_FALSE);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, wxLOG_Error);
    EXPECT_TRUE(log.entries[0].message.StartsWith("Shader compile error:\n"));
    // Being longer than the prefix shows that driver text was appended.
    EXPECT_GT(log.entries[0].message.length(), wxString("Shader compile error:\n").length());
    EXPECT_EQ(log.entries[0].function, "Compile");
    glDeleteShader(shader);

    // The quiet variant deletes the shader and logs nothing.
    EXPECT_EQ(CompileShader(GL_FRAGMENT_SHADER, kBrokenFragment), 0u);
    // The single entry is still the one from Compile above.
    EXPECT_EQ(log.entries.size(), 1u);
    const GLuint good = CompileShader(GL_VERTEX_SHADER, kGoodVertex);
    EXPECT_NE(good, 0u);
    glDeleteShader(good);
}

TEST_F(GLHelpers, LinkFailureIsLoggedAndBothShadersAreDeleted)
{
    CapturingLog log;
    const GLuint vs = Compile(GL_VERTEX_SHADER, kGoodVertex);
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, kUnmatchedFragment);
    // Both stages compile on their own, so the entry expected later can only come from linking.
    ASSERT_TRUE(log.entries.empty());
    const GLuint program = Link(vs, fs);
    EXPECT_NE(program, 0u);
    GLint linked = GL_TRUE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_FALSE);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_TRUE(log.entries[0].message.StartsWith("Program link error:\n"));
    EXPECT_EQ(log.entries[0].function, "Link");
    // Still attached, so they live on only flagged for deletion.
    GLint deleted = GL_FALSE;
    glGetShaderiv(vs, GL_DELETE_STATUS, &deleted);
    EXPECT_EQ(deleted, GL_TRUE);
    glGetShaderiv(fs, GL_DELETE_STATUS, &deleted);
    EXPECT_EQ(deleted, GL_TRUE);
    // Deleting the program detaches the shaders and completes their deletion, so their flags have
    // to be read before this.
    glDeleteProgram(program);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Builds the same triangle in one of two layouts. Interleaved gives 3 vertices of 6 floats,
// position then normal (0, 0, 1), 18 floats in vertexData; otherwise 9 floats go to positions and
// vertexData stays empty.
TriMesh Triangle(bool interleaved)
{
    TriMesh m;
    const std::vector<float> p = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    if (interleaved)
        m.vertexData = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1};
    else
        m.positions = p;
    m.indices = {0, 1, 2};
    return m;
}

TEST_F(GLHelpers, UploadRefusesMeshesItCannotDrawAndKeepsOldBuffers)
{
    GpuLines target;
    ASSERT_TRUE(UploadMeshToGpu(Triangle(true), target));
    const GpuLines before = target;

    TriMesh ragged = Triangle(true);
    // 18 floats grow to 20, which is three whole vertices and two left over.
    ragged.vertexData.resize(20); // not a multiple of 6
    TriMesh noTriangles = Triangle(true);
    noTriangles.indices.clear();
    TriMesh raggedPositions = Triangle(false);
    // 10 floats, one more than three whole positions.
    raggedPositions.positions.push_back(1.0f);
    TriMesh badIndex = Triangle(false);
    // With three vertices the highest valid index is 2.
    badIndex.indices = {0, 1, 3};
    TriMesh empty;
    for (const TriMesh* m : {&ragged, &noTriangles, &raggedPositions, &badIndex, &empty}) {
        EXPECT_FALSE(UploadMeshToGpu(*m, target));
        // Compares the whole record, so a refused upload may not change even one handle or the
        // count.
        EXPECT_EQ(target, before);
    }
    EXPECT_TRUE(glIsBuffer(before.vbo));
    ReleaseGpu(target);
}

TEST_F(GLHelpers, UploadSetsAttributesForInterleavedAndPositionOnlyMeshes)
{
    GpuLines interleaved, plain;
    ASSERT_TRUE(UploadMeshToGpu(Triangle(true), interleaved));
    ASSERT_TRUE(UploadMeshToGpu(Triangle(false), plain));
    EXPECT_EQ(interleaved.indexCount, 3);
    EXPECT_EQ(plain.indexCount, 3);

    GLint enabled = 0, stride = 0;
    // Enable flags and strides belong to the bound vertex array, so each one is bound before its
    // queries.
    glBindVertexArray(interleaved.vao);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    EXPECT_EQ(enabled, 1);
    // Six floats of 4 bytes; the position-only mesh below has three, hence 12.
    EXPECT_EQ(stride, 24);

    glBindVertexArray(plain.vao);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(stride, 12);
    GLfloat normal[4] = {};
    // With array 1 disabled, a shader reads this constant for every vertex. It is context state
    // rather than part of the vertex array, and GL's initial value is (0, 0, 0, 1), so a y of 1
    // has to have been set.
    glGetVertexAttribfv(1, GL_CURRENT_VERTEX_ATTRIB, normal);
    EXPECT_FLOAT_EQ(normal[0], 0.0f);
    EXPECT_FLOAT_EQ(normal[1], 1.0f);
    EXPECT_FLOAT_EQ(normal[2], 0.0f);
    glBindVertexArray(0);
    ReleaseGpu(interleaved);
    ReleaseGpu(plain);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLHelpers, ReplacingAMeshDeletesTheOldBuffersAfterTheNewExist)
{
    GpuLines target;
    ASSERT_TRUE(UploadMeshToGpu(Triangle(true), target));
    const GpuLines old = target;
    ASSERT_TRUE(UploadMeshToGpu(MakeBoxMesh({0, 0, 0}, {1, 1, 1}), target));
    // New names were made while the old still existed, so they differ from them.
    EXPECT_NE(target.vao, old.vao);
    EXPECT_NE(target.vbo, old.vbo);
    EXPECT_NE(target.ebo, old.ebo);
    EXPECT_FALSE(glIsBuffer(old.vbo));
    EXPECT_FALSE(glIsBuffer(old.ebo));
    EXPECT_FALSE(glIsVertexArray(old.vao));
    // Six faces of two triangles with three indices each.
    EXPECT_EQ(target.indexCount, 36);
    ReleaseGpu(target);
}

TEST_F(GLHelpers, ReleaseZeroesRecordsAndSkipsZeroHandles)
{
    GpuMesh empty;
    ReleaseGpu(empty);
    EXPECT_EQ(empty, GpuMesh{});

    GpuLines lines;
    ASSERT_TRUE(UploadMeshToGpu(Triangle(true), lines));
    GpuMesh mesh;
    // The handles are handed to mesh, which is the record released; lines keeps its copies only so
    // the buffer can be queried afterwards.
    mesh.vao = lines.vao;
    mesh.vbo = lines.vbo;
    mesh.ebo = lines.ebo;
    mesh.indexCount = lines.indexCount;
    mesh.ready = true;
    ReleaseGpu(mesh);
    EXPECT_EQ(mesh, GpuMesh{});
    EXPECT_FALSE(glIsBuffer(lines.vbo));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
