#include "documents/Settings.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>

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

// strtol's reading of a base-10 number, without its locale: C white space,
// optional sign, the longest run of digits; false when no digits or out of range.
bool ParseLeadingInt(const std::string& text, int32_t& out) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == i) return false;
    // Parse with the sign attached so the most negative value still fits.
    std::string digits = negative ? "-" : "";
    digits.append(text, i, end - i);
    int32_t value = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return false;
    out = value;
    return true;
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
    const std::string path = SettingsFilePath();
    const std::string temp = path + ".tmp";
    auto fail = [&](bool removeTemp) {
        if (removeTemp) std::remove(temp.c_str());
        if (error) *error = "Could not write file: " + path;
        return false;
    };
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return fail(false);
        for (const auto& [key, value] : settings) {
            out.write(key.data(), std::streamsize(key.size()));
            out.put('=');
            out.write(value.data(), std::streamsize(value.size()));
            out.put('\n');
        }
        out.flush();
        if (!out) return fail(true);
        out.close();
        if (out.fail()) return fail(true);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) return fail(true);
    return true;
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
    return ParseLeadingInt(it->second, value) ? value : def;
}

std::string GetLastFixture() {
    const SettingsMap settings = LoadSettings();
    const auto it = settings.find("lastFixture");
    return it == settings.end() ? std::string() : it->second;
}
