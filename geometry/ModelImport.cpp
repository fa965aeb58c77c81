#include "geometry/ModelImport.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include <TopAbs_ShapeEnum.hxx>

#include "geometry/MeshImportQuality.h"
#include "geometry/MeshSimplify.h"
#include "geometry/StepImport.h"

static_assert(std::endian::native == std::endian::little,
              "the binary STL reader copies little-endian fields directly");

ImportResult::ImportResult() = default;
ImportResult::~ImportResult() = default;

namespace {

constexpr float kWeldStep = 1e-5f;  // mm
constexpr float kInf = std::numeric_limits<float>::infinity();

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

const char* SkipSpace(const char* p, const char* end) {
    while (p < end && IsBlank(*p)) ++p;
    return p;
}

// Reads one decimal number at p (after whitespace), as a stream would: an
// optional sign, digits, fraction and exponent. Locale-independent. Values
// that overflow a float, infinities and NaN do not count as numbers.
bool ParseFloat(const char*& p, const char* end, float& out) {
    const char* s = SkipSpace(p, end);
    bool negative = false;
    if (s < end && (*s == '+' || *s == '-')) {
        negative = *s == '-';
        ++s;
        if (s < end && (*s == '+' || *s == '-')) return false;
    }
    // from_chars would also take "inf" and "nan".
    if (s >= end || !((*s >= '0' && *s <= '9') || *s == '.')) return false;
    float value = 0.0f;
    auto [ptr, ec] = std::from_chars(s, end, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        double wide = 0.0;
        auto [wptr, wec] = std::from_chars(s, end, wide, std::chars_format::general);
        // Underflow reads as the nearest float; overflow is no number.
        if (wec != std::errc() || !(std::fabs(wide) <= double(std::numeric_limits<float>::max())))
            return false;
        value = float(wide);
        ptr = wptr;
    } else if (ec != std::errc()) {
        return false;
    }
    if (!std::isfinite(value)) return false;
    out = negative ? -value : value;
    p = ptr;
    return true;
}

std::string LowerExtension(const std::filesystem::path& path) {
    const std::string text = path.string();
    const size_t dot = text.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = text.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

// A folder opens as a stream on Linux but fails on the first read.
bool OpenRegular(std::ifstream& in, const std::filesystem::path& path, std::ios::openmode mode) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    in.open(path, mode);
    return bool(in);
}

TriMesh EmptyBoundedMesh() {
    TriMesh mesh;
    mesh.boundsMin = glm::vec3(kInf);
    mesh.boundsMax = glm::vec3(-kInf);
    return mesh;
}

void AppendTriangle(std::vector<uint32_t>& indices, uint32_t a, uint32_t b, uint32_t c) {
    if (a == b || b == c || a == c) return;
    indices.push_back(a);
    indices.push_back(b);
    indices.push_back(c);
}

// Budget, optional sewing, and the mesh moved into the result.
void FinishMesh(TriMesh& mesh, bool buildShape, ImportResult& result) {
    const uint32_t budget = MeshImportBudget(GetMeshImportQuality());
    if (budget != 0) {
        std::vector<float> positions;
        std::vector<uint32_t> indices;
        // Out of memory while simplifying: the mesh stays as read.
        if (SimplifyMeshToTarget(mesh.positions, mesh.indices, budget, positions, indices) && !indices.empty()) {
            mesh.positions = std::move(positions);
            mesh.indices = std::move(indices);
            const MeshBounds bounds = ComputeMeshBounds(mesh.positions);
            mesh.boundsMin = bounds.min;
            mesh.boundsMax = bounds.max;
        }
    }
    if (buildShape) {
        result.shape = MeshToSolid(mesh.positions, mesh.indices, mesh.boundsMin, mesh.boundsMax);
        result.hasShape = !result.shape.IsNull();
        result.isSolid = result.hasShape && result.shape.ShapeType() == TopAbs_SOLID;
    }
    result.parts.push_back(std::move(mesh));
}

}  // namespace

uint64_t WeldKeyHash(const WeldKey& key) {
    // Keys inside the 64-bit range hash by their integer value (so -0 and 0
    // agree); far-out ones by their bits.
    auto bits = [](double k) -> uint64_t {
        if (std::fabs(k) < 4.0e18) return uint64_t(int64_t(k));
        return std::bit_cast<uint64_t>(k);
    };
    const uint64_t hx = uint64_t(uint32_t(bits(key.kx))) * 73856093ull;
    const uint64_t hy = uint64_t(uint32_t(bits(key.ky))) * 19349663ull;
    const uint64_t hz = uint64_t(uint32_t(bits(key.kz))) * 83492791ull;
    return hx ^ hy ^ hz;
}

uint64_t VertexWeldMap::Mix(uint64_t h) {
    // Spreads the product hash over all bits before it picks a slot.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

void VertexWeldMap::Reserve(size_t keys) {
    size_t capacity = 16;
    while (capacity < keys * 2) capacity *= 2;  // load at most one half
    if (capacity > slots_.size()) Rehash(capacity);
}

void VertexWeldMap::Rehash(size_t capacity) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(capacity, 0);
    const size_t mask = capacity - 1;
    for (uint64_t slot : old) {
        if (slot == 0) continue;
        size_t i = size_t(slot >> 32) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

uint32_t VertexWeldMap::Find(const WeldKey& key, uint64_t hash, const std::vector<float>& positions) const {
    if (slots_.empty()) return kNone;
    const uint64_t mixed = Mix(hash);
    const uint32_t tag = uint32_t(mixed >> 32);
    const size_t mask = slots_.size() - 1;
    for (size_t i = size_t(tag) & mask;; i = (i + 1) & mask) {
        const uint64_t slot = slots_[i];
        if (slot == 0) return kNone;
        if (uint32_t(slot >> 32) != tag) continue;
        const uint32_t number = uint32_t(slot) - 1;
        const float* p = positions.data() + size_t(number) * 3;
        if (MakeWeldKey(p[0], p[1], p[2]) == key) return number;
    }
}

void VertexWeldMap::Insert(uint64_t hash, uint32_t number) {
    if ((count_ + 1) * 2 > slots_.size()) Rehash(std::max<size_t>(16, slots_.size() * 2));
    const uint64_t mixed = Mix(hash);
    const uint32_t tag = uint32_t(mixed >> 32);
    const size_t mask = slots_.size() - 1;
    size_t i = size_t(tag) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = (uint64_t(tag) << 32) | (uint64_t(number) + 1);
    ++count_;
}

WeldKey MakeWeldKey(float x, float y, float z) {
    const double step = double(kWeldStep);
    return WeldKey{std::round(double(x) / step), std::round(double(y) / step),
                   std::round(double(z) / step)};
}

uint32_t WeldVertex(std::vector<float>& positions, VertexWeldMap& map, glm::vec3& minCorner,
                    glm::vec3& maxCorner, float x, float y, float z) {
    const WeldKey key = MakeWeldKey(x, y, z);
    const uint64_t hash = WeldKeyHash(key);
    const uint32_t found = map.Find(key, hash, positions);
    if (found != VertexWeldMap::kNone) return found;
    const uint32_t number = uint32_t(positions.size() / 3);
    positions.push_back(x);
    positions.push_back(y);
    positions.push_back(z);
    const glm::vec3 v(x, y, z);
    for (int a = 0; a < 3; ++a) {
        if (v[a] < minCorner[a]) minCorner[a] = v[a];
        if (v[a] > maxCorner[a]) maxCorner[a] = v[a];
    }
    map.Insert(hash, number);
    return number;
}

bool IsBinaryStlSize(uint64_t fileSize, uint32_t triangleCount) {
    return fileSize > 83 && fileSize == 84ull + 50ull * uint64_t(triangleCount);
}

bool ReadBinaryStl(std::istream& in, std::vector<float>& positions, std::vector<uint32_t>& indices,
                   glm::vec3& minCorner, glm::vec3& maxCorner, std::string& error) {
    in.clear();
    in.seekg(80, std::ios::beg);
    uint32_t count = 0;
    if (!in || !in.read(reinterpret_cast<char*>(&count), 4)) {
        error = "STL: failed to read triangle count.";
        return false;
    }

    // Size the arrays from the count, but never beyond what the stream holds:
    // a corrupt count must not allocate gigabytes.
    uint64_t capacity = count;
    const std::streampos here = in.tellg();
    if (here != std::streampos(-1)) {
        in.seekg(0, std::ios::end);
        const std::streampos end = in.tellg();
        in.seekg(here);
        if (end != std::streampos(-1) && end >= here)
            capacity = std::min<uint64_t>(capacity, uint64_t(end - here) / 50);
    }
    VertexWeldMap map;
    map.Reserve(size_t(capacity * 3 / 2 + 16));
    positions.reserve(positions.size() + size_t(capacity * 9 / 2));
    indices.reserve(indices.size() + size_t(capacity * 3));

    constexpr uint32_t kChunk = 4096;
    std::vector<char> buffer(size_t(kChunk) * 50);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t batch = std::min(kChunk, count - done);
        const std::streamsize want = std::streamsize(batch) * 50;
        in.read(buffer.data(), want);
        if (in.gcount() != want) {
            error = "STL: unexpected end of file.";
            return false;
        }
        for (uint32_t t = 0; t < batch; ++t) {
            float v[9];
            std::memcpy(v, buffer.data() + size_t(t) * 50 + 12, sizeof v);
            bool finite = true;
            for (float f : v) finite = finite && std::isfinite(f);
            if (!finite) continue;  // no position to weld; dropped like a collapsed triangle
            const uint32_t a = WeldVertex(positions, map, minCorner, maxCorner, v[0], v[1], v[2]);
            const uint32_t b = WeldVertex(positions, map, minCorner, maxCorner, v[3], v[4], v[5]);
            const uint32_t c = WeldVertex(positions, map, minCorner, maxCorner, v[6], v[7], v[8]);
            AppendTriangle(indices, a, b, c);
        }
        done += batch;
    }
    return true;
}

bool ReadAsciiStl(std::istream& in, std::vector<float>& positions, std::vector<uint32_t>& indices,
                  glm::vec3& minCorner, glm::vec3& maxCorner, std::string& error) {
    in.clear();
    in.seekg(0, std::ios::beg);
    // istream::read turns read errors into stream state instead of throwing.
    std::string text;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, size_t(in.gcount()));
    const char* p = text.data();
    const char* end = p + text.size();

    VertexWeldMap map;
    std::array<float, 9> corner{};
    int corners = 0;
    while (true) {
        p = SkipSpace(p, end);
        if (p >= end) break;
        const char* tokenEnd = p;
        while (tokenEnd < end && !IsBlank(*tokenEnd)) ++tokenEnd;
        const bool isVertex = (tokenEnd - p) == 6 && std::memcmp(p, "vertex", 6) == 0;
        p = tokenEnd;
        if (!isVertex) continue;
        float* xyz = corner.data() + corners * 3;
        if (!ParseFloat(p, end, xyz[0]) || !ParseFloat(p, end, xyz[1]) ||
            !ParseFloat(p, end, xyz[2])) {
            error = "STL (ascii): malformed vertex.";
            return false;
        }
        if (++corners == 3) {
            const uint32_t a = WeldVertex(positions, map, minCorner, maxCorner, corner[0], corner[1], corner[2]);
            const uint32_t b = WeldVertex(positions, map, minCorner, maxCorner, corner[3], corner[4], corner[5]);
            const uint32_t c = WeldVertex(positions, map, minCorner, maxCorner, corner[6], corner[7], corner[8]);
            AppendTriangle(indices, a, b, c);
            corners = 0;
        }
    }
    return true;
}

ImportResult LoadStl(const std::filesystem::path& path, bool buildShape) {
    ImportResult result;
    std::ifstream in;
    if (!OpenRegular(in, path, std::ios::in | std::ios::binary)) {
        result.error = "STL: cannot open file.";
        return result;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) {
        result.error = "STL: cannot open file.";
        return result;
    }
    if (size == 0) {
        result.error = "STL: empty file.";
        return result;
    }

    TriMesh mesh = EmptyBoundedMesh();
    bool binary = false;
    if (size > 83) {
        in.seekg(80, std::ios::beg);
        uint32_t count = 0;
        if (in.read(reinterpret_cast<char*>(&count), 4))
            binary = IsBinaryStlSize(uint64_t(size), count);
        in.clear();
        in.seekg(0, std::ios::beg);
    }
    const bool ok = binary
        ? ReadBinaryStl(in, mesh.positions, mesh.indices, mesh.boundsMin, mesh.boundsMax, result.error)
        : ReadAsciiStl(in, mesh.positions, mesh.indices, mesh.boundsMin, mesh.boundsMax, result.error);
    if (!ok) return result;
    if (mesh.positions.empty() || mesh.indices.empty()) {
        result.error = "STL: no triangles found.";
        return result;
    }
    FinishMesh(mesh, buildShape, result);
    return result;
}

ImportResult LoadObj(const std::filesystem::path& path, bool buildShape) {
    ImportResult result;
    std::ifstream in;
    if (!OpenRegular(in, path, std::ios::in)) {
        result.error = "OBJ: cannot open file.";
        return result;
    }

    TriMesh mesh = EmptyBoundedMesh();
    std::vector<float>& vertices = mesh.positions;
    std::vector<uint32_t>& faces = mesh.indices;
    vertices.reserve(32768);
    std::vector<uint32_t> corners;

    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const char* p = SkipSpace(line.data(), line.data() + line.size());
        const char* end = line.data() + line.size();
        if (p >= end || *p == '#') continue;
        const char* keyEnd = p;
        while (keyEnd < end && !IsBlank(*keyEnd)) ++keyEnd;
        const std::string_view keyword(p, size_t(keyEnd - p));
        p = keyEnd;

        if (keyword == "v") {
            float x = 0, y = 0, z = 0;
            if (!ParseFloat(p, end, x) || !ParseFloat(p, end, y) || !ParseFloat(p, end, z))
                continue;
            vertices.push_back(x);
            vertices.push_back(y);
            vertices.push_back(z);
            const glm::vec3 v(x, y, z);
            for (int a = 0; a < 3; ++a) {
                if (v[a] < mesh.boundsMin[a]) mesh.boundsMin[a] = v[a];
                if (v[a] > mesh.boundsMax[a]) mesh.boundsMax[a] = v[a];
            }
        } else if (keyword == "f") {
            const int64_t m = int64_t(vertices.size() / 3);
            corners.clear();
            while (true) {
                p = SkipSpace(p, end);
                if (p >= end) break;
                const char* tokenEnd = p;
                while (tokenEnd < end && !IsBlank(*tokenEnd)) ++tokenEnd;
                // Leading sign and digits only: 7/3/2 and 7//2 both give 7.
                const char* s = p;
                bool negative = false;
                if (s < tokenEnd && (*s == '+' || *s == '-')) {
                    negative = *s == '-';
                    ++s;
                }
                if (s >= tokenEnd || *s < '0' || *s > '9') {
                    p = tokenEnd;
                    continue;
                }
                int64_t v = 0;
                auto [ptr, ec] = std::from_chars(s, tokenEnd, v);
                p = tokenEnd;
                if (ec != std::errc() || ptr == s) continue;  // no digits, or too many
                if (negative) v = -v;
                int64_t resolved = -1;
                if (v > 0) resolved = v - 1;
                else if (v < 0) resolved = m + v;
                else continue;
                if (resolved < 0 || resolved >= m) continue;
                corners.push_back(uint32_t(resolved));
            }
            for (size_t j = 1; j + 1 < corners.size(); ++j)
                AppendTriangle(faces, corners[0], corners[j], corners[j + 1]);
        }
    }

    if (vertices.empty() || faces.empty()) {
        result.error = "OBJ: no geometry found (need at least 'v' and 'f' records).";
        return result;
    }
    FinishMesh(mesh, buildShape, result);
    return result;
}

ImportResult LoadModel(const std::filesystem::path& path, double linearDeflection,
                       double angularDeflection, bool buildShape) {
    const std::string ext = LowerExtension(path);
    if (ext == "step" || ext == "stp") return LoadStep(path, linearDeflection, angularDeflection);
    if (ext == "stl") return LoadStl(path, buildShape);
    if (ext == "obj") return LoadObj(path, buildShape);
    ImportResult result;
    result.error = "Unsupported file extension: '." + ext +
                   "'. Supported formats: STEP (.step/.stp), STL (.stl), OBJ (.obj).";
    return result;
}
