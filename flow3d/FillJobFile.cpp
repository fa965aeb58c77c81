/*
 * Streams a fill's job, result and progress to and from disk as flat runs of fields that carry no
 * names, so the order of the calls is the format. TagFields, SetupFields and ResultFields take
 * either an Out or an In, which offer the same calls, so one list serves writing and reading.
 * Writing goes through WriteFile, which puts magic and version ahead of the body and commits at
 * the end. Reading checks that header first and stops at the first field that fails. Job and
 * result files carry the run token directly after the header, before any other field.
 */
#include "flow3d/FillJobFile.h"

#include <bit>
#include <type_traits>

#include "flow3d/BinaryFiles.h"

// Nothing below swaps bytes, so a big-endian build has to fail here instead of producing files the
// other side misreads.
static_assert(std::endian::native == std::endian::little, "the fill files are written in native little-endian order");

namespace Flow3D {
namespace {

using BinaryFiles::ExistsAsNonRegular;
using BinaryFiles::Reader;
using BinaryFiles::Writer;

// The magics differ in their last letter, so a reader handed the wrong one of the three kinds can
// tell at the header. They are plain arrays of four with no terminating zero.
constexpr char kJobMagic[4] = {'3', 'K', 'F', 'I'};
constexpr char kResultMagic[4] = {'3', 'K', 'F', 'O'};
constexpr char kProgressMagic[4] = {'3', 'K', 'F', 'P'};
// Shared by all three kinds of file. As fields carry no names, any change to a field list or to a
// struct stored whole needs a new number here, or old files would be read out of step.
constexpr uint32_t kVersion = 2;

// One list of fields serves both directions: the writer's calls always succeed (its state says
// at the close whether they did), the reader's fail at the first short or corrupt field.
struct Out {
    Writer& w;
    template <typename T>
    bool Value(const T& v) {
        // Stops strings and vectors from being stored as raw memory, pointers included. A struct
        // such as the viscosity law passes as one value, so its member layout is part of the
        // format.
        static_assert(std::is_trivially_copyable_v<T>);
        w.Value(v);
        return true;
    }
    template <typename T>
    bool Array(const std::vector<T>& v) {
        w.Array(v);
        return true;
    }
    bool String(const std::string& s) {
        w.String(s);
        return true;
    }
    bool Strings(const std::vector<std::string>& list) {
        // A fixed 64-bit count goes ahead of the items, which In::Count reads back.
        w.Value(static_cast<uint64_t>(list.size()));
        for (const std::string& s : list) w.String(s);
        return true;
    }
    template <typename T>
    bool Arrays(const std::vector<std::vector<T>>& list) {
        w.Value(static_cast<uint64_t>(list.size()));
        for (const auto& v : list) w.Array(v);
        return true;
    }
    template <typename T, typename F>
    bool Records(const std::vector<T>& list, F&& each) {
        w.Value(static_cast<uint64_t>(list.size()));
        // The record lambdas take a non-const reference because reading fills the item; with Out
        // they only read it, so the cast changes nothing. Their return value is dropped since each
        // Out call returns true.
        for (const T& item : list) each(*this, const_cast<T&>(item));
        return true;
    }
};

struct In {
    Reader& r;
    template <typename T>
    bool Value(T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        return r.Value(v);
    }
    template <typename T>
    bool Array(std::vector<T>& v) {
        return r.Array(v);
    }
    bool String(std::string& s) { return r.String(s); }
    // Checked against the bytes left before anything is kept: every item takes at least `least` of them.
    bool Count(uint64_t& n, uint64_t least) {
        // Dividing the bytes left, instead of multiplying n, cannot overflow on a corrupt count.
        // With 80 bytes left after the count and a `least` of 8, n = 10 passes and n = 11 fails.
        // `least` must not be zero.
        return r.Value(n) && n <= kMeshFileCountLimit && n <= r.Remaining() / least;
    }
    bool Strings(std::vector<std::string>& list) {
        uint64_t n = 0;
        if (!Count(n, sizeof(uint64_t))) return false;
        list.clear();
        for (uint64_t i = 0; i < n; ++i) {
            std::string s;
            if (!r.String(s)) return false;
            list.push_back(std::move(s));
        }
        return true;
    }
    template <typename T>
    bool Arrays(std::vector<std::vector<T>>& list) {
        uint64_t n = 0;
        if (!Count(n, sizeof(uint64_t))) return false;
        list.clear();
        for (uint64_t i = 0; i < n; ++i) {
            std::vector<T> v;
            if (!r.Array(v)) return false;
            list.push_back(std::move(v));
        }
        return true;
    }
    template <typename T, typename F>
    bool Records(std::vector<T>& list, F&& each) {
        uint64_t n = 0;
        // The size of a record is not known here, so the bound is the weakest one, a byte each:
        // 100 bytes left admit at most 100 records. Records that run short then fail in `each`.
        if (!Count(n, 1)) return false;
        list.clear();
        for (uint64_t i = 0; i < n; ++i) {
            T item{};
            if (!each(*this, item)) return false;
            list.push_back(std::move(item));
        }
        return true;
    }
};

// Tags is deduced const when writing and mutable when reading. The && chain runs left to right,
// which fixes the field order and ends a read at the first failure.
template <typename IO, typename Tags>
bool TagFields(IO& io, Tags& tags) {
    return io.Array(tags.faceTags) && io.Array(tags.faceRegion) &&
           io.Records(tags.regions,
                      [](auto& o, BoundaryRegion& g) {
                          return o.String(g.name) && o.Value(g.kind) && o.Value(g.feedNode) && o.Value(g.faceCount) &&
                                 o.Value(g.area) && o.Value(g.nominalArea) && o.Value(g.centroid) && o.Value(g.fallback);
                      }) &&
           io.Value(tags.tagFaceCount) && io.Value(tags.tagArea) && io.Strings(tags.notes);
}

// Callbacks cannot be stored and are not listed: ReadFillJobFile rebuilds `viscosity`, and the
// solver process sets its own progress hooks. A new plain setting must be added here, or the
// solver runs with its default.
template <typename IO, typename Setup>
bool SetupFields(IO& io, Setup& s) {
    auto& p = s.pack;
    return io.Value(s.feedNodeCount) &&
           io.Records(s.feedBeams,
                      [](auto& o, FeedBeam& b) {
                          return o.Value(b.nodeA) && o.Value(b.nodeB) && o.Value(b.length) && o.Value(b.section) &&
                                 o.String(b.name);
                      }) &&
           io.Value(s.machineInlet) && io.Array(s.regionFeedNode) && io.Strings(s.feedNodeNames) &&
           io.Value(s.viscosityLaw) && io.Value(s.viscosityLawTemperature) && io.Value(s.injectionRate) &&
           io.Value(s.pressureLimit) && io.Value(s.stepsPerFill) && io.Value(s.fillFrames) &&
           io.Value(s.stabilisation) && io.Value(s.tolerance) && io.Value(s.maxIterations) && io.Value(s.thermal) &&
           io.Value(p.enabled) && io.Value(p.packFraction) && io.Value(p.packPressure) && io.Value(p.holdTime) &&
           io.Value(p.maxHoldTime) && io.Value(p.maxCoolTime) && io.Value(p.initialStep) && io.Value(p.maxStep) &&
           io.Value(p.tait) && io.Value(p.ejectionTemperature) && io.Value(p.roomTemperature) &&
           io.Array(p.gateRadius) && io.Value(p.maxPackFrames);
}

// A field left out of this list comes back at its default, because the reader starts from an empty
// Fill3DResult. `message` and `completed` travel too, so a solver that failed can still tell its
// caller why.
template <typename IO, typename Result>
bool ResultFields(IO& io, Result& r) {
    return io.Value(r.completed) && io.Value(r.cancelled) && io.Value(r.pressureLimited) && io.Value(r.shortShot) &&
           io.Value(r.thermal) && io.Value(r.flowStopped) && io.String(r.message) && io.Strings(r.cautions) &&
           io.Array(r.fillTime) && io.Array(r.pressure) && io.Array(r.speed) && io.Array(r.shearRate) &&
           io.Array(r.meltTemperature) && io.Array(r.frontTemperature) && io.Array(r.frozenSkin) &&
           io.Array(r.timeline) && io.Arrays(r.pressureFrames) && io.Arrays(r.temperatureFrames) &&
           io.Arrays(r.frozenSkinFrames) && io.Array(r.regionInflow) && io.Array(r.feedNodePressure) &&
           io.Value(r.fillDuration) && io.Value(r.peakInletPressure) && io.Value(r.meshVolume) &&
           io.Value(r.filledVolume) && io.Value(r.peakShearRate) && io.Value(r.coldestFront) &&
           io.Value(r.hottestMelt) && io.Value(r.thickestSkin) && io.Value(r.wallTemperature) && io.Value(r.packed) &&
           io.String(r.packMessage) && io.Value(r.packPressure) && io.Value(r.holdDuration) &&
           io.Value(r.gatesSealed) && io.Value(r.sealTime) && io.Value(r.ejectable) && io.Value(r.ejectionTime) &&
           io.Value(r.packEndTime) && io.Value(r.shotMass) && io.Value(r.packedMass) && io.Value(r.shrinkageMean) &&
           io.Value(r.shrinkageMin) && io.Value(r.shrinkageMax) && io.Value(r.massCheckError) &&
           io.Value(r.packSteps) && io.Value(r.packSolves) && io.Array(r.shrinkage) && io.Array(r.ejectionTimes) &&
           io.Array(r.regionSealTime) && io.Value(r.timeSteps) && io.Value(r.linearSolves) &&
           io.Value(r.meanIterations) && io.Value(r.maxSolveIterations) && io.Value(r.worstResidual) &&
           io.Value(r.solveSeconds) && io.Value(r.totalSeconds) && io.Value(r.thermalSeconds) &&
           io.Value(r.backflowPercent) && io.Value(r.largestSystem);
}

template <typename Fill>
bool WriteFile(const std::filesystem::path& path, const char* magic, Fill&& fill) {
    if (ExistsAsNonRegular(path)) return false;
    Writer w(path);
    if (!w.IsOpen()) return false;
    // The length is given explicitly because the magic has no terminator.
    w.Bytes(magic, 4);
    w.Value(kVersion);
    Out out{w};
    // The outcome of the field calls is not looked at here; a failed write shows up in Commit.
    fill(out);
    return w.Commit();
}

}  // namespace

bool WriteFillJobFile(const std::filesystem::path& path, const VolumeMesh& mesh, const std::vector<int32_t>& neighbours,
                      const VolumeBoundaryTags& tags, const FillSetup& setup, std::string& error,
                      const RunToken& token) {
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(setup.viscosityLawTemperature > 0.0)) {
        error = "The fill setup carries no viscosity law to hand over.";
        return false;
    }
    const bool ok = WriteFile(path, kJobMagic, [&](Out& out) {
        out.Value(token.words);
        out.Array(mesh.nodes);
        out.Array(mesh.tets);
        // Passed apart from the mesh, but read back into `job.mesh.neighbours`.
        out.Array(neighbours);
        TagFields(out, tags);
        SetupFields(out, setup);
    });
    if (!ok) error = "Could not write the fill job file (disk full?).";
    return ok;
}

bool ReadFillJobFile(const std::filesystem::path& path, FillJob& job, std::string& error, RunToken* token) {
    job = FillJob{};
    Reader r(path);
    In in{r};
    RunToken mark;
    const bool marked = r.Header(kJobMagic, kVersion) && r.Value(mark.words);
    // Handed over before the body is checked, so a solver that cannot read the rest still marks
    // its failure result with this run's token, and the caller then accepts its message.
    if (marked && token != nullptr) *token = mark;
    // The sizes must agree as well: three values per node, four per tet, and as many neighbour
    // entries as tet entries, so 2 tets need 8 of each. On failure `job` may hold the fields read
    // so far.
    const bool ok = marked && in.Array(job.mesh.nodes) && in.Array(job.mesh.tets) &&
                    in.Array(job.mesh.neighbours) && TagFields(in, job.tags) && SetupFields(in, job.setup) &&
                    job.mesh.nodes.size() % 3 == 0 && job.mesh.tets.size() % 4 == 0 &&
                    job.mesh.neighbours.size() == job.mesh.tets.size() && job.setup.viscosityLawTemperature > 0.0;
    if (!ok) {
        error = "The fill job file is missing, truncated, corrupt or from a different version.";
        return false;
    }
    const TestMaterial::CrossWLF law = job.setup.viscosityLaw;
    const double temperature = job.setup.viscosityLawTemperature;
    // Law and temperature are captured by value, so the function stays valid when the job is
    // copied or moved.
    job.setup.viscosity = [law, temperature](double rate) { return law.Viscosity(rate, temperature, 0.0); };
    return true;
}

bool WriteFillResultFile(const std::filesystem::path& path, const Fill3DResult& result, std::string& error,
                         const RunToken& token) {
    const bool ok = WriteFile(path, kResultMagic, [&](Out& out) {
        out.Value(token.words);
        ResultFields(out, result);
    });
    if (!ok) error = "Could not write the fill result file (disk full?).";
    return ok;
}

bool ReadFillResultFile(const std::filesystem::path& path, Fill3DResult& result, std::string& error,
                        RunToken* token) {
    result = Fill3DResult{};
    Reader r(path);
    In in{r};
    RunToken mark;
    if (!r.Header(kResultMagic, kVersion) || !r.Value(mark.words) || !ResultFields(in, result)) {
        // A failure midway leaves some fields filled, so they are cleared. Unlike the job's, this
        // token is handed over only after a complete read.
        result = Fill3DResult{};
        error = "The fill result file is missing, truncated or corrupt.";
        return false;
    }
    if (token != nullptr) *token = mark;
    return true;
}

bool WriteFillProgressFile(const std::filesystem::path& path, double fraction, double time, double solved,
                           int64_t solves) {
    // No token and no error text: a report that fails to be written is simply followed by the next
    // one.
    return WriteFile(path, kProgressMagic, [&](Out& out) {
        out.Value(fraction);
        out.Value(time);
        out.Value(solved);
        out.Value(solves);
    });
}

bool ReadFillProgressFile(const std::filesystem::path& path, double& fraction, double& time, double& solved,
                          int64_t& solves) {
    Reader r(path);
    // False is normal before the first report exists. The outputs may then be partly set, so
    // callers should use them only on true.
    return r.Header(kProgressMagic, kVersion) && r.Value(fraction) && r.Value(time) && r.Value(solved) &&
           r.Value(solves);
}

}  // namespace Flow3D
