// Display harness check: a wxGLCanvas with an OpenGL 3.3 core context draws one
// triangle through a "#version 330 core" shader and reads the centre pixel back.
// Runs under xvfb-run with Mesa's software renderer.

#include <epoxy/gl.h>  // before any toolkit GL header

#include <wx/wx.h>
#include <wx/evtloop.h>
#include <wx/glcanvas.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 aPos;
void main() { gl_Position = vec4(aPos, 0.0, 1.0); }
)";

const char* kFragmentShader = R"(#version 330 core
out vec4 fragColor;
void main() { fragColor = vec4(1.0, 0.5, 0.0, 1.0); }
)";

// Returns the shader name even when compilation fails, adding the driver's message to log. The
// caller notices at link time, because a program with an uncompiled shader attached does not link.
GLuint Compile(GLenum kind, const char* source, std::string& log) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buf[1024] = {};
        // The size passed is one below the zeroed buffer's, so buf stays terminated and a longer
        // message is cut short.
        glGetShaderInfoLog(shader, sizeof(buf) - 1, nullptr, buf);
        log += buf;
    }
    return shader;
}

// Runs the toolkit's pending events without a main loop.
void PumpEvents(wxGUIEventLoop& loop) {
    while (loop.Pending()) loop.Dispatch();
    // Passing true makes a nested yield return quietly instead of raising an assertion.
    loop.Yield(true);
}

}  // namespace

TEST(GlSmoke, CoreContextDrawsTriangleAndReadsCentrePixel) {
    wxGUIEventLoop loop;
    // No main loop runs during the tests, so this makes the local loop the active one until the
    // scope ends.
    wxEventLoopActivator active(&loop);

    wxGLAttributes visual;
    visual.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).SampleBuffers(1).Samplers(4).EndList();
    if (!wxGLCanvas::IsDisplaySupported(visual)) {
        // Xvfb may offer no multisample visual.
        visual.Reset();
        // The first list was already terminated, so it is reset and built again with the same
        // attributes minus multisampling.
        visual.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).EndList();
    }
    ASSERT_TRUE(wxGLCanvas::IsDisplaySupported(visual)) << "no RGBA double-buffered visual with depth";

    // The canvas is a child of the frame and goes with it, so only the frame is destroyed at the
    // end.
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "GL smoke", wxDefaultPosition, wxSize(320, 240));
    wxGLCanvas* canvas = new wxGLCanvas(frame, visual, wxID_ANY, wxDefaultPosition, wxSize(320, 240));
    wxGLContextAttrs ctxAttrs;
    ctxAttrs.PlatformDefaults().CoreProfile().OGLVersion(3, 3).EndList();
    auto context = std::make_unique<wxGLContext>(canvas, nullptr, &ctxAttrs);
    ASSERT_TRUE(context->IsOK()) << "no OpenGL 3.3 core context";
    frame->Show();

    // The canvas can be made current once its window is realised and mapped.
    bool current = false;
    // At most 500 tries with 10 ms sleeps, so about five seconds plus event handling. The shown
    // check comes first because SetCurrent needs a window that is on screen.
    for (int i = 0; i < 500 && !current; ++i) {
        PumpEvents(loop);
        current = canvas->IsShownOnScreen() && canvas->SetCurrent(*context);
        if (!current) wxMilliSleep(10);
    }
    ASSERT_TRUE(current) << "canvas never became current";

    // epoxy encodes the version as ten times major plus minor, so 3.3 reads as 33. The query needs
    // the current context obtained above.
    EXPECT_GE(epoxy_gl_version(), 33);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);

    std::string log;
    const GLuint vs = Compile(GL_VERTEX_SHADER, kVertexShader, log);
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, kFragmentShader, log);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked) << log;

    // A triangle that covers the centre but not the lower-left corner.
    const float tri[] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.6f};
    // A core profile has no default vertex array, so one must be bound before the attribute setup
    // and the draw.
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(tri), tri, GL_STATIC_DRAW);
    // Attribute 0 matches the shader's layout location and captures the buffer bound now: two
    // floats per vertex, tightly packed.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);

    // The viewport is in physical pixels: 320x240 at a scale factor of 2 gives 640x480.
    const wxSize size = canvas->GetSize() * canvas->GetContentScaleFactor();
    ASSERT_GT(size.x, 8);
    ASSERT_GT(size.y, 8);
    glViewport(0, 0, size.x, size.y);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(program);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();

    unsigned char centre[4] = {}, corner[4] = {};
    // The back buffer is read before SwapBuffers, since its contents are undefined after a swap.
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // At 320x240 this samples (160, 120), near the clip-space origin and inside the triangle.
    // Pixel (1, 1) lies near (-0.99, -0.99), where only the clear colour shows.
    glReadPixels(size.x / 2, size.y / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(centre[0], 255);
    // Green 0.5 scales to 127.5, which can become 127 or 128, hence the tolerance; the other
    // channels are exact.
    EXPECT_NEAR(centre[1], 128, 1);
    EXPECT_EQ(centre[2], 0);
    EXPECT_EQ(corner[0], 0);
    EXPECT_EQ(corner[1], 0);
    EXPECT_EQ(corner[2], 255);
    canvas->SwapBuffers();

    // GL objects are deleted while the context is still current, then the context goes before its
    // window. Destroy defers the frame's deletion, so events are pumped once more.
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    context.reset();
    frame->Destroy();
    PumpEvents(loop);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest discovery) needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    // The instance must be set before wxEntryStart, which would otherwise create an application
    // object itself. wxEntryCleanup deletes it.
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "Cannot start the GUI toolkit: is there a display (run under xvfb-run)?\n");
        return 75;  // the display launcher may retry on a fresh server
    }
    wxLog::SetLogLevel(wxLOG_Info);
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
