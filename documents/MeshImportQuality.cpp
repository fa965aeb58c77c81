#include "documents/MeshImportQuality.h"

#include <charconv>
#include <string>

#include "documents/Settings.h"

namespace {

// -1 until the first read or write. GUI thread only, like the settings file.
int gQualityCache = -1;

}  // namespace

int GetMeshImportQuality() {
    if (gQualityCache >= 0) return gQualityCache;
    const int32_t level = GetIntSetting("meshImportQuality", 2);
    gQualityCache = (level >= 0 && level <= 3) ? int(level) : 2;
    return gQualityCache;
}

bool SetMeshImportQuality(int level) {
    gQualityCache = level;
    char buf[16];
    const auto res = std::to_chars(buf, buf + sizeof(buf), level);
    return SetSetting("meshImportQuality", std::string(buf, res.ptr));
}

void ResetMeshImportQualityCache() { gQualityCache = -1; }
