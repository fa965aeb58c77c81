#pragma once
// The user settings file "plenvox.cfg": key=value lines beside the executable.
// No cache: every read loads the file, every write rewrites it whole.

#include <cstdint>
#include <map>
#include <string>

/// Key to value; written back in ascending byte order of the keys.
using SettingsMap = std::map<std::string, std::string>;

/// Folder the settings file lives in: the executable's folder unless
/// overridden. An empty folder restores the default (tests use a temp folder).
void SetSettingsFolder(const std::string& folder);
std::string SettingsFolder();

/// Full path of the settings file.
std::string SettingsFilePath();

/// Most of the settings file read: a few keys and paths take a few kilobytes.
inline constexpr uint64_t kMaxSettingsBytes = uint64_t(1) << 20;

/// The file's entries (first occurrence of a key wins); empty when the file is
/// missing, unreadable or not a regular file (a pipe or device is never opened).
/// Only the first kMaxSettingsBytes are read. `warning`, when given, gets a
/// sentence when the file was not a regular file or was cut at the budget.
SettingsMap LoadSettings(std::string* warning = nullptr);

/// Rewrites the file from the map through a temporary file renamed over it, so
/// a failed write leaves the old file whole. False with `error` set
/// ("Could not write file: " and the path) on failure.
bool SaveSettings(const SettingsMap& settings, std::string* error = nullptr);

/// Loads, sets one key (adding it when new) and saves; false when the save failed.
bool SetSetting(const std::string& key, const std::string& value, std::string* error = nullptr);

/// The key's value read as a base-10 integer like strtol (leading white space,
/// optional sign, digits, anything after ignored); `def` when the key is missing,
/// the value empty, no digits can be read, or the number does not fit in 32 bits.
int32_t GetIntSetting(const std::string& key, int32_t def);

/// Value of "lastFixture", empty when missing.
std::string GetLastFixture();
