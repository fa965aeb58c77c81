#pragma once
// Keeps the mesh import quality in the settings file under "meshImportQuality".

/// Installs the settings file as the store of GetMeshImportQuality and
/// SetMeshImportQuality (geometry/MeshImportQuality.h). Call before any model loads.
void InstallMeshImportQualitySetting();
