#pragma once
// Handles of one uploaded mesh. Plain numbers only: this header is shared by
// headless code (snapshots, project files, mould generation), so it includes no
// GL header. Uploading and releasing live with the canvas's GL code; a record
// never frees GPU objects by itself, and copies kept outside the canvas hold zeros.

#include <cstdint>

/// GPU handles of one uploaded indexed mesh (the leading part of a scene body).
struct GpuLines {
    /// Vertex array object; 0 = none.
    uint32_t vao = 0;
    /// Vertex buffer; 0 = none.
    uint32_t vbo = 0;
    /// Index buffer; 0 = none.
    uint32_t ebo = 0;
    /// Number of indices drawn.
    int32_t indexCount = 0;

    /// Forget the handles without deleting anything (for value copies).
    void ZeroHandles() { *this = GpuLines{}; }
    bool operator==(const GpuLines&) const = default;
};

/// GPU handles of a feature's display mesh, with a ready flag.
struct GpuMesh {
    uint32_t vao = 0;
    uint32_t vbo = 0;
    uint32_t ebo = 0;
    int32_t indexCount = 0;
    /// The buffers hold a complete mesh that may be drawn.
    bool ready = false;

    /// Forget the handles without deleting anything (for value copies).
    void ZeroHandles() { *this = GpuMesh{}; }
    bool operator==(const GpuMesh&) const = default;
};
