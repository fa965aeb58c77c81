#pragma once
// The user's mesh import quality (level 0 to 3), cached for the life of the process.
// The STL and OBJ readers turn it into a triangle budget with MeshImportBudget
// (geometry/MeshSimplify.h). Where the level is kept between runs is installed from
// above (the settings file, "meshImportQuality"): geometry knows no settings.

#include <functional>

/// Loads the stored level (any value; outside 0 to 3 counts as 2) and saves a level
/// (false when it could not be written).
struct MeshImportQualityStore {
    std::function<int()> load;
    std::function<bool(int)> save;
};

/// Installs the store the level is read from once and written to; forgets the cache.
/// An empty store leaves the level to the cache alone.
void InstallMeshImportQualityStore(MeshImportQualityStore store);

/// The level in force, 0 to 3: read once from the store (without one, or out of
/// range, 2), then served from the cache.
int GetMeshImportQuality();

/// Caches the level as given and saves it through the store; false when the store
/// could not write it (the cache holds the level all the same). True without a store.
bool SetMeshImportQuality(int level);

/// Forgets the cached level so the next read goes to the store again (tests only).
void ResetMeshImportQualityCache();
