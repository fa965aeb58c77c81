/* The tet mesher library's C interface: one closed triangle surface in,
   the tetrahedra of the volume it encloses out. The program loads the
   library at run time (inside its meshing worker only) and resolves the
   four entries by name. */
#ifndef KXTETMESH_H
#define KXTETMESH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KXTETMESH_BUILDING)
#define KXTET_API __attribute__((visibility("default")))
#else
#define KXTET_API
#endif

/* Interface version returned by kxtet_abi_version. */
#define KXTET_ABI_VERSION 1

/* Tets per regular tet of the target edge that the enclosed volume holds, when the
   surface is remeshed at the target edge (measured on spheres, boxes and a threaded
   part: 1.8 to 2.2). For estimating a mesh's size before making it. */
#define KXTET_TETS_PER_REGULAR_VOLUME 2.0
/* Graded: tets per regular tet of the local edge (growing inward from the surface) filling
   each wall's share of the volume, and per surface triangle at that edge (fitted on the
   benchmark plate and a ribbed part at two densities and on the screw's cavity and its whole
   shot: all within 17 %). */
#define KXTET_GRADED_VOLUME_TETS 2.9
#define KXTET_GRADED_SURFACE_TETS 3.7
/* Graded: the edge grows by at most this per unit of distance from a finer one along the
   surface, and by at most KXTET_GRADED_INWARD_GROWTH per unit of depth inward from it (0.5
   inward too kept thick cores fine: the screw's cavity had 16 % more tets, and its card run's
   peak pressure moved 1 %). */
#define KXTET_GRADED_GROWTH 0.5
#define KXTET_GRADED_INWARD_GROWTH 1.0
/* Sizing rules of the surface remesh that an estimate of the mesh follows: creases are edges
   whose faces turn by more than this many degrees; a curved patch's edge is this fraction of
   the longest chord within the envelope; sizes are rounded down to steps of this factor
   (2^(1/4)). */
#define KXTET_FEATURE_ANGLE_DEG 40.0
#define KXTET_CHORD_FIT 0.75
/* Added to the success message when the surface could only be remeshed as a whole and
   then strays from the input by more than the envelope. */
#define KXTET_ENVELOPE_CAUTION \
    "Beyond the envelope: the mesh's surface cuts across features finer than the target edge; a smaller edge follows them."
#define KXTET_SIZE_STEP 1.189207115

/* Result codes of kxtet_mesh. */
#define KXTET_OK 0
#define KXTET_INVALID_INPUT 1
#define KXTET_MESHER_FAILED 2
#define KXTET_NO_TETS 3
#define KXTET_EXCEPTION 4

/* Mesher settings, 40 bytes; filled by the caller or kxtet_default_params. */
typedef struct TetMeshParams {
    /* > 0: target edge length in input units; else 0.05 x bounding-box diagonal. Never
       below 1e-4 x diagonal; a size that would need more than 8 million tets is refused. */
    double targetEdgeLength;
    /* > 0: surface envelope in input units; else 0.001 x diagonal. Cracks and
       T-junctions narrower than it are closed. */
    double envelope;
    /* Optimisation stop energy; accepted, no counterpart in this mesher. */
    double stopEnergy;
    /* > 0: optimisation effort; else the default 80. */
    int32_t maxPasses;
    /* Thread limit; accepted, this mesher runs on one thread. */
    int32_t threads;
    /* Non-zero: coarsen the result. */
    int32_t coarsen;
    /* 0 trace .. 6 off, clamped; 6 or more is silent. */
    int32_t logLevel;
} TetMeshParams;

/* Mesher output, 544 bytes; the caller owns the record, the library the two arrays. */
typedef struct TetMeshResult {
    int32_t vertexCount;
    /* 3 x vertexCount coordinates, node by node; freed only by kxtet_free. */
    double* vertices;
    int32_t tetCount;
    /* 4 x tetCount 0-based node indices, positively oriented; freed only by kxtet_free. */
    int32_t* tets;
    /* NUL-terminated text, written on success and failure. */
    char message[512];
} TetMeshResult;

/* Graded sizing, 16 bytes: the target edge at the thinnest walls, growing with the local
   wall thickness (measured inward along the surface normal) to elementsAcross elements
   across it, up to coarseEdgeLength. */
typedef struct TetMeshSizing {
    /* > targetEdgeLength: the largest edge anywhere; else the mesh is uniform. */
    double coarseEdgeLength;
    /* Elements across a wall, at least 1; 0 or less for the default 3. */
    int32_t elementsAcross;
    int32_t reserved;
} TetMeshSizing;

#ifdef __cplusplus
static_assert(sizeof(TetMeshSizing) == 16, "TetMeshSizing layout is part of the interface");
static_assert(sizeof(TetMeshParams) == 40, "TetMeshParams layout is part of the interface");
static_assert(sizeof(TetMeshResult) == 544, "TetMeshResult layout is part of the interface");
#else
_Static_assert(sizeof(TetMeshSizing) == 16, "TetMeshSizing layout is part of the interface");
_Static_assert(sizeof(TetMeshParams) == 40, "TetMeshParams layout is part of the interface");
_Static_assert(sizeof(TetMeshResult) == 544, "TetMeshResult layout is part of the interface");
#endif

KXTET_API int kxtet_abi_version(void);
KXTET_API void kxtet_default_params(TetMeshParams* params);
/* Meshes the closed surface (vertexCount points, triangleCount index triples) and
   returns a result code; params may be null for the defaults. The mesher runs in a
   forked helper process that dies with the caller, so call it from a process with
   no other threads running (the program's meshing worker) and not on two threads at once.
   A helper that a signal ends (a crash, the out-of-memory killer) ends the caller with
   the same signal: a crash inside the mesher is a crash of the worker. */
KXTET_API int kxtet_mesh(const double* xyz, int vertexCount, const int* triangles, int triangleCount,
                         const TetMeshParams* params, TetMeshResult* result);
/* kxtet_mesh with graded sizing; a null sizing meshes uniformly, as kxtet_mesh does. An
   addition to interface version 1: callers look it up and fall back to kxtet_mesh. */
KXTET_API int kxtet_mesh_graded(const double* xyz, int vertexCount, const int* triangles, int triangleCount,
                                const TetMeshParams* params, const TetMeshSizing* sizing, TetMeshResult* result);
KXTET_API void kxtet_free(TetMeshResult* result);

/* Function-pointer types for callers that bind the entries with dlsym. */
typedef int (*kxtet_abi_version_fn)(void);
typedef void (*kxtet_default_params_fn)(TetMeshParams*);
typedef int (*kxtet_mesh_fn)(const double*, int, const int*, int, const TetMeshParams*, TetMeshResult*);
typedef int (*kxtet_mesh_graded_fn)(const double*, int, const int*, int, const TetMeshParams*, const TetMeshSizing*,
                                    TetMeshResult*);
typedef void (*kxtet_free_fn)(TetMeshResult*);

#ifdef __cplusplus
}
#endif

#endif
