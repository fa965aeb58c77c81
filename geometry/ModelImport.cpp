#include "geometry/ModelImport.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <system_error>
#include <unordered_map>

#include <sys/mman.h>

#include <TopAbs_ShapeEnum.hxx>

#include "geometry/InputFile.h"
#include "geometry/MeshBooleans.h"
#include "geometry/MeshImportQuality.h"
#include "geometry/MeshSimplify.h"
#include "geometry/MeshToSolid.h"
#include "geometry/StepImport.h"
#include "geometry/TypedNumber.h"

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
    // The file's own name: a dot in a folder's name is no extension of the file.
    const std::string text = path.filename().string();
    const size_t dot = text.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = text.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

// "STL: cannot open file." and, for a pipe, a device or a folder (never opened: a
// pipe would wait for a writer, a device never end), what the path names.
bool OpenModelFile(InputFile& file, const std::filesystem::path& path, const char* format, ImportResult& result) {
    if (file.Open(path)) return true;
    result.error = std::string(format) + ": cannot open file.";
    if (file.Why() == InputFile::Failure::NotRegular) result.error.insert(result.error.size() - 1, " (" + file.Reason() + ")");
    return false;
}

TriMesh EmptyBoundedMesh() {
    TriMesh mesh;
    mesh.boundsMin = glm::vec3(kInf);
    mesh.boundsMax = glm::vec3(-kInf);
    return mesh;
}

// False for a collapsed triangle, which is left out.
bool AppendTriangle(std::vector<uint32_t>& indices, uint32_t a, uint32_t b, uint32_t c) {
    if (a == b || b == c || a == c) return false;
    indices.push_back(a);
    indices.push_back(b);
    indices.push_back(c);
    return true;
}

// The test the scene's import makes before a mesh may be cut on the mesh path.
bool ClosedSolid(const std::vector<float>& positions, const std::vector<uint32_t>& indices) {
    IndexedMesh m;
    m.vertices = positions;
    m.indices = indices;
    bool merged = false;
    const MeshSolid solid = MakeManifold(m, merged, 1.0f);
    return solid.status == 0 && !solid.IsEmpty();
}

// Vertex clustering does not keep a mesh manifold: a thin wall whose two sides fall
// into the same cells leaves edges with more than two faces. A closed mesh that comes
// back open is clustered again on finer grids than the budget search tries, and kept
// as read when none of them stays closed either.
void KeepClosed(const TriMesh& mesh, std::vector<float>& positions, std::vector<uint32_t>& indices) try {
    if (indices.size() >= mesh.indices.size() || ClosedSolid(positions, indices) ||
        !ClosedSolid(mesh.positions, mesh.indices))
        return;
    const MeshBounds bounds = ComputeMeshBounds(mesh.positions);
    for (uint32_t r = std::min(2 * MaxClusterResolution(mesh.positions.size() / 3), 1024u);; r = std::min(2 * r, 1024u)) {
        std::vector<float> p;
        std::vector<uint32_t> i;
        if (ClusterVertices(mesh.positions, mesh.indices, bounds, r, p, i) > 0 && i.size() < mesh.indices.size() &&
            ClosedSolid(p, i)) {
            positions = std::move(p);
            indices = std::move(i);
            return;
        }
        if (r >= 1024) break;
    }
    positions = mesh.positions;
    indices = mesh.indices;
} catch (const std::bad_alloc&) {
    // Out of memory on the way: the clustered mesh stands, as without the check.
}

// Budget, optional sewing, and the mesh moved into the result.
void FinishMesh(TriMesh& mesh, bool buildShape, const SolidBuildProgress& progress, ImportResult& result) {
    const uint32_t budget = MeshImportBudget(GetMeshImportQuality());
    if (budget != 0) {
        std::vector<float> positions;
        std::vector<uint32_t> indices;
        // Out of memory while simplifying: the mesh stays as read.
        if (SimplifyMeshToTarget(mesh.positions, mesh.indices, budget, positions, indices) && !indices.empty()) {
            KeepClosed(mesh, positions, indices);
            mesh.positions = std::move(positions);
            mesh.indices = std::move(indices);
            const MeshBounds bounds = ComputeMeshBounds(mesh.positions);
            mesh.boundsMin = bounds.min;
            mesh.boundsMax = bounds.max;
        }
    }
    if (buildShape) {
        result.shape =
            MeshToSolid(mesh.positions, mesh.indices, mesh.boundsMin, mesh.boundsMax, &result.solidRefusal, progress);
        result.hasShape = !result.shape.IsNull();
        result.isSolid = result.hasShape && result.shape.ShapeType() == TopAbs_SOLID;
    }
    result.parts.push_back(std::move(mesh));
}

}  // namespace

namespace {

// Asks for huge pages under a large array not touched yet: on virtual machines
// first touches of small pages can cost more than the reading done in them.
void AdviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Half away from zero. Below 2^23 a float may carry a fraction, and truncation
// through int32 is exact; above it every float is already an integer.
float RoundHalfAway(float q) {
    if (!(std::fabs(q) < 8388608.0f)) return q + 0.0f;
    float t = float(int32_t(q));
    const float fraction = q - t;  // exact
    if (fraction >= 0.5f)
        t += 1.0f;
    else if (fraction <= -0.5f)
        t -= 1.0f;
    return t + 0.0f;  // folds -0 into 0
}

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// The key's integer value as 32 bits where it has one; far-out quotients hash
// by their bits.
uint64_t KeyWord(uint32_t bits) {
    const float k = std::bit_cast<float>(bits);
    if (std::fabs(k) < 2147483648.0f) return uint64_t(uint32_t(int32_t(k)));
    return bits;
}

WeldKey KeyOf(float x, float y, float z) {
    const float qx = x / kWeldStep, qy = y / kWeldStep, qz = z / kWeldStep;
    WeldKey key{Bits(RoundHalfAway(qx)), Bits(RoundHalfAway(qy)), Bits(RoundHalfAway(qz)), true};
    if (!(std::isfinite(qx) && std::isfinite(qy) && std::isfinite(qz))) {
        // The grid means nothing this far out (floats there lie ~1e26 apart):
        // weld exactly equal points only.
        key = WeldKey{Bits(x + 0.0f), Bits(y + 0.0f), Bits(z + 0.0f), false};
    }
    return key;
}

uint64_t HashOf(const WeldKey& key) {
    return (KeyWord(key.kx) * 73856093ull) ^ (KeyWord(key.ky) * 19349663ull) ^ (KeyWord(key.kz) * 83492791ull);
}

}  // namespace

WeldKey MakeWeldKey(float x, float y, float z) { return KeyOf(x, y, z); }

uint64_t WeldKeyHash(const WeldKey& key) { return HashOf(key); }

struct VertexWeldMap::Far {
    struct KeyHash {
        size_t operator()(const WeldKey& k) const { return size_t(WeldKeyHash(k)); }
    };
    std::unordered_map<WeldKey, uint32_t, KeyHash> numbers;
};

VertexWeldMap::VertexWeldMap() = default;

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Load at most 7/10: with eight-byte slots a probe run stays within a cache line or two.
constexpr size_t kLoadNumerator = 7, kLoadDenominator = 10;
// Slot numbers come from a 32-bit tag scaled by the size.
constexpr size_t kMaxSlots = 0xFFFFFFFFu;

// Large tables are mapped in whole huge pages.
size_t MappedBytes(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// Zeroed slots; large tables are mapped, so their pages cost memory only once a
// key lands in them (a file that promises many vertices and then fails costs little).
void* TakeZeroed(size_t bytes) {
    if (bytes < kHugePage) return std::calloc(1, bytes);
    // Aligned to a huge page: a probe then costs one cache miss instead of a
    // cache and a page-table miss.
    const size_t size = MappedBytes(bytes);
    void* p = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > start) ::munmap(p, aligned - start);
    if (aligned + size < start + size + kHugePage)
        ::munmap(reinterpret_cast<void*>(aligned + size), start + size + kHugePage - (aligned + size));
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void GiveBack(void* p, size_t bytes) {
    if (!p) return;
    if (bytes < kHugePage)
        std::free(p);
    else
        ::munmap(p, MappedBytes(bytes));
}

}  // namespace

VertexWeldMap::~VertexWeldMap() { GiveBack(slots_, capacity_ * sizeof(Slot)); }

void VertexWeldMap::Reserve(size_t keys) {
    const size_t capacity = std::min(kMaxSlots, keys / kLoadNumerator * kLoadDenominator + 16);
    if (capacity > capacity_) Rehash(capacity);
}

void VertexWeldMap::Rehash(size_t capacity) {
    Slot* fresh = static_cast<Slot*>(TakeZeroed(capacity * sizeof(Slot)));
    if (!fresh) throw std::bad_alloc();
    Slot* old = slots_;
    const size_t oldCapacity = capacity_;
    slots_ = fresh;
    capacity_ = capacity;
    for (size_t s = 0; s < oldCapacity; ++s) {
        const Slot& slot = old[s];
        if (slot.numberPlusOne == 0) continue;
        size_t i = SlotOf(slot.tag);
        while (slots_[i].numberPlusOne != 0) i = i + 1 == capacity_ ? 0 : i + 1;
        slots_[i] = slot;
    }
    GiveBack(old, oldCapacity * sizeof(Slot));
}

uint32_t VertexWeldMap::FindOrInsert(const WeldKey& key, uint64_t hash, const float* point,
                                     const std::vector<float>& positions, bool& inserted) {
    const uint32_t number = uint32_t(positions.size() / 3);
    if (!key.finite) {
        if (!far_) far_ = std::make_unique<Far>();
        const auto [it, added] = far_->numbers.try_emplace(key, number);
        inserted = added;
        return it->second;
    }
    if ((count_ + 1) * kLoadDenominator > capacity_ * kLoadNumerator) {
        if (capacity_ < kMaxSlots)
            Rehash(std::min(kMaxSlots, std::max<size_t>(16, capacity_ * 2)));
        else if (count_ + 1 >= capacity_)
            throw std::bad_alloc();
    }
    const uint32_t tag = TagOf(hash);
    for (size_t i = SlotOf(tag);; i = i + 1 == capacity_ ? 0 : i + 1) {
        Slot& slot = slots_[i];
        if (slot.numberPlusOne == 0) {
            slot = Slot{number + 1, tag};
            ++count_;
            inserted = true;
            return number;
        }
        if (slot.tag != tag) continue;
        // Shared corners are mostly the very same floats; else compare the keys.
        const float* p = positions.data() + size_t(slot.numberPlusOne - 1) * 3;
        if ((p[0] == point[0] && p[1] == point[1] && p[2] == point[2]) || KeyOf(p[0], p[1], p[2]) == key) {
            inserted = false;
            return slot.numberPlusOne - 1;
        }
    }
}

namespace {

// The weld proper, once the key is known.
uint32_t WeldKnownKey(std::vector<float>& positions, VertexWeldMap& map, glm::vec3& minCorner,
                      glm::vec3& maxCorner, const WeldKey& key, uint64_t hash, float x, float y, float z) {
    bool inserted = false;
    const float point[3] = {x, y, z};
    const uint32_t number = map.FindOrInsert(key, hash, point, positions, inserted);
    if (!inserted) return number;
    positions.push_back(x);
    positions.push_back(y);
    positions.push_back(z);
    minCorner.x = std::min(minCorner.x, x);
    minCorner.y = std::min(minCorner.y, y);
    minCorner.z = std::min(minCorner.z, z);
    maxCorner.x = std::max(maxCorner.x, x);
    maxCorner.y = std::max(maxCorner.y, y);
    maxCorner.z = std::max(maxCorner.z, z);
    return number;
}

}  // namespace

uint32_t WeldVertex(std::vector<float>& positions, VertexWeldMap& map, glm::vec3& minCorner,
                    glm::vec3& maxCorner, float x, float y, float z) {
    const WeldKey key = MakeWeldKey(x, y, z);
    return WeldKnownKey(positions, map, minCorner, maxCorner, key, WeldKeyHash(key), x, y, z);
}

namespace {

template <typename T>
void ReserveAtMost(std::vector<T>& v, uint64_t more) {
    // Only room asked for ahead: a count the machine cannot hold reads on with growth.
    if (more > (uint64_t(1) << 40) / sizeof(T)) return;
    try {
        v.reserve(v.size() + size_t(more));
    } catch (const std::bad_alloc&) {
    }
}

// Sizes the arrays and the weld table once for a read of about `triangles`
// triangles. A closed mesh has about half as many vertices as triangles, an
// open one a little more; a triangle soup grows the positions and the table as
// it goes.
void ReserveForTriangles(uint64_t triangles, std::vector<float>& positions, std::vector<uint32_t>& indices,
                         VertexWeldMap& map) {
    const uint64_t vertices = triangles / 2 + triangles / 32 + 16;
    try {
        if (vertices < (uint64_t(1) << 33)) map.Reserve(size_t(vertices));
    } catch (const std::bad_alloc&) {
    }
    ReserveAtMost(positions, vertices * 3);
    ReserveAtMost(indices, triangles * 3);
    AdviseHugePages(positions.data() + positions.size(), (positions.capacity() - positions.size()) * sizeof(float));
    AdviseHugePages(indices.data() + indices.size(), (indices.capacity() - indices.size()) * sizeof(uint32_t));
}

}  // namespace

bool IsBinaryStlSize(uint64_t fileSize, uint32_t triangleCount) {
    return fileSize > 83 && fileSize == 84ull + 50ull * uint64_t(triangleCount);
}

bool ReadBinaryStl(std::istream& in, std::vector<float>& positions, std::vector<uint32_t>& indices,
                   glm::vec3& minCorner, glm::vec3& maxCorner, std::string& error, MeshReadDrops* drops) {
    MeshReadDrops unused;
    MeshReadDrops& dropped = drops ? *drops : unused;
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
    ReserveForTriangles(capacity, positions, indices, map);

    constexpr uint32_t kChunk = 4096;
    // Probes run this many corners behind the keys, so the slots' cache misses
    // overlap instead of queueing.
    constexpr size_t kAhead = 16;
    std::vector<char> buffer(size_t(kChunk) * 50);
    struct Corner {
        WeldKey key;
        uint64_t hash;
    };
    std::vector<Corner> corners(size_t(kChunk) * 3);
    std::vector<uint8_t> keep(kChunk);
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
            keep[t] = finite;  // no position to weld; dropped like a collapsed triangle
            for (int k = 0; k < 3; ++k) {
                Corner& c = corners[size_t(t) * 3 + k];
                c.key = finite ? KeyOf(v[3 * k], v[3 * k + 1], v[3 * k + 2]) : WeldKey{};
                c.hash = HashOf(c.key);
            }
        }
        const size_t cornerCount = size_t(batch) * 3;
        for (size_t c = 0; c < std::min(kAhead, cornerCount); ++c) map.Prefetch(corners[c].hash);
        for (uint32_t t = 0; t < batch; ++t) {
            for (size_t c = size_t(t) * 3; c < size_t(t) * 3 + 3; ++c)
                if (c + kAhead < cornerCount) map.Prefetch(corners[c + kAhead].hash);
            if (!keep[t]) {
                ++dropped.nonFiniteTriangles;
                continue;
            }
            float v[9];
            std::memcpy(v, buffer.data() + size_t(t) * 50 + 12, sizeof v);
            const Corner* c = &corners[size_t(t) * 3];
            const uint32_t a = WeldKnownKey(positions, map, minCorner, maxCorner, c[0].key, c[0].hash, v[0], v[1], v[2]);
            const uint32_t b = WeldKnownKey(positions, map, minCorner, maxCorner, c[1].key, c[1].hash, v[3], v[4], v[5]);
            const uint32_t d = WeldKnownKey(positions, map, minCorner, maxCorner, c[2].key, c[2].hash, v[6], v[7], v[8]);
            if (!AppendTriangle(indices, a, b, d)) ++dropped.collapsedTriangles;
        }
        done += batch;
    }
    return true;
}

namespace {

// The text of a stream read in chunks, with enough of it in view at a time for one
// token or number: memory stays at the chunk whatever the size of the file.
class ChunkedText {
public:
    explicit ChunkedText(std::istream& in) : in_(in), buffer_(kChunk + kLookahead) {}

    // At least `want` bytes in view from the read position, unless the text ends first.
    void Want(size_t want) {
        if (end_ - pos_ >= want || ended_) return;
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        while (end_ < want && !ended_) {
            in_.read(buffer_.data() + end_, std::streamsize(buffer_.size() - end_));
            const size_t got = size_t(in_.gcount());
            end_ += got;
            if (got == 0) ended_ = true;
        }
    }
    // Skips blanks; false at the end of the text.
    bool SkipBlanks() {
        for (;;) {
            while (pos_ < end_ && IsBlank(buffer_[pos_])) ++pos_;
            if (pos_ < end_) return true;
            Want(1);
            if (pos_ >= end_) return false;
        }
    }
    // Whether the token at the read position is exactly `word`; moves past it either way.
    bool TakeToken(std::string_view word) {
        Want(word.size() + 1);
        const size_t left = end_ - pos_;
        const bool match = left >= word.size() && std::memcmp(buffer_.data() + pos_, word.data(), word.size()) == 0 &&
                           (left == word.size() || IsBlank(buffer_[pos_ + word.size()]));
        if (match) {
            pos_ += word.size();
            return true;
        }
        for (;;) {
            while (pos_ < end_ && !IsBlank(buffer_[pos_])) ++pos_;
            if (pos_ < end_) return false;
            Want(1);
            if (pos_ >= end_) return false;
        }
    }
    // The word at the read position (after SkipBlanks), moved past. The view lasts
    // until the next read; a word longer than the lookahead is skipped whole and
    // comes back empty.
    std::string_view TakeWord() {
        Want(kLookahead);
        size_t e = pos_;
        while (e < end_ && !IsBlank(buffer_[e])) ++e;
        if (e < end_ || ended_) {
            const std::string_view word(buffer_.data() + pos_, e - pos_);
            pos_ = e;
            return word;
        }
        pos_ = e;
        for (;;) {
            while (pos_ < end_ && !IsBlank(buffer_[pos_])) ++pos_;
            if (pos_ < end_) return {};
            Want(1);
            if (pos_ >= end_) return {};
        }
    }
    // One number after blanks, as ParseFloat reads it; a number longer than the
    // lookahead is no number.
    bool TakeFloat(float& out) {
        if (!SkipBlanks()) return false;
        Want(kLookahead);
        const char* p = buffer_.data() + pos_;
        if (!ParseFloat(p, buffer_.data() + end_, out)) return false;
        if (p == buffer_.data() + end_ && !ended_) return false;
        pos_ = size_t(p - buffer_.data());
        return true;
    }

private:
    static constexpr size_t kChunk = size_t(1) << 16;
    static constexpr size_t kLookahead = 4096;
    std::istream& in_;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
};

// How often "vertex" occurs in the text from the read position on: at least the
// number of vertex records, as every record starts with the word.
uint64_t CountVertexWords(std::istream& in) {
    constexpr std::string_view kWord = "vertex";
    std::vector<char> buffer(size_t(1) << 16);
    size_t kept = 0;
    uint64_t count = 0;
    for (;;) {
        in.read(buffer.data() + kept, std::streamsize(buffer.size() - kept));
        const size_t got = size_t(in.gcount());
        if (got == 0) break;
        const std::string_view text(buffer.data(), kept + got);
        for (size_t at = text.find(kWord); at != std::string_view::npos; at = text.find(kWord, at + kWord.size()))
            ++count;
        // The tail too short to hold the word may hold its start.
        kept = std::min(text.size(), kWord.size() - 1);
        std::memmove(buffer.data(), buffer.data() + text.size() - kept, kept);
    }
    return count;
}

}  // namespace

bool ReadAsciiStl(std::istream& in, std::vector<float>& positions, std::vector<uint32_t>& indices,
                  glm::vec3& minCorner, glm::vec3& maxCorner, std::string& error, MeshReadDrops* drops) {
    MeshReadDrops unused;
    MeshReadDrops& dropped = drops ? *drops : unused;
    in.clear();
    in.seekg(0, std::ios::beg);
    // Counted first, so that the arrays and the weld table are sized once rather
    // than doubled and copied as they fill.
    VertexWeldMap map;
    ReserveForTriangles(CountVertexWords(in) / 3, positions, indices, map);
    in.clear();
    in.seekg(0, std::ios::beg);
    // Streamed: a large file costs the mesh it holds, not its own size.
    ChunkedText text(in);
    std::array<float, 9> corner{};
    int corners = 0;
    bool inFacet = false;
    bool broken = false;  // the open facet lost a record
    uint64_t malformed = 0;  // "vertex" records without three numbers, in facets or not
    auto emit = [&] {
        const uint32_t a = WeldVertex(positions, map, minCorner, maxCorner, corner[0], corner[1], corner[2]);
        const uint32_t b = WeldVertex(positions, map, minCorner, maxCorner, corner[3], corner[4], corner[5]);
        const uint32_t c = WeldVertex(positions, map, minCorner, maxCorner, corner[6], corner[7], corner[8]);
        if (!AppendTriangle(indices, a, b, c)) ++dropped.collapsedTriangles;
    };
    // A facet is one triangle or none: a missing or extra record never moves the
    // corners of the facets after it.
    auto close = [&] {
        if (inFacet) {
            if (corners == 3 && !broken)
                emit();
            else
                ++dropped.brokenFacets;
        } else {
            dropped.strayCorners += uint64_t(corners);
        }
        corners = 0;
        inFacet = false;
        broken = false;
    };
    while (text.SkipBlanks()) {
        const std::string_view word = text.TakeWord();
        if (word == "vertex") {
            float xyz[3];
            if (!text.TakeFloat(xyz[0]) || !text.TakeFloat(xyz[1]) || !text.TakeFloat(xyz[2])) {
                ++malformed;
                if (inFacet) {
                    broken = true;
                } else {
                    ++dropped.malformedVertices;
                    dropped.strayCorners += uint64_t(corners);
                    corners = 0;
                }
                continue;
            }
            if (corners < 3) std::copy(xyz, xyz + 3, corner.data() + corners * 3);
            ++corners;
            if (!inFacet && corners == 3) {
                emit();
                corners = 0;
            }
        } else if (word == "facet") {
            close();
            inFacet = true;
        } else if (word == "endfacet" || word == "endsolid" || word == "solid") {
            close();
        } else if (inFacet && word == "normal") {
            float n = 0.0f;
            for (int k = 0; k < 3; ++k)
                if (!text.TakeFloat(n)) break;  // what is left reads as stray words
        } else if (inFacet && word != "outer" && word != "loop" && word != "endloop") {
            // Damage, or the records of the next facet after its "facet" was lost:
            // either way the corners gathered so far may not belong together.
            broken = true;
        }
    }
    close();
    if (indices.empty() && malformed > 0) {
        error = "STL (ascii): malformed vertex.";
        return false;
    }
    return true;
}

bool LooksLikeAsciiStl(std::string_view firstBytes) {
    // Binary files carry zero bytes in their count and floats within the first
    // triangles; text has none of the control bytes.
    for (const char c : firstBytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && !IsBlank(c)) return false;
        if (u == 0x7F) return false;
    }
    return true;
}

ImportResult LoadStl(const std::filesystem::path& path, bool buildShape, const SolidBuildProgress& progress) {
    ImportResult result;
    InputFile file;
    if (!OpenModelFile(file, path, "STL", result)) return result;
    std::istream& in = file.Stream();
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
    // Told from the first bytes: a count that does not match the size says nothing
    // about the kind, and reading a large binary file as text would hold all of it.
    std::string head(size_t(std::min<std::streamoff>(size, kStlSniffBytes)), '\0');
    in.seekg(0, std::ios::beg);
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    in.clear();
    const bool binary = head.size() >= 84 && !LooksLikeAsciiStl(head);
    if (binary) {
        uint32_t count = 0;
        std::memcpy(&count, head.data() + 80, 4);
        if (count == 0) {
            result.error = "STL: no triangles found.";
            return result;
        }
        // Fewer bytes than the triangles claimed: fail before reading any of them.
        if (uint64_t(size) < 84ull + 50ull * count) {
            result.error = "STL: unexpected end of file.";
            return result;
        }
    }
    in.seekg(0, std::ios::beg);
    MeshReadDrops drops;
    const bool ok = binary
        ? ReadBinaryStl(in, mesh.positions, mesh.indices, mesh.boundsMin, mesh.boundsMax, result.error, &drops)
        : ReadAsciiStl(in, mesh.positions, mesh.indices, mesh.boundsMin, mesh.boundsMax, result.error, &drops);
    if (!ok) return result;
    if (mesh.positions.empty() || mesh.indices.empty()) {
        result.error = "STL: no triangles found.";
        // The file held triangles, but only degenerate ones: say so, and how many.
        MeshReadDrops others = drops;
        others.collapsedTriangles = 0;
        if (drops.collapsedTriangles > 0 && !others.Any())
            result.error = "STL: no triangles found: " +
                           (drops.collapsedTriangles == 1
                                ? std::string("its one triangle is")
                                : "all " + WithThousands(drops.collapsedTriangles) + " of its triangles are") +
                           " degenerate (two corners at one point).";
        return result;
    }
    // Positions that outgrew their room (a triangle soup) doubled it; with the
    // weld table gone, a copy of them fits where the table was. The indices fill
    // their room but for collapsed triangles, or a text with many more "vertex"
    // words than records.
    if (mesh.positions.capacity() - mesh.positions.size() > mesh.positions.size() / 4) mesh.positions.shrink_to_fit();
    if (mesh.indices.capacity() > 2 * mesh.indices.size()) mesh.indices.shrink_to_fit();
    FinishMesh(mesh, buildShape, progress, result);
    result.warning = MeshReadDropsWarning("STL", drops);
    result.warningTitle = "Import";
    return result;
}

namespace {

// The leading sign and digits of a face token as a vertex number from 0 among the
// `count` read so far (7/3/2 and 7//2 give 6; -1 the last); false for a token that
// names none.
bool ResolveFaceCorner(std::string_view token, uint64_t count, uint64_t& number) {
    const char* s = token.data();
    const char* end = token.data() + token.size();
    bool negative = false;
    if (s < end && (*s == '+' || *s == '-')) {
        negative = *s == '-';
        ++s;
    }
    if (s >= end || *s < '0' || *s > '9') return false;
    uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(s, end, v);
    if (ec != std::errc() || ptr == s || v == 0 || v > count) return false;
    number = negative ? count - v : v - 1;
    return true;
}

}  // namespace

ImportResult LoadObj(const std::filesystem::path& path, bool buildShape, const SolidBuildProgress& progress) {
    ImportResult result;
    InputFile file;
    if (!OpenModelFile(file, path, "OBJ", result)) return result;
    std::istream& in = file.Stream();

    TriMesh mesh = EmptyBoundedMesh();
    std::vector<float>& vertices = mesh.positions;
    std::vector<uint32_t>& faces = mesh.indices;
    vertices.reserve(32768);
    std::vector<uint32_t> corners;
    MeshReadDrops drops;
    // Numbers (from 0, ascending) of the "v" lines that did not read: each keeps its
    // number, so the faces after it still name their own vertices.
    std::vector<uint64_t> malformed;
    uint64_t numbered = 0;  // "v" lines so far

    std::string line;
    bool overlong = false;
    while (ReadLineWithin(in, line, kMaxObjLineLength, overlong)) {
        if (overlong) {
            ++drops.overlongLines;
            continue;
        }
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
            if (!ParseFloat(p, end, x) || !ParseFloat(p, end, y) || !ParseFloat(p, end, z)) {
                malformed.push_back(numbered++);
                ++drops.malformedVertices;
                continue;
            }
            ++numbered;
            vertices.push_back(x);
            vertices.push_back(y);
            vertices.push_back(z);
            const glm::vec3 v(x, y, z);
            for (int a = 0; a < 3; ++a) {
                if (v[a] < mesh.boundsMin[a]) mesh.boundsMin[a] = v[a];
                if (v[a] > mesh.boundsMax[a]) mesh.boundsMax[a] = v[a];
            }
        } else if (keyword == "f") {
            corners.clear();
            bool usable = true;
            while (usable) {
                p = SkipSpace(p, end);
                if (p >= end || *p == '#') break;  // the rest of the line is a comment
                const char* tokenEnd = p;
                while (tokenEnd < end && !IsBlank(*tokenEnd)) ++tokenEnd;
                uint64_t number = 0;
                usable = ResolveFaceCorner(std::string_view(p, size_t(tokenEnd - p)), numbered, number);
                p = tokenEnd;
                if (!usable) break;
                // Stored vertices skip the malformed lines before them.
                const auto before = std::lower_bound(malformed.begin(), malformed.end(), number);
                usable = before == malformed.end() || *before != number;
                if (usable) corners.push_back(uint32_t(number - uint64_t(before - malformed.begin())));
            }
            // A face with a corner left out would be another polygon.
            if (!usable || corners.size() < 3) {
                ++drops.malformedFaces;
                continue;
            }
            for (size_t j = 1; j + 1 < corners.size(); ++j)
                if (!AppendTriangle(faces, corners[0], corners[j], corners[j + 1])) ++drops.collapsedTriangles;
        }
    }

    if (vertices.empty() || faces.empty()) {
        result.error = "OBJ: no geometry found (need at least 'v' and 'f' records).";
        // What was there and left out: a file of one endless line says so.
        if (drops.Any()) result.error += "\n" + MeshReadDropsWarning("OBJ", drops);
        return result;
    }
    FinishMesh(mesh, buildShape, progress, result);
    result.warning = MeshReadDropsWarning("OBJ", drops);
    result.warningTitle = "Import";
    return result;
}

bool MeshReadDrops::Any() const {
    return malformedVertices || malformedFaces || brokenFacets || strayCorners || nonFiniteTriangles ||
           collapsedTriangles || overlongLines;
}

std::string MeshReadDropsWarning(const char* format, const MeshReadDrops& d) {
    std::vector<std::string> parts;
    uint64_t total = 0;
    auto add = [&](uint64_t n, const char* one, const char* many) {
        if (n == 0) return;
        parts.push_back(WithThousands(n) + " " + (n == 1 ? one : many));
        total += n;
    };
    add(d.malformedVertices, "malformed vertex", "malformed vertices");
    add(d.malformedFaces, "face naming a missing or malformed vertex", "faces naming a missing or malformed vertex");
    add(d.brokenFacets, "damaged facet", "damaged facets");
    add(d.strayCorners, "vertex outside any whole triangle", "vertices outside any whole triangle");
    add(d.nonFiniteTriangles, "triangle with a corner that is not a number",
        "triangles with a corner that is not a number");
    add(d.collapsedTriangles, "triangle with two corners at one point", "triangles with two corners at one point");
    static_assert(kMaxObjLineLength == size_t(1) << 20, "the text names the bound");
    add(d.overlongLines, "line longer than 1 MiB", "lines longer than 1 MiB");
    if (parts.empty()) return {};
    std::string list = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) list += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return std::string(format) + ": " + list + (total == 1 ? " was" : " were") + " left out of the model.";
}

ImportResult LoadModel(const std::filesystem::path& path, double linearDeflection,
                       double angularDeflection, bool buildShape, const std::function<bool()>& pulse,
                       const SolidBuildProgress& solidProgress) {
    const std::string ext = LowerExtension(path);
    if (ext == "step" || ext == "stp") return LoadStep(path, linearDeflection, angularDeflection, {}, pulse);
    if (ext == "stl") return LoadStl(path, buildShape, solidProgress);
    if (ext == "obj") return LoadObj(path, buildShape, solidProgress);
    ImportResult result;
    const char* formats = "Supported formats: STEP (.step/.stp), STL (.stl), OBJ (.obj).";
    const std::string name = path.filename().string();
    if (name.find('.') == std::string::npos)
        result.error = std::string("The file has no extension, so its format is not known. ") + formats;
    else
        result.error = "Unsupported file extension: '." + ext + "'. " + formats;
    return result;
}
