#pragma once
// The user's mesh import quality (level 0 to 3), kept in the settings file under
// "meshImportQuality" and cached for the life of the process. The STL and OBJ
// readers turn it into a triangle budget with MeshImportBudget (geometry/MeshSimplify.h).

/// The level in force, 0 to 3: read once from the settings (default 2; values
/// outside 0 to 3 or unreadable count as 2), then served from the cache.
int GetMeshImportQuality();

/// Caches the level as given and stores it in the settings file; false when the
/// file could not be written (the cache holds the level all the same).
bool SetMeshImportQuality(int level);

/// Forgets the cached level so the next read goes to the file again (tests only).
void ResetMeshImportQualityCache();
