/*
 * Turns lists of triangles, nine floats each, into binary or text STL and gives a test a private
 * folder to keep the files in. BoxTriangles supplies a closed solid, BinaryStl or AsciiStl makes a
 * string of it, and TempFolder::Write stores that string and returns the path. SignedVolume takes
 * indexed vertices instead, so a mesh can be checked for size and winding. The files live only as
 * long as their TempFolder.
 */
#pragma once
// Small model files written by the tests themselves.

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using Triangle = std::array<float, 9>;

/// A folder of its own per test, removed afterwards.
class TempFolder {
public:
    // Must run inside a test, since current_test_info() is null elsewhere. The process id keeps
    // parallel runs apart, but two TempFolders in one test get the same path, and the second
    // empties the first.
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("plenvox_") + info->test_suite_name() + "_" + info->name() +
                           "_" + std::to_string(::getpid());
        // Parameterized tests have a '/' in their names, which would otherwise nest folders.
        for (char& c : name)
            if (c == '/' || c == '.') c = '_';
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload does not throw on a failed removal; an exception leaving a
        // destructor would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path File(const std::string& name) const { return path_ / name; }
    std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
        const auto file = File(name);
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};

inline void PutU32(std::string& s, uint32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    s.append(b, 4);
}

inline void PutF32(std::string& s, float v) {
    char b[4];
    std::memcpy(b, &v, 4);
    s.append(b, 4);
}

/// Binary STL bytes; `count` overrides the stored triangle count.
inline std::string BinaryStl(const std::vector<Triangle>& triangles, int64_t count = -1,
                             const std::string& header = "test part") {
    // Layout: 80 header bytes, a 4-byte count, then 50 bytes a triangle (12 normal, 36 corners, 2
    // attribute), so a box of 12 takes 684.
    std::string s = header.substr(0, 80);
    s.resize(80, '\0');
    PutU32(s, count < 0 ? uint32_t(triangles.size()) : uint32_t(count));
    for (const Triangle& t : triangles) {
        for (int i = 0; i < 3; ++i) PutF32(s, 0.0f);  // normal, not read
        for (float v : t) PutF32(s, v);
        s.append(2, '\0');
    }
    return s;
}

inline std::string Num(float v) {
    char b[64];
    // to_chars gives the shortest text that parses back to the same float, whatever the locale,
    // and writes no terminator, hence the explicit end.
    auto [end, ec] = std::to_chars(b, b + sizeof b, v);
    return std::string(b, end);
}

inline std::string AsciiStl(const std::vector<Triangle>& triangles) {
    std::string s = "solid part\n";
    for (const Triangle& t : triangles) {
        s += "  facet normal 0 0 1\n    outer loop\n";
        for (int i = 0; i < 3; ++i)
            s += "      vertex " + Num(t[3 * i]) + " " + Num(t[3 * i + 1]) + " " + Num(t[3 * i + 2]) + "\n";
        s += "    endloop\n  endfacet\n";
    }
    return s + "endsolid part\n";
}

/// The twelve outward triangles of an axis-aligned box.
inline std::vector<Triangle> BoxTriangles(float x0, float y0, float z0, float x1, float y1, float z1) {
    // Corners 0 to 3 go round the z0 face and 4 to 7 lie above them; the winding is outward only
    // while x0 < x1, y0 < y1 and z0 < z1.
    const float c[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                           {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {3, 7, 6}, {3, 6, 2}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
    std::vector<Triangle> out;
    for (const auto& t : f) {
        Triangle tri{};
        for (int i = 0; i < 3; ++i)
            for (int a = 0; a < 3; ++a) tri[3 * i + a] = c[t[i]][a];
        out.push_back(tri);
    }
    return out;
}

/// Signed volume enclosed by indexed triangles (positive when wound outward).
inline double SignedVolume(const float* vertices, size_t stride, const std::vector<uint32_t>& indices) {
    double sum = 0.0;
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const float* a = vertices + indices[t] * stride;
        const float* b = vertices + indices[t + 1] * stride;
        const float* c = vertices + indices[t + 2] * stride;
        // Adds a · (b × c), six times the signed tetrahedron from the origin. For a unit box at
        // the origin only the faces at 1 count: six triangles of 1 each, and 6 / 6 = 1.
        sum += double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
               double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
               double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]);
    }
    return sum / 6.0;
}
