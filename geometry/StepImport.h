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
/// child, so that a progress display stays alive.
using StepImportPulse = std::function<void()>;

/// How a STEP read in a child process ended.
enum class StepReadOutcome { Done, ReadFailed, NoShape, OutOfMemory };

/// Most triangles the mesher may make of one STEP model: at about 4 KB of the mesher's
/// memory per triangle on curved faces, this keeps an import under about 1 GB.
inline constexpr uint32_t kStepMeshTriangleBudget = 250000;

/// Memory the reader child may take beyond the program's size while it reads and meshes.
inline constexpr uint64_t kStepReaderMemoryBytes = uint64_t(1536) << 20;

/// What a STEP import may spend. The reader child meshes the model under these limits.
struct StepImportLimits {
    /// Most triangles the estimate may give before the model is refused unmeshed.
    double triangles = kStepMeshTriangleBudget;
    /// Memory the reader child may take beyond the program's size, in bytes.
    uint64_t memoryBytes = kStepReaderMemoryBytes;
    /// Longest the meshing may take, in seconds.
    unsigned meshSeconds = 40;
};

/// Reads a STEP file and transfers all roots into one shape in a forked child
/// process, which hands the shape back in Open CASCADE's BRep format over a pipe:
/// a file that crashes the reader or overflows its stack costs only the child.
/// A missing, unreadable or invalid file, or a child that dies, gives ReadFailed;
/// a transfer without a shape NoShape; `shape` is null unless Done. The child may use
/// about 1.5 GB beyond the program's size; a read that needs more gives OutOfMemory.
/// `lengthUnit` gets the file's length unit as Open CASCADE names it ("millimetre", "metre", "inch");
/// `failure` the import's message for ReadFailed and NoShape, naming the file and what the
/// reader found (empty otherwise). The child is waited for as soon as it ends, on every path.
/// `pulse`, when given, runs while the child works.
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
/// and the model's size in millimetres and in the file's unit. A model without a
/// closed solid imports with `warning` saying so and counting its open edges. `pulse`,
/// when given, runs while the child reads and meshes.
ImportResult LoadStep(const std::filesystem::path& path, double linearDeflection,
                      double angularDeflection, const StepImportLimits& limits = {},
                      const StepImportPulse& pulse = {});

/// "a × b × c mm", followed by the size in the file's unit when that is not the millimetre.
std::string StepModelSizeText(const glm::dvec3& sizeMm, const std::string& unit);
/// The refusal of a model past the triangle budget; `file` names the file ("\"part.step\" (98 KB)").
std::string StepTooLargeMessage(const std::string& file, const glm::dvec3& sizeMm, const std::string& unit,
                                double estimatedTriangles, double linearDeflection, double budget);
