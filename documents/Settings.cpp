/*
 * Finds, reads and rewrites the user's settings. The path is worked out afresh on each call, from
 * the override folder if one is set and otherwise from the running executable, so a new folder
 * takes effect at the next call. The getters load the whole map and pick one key; SetSetting
 * loads, changes one entry and saves.
 */
#include "documents/Settings.h"

#include "documents/LineFormat.h"
#include "geometry/InputFile.h"
#include "geometry/TypedNumber.h"

#include <algorithm>
#include <string_view>

#include <unistd.h>

namespace {

// A function-local static is built on first use, so the folder can be set without depending on the
// order of static initialisation.
std::string& FolderOverride() {
    static std::string folder;
    return folder;
}

std::string ExecutableFolder() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    const std::string exe(buf, size_t(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/app" the cut at the slash would leave an empty string, so the root is named outright.
    if (slash == 0) return "/";
    return exe.substr(0, slash);
}

}  // namespace

void SetSettingsFolder(const std::string& folder) { FolderOverride() = folder; }

std::string SettingsFolder() {
    const std::string& folder = FolderOverride();
    return folder.empty() ? ExecutableFolder() : folder;
}

std::string SettingsFilePath() {
    std::string folder = SettingsFolder();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + "plenvox.cfg";
}

SettingsMap LoadSettings(std::string* warning) {
    SettingsMap settings;
    const std::string path = SettingsFilePath();
    InputFile file;
    if (!file.Open(path)) {
        // Other failures to open, such as a missing file, give an empty map without a warning.
        if (warning && file.Why() == InputFile::Failure::NotRegular)
            *warning = "The settings file " + path + " was not read: " + file.Reason() + ".";
        return settings;
    }
    // Only the budget is read: the file is read at every start and at every setting.
    std::string text(size_t(std::min<uint64_t>(file.Size(), kMaxSettingsBytes)), '\0');
    file.Stream().read(text.data(), std::streamsize(text.size()));
    // The read can deliver fewer bytes than Size reported; the unfilled tail is cut off.
    text.resize(size_t(file.Stream().gcount()));
    const bool cut = file.Size() > kMaxSettingsBytes;
    if (cut && warning)
        *warning = "The settings file " + path + " is larger than " + ByteSizeText(kMaxSettingsBytes) +
                   ": only the settings in its first " + ByteSizeText(kMaxSettingsBytes) + " were read.";
    for (size_t pos = 0; pos < text.size();) {
        size_t lf = text.find('\n', pos);
        // A line cut at the budget is not a whole setting.
        if (lf == std::string::npos && cut) break;
        // In a file read whole, the last line counts even without a line break.
        if (lf == std::string::npos) lf = text.size();
        std::string_view line(text.data() + pos, lf - pos);
        pos = lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c". Spaces are kept.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        settings.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));  // first occurrence wins
    }
    return settings;
}

// A key must hold no '=' and not start with '#', or it will not read back as the same key.
bool SaveSettings(const SettingsMap& settings, std::string* error) {
    std::string text;
    for (const auto& [key, value] : settings) {
        // A line break inside a key or value would start a line of its own.
        text += SingleLine(key);
        text += '=';
        text += SingleLine(value);
        text += '\n';
    }
    std::string message;
    if (WriteFileAtomically(SettingsFilePath(), text, message)) return true;
    if (error) *error = message;
    return false;
}

bool SetSetting(const std::string& key, const std::string& value, std::string* error) {
    // Lines that the load skips, such as comments, are not in the map and so are not written back.
    SettingsMap settings = LoadSettings();
    settings[key] = value;
    return SaveSettings(settings, error);
}

int32_t GetIntSetting(const std::string& key, int32_t def) {
    const SettingsMap settings = LoadSettings();
    const auto it = settings.find(key);
    if (it == settings.end() || it->second.empty()) return def;
    int32_t value = 0;
    return ParseIntPrefix(it->second, value) ? value : def;
}

std::string GetLastFixture() {
    const SettingsMap settings = LoadSettings();
    const auto it = settings.find("lastFixture");
    return it == settings.end() ? std::string() : it->second;
}
