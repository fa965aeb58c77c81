#pragma once
// GLSL sources of the canvas programs (all "#version 330 core").

namespace CanvasShaders {
/// Lit bodies, features and overlays: aPos/aNormal in, uModel/uView/uProj and lighting uniforms.
extern const char* const kPhongVertex;
extern const char* const kPhongFragment;
/// Object ids into an unsigned integer target: uMVP, uObjectId.
extern const char* const kPickVertex;
extern const char* const kPickFragment;
/// Full-screen triangle that outlines one id of the id texture.
extern const char* const kOutlineVertex;
extern const char* const kOutlineFragment;
/// Flat-coloured world-space lines: uVP, uColor.
extern const char* const kLineVertex;
extern const char* const kLineFragment;
} // namespace CanvasShaders
