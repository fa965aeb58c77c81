/*
 * Ties the mesh import quality to the settings file through two callbacks, one reading the level
 * with 2 as default, the other storing it as decimal text.
 */
#include "documents/MeshImportQualitySetting.h"

#include <charconv>
#include <string>

#include "documents/Settings.h"
#include "geometry/MeshImportQuality.h"

void InstallMeshImportQualitySetting() {
    MeshImportQualityStore store;
    store.load = [] { return int(GetIntSetting("meshImportQuality", 2)); };
    store.save = [](int level) {
        char buf[16];
        const auto res = std::to_chars(buf, buf + sizeof(buf), level);
        return SetSetting("meshImportQuality", std::string(buf, res.ptr));
    };
    InstallMeshImportQualityStore(std::move(store));
}
