#pragma once
// Internal to the geometry library: closing a boolean's result whose solids touch
// along an edge. Such an edge carries two or more pairs of faces, which no half-edge
// structure holds; each solid gets its own copy of the edge instead.

#include <cstdint>
#include <vector>

namespace MeshEdgeContacts {

/// Pairs every half-edge with one opposite half-edge: where an edge carries several
/// pairs of faces, each face with its neighbour around the edge on the side of its
/// solid (the side its normal points away from). Then every fan of faces around a
/// vertex, joined across paired edges, gets its own copy of the vertex. Vertices are
/// x, y, z triples. A contact edge whose ends one solid holds all round (so the copies
/// would still share it) is split at its midpoint first. False, with the mesh
/// unchanged, when some edge is not used as often one way as the other, or two of its
/// faces leave it at the same angle.
bool SplitEdgeContacts(std::vector<double>& vertices, std::vector<uint32_t>& indices);

}  // namespace MeshEdgeContacts
