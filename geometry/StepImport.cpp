// OCC_CATCH_SIGNALS below turns faults into exceptions, as the Open CASCADE
// libraries themselves are built to; it must precede every Open CASCADE header.
#ifndef OCC_CONVERT_SIGNALS  // the library's RelWithDebInfo settings define it already
#define OCC_CONVERT_SIGNALS
#endif

#include "geometry/StepImport.h"

#include "geometry/InputFile.h"

#include <BRepBndLib.hxx>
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
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "geometry/ShapeClosure.h"
#include "geometry/ShapeTessellation.h"
#include "geometry/ShapeTriangleEstimate.h"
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

// First byte of each of the child's messages; a length follows, then the message. After
// 'S' come the file's length unit (one byte of length, the name) and the shape in BRep
// text with its triangulation; after 'T' the unit, the model's size (three doubles, mm)
// and the triangle estimate; after 'P' the unit and the size. 'P' says that meshing
// begins: the final answer follows it.
constexpr char kShapeFollows = 'S';
constexpr char kReadFailed = 'R';
constexpr char kNoShape = 'N';
constexpr char kOutOfMemory = 'M';
constexpr char kTooLarge = 'T';
constexpr char kMeshing = 'P';

// What the program asks of the child: read only (linear deflection 0), or read and mesh.
// The path follows.
struct ReadRequest {
    double linearDeflection = 0.0;
    double angularDeflection = 0.0;
    double triangles = 0.0;
    uint64_t memoryBytes = kStepReaderMemoryBytes;
    uint32_t meshSeconds = 0;
    uint32_t pathBytes = 0;
};

// The exit status of a child that its own watch ended for taking too much memory.
constexpr int kOverMemoryExit = 3;

// The process's mapped (VmSize) and resident bytes.
struct OwnSize {
    uint64_t mapped = 0, resident = 0;
};

OwnSize OwnBytes() {
    long pages[2] = {0, 0};
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages[0], &pages[1]) != 2) pages[0] = pages[1] = 0;
        std::fclose(statm);
    }
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    return {uint64_t(std::max(0L, pages[0])) * page, uint64_t(std::max(0L, pages[1])) * page};
}

// The limits of the child's current request (0: none) and the most it has mapped and
// held resident since the request began, as its watch saw them.
std::atomic<uint64_t> g_mappedLimit{0}, g_residentLimit{0}, g_mappedPeak{0}, g_residentPeak{0};

// Under the address sanitizer an address-space limit holds nothing (its shadow alone
// maps terabytes): a watch on the resident size holds there too.
void WatchOwnSize() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const OwnSize now = OwnBytes();
        if (now.mapped > g_mappedPeak) g_mappedPeak = now.mapped;
        if (now.resident > g_residentPeak) g_residentPeak = now.resident;
        const uint64_t limit = g_residentLimit.load();
        if (limit > 0 && now.resident > limit) ::_exit(kOverMemoryExit);
    }
}

// Room for one request beyond what the child has now: a file that makes the reader or
// the mesher allocate without end fails instead of taking the machine.
void LimitReaderMemory(uint64_t room) {
    const OwnSize now = OwnBytes();
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0) {
        const rlim_t wanted = rlim_t(now.mapped + room);
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_AS, &limit) == 0) g_mappedLimit = limit.rlim_cur;
    }
    g_residentLimit = now.resident + room;
    g_mappedPeak = now.mapped;
    g_residentPeak = now.resident;
}

// Whether the request came near one of its limits: the mesher gives up on a face that
// runs out of memory without a word.
bool NearMemoryLimit() {
    const auto near = [](uint64_t peak, uint64_t limit) { return limit > 0 && double(peak) > 0.8 * double(limit); };
    return near(g_mappedPeak, g_mappedLimit) || near(g_residentPeak, g_residentLimit);
}

// A face a mesher can fill: one with a boundary.
bool IsBounded(const TopoDS_Shape& face) { return TopExp_Explorer(face, TopAbs_EDGE).More(); }

bool HasUnmeshedFaces(const TopoDS_Shape& shape) {
    for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next()) {
        TopLoc_Location location;
        if (IsBounded(faces.Current()) && BRep_Tool::Triangulation(TopoDS::Face(faces.Current()), location).IsNull())
            return true;
    }
    return false;
}

// The size of the shape's box, in mm: tight, or (quick, a fraction of the tight one's
// time on free-form faces) around the control points.
glm::dvec3 ShapeSize(const TopoDS_Shape& shape, bool tight = true) {
    try {
        OCC_CATCH_SIGNALS
        Bnd_Box box;
        if (tight)
            BRepBndLib::AddOptimal(shape, box, Standard_False, Standard_False);
        else
            BRepBndLib::Add(shape, box, Standard_False);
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

void AppendUnitAndSize(std::string& message, const std::string& unit, const glm::dvec3& size) {
    message += char(unit.size());
    message += unit;
    const double values[3] = {size.x, size.y, size.z};
    message.append(reinterpret_cast<const char*>(values), sizeof values);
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

// How often a waiting import lets its caller update a progress display.
constexpr int kPulseMilliseconds = 100;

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

// A message of the child: its code, its length, then `body`.
std::string Message(char code, const std::string& body = {}) {
    std::string message(1 + sizeof(uint64_t), '\0');
    message[0] = code;
    const uint64_t length = body.size();
    std::memcpy(message.data() + 1, &length, sizeof length);
    return message + body;
}

// The shape's faces meshed under the request's limits: the size and unit go to the
// program first, so that it can say what it was meshing should the child not live to
// answer. Empty when the shape is meshed; else the answer.
std::string MeshForParent(int fd, const ReadRequest& request, const TopoDS_Shape& shape, const std::string& unit) {
    // The mesher works at a fixed deflection whatever the model's size: a small file
    // of a large model would take minutes and gigabytes. Refuse before meshing.
    const double estimate = EstimateShapeTriangles(shape, request.linearDeflection, request.angularDeflection);
    std::string body;
    if (estimate > request.triangles) {
        AppendUnitAndSize(body, unit, ShapeSize(shape));
        body.append(reinterpret_cast<const char*>(&estimate), sizeof estimate);
        return Message(kTooLarge, body);
    }
    AppendUnitAndSize(body, unit, ShapeSize(shape, false));
    const std::string notice = Message(kMeshing, body);
    if (!SendAll(fd, notice.data(), notice.size())) ::_exit(0);
    // Past the time the child ends by the alarm's default action.
    std::signal(SIGALRM, SIG_DFL);
    ::alarm(request.meshSeconds);
    bool outOfMemory = false;
    MeshShape(shape, request.linearDeflection, request.angularDeflection, &outOfMemory);
    ::alarm(0);
    if (!outOfMemory && NearMemoryLimit() && HasUnmeshedFaces(shape)) outOfMemory = true;
    return outOfMemory ? Message(kOutOfMemory) : std::string();
}

// One read in the child. A corrupt file can make the reader follow a missing entity
// and fault: Open CASCADE's handlers turn such faults into exceptions that the
// reader's guards and ours catch. A fault they cannot catch (a stack overflow on a
// self-referencing entity) ends only the child.
std::string ReadForParent(int fd, const ReadRequest& request, const std::string& file) {
    try {
        STEPControl_Reader reader;
        if (!g_failures.IsNull()) g_failures->Clear();
        // What the reader found follows the failure.
        if (!ReadStepFile(reader, file)) return Message(kReadFailed, g_failures.IsNull() ? "" : g_failures->First());
        const TopoDS_Shape shape = TransferStep(reader);
        if (shape.IsNull()) return Message(kNoShape);
        const std::string unit = FileLengthUnit(reader);
        if (request.linearDeflection > 0.0) {
            const std::string refusal = MeshForParent(fd, request, shape, unit);
            if (!refusal.empty()) return refusal;
        }
        std::ostringstream brep;
        BRepTools::Write(shape, brep);
        std::string body(1, char(unit.size()));
        body += unit;
        body += brep.str();
        return Message(kShapeFollows, body);
    } catch (const std::bad_alloc&) {
        return Message(kOutOfMemory);
    } catch (const Standard_OutOfMemory&) {
        return Message(kOutOfMemory);
    } catch (...) {
        return Message(kReadFailed);
    }
}

// The child's loop: one request per read (the request, then the path's bytes), one
// answer each.
[[noreturn]] void ServeReads(int fd) {
    OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
    LimitReaderMemory(kStepReaderMemoryBytes);
    std::thread(WatchOwnSize).detach();
    g_failures = new FailureRecorder;
    g_failures->SetTraceLevel(Message_Trace);
    Message::DefaultMessenger()->AddPrinter(g_failures);
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&wait, 1, g_idleMilliseconds)) < 0 && errno == EINTR) {
        }
        if (ready == 0) ::_exit(0);  // idle
        ReadRequest request;
        if (!ReceiveAll(fd, reinterpret_cast<char*>(&request), sizeof request)) ::_exit(0);  // program gone
        std::string file(request.pathBytes, '\0');
        if (!ReceiveAll(fd, file.data(), file.size())) ::_exit(0);
        LimitReaderMemory(request.memoryBytes);
        std::string answer = ReadForParent(fd, request, file);
        if (!SendAll(fd, answer.data(), answer.size())) ::_exit(0);
        // Give back what the read took, so that an idle child keeps little.
        answer = std::string();
        ::malloc_trim(0);
    }
}

// How a read through the child went.
struct ChildRead {
    StepReadOutcome outcome = StepReadOutcome::ReadFailed;
    TopoDS_Shape shape;
    std::string unit;
    /// The reader's failure report.
    std::string report;
    /// The child ended mid-read; `status` is its wait status.
    bool died = false;
    int status = 0;
    /// The child had begun meshing (or refused to): `size` is the model's, in mm.
    bool meshing = false;
    glm::dvec3 size{0.0};
    /// Refused unmeshed: the triangle estimate.
    bool tooLarge = false;
    double estimate = 0.0;
};

// A child process that reads STEP files for the program. Forked on first use and
// kept while reads follow one another, since a fork and the child's first touch of
// the copied memory cost far more than a small file's read.
class StepReaderChild {
public:
    ChildRead Read(ReadRequest request, const std::string& file, const StepImportPulse& pulse) {
        std::lock_guard<std::mutex> lock(mutex_);
        ChildRead read;
        // A forked copy of the program must not talk to its parent's reader.
        if (pid_ >= 0 && owner_ != ::getpid()) {
            ::close(socket_);
            pid_ = -1;
            socket_ = -1;
            ended_ = {};
        }
        if (file.size() > UINT32_MAX) return read;
        request.pathBytes = uint32_t(file.size());
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (pid_ < 0 && !Start()) return read;
            std::string answer;
            const Exchange got = Ask(request, file, answer, read, pulse);
            if (got == Exchange::Answered) {
                Decode(answer, read);
                return read;
            }
            // A child that ended by itself while idle gets one fresh successor;
            // one that was killed by the file takes the read down with it.
            read.status = Reap();
            if (!(WIFEXITED(read.status) && WEXITSTATUS(read.status) == 0) || read.meshing) {
                read.died = true;
                return read;
            }
        }
        return read;
    }

private:
    enum class Exchange { Answered, Lost };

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

    // The caller's clock keeps running while the child reads and meshes.
    void WaitForMessage(const StepImportPulse& pulse) {
        if (!pulse) return;
        pollfd wait{socket_, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&wait, 1, kPulseMilliseconds)) == 0 || (ready < 0 && errno == EINTR))
            if (ready == 0) pulse();
    }

    bool ReceiveMessage(std::string& message) {
        char head[1 + sizeof(uint64_t)];
        if (!ReceiveAll(socket_, head, sizeof head)) return false;
        uint64_t length = 0;
        std::memcpy(&length, head + 1, sizeof length);
        message.assign(1, head[0]);
        message.resize(1 + length);
        return ReceiveAll(socket_, message.data() + 1, length);
    }

    // The final answer; a notice that meshing begins is kept in `read` on the way.
    Exchange Ask(const ReadRequest& request, const std::string& file, std::string& answer, ChildRead& read,
                 const StepImportPulse& pulse) {
        if (!SendAll(socket_, reinterpret_cast<const char*>(&request), sizeof request) ||
            !SendAll(socket_, file.data(), file.size()))
            return Exchange::Lost;
        for (;;) {
            WaitForMessage(pulse);
            if (!ReceiveMessage(answer)) return Exchange::Lost;
            if (answer[0] != kMeshing) return Exchange::Answered;
            read.meshing = DecodeUnitAndSize(answer, 1, read) > 0;
        }
    }

    // The child's wait status.
    int Reap() {
        ::close(socket_);
        socket_ = -1;
        // The child ends once its end of the socket sees ours closed.
        const int status = ended_.valid() ? ended_.get() : 0;
        pid_ = -1;
        return status;
    }

    // The unit and size at `at`; the offset past them, or 0 when they do not fit.
    static size_t DecodeUnitAndSize(const std::string& message, size_t at, ChildRead& read) {
        if (message.size() < at + 1) return 0;
        const size_t unitLength = size_t(uint8_t(message[at]));
        double size[3];
        if (message.size() < at + 1 + unitLength + sizeof size) return 0;
        read.unit = message.substr(at + 1, unitLength);
        std::memcpy(size, message.data() + at + 1 + unitLength, sizeof size);
        read.size = glm::dvec3(size[0], size[1], size[2]);
        return at + 1 + unitLength + sizeof size;
    }

    static void Decode(const std::string& answer, ChildRead& read) {
        read.outcome = StepReadOutcome::ReadFailed;
        switch (answer[0]) {
            case kNoShape:
                read.outcome = StepReadOutcome::NoShape;
                return;
            case kOutOfMemory:
                read.outcome = StepReadOutcome::OutOfMemory;
                return;
            case kReadFailed:
                read.report = answer.substr(1);
                return;
            case kTooLarge:
                if (const size_t end = DecodeUnitAndSize(answer, 1, read);
                    end > 0 && answer.size() >= end + sizeof read.estimate) {
                    std::memcpy(&read.estimate, answer.data() + end, sizeof read.estimate);
                    read.tooLarge = read.meshing = true;
                    read.outcome = StepReadOutcome::Done;
                }
                return;
            case kShapeFollows:
                break;
            default:
                return;
        }
        if (answer.size() < 2) return;
        const size_t unitLength = size_t(uint8_t(answer[1]));
        if (answer.size() < 2 + unitLength) return;
        read.unit = answer.substr(2, unitLength);
        try {
            std::istringstream brep(answer.substr(2 + unitLength));
            BRep_Builder builder;
            BRepTools::Read(read.shape, brep, builder);
        } catch (const Standard_Failure&) {
            read.shape.Nullify();
        } catch (const std::exception&) {
            read.shape.Nullify();
        }
        read.outcome = read.shape.IsNull() ? StepReadOutcome::NoShape : StepReadOutcome::Done;
    }

    std::mutex mutex_;
    std::future<int> ended_;  // the child's wait status, once it has ended
    pid_t pid_ = -1;
    pid_t owner_ = -1;  // the process that forked the child
    int socket_ = -1;
};

}  // namespace

void SetStepReaderIdleTime(int milliseconds) { g_idleMilliseconds = std::max(1, milliseconds); }

namespace {

ChildRead ReadInChild(const std::filesystem::path& path, const ReadRequest& request, const StepImportPulse& pulse) {
    // Never destroyed: the child ends by itself once the program is gone.
    static StepReaderChild* const child = new StepReaderChild;
    // Absolute: the child keeps the folder the program was in when it forked.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return child->Read(request, (ec ? path : absolute).string(), pulse);
}

std::string ReadFailureText(const std::filesystem::path& path, const ChildRead& read) {
    if (read.outcome == StepReadOutcome::ReadFailed) return StepReadFailureText(path, read.report, read.died);
    if (read.outcome == StepReadOutcome::NoShape) return StepNoShapeText(path);
    return {};
}

}  // namespace

StepReadOutcome ReadStepIsolated(const std::filesystem::path& path, TopoDS_Shape& shape, std::string* lengthUnit,
                                 std::string* failure, const StepImportPulse& pulse) {
    ChildRead read = ReadInChild(path, ReadRequest{}, pulse);
    shape = read.shape;
    if (lengthUnit) *lengthUnit = read.unit;
    if (failure) *failure = ReadFailureText(path, read);
    return read.outcome;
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

namespace {

constexpr const char* kCheckTheUnit = " Check the unit the file was exported in, or scale the model down.";

// "\"part.step\" (98 KB)".
std::string FileNameAndSize(const std::filesystem::path& path) {
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    std::string text(1, '"');
    text += path.filename().string();
    text += '"';
    if (ec) return text;
    return text + " (" + ByteSizeText(bytes) + ")";
}

// The refusal of a model whose meshing the child did not finish.
std::string MeshFailureMessage(const std::filesystem::path& path, const ChildRead& read,
                               const StepImportLimits& limits) {
    const bool slow = read.died && WIFSIGNALED(read.status) && WTERMSIG(read.status) == SIGALRM;
    const std::string why = slow ? "meshing it took longer than the " + std::to_string(limits.meshSeconds) +
                                       " s it may take"
                                 : "meshing it needed more than the " + ByteSizeText(limits.memoryBytes) +
                                       " of memory it may use";
    return "The model in " + FileNameAndSize(path) + " could not be meshed: " + why + ". It measures about " +
           StepModelSizeText(read.size, read.unit) + "." + kCheckTheUnit;
}

bool HasSurfaces(const TopoDS_Shape& shape) {
    for (TopExp_Explorer faces(shape, TopAbs_FACE); faces.More(); faces.Next())
        if (IsBounded(faces.Current())) return true;
    return false;
}

}  // namespace

std::string StepTooLargeMessage(const std::string& file, const glm::dvec3& sizeMm, const std::string& unit,
                                double estimatedTriangles, double linearDeflection, double budget) {
    const auto triangles = static_cast<unsigned long long>(std::min(estimatedTriangles, 1e18) + 0.5);
    const auto most = static_cast<unsigned long long>(std::min(budget, 1e18) + 0.5);
    return "The model in " + file + " is too large to mesh: it measures " + StepModelSizeText(sizeMm, unit) +
           ". Meshing it at " + Rounded(linearDeflection) + " mm would take about " + WithThousands(triangles) +
           " triangles, more than the " + WithThousands(most) + " one model may have." + kCheckTheUnit;
}

ImportResult LoadStep(const std::filesystem::path& path, double linearDeflection, double angularDeflection,
                      const StepImportLimits& limits, const StepImportPulse& pulse) {
    ImportResult result;
    // The reader would wait on a pipe for good, and read a device without end.
    if (!NonRegularFileKind(path).empty()) {
        result.error = StepReadFailureText(path, {}, false);
        return result;
    }
    ReadRequest request;
    // A deflection of 0 would ask for a read alone.
    request.linearDeflection = linearDeflection > 0.0 ? linearDeflection : 1e-3;
    request.angularDeflection = angularDeflection;
    request.triangles = limits.triangles;
    request.memoryBytes = limits.memoryBytes;
    request.meshSeconds = std::max(1u, limits.meshSeconds);
    const ChildRead read = ReadInChild(path, request, pulse);
    if (read.tooLarge) {
        result.error = StepTooLargeMessage(FileNameAndSize(path), read.size, read.unit, read.estimate,
                                           request.linearDeflection, limits.triangles);
        return result;
    }
    // Out of memory or time while meshing: the child refused, or ended.
    if (read.meshing && (read.died || read.outcome == StepReadOutcome::OutOfMemory)) {
        result.error = MeshFailureMessage(path, read, limits);
        return result;
    }
    switch (read.outcome) {
        case StepReadOutcome::Done:
            break;
        case StepReadOutcome::OutOfMemory:
            result.error = "STEP read failed: reading the file needs more memory than the reader may use.";
            return result;
        case StepReadOutcome::ReadFailed:
        case StepReadOutcome::NoShape:
            result.error = ReadFailureText(path, read);
            return result;
    }
    if (!HasSurfaces(read.shape)) {
        result.error = "The file \"" + path.filename().string() + "\" holds no surfaces: its model has no faces to mesh.";
        return result;
    }

    TriMesh mesh;
    constexpr float inf = std::numeric_limits<float>::infinity();
    mesh.boundsMin = glm::vec3(inf);
    mesh.boundsMax = glm::vec3(-inf);
    // The child meshed the faces; their triangulations came back with the shape.
    bool outOfMemory = false;
    const bool collected = AppendTriangulation(read.shape, mesh.positions, mesh.indices, nullptr, &mesh.boundsMin,
                                               &mesh.boundsMax, &outOfMemory);
    if (outOfMemory) {
        result.error = "The model in " + FileNameAndSize(path) +
                       " could not be meshed: the program ran out of memory. It measures " +
                       StepModelSizeText(ShapeSize(read.shape), read.unit) + ".";
        return result;
    }
    if (!collected || mesh.positions.empty() || mesh.indices.empty()) {
        result.error = "No triangulation data found. Try different mesh deflection or check file.";
        return result;
    }

    result.isSolid = CountsAsSolid(read.shape);
    const ShapeClosure closure = MeasureShapeClosure(read.shape);
    if (!closure.HasClosedSolid()) {
        result.warning = NoClosedSolidText(closure);
        result.warningTitle = "Model not closed";
    }
    result.shape = read.shape;
    result.hasShape = true;
    result.parts.push_back(std::move(mesh));
    return result;
}
