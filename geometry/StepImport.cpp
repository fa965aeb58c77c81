// OCC_CATCH_SIGNALS below turns faults into exceptions, as the Open CASCADE
// libraries themselves are built to; it must precede every Open CASCADE header.
#define OCC_CONVERT_SIGNALS

#include "geometry/StepImport.h"

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepLib.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <OSD.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <TColStd_SequenceOfAsciiString.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <gp_Pnt.hxx>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <exception>
#include <limits>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "geometry/ShapeClosure.h"
#include "geometry/ShapeTessellation.h"
#include "geometry/StepReadFailure.h"
#include "geometry/TypedNumber.h"

#include <glm/common.hpp>


namespace {

// A compound counts only when it holds a solid somewhere inside.
bool CountsAsSolid(const TopoDS_Shape& shape) {
    switch (shape.ShapeType()) {
        case TopAbs_SOLID:
            return true;
        case TopAbs_COMPSOLID:
        case TopAbs_COMPOUND:
            return TopExp_Explorer(shape, TopAbs_SOLID).More();
        default:
            return false;
    }
}

bool ReadStepFile(STEPControl_Reader& reader, const std::string& file) {
    try {
        OCC_CATCH_SIGNALS
        return reader.ReadFile(file.c_str()) == IFSelect_RetDone;
    } catch (const Standard_Failure&) {
    } catch (const std::exception&) {
    }
    return false;
}

// Null when the transfer fails or raises.
TopoDS_Shape TransferStep(STEPControl_Reader& reader) {
    try {
        OCC_CATCH_SIGNALS
        reader.TransferRoots();
        return reader.OneShape();
    } catch (const Standard_Failure&) {
    } catch (const std::exception&) {
    }
    return {};
}

// One point in an otherwise empty model.
constexpr const char* kWarmUpStep =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
    "FILE_NAME('','',(''),(''),'','','');\n"
    "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n"
    "#1=CARTESIAN_POINT('',(0.,0.,0.));\nENDSEC;\nEND-ISO-10303-21;\n";

// First byte of the child's answer; a length follows, then after 'S' the file's
// length unit (one byte of length, the name) and the shape in BRep text.
constexpr char kShapeFollows = 'S';
constexpr char kReadFailed = 'R';
constexpr char kNoShape = 'N';
constexpr char kOutOfMemory = 'M';

// Room the reader child may take beyond the program's own address space at the
// fork: a file that makes the reader allocate without end fails instead of
// taking the machine.
constexpr uint64_t kReaderMemoryBytes = uint64_t(1536) << 20;

void LimitReaderMemory() {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const uint64_t mapped = uint64_t(std::max(0L, pages)) * uint64_t(::sysconf(_SC_PAGESIZE));
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
    const rlim_t wanted = rlim_t(mapped + kReaderMemoryBytes);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > wanted) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_AS, &limit);
    }
}

std::string FileLengthUnit(STEPControl_Reader& reader) {
    try {
        OCC_CATCH_SIGNALS
        TColStd_SequenceOfAsciiString lengths, angles, solidAngles;
        reader.FileUnits(lengths, angles, solidAngles);
        if (lengths.Length() > 0) return std::string(lengths.First().ToCString()).substr(0, 255);
    } catch (const Standard_Failure&) {
    }
    return {};
}

// An idle reader child ends after this long, so that it does not keep pages of the
// program's memory that the program has freed since the fork.
int g_idleMilliseconds = 20000;

// Keeps the reader's first failure report of a read ("Line 764: Incorrect syntax:
// unexpected end of file"), which says what the reader found. The parser reports its
// syntax errors as traces.
class FailureRecorder : public Message_Printer {
public:
    void Clear() { first_.clear(); }
    const std::string& First() const { return first_; }

protected:
    void send(const TCollection_AsciiString& text, const Message_Gravity gravity) const override {
        if (!first_.empty()) return;
        const std::string line = text.ToCString();
        if (gravity >= Message_Fail || line.find("Incorrect syntax") != std::string::npos) first_ = line.substr(0, 1000);
    }

private:
    mutable std::string first_;
};

Handle(FailureRecorder) g_failures;

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL: a dead peer must not raise SIGPIPE in the program.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool ReceiveAll(int fd, char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// One read in the child. A corrupt file can make the reader follow a missing entity
// and fault: Open CASCADE's handlers turn such faults into exceptions that the
// reader's guards and ours catch. A fault they cannot catch (a stack overflow on a
// self-referencing entity) ends only the child.
std::string ReadForParent(const std::string& file) {
    std::string answer(1 + sizeof(uint64_t), '\0');
    answer[0] = kReadFailed;
    try {
        STEPControl_Reader reader;
        if (!g_failures.IsNull()) g_failures->Clear();
        if (!ReadStepFile(reader, file)) {
            // What the reader found follows the failure.
            if (!g_failures.IsNull()) answer += g_failures->First();
        } else {
            const TopoDS_Shape shape = TransferStep(reader);
            if (shape.IsNull()) {
                answer[0] = kNoShape;
            } else {
                const std::string unit = FileLengthUnit(reader);
                std::ostringstream brep;
                BRepTools::Write(shape, brep);
                answer[0] = kShapeFollows;
                answer += char(unit.size());
                answer += unit;
                answer += brep.str();
            }
        }
    } catch (const std::bad_alloc&) {
        answer.resize(1 + sizeof(uint64_t));
        answer[0] = kOutOfMemory;
    } catch (const Standard_OutOfMemory&) {
        answer.resize(1 + sizeof(uint64_t));
        answer[0] = kOutOfMemory;
    } catch (...) {
        answer.resize(1 + sizeof(uint64_t));
        answer[0] = kReadFailed;
    }
    const uint64_t length = answer.size() - 1 - sizeof(uint64_t);
    std::memcpy(answer.data() + 1, &length, sizeof length);
    return answer;
}

// The child's loop: one path per request (length, then bytes), one answer each.
[[noreturn]] void ServeReads(int fd) {
    OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
    LimitReaderMemory();
    g_failures = new FailureRecorder;
    g_failures->SetTraceLevel(Message_Trace);
    Message::DefaultMessenger()->AddPrinter(g_failures);
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&wait, 1, g_idleMilliseconds)) < 0 && errno == EINTR) {
        }
        if (ready == 0) ::_exit(0);  // idle
        uint32_t size = 0;
        if (!ReceiveAll(fd, reinterpret_cast<char*>(&size), sizeof size)) ::_exit(0);  // program gone
        std::string file(size, '\0');
        if (!ReceiveAll(fd, file.data(), size)) ::_exit(0);
        const std::string answer = ReadForParent(file);
        if (!SendAll(fd, answer.data(), answer.size())) ::_exit(0);
    }
}

// A child process that reads STEP files for the program. Forked on first use and
// kept while reads follow one another, since a fork and the child's first touch of
// the copied memory cost far more than a small file's read.
class StepReaderChild {
public:
    /// `report` gets the reader's failure report; `died` tells a child that ended mid-read.
    StepReadOutcome Read(const std::string& file, TopoDS_Shape& shape, std::string& unit, std::string& report,
                         bool& died) {
        std::lock_guard<std::mutex> lock(mutex_);
        died = false;
        // A forked copy of the program must not talk to its parent's reader.
        if (pid_ >= 0 && owner_ != ::getpid()) {
            ::close(socket_);
            pid_ = -1;
            socket_ = -1;
            ended_ = {};
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (pid_ < 0 && !Start()) return StepReadOutcome::ReadFailed;
            std::string answer;
            const Exchange got = Ask(file, answer);
            if (got == Exchange::Answered) return Decode(answer, shape, unit, report);
            // A child that ended by itself while idle gets one fresh successor;
            // one that was killed by the file takes the read down with it.
            if (Reap() != Ending::Idle) {
                died = true;
                return StepReadOutcome::ReadFailed;
            }
        }
        return StepReadOutcome::ReadFailed;
    }

private:
    enum class Exchange { Answered, Lost };
    enum class Ending { Idle, Died };

    bool Start() {
        // The reader builds its tables of entity types on first use: build them in
        // this process once, from a file of our own, so that every child has them.
        static const bool warmedUp = [] {
            try {
                STEPControl_Reader reader;
                std::istringstream text(kWarmUpStep);
                if (reader.ReadStream("warm-up.step", text) == IFSelect_RetDone) reader.TransferRoots();
            } catch (const Standard_Failure&) {
            }
            return true;
        }();
        (void)warmedUp;
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        if (child == 0) {
            // Keep no descriptor of the program's open: a pipe end held here would
            // hide its closing from whoever waits for it.
            const int fd = fds[1];
            if (fd > 3) ::close_range(3, unsigned(fd) - 1, 0);
            ::close_range(unsigned(fd) + 1, ~0U, 0);
            ServeReads(fd);
        }
        ::close(fds[1]);
        pid_ = child;
        owner_ = ::getpid();
        socket_ = fds[0];
        // The child may end by itself while idle, long before the next read: it is
        // waited for at once, so that it never stays behind as a zombie.
        std::promise<int> ended;
        ended_ = ended.get_future();
        std::thread([child, ended = std::move(ended)]() mutable {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            ended.set_value(status);
        }).detach();
        return true;
    }

    Exchange Ask(const std::string& file, std::string& answer) {
        const uint32_t size = uint32_t(file.size());
        if (file.size() > UINT32_MAX || !SendAll(socket_, reinterpret_cast<const char*>(&size), sizeof size) ||
            !SendAll(socket_, file.data(), file.size()))
            return Exchange::Lost;
        char head[1 + sizeof(uint64_t)];
        if (!ReceiveAll(socket_, head, sizeof head)) return Exchange::Lost;
        uint64_t length = 0;
        std::memcpy(&length, head + 1, sizeof length);
        answer.assign(1, head[0]);
        answer.resize(1 + length);
        if (!ReceiveAll(socket_, answer.data() + 1, length)) return Exchange::Lost;
        return Exchange::Answered;
    }

    Ending Reap() {
        ::close(socket_);
        socket_ = -1;
        // The child ends once its end of the socket sees ours closed.
        const int status = ended_.valid() ? ended_.get() : 0;
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ending::Idle : Ending::Died;
    }

    static StepReadOutcome Decode(const std::string& answer, TopoDS_Shape& shape, std::string& unit,
                                  std::string& report) {
        if (answer[0] == kNoShape) return StepReadOutcome::NoShape;
        if (answer[0] == kOutOfMemory) return StepReadOutcome::OutOfMemory;
        if (answer[0] == kReadFailed) {
            report = answer.substr(1);
            return StepReadOutcome::ReadFailed;
        }
        if (answer[0] != kShapeFollows || answer.size() < 2) return StepReadOutcome::ReadFailed;
        const size_t unitLength = size_t(uint8_t(answer[1]));
        if (answer.size() < 2 + unitLength) return StepReadOutcome::ReadFailed;
        unit = answer.substr(2, unitLength);
        try {
            std::istringstream brep(answer.substr(2 + unitLength));
            BRep_Builder builder;
            BRepTools::Read(shape, brep, builder);
        } catch (const Standard_Failure&) {
            shape.Nullify();
        } catch (const std::exception&) {
            shape.Nullify();
        }
        return shape.IsNull() ? StepReadOutcome::NoShape : StepReadOutcome::Done;
    }

    std::mutex mutex_;
    std::future<int> ended_;  // the child's wait status, once it has ended
    pid_t pid_ = -1;
    pid_t owner_ = -1;  // the process that forked the child
    int socket_ = -1;
};

}  // namespace

void SetStepReaderIdleTime(int milliseconds) { g_idleMilliseconds = std::max(1, milliseconds); }

StepReadOutcome ReadStepIsolated(const std::filesystem::path& path, TopoDS_Shape& shape, std::string* lengthUnit,
                                 std::string* failure) {
    shape.Nullify();
    std::string unit, report;
    bool died = false;
    // Never destroyed: the child ends by itself once the program is gone.
    static StepReaderChild* const child = new StepReaderChild;
    // Absolute: the child keeps the folder the program was in when it forked.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    const StepReadOutcome outcome = child->Read((ec ? path : absolute).string(), shape, unit, report, died);
    if (lengthUnit) *lengthUnit = unit;
    if (failure) {
        failure->clear();
        if (outcome == StepReadOutcome::ReadFailed) *failure = StepReadFailureText(path, report, died);
        if (outcome == StepReadOutcome::NoShape) *failure = StepNoShapeText(path);
    }
    return outcome;
}

namespace {

// Millimetres per unit of the names Open CASCADE gives a file's length unit.
double MillimetresPer(const std::string& unit) {
    struct Known {
        const char* name;
        double mm;
    };
    static const Known kKnown[] = {{"millimetre", 1.0}, {"centimetre", 10.0}, {"decimetre", 100.0},
                                   {"metre", 1000.0},   {"kilometre", 1e6},   {"micrometre", 1e-3},
                                   {"inch", 25.4},      {"foot", 304.8},      {"mile", 1609344.0}};
    for (const Known& k : kKnown)
        if (unit == k.name) return k.mm;
    return 0.0;
}

std::string Rounded(double value) {
    char text[64];
    std::snprintf(text, sizeof text, value >= 100.0 ? "%.0f" : "%.3g", value);
    return text;
}

}  // namespace

std::string StepModelSizeText(const glm::dvec3& sizeMm, const std::string& unit) {
    auto box = [](const glm::dvec3& size) {
        return Rounded(size.x) + " \u00d7 " + Rounded(size.y) + " \u00d7 " + Rounded(size.z);
    };
    std::string text = box(sizeMm) + " mm";
    if (unit.empty() || unit == "millimetre") return text;
    const double mmPerUnit = MillimetresPer(unit);
    if (mmPerUnit > 0.0) return text + " (" + box(sizeMm / mmPerUnit) + " in the file's unit, the " + unit + ")";
    return text + " (the file's unit is " + unit + ")";
}

std::string StepTooLargeMessage(const glm::dvec3& sizeMm, const std::string& unit, double estimatedTriangles,
                                double linearDeflection) {
    const auto triangles = static_cast<unsigned long long>(std::min(estimatedTriangles, 1e18) + 0.5);
    return "The model is too large to mesh: it measures " + StepModelSizeText(sizeMm, unit) + ". Meshing it at " +
           Rounded(linearDeflection) + " mm would take about " + WithThousands(triangles) +
           " triangles, more than the " + WithThousands(kStepMeshTriangleBudget) +
           " one model may have. Check the unit the file was exported in, or scale the model down.";
}

namespace {

glm::dvec3 ShapeSize(const TopoDS_Shape& shape) {
    try {
        OCC_CATCH_SIGNALS
        Bnd_Box box;
        BRepBndLib::AddOptimal(shape, box, Standard_False, Standard_False);
        if (box.IsVoid()) return glm::dvec3(0.0);
        double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
        box.Get(x0, y0, z0, x1, y1, z1);
        // The box carries the shape's tolerance on each side.
        const double gap = 2.0 * box.GetGap();
        return glm::max(glm::dvec3(x1 - x0 - gap, y1 - y0 - gap, z1 - z0 - gap), glm::dvec3(0.0));
    } catch (const Standard_Failure&) {
        return glm::dvec3(0.0);
    }
}

}  // namespace

ImportResult LoadStep(const std::filesystem::path& path, double linearDeflection,
                      double angularDeflection) {
    ImportResult result;
    TopoDS_Shape shape;
    std::string unit, failure;
    switch (ReadStepIsolated(path, shape, &unit, &failure)) {
        case StepReadOutcome::Done:
            break;
        case StepReadOutcome::OutOfMemory:
            result.error = "STEP read failed: reading the file needs more memory than the reader may use.";
            return result;
        case StepReadOutcome::ReadFailed:
        case StepReadOutcome::NoShape:
            result.error = failure;
            return result;
    }

    // The mesher works at a fixed deflection whatever the model's size: a small file
    // of a large model would take minutes and gigabytes. Refuse before meshing.
    const double estimate = EstimateShapeTriangles(shape, linearDeflection, angularDeflection);
    if (estimate > double(kStepMeshTriangleBudget)) {
        result.error = StepTooLargeMessage(ShapeSize(shape), unit, estimate, linearDeflection);
        return result;
    }

    TriMesh mesh;
    constexpr float inf = std::numeric_limits<float>::infinity();
    mesh.boundsMin = glm::vec3(inf);
    mesh.boundsMax = glm::vec3(-inf);
    // A mesher that raised leaves no usable triangulation either.
    bool outOfMemory = false;
    const bool meshed = AppendShapeTriangles(shape, linearDeflection, angularDeflection, mesh.positions,
                                             mesh.indices, nullptr, &mesh.boundsMin, &mesh.boundsMax, &outOfMemory);
    if (outOfMemory) {
        result.error = "The model could not be meshed: the program ran out of memory. The model measures " +
                       StepModelSizeText(ShapeSize(shape), unit) + ".";
        return result;
    }
    if (!meshed || mesh.positions.empty() || mesh.indices.empty()) {
        result.error = "No triangulation data found. Try different mesh deflection or check file.";
        return result;
    }

    result.isSolid = CountsAsSolid(shape);
    const ShapeClosure closure = MeasureShapeClosure(shape);
    if (!closure.HasClosedSolid()) result.warning = NoClosedSolidText(closure);
    result.shape = shape;
    result.hasShape = true;
    result.parts.push_back(std::move(mesh));
    return result;
}

double MeshSewingTolerance(const glm::vec3& minCorner, const glm::vec3& maxCorner) {
    float extent = 1e-6f;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, maxCorner[a] - minCorner[a]);
    double tolerance = double(extent) * 1e-5;
    if (!(tolerance >= 1e-6)) tolerance = 1e-6;  // also catches NaN corners
    if (tolerance > 0.1) tolerance = 0.1;
    return tolerance;
}

TopoDS_Shape MeshToSolid(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                         const glm::vec3& minCorner, const glm::vec3& maxCorner) {
    if (indices.size() < 3 || positions.size() < 9) return {};

    TopoDS_Shape sewn;
    try {
        BRepBuilderAPI_Sewing sewing(MeshSewingTolerance(minCorner, maxCorner), Standard_True,
                                     Standard_True, Standard_True, Standard_False);
        size_t faces = 0;
        const size_t values = positions.size();
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
            const uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
            if (i0 == i1 || i1 == i2 || i0 == i2) continue;
            if (3 * size_t(i0) + 2 >= values || 3 * size_t(i1) + 2 >= values ||
                3 * size_t(i2) + 2 >= values)
                continue;
            auto point = [&](uint32_t i) {
                return gp_Pnt(positions[3 * size_t(i)], positions[3 * size_t(i) + 1],
                              positions[3 * size_t(i) + 2]);
            };
            const gp_Pnt p0 = point(i0), p1 = point(i1), p2 = point(i2);
            // Not-a-number corners fail these tests too.
            if (!(p0.Distance(p1) >= 1e-7) || !(p1.Distance(p2) >= 1e-7) ||
                !(p2.Distance(p0) >= 1e-7))
                continue;
            try {
                BRepBuilderAPI_MakePolygon polygon(p0, p1, p2, Standard_True);
                if (!polygon.IsDone()) continue;
                BRepBuilderAPI_MakeFace face(polygon.Wire(), Standard_True);
                if (!face.IsDone()) continue;
                sewing.Add(face.Face());
                ++faces;
            } catch (const Standard_Failure&) {
                continue;
            }
        }
        if (faces == 0) return {};
        sewing.Perform();
        sewn = sewing.SewedShape();
    } catch (const Standard_Failure&) {
        return {};
    } catch (const std::exception&) {
        return {};
    }
    if (sewn.IsNull()) return {};
    if (sewn.ShapeType() != TopAbs_SHELL) return sewn;

    try {
        // An open shell would make a solid that is not one: hand back the shell.
        if (!BRep_Tool::IsClosed(sewn)) return sewn;
        BRepBuilderAPI_MakeSolid maker(TopoDS::Shell(sewn));
        if (!maker.IsDone()) return sewn;
        TopoDS_Solid solid = maker.Solid();
        // Meshes wound inward would otherwise give a solid of negative volume.
        BRepLib::OrientClosedSolid(solid);
        return solid;
    } catch (const Standard_Failure&) {
        return sewn;
    }
}
