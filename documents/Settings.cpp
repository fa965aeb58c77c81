#include "documents/Settings.h"

#include "documents/LineFormat.h"

#include <fstream>

#include <unistd.h>

namespace {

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

SettingsMap LoadSettings() {
    SettingsMap settings;
    std::ifstream in(SettingsFilePath(), std::ios::binary);
    if (!in) return settings;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        settings.emplace(line.substr(0, eq), line.substr(eq + 1));  // first occurrence wins
    }
    return settings;
}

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
