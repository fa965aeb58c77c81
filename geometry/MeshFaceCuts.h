#pragma once
// Cutting the faces of two closed meshes where they cross, for the faces whose every
// crossing is in general position (sure in double arithmetic). The rest are left to
// the exact corefinement, which names the points alike, so the two kinds of pieces
// join at their points.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace MeshFaceCuts {

// Faces of the other operand that each face meets, in compressed rows by face number.
struct Meetings {
    std::vector<uint32_t> start;  // faces + 1
    std::vector<uint32_t> faces;
};

// Where an intersection point lies: the simplex of each operand holding it (a vertex,
// an edge by its two vertices, or a face), in the operands' own numbers.
struct NodeKey {
    uint32_t v[6] = {0, 0, 0, 0, 0, 0};  // per operand: kind (0 vertex, 1 edge, 2 face), two numbers
    bool operator==(const NodeKey& o) const {
        for (int i = 0; i < 6; ++i)
            if (v[i] != o.v[i]) return false;
        return true;
    }
};

// Cut faces of one operand: each corner an operand vertex (below `kNew`) or kNew + a
// point of `points`; and the edges along the intersection curves.
constexpr uint32_t kNew = 0x80000000u;
struct Piece {
    std::vector<uint32_t> tris;
    std::vector<std::array<double, 3>> points;
    std::vector<NodeKey> keys;    // where each point lies
    std::vector<uint32_t> curve;  // pairs of corners as in `tris`
};

struct Operand {
    const std::vector<double>* vertices = nullptr;
    const std::vector<uint32_t>* indices = nullptr;
    const Meetings* meet = nullptr;  // the other operand's faces each face meets (exact, touching included)
};

// Sign of det(a - d, b - d, c - d), exact.
using ExactOrient = int (*)(const double* a, const double* b, const double* c, const double* d);

// Cuts the faces `faces[s]` of operand s along the other's, into `chunks` pieces per
// operand. Signs not sure in doubles are asked of `exact` (none: not sure). Crossings
// in general position and edges crossing edges in a common plane are cut here; a face
// with any other touching, or whose cut is not sure, is flagged in `left[s]` (per face
// of the operand) and kept out of the pieces.
void CutFaces(const Operand ops[2], const std::vector<uint32_t>* const faces[2], size_t chunks, ExactOrient exact,
              std::vector<Piece> pieces[2], std::vector<uint8_t> left[2]);

}  // namespace MeshFaceCuts
