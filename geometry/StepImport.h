#pragma once
// STEP files into shapes and display meshes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>
#include <glm/vec3.hpp>
#include <glm/ext/vector_double3.hpp>

#include "geometry/ImportResult.h"

/// Called about every 100 ms on the calling thread while an import waits for the reader
/// child, so that a progress display stays alive. Returning false cancels the import:
/// the child is ended at once.
using StepImportPulse = std::function<bool()>;

/// How a STEP read in a child process ended.
enum class StepReadOutcome { Done, ReadFailed, NoShape, OutOfMemory, TimedOut, Cancelled };

/// Most triangles the mesher may make of one STEP model: at about 4 KB of the mesher's
/// memory per triangle on curved faces, this keeps an import under about 1 GB.
inline constexpr uint32_t kStepMeshTriangleBudget = 250000;

/// Memory the reader child may take beyond its size at the start of a read, at most.
inline constexpr uint64_t kStepReaderMemoryBytes = uint64_t(1536) << 20;

/// Memory the program and its reader child may hold together while a STEP file is
/// imported: 1.5 GB, less room for the program's own copy of the answer.
inline constexpr uint64_t kStepImportMemoryBytes = uint64_t(1536 - 160) << 20;

/// The least room a read is given, however large the program has grown.
inline constexpr uint64_t kStepReaderLeastMemoryBytes = uint64_t(192) << 20;

/// Longest a STEP import may take in the reader child: read, transfer and meshing.
inline constexpr unsigned kStepImportSeconds = 25;

/// What a STEP import may spend. The reader child reads and meshes the model under
/// these limits.
struct StepImportLimits {
    /// Most triangles the estimate may give before the model is refused unmeshed.
    double triangles = kStepMeshTriangleBudget;
    /// Memory the reader child may take beyond its size, in bytes; lowered so that the
    /// program and the child together stay within `totalBytes`.
    uint64_t memoryBytes = kStepReaderMemoryBytes;
    /// Memory the program and the reader child may hold together, in bytes.
    uint64_t totalBytes = kStepImportMemoryBytes;
    /// Longest the meshing may take, in seconds.
    unsigned meshSeconds = kStepImportSeconds;
    /// Longest the read, the transfer and the meshing may take together, in seconds.
    unsigned seconds = kStepImportSeconds;
};

/// The room a read gets: `limits.memoryBytes`, lowered so that the program's resident
/// size, the child's and the room stay within `limits.totalBytes`, but never below
/// kStepReaderLeastMemoryBytes.
uint64_t StepReaderRoom(const StepImportLimits& limits, uint64_t programResident, uint64_t childResident);

/// Reads a STEP file and transfers all roots into one shape in a forked child
/// process, which hands the shape back in Open CASCADE's BRep format over a pipe:
/// a file that crashes the reader or overflows its stack costs only the child.
/// A missing, unreadable or invalid file, or a child that dies, gives ReadFailed;
/// a transfer without a shape NoShape; `shape` is null unless Done. The child may use
/// about 1.5 GB beyond the program's size; a read that needs more gives OutOfMemory.
/// `lengthUnit` gets the file's length unit as Open CASCADE names it ("millimetre", "metre", "inch");
/// `failure` the import's message for ReadFailed and NoShape, naming the file and what the
/// reader found (empty otherwise). The child is waited for as soon as it ends, on every path;
/// it ends with the program. `pulse`, when given, runs while the child works and may cancel
/// the read (Cancelled).
StepReadOutcome ReadStepIsolated(const std::filesystem::path& path, TopoDS_Shape& shape,
                                 std::string* lengthUnit = nullptr, std::string* failure = nullptr,
                                 const StepImportPulse& pulse = {});

/// How long the reader child waits for the next read before it ends (20 s unless set);
/// tests shorten it. Takes effect for the next child started.
void SetStepReaderIdleTime(int milliseconds);

/// Reads a STEP file: the transferred shape unchanged plus one TriMesh of all its faces
/// (unshared vertices per face, outward winding, bounds set, vertexData empty).
/// Deflections in mm and radians; callers pass 0.05 and 0.5. The reader child reads and
/// meshes the model and hands the shape back with its triangulation, so that a model
/// that takes the mesher past the limits costs only the child. A model whose estimated
/// triangle count exceeds the limit is refused before meshing; one whose meshing runs
/// out of memory or time is refused after it. Each refusal names the file, its size
/// and the model's size in millimetres and in the file's unit. A read, transfer and
/// meshing past `limits.seconds` is stopped and refused with the time. A model without a
/// closed solid imports with `warning` saying so and counting its open edges. `pulse`,
/// when given, runs while the child reads and meshes; when it returns false the child is
/// ended and the result has `cancelled` set.
ImportResult LoadStep(const std::filesystem::path& path, double linearDeflection,
                      double angularDeflection, const StepImportLimits& limits = {},
                      const StepImportPulse& pulse = {});

/// "a × b × c mm", followed by the size in the file's unit when that is not the millimetre.
std::string StepModelSizeText(const glm::dvec3& sizeMm, const std::string& unit);
/// The refusal of a model past the triangle budget; `file` names the file ("\"part.step\" (98 KB)").
/// The refusal, before the transfer, of a file that places `copies` copies of its parts
/// through MAPPED_ITEM whose meshes together would pass the triangle budget.
std::string StepTooManyCopiesMessage(const std::string& file, uint64_t copies, double estimatedTriangles,
                                     double linearDeflection, double budget);
/// The refusal of a model past the triangle budget; `file` names the file ("\"part.step\" (98 KB)").
std::string StepTooLargeMessage(const std::string& file, const glm::dvec3& sizeMm, const std::string& unit,
                                double estimatedTriangles, double linearDeflection, double budget);
