#pragma once
// The child processes of this process as /proc lists them, zombies included, for
// tests that check that every child started is waited for.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

struct OwnChild {
    long pid = 0;
    char state = '?';  ///< 'Z' for a child that ended and was not waited for
};

inline std::vector<OwnChild> OwnChildren() {
    std::vector<OwnChild> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The name in brackets may hold spaces: the fields follow its last bracket.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        OwnChild child;
        long parent = 0;
        fields >> child.state >> parent;
        if (parent != long(::getpid())) continue;
        child.pid = std::stol(name);
        children.push_back(child);
    }
    return children;
}

/// The children now that were not among `before`, and any of them that ended unwaited.
inline std::vector<OwnChild> ChildrenSince(const std::vector<OwnChild>& before) {
    std::vector<OwnChild> added;
    for (const OwnChild& c : OwnChildren()) {
        bool known = false;
        for (const OwnChild& b : before) known = known || b.pid == c.pid;
        if (!known || c.state == 'Z') added.push_back(c);
    }
    return added;
}

/// "pid state" of each child, for a failure message.
inline std::string Describe(const std::vector<OwnChild>& children) {
    std::string text;
    for (const OwnChild& c : children) text += std::to_string(c.pid) + " " + c.state + "; ";
    return text;
}

/// Waits until this process has no child left, at most `limit`; the children then left.
inline std::vector<OwnChild> ChildrenLeftAfter(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<OwnChild> left = OwnChildren();
    while (!left.empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = OwnChildren();
    }
    return left;
}
