#pragma once
// What every OpenGL canvas of the program is made with: the pixel format and a
// 3.3 core context.

#include <epoxy/gl.h> // before any toolkit GL header

#include <wx/glcanvas.h>

/// RGBA, double buffered, 24-bit depth, 8-bit stencil, 4 samples; the same without
/// multisampling where the display has no such visual (Xvfb may lack one).
wxGLAttributes ChooseCanvasAttributes();

/// A 3.3 core context for the canvas (owned by the caller), or the driver's default
/// context where no core context can be had.
wxGLContext* CreateCanvasContext(wxGLCanvas* canvas);
