#include "geometry/MeshImportQuality.h"

#include <utility>

namespace {

// -1 until the first read or write. GUI thread only, like the settings file.
int gQualityCache = -1;
MeshImportQualityStore gStore;

}  // namespace

void InstallMeshImportQualityStore(MeshImportQualityStore store) {
    gStore = std::move(store);
    gQualityCache = -1;
}

int GetMeshImportQuality() {
    if (gQualityCache >= 0) return gQualityCache;
    const int level = gStore.load ? gStore.load() : 2;
    gQualityCache = (level >= 0 && level <= 3) ? level : 2;
    return gQualityCache;
}

bool SetMeshImportQuality(int level) {
    gQualityCache = level;
    return gStore.save ? gStore.save(level) : true;
}

void ResetMeshImportQualityCache() { gQualityCache = -1; }
