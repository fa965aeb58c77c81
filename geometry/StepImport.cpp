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
#include <Interface_InterfaceModel.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <OSD.hxx>
#include <STEPControl_Reader.hxx>
#include <StepRepr_MappedItem.hxx>
#include <StepRepr_Representation.hxx>
#include <StepRepr_RepresentationMap.hxx>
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
#include <system_error>
#include <thread>
#include <unordered_map>

#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "geometry/AllocationFailures.h"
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
// and the triangle estimate; after 'P' the unit, the size, the meshing's time limit in
// seconds (32 bits) and whether that is the meshing's own limit (one byte) rather than
// what is left of the import's; after 'X' the file's entity count (64 bits); after 'C'
// the count of placed copies (64 bits) and the triangle estimate of their parts. 'X' says
// that the file is read and its transfer begins, 'P' that meshing begins: the final
// answer follows them.
constexpr char kShapeFollows = 'S';
constexpr char kReadFailed = 'R';
constexpr char kNoShape = 'N';
constexpr char kOutOfMemory = 'M';
constexpr char kTooLarge = 'T';
constexpr char kMeshing = 'P';
constexpr char kTransferring = 'X';
constexpr char kTooManyCopies = 'C';

// What the program asks of the child: read only (linear deflection 0), or read and mesh.
// The path follows. `seconds` bounds the whole request (0: no bound); `memoryBytes` is the
// child's room, which the program lowers so that it and the child stay within `totalBytes`
// (0: no bound).
struct ReadRequest {
    double linearDeflection = 0.0;
    double angularDeflection = 0.0;
    double triangles = 0.0;
    uint64_t memoryBytes = kStepReaderMemoryBytes;
    uint64_t totalBytes = 0;
    uint32_t meshSeconds = 0;
    uint32_t seconds = 0;
    uint32_t pathBytes = 0;
};

// The exit status of a child that its own watch ended for taking too much memory.
constexpr int kOverMemoryExit = 3;

// The process's mapped (VmSize) and resident bytes.
struct OwnSize {
    uint64_t mapped = 0, resident = 0;
};

// Of the process whose /proc folder is `process` ("self" or a number).
OwnSize BytesOf(const std::string& process) {
    long pages[2] = {0, 0};
    if (std::FILE* statm = std::fopen(("/proc/" + process + "/statm").c_str(), "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages[0], &pages[1]) != 2) pages[0] = pages[1] = 0;
        std::fclose(statm);
    }
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    return {uint64_t(std::max(0L, pages[0])) * page, uint64_t(std::max(0L, pages[1])) * page};
}

OwnSize OwnBytes() { return BytesOf("self"); }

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
        // "No limit" (the largest room) must not wrap round to a tiny one.
        const rlim_t wanted = room > UINT64_MAX - now.mapped ? RLIM_INFINITY : rlim_t(now.mapped + room);
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_AS, &limit) == 0) g_mappedLimit = limit.rlim_cur;
    }
    g_residentLimit = room > UINT64_MAX - now.resident ? 0 : now.resident + room;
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

// Whether an allocation failed since the request began: `failedBefore` is the count then.
bool AllocationFailedSince(uint64_t failedBefore) { return FailedAllocations() > failedBefore; }

// The count of refused allocations when the current request began.
std::atomic<uint64_t> g_failedAtRequest{0};

// Whether the exception being handled says that memory ran out: an allocation, or a
// thread whose stack found no room (the mesher's workers start on demand).
bool ExceptionSaysOutOfMemory() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return false;
    try {
        std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const Standard_OutOfMemory&) {
        return true;
    } catch (const std::system_error& e) {
        return e.code() == std::errc::not_enough_memory || e.code() == std::errc::resource_unavailable_try_again;
    } catch (const std::exception& e) {
        return std::strstr(e.what(), "pthread_create") != nullptr;
    } catch (...) {
    }
    return false;
}

// An exception that escapes a worker thread ends the child: as out of memory when it
// or a refused allocation says so, else as the abort it is.
[[noreturn]] void EndOnTerminate() {
    if (ExceptionSaysOutOfMemory() || AllocationFailedSince(g_failedAtRequest)) ::_exit(kOverMemoryExit);
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

// An abort after a refused allocation (the C++ library's, or a check in a library that
// found no memory) is the memory's doing.
void EndOnAbort(int) {
    if (FailedAllocations() > g_failedAtRequest.load()) ::_exit(kOverMemoryExit);
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

// The shape's faces meshed under the request's limits: the size and unit go to the
// program first, so that it can say what it was meshing should the child not live to
// answer. Empty when the shape is meshed; else the answer.
std::string MeshForParent(int fd, const ReadRequest& request, const TopoDS_Shape& shape, const std::string& unit,
                          uint64_t failedBefore) {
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
    // The meshing's own limit, or what is left of the import's when that comes first
    // (the kernel rounds a pending alarm's rest up to a whole second).
    const unsigned left = ::alarm(0);
    const bool ownLimit = left == 0 || request.meshSeconds < left;
    const uint32_t seconds = ownLimit ? request.meshSeconds : left;
    body.append(reinterpret_cast<const char*>(&seconds), sizeof seconds);
    body += char(ownLimit ? 1 : 0);
    const std::string notice = Message(kMeshing, body);
    if (!SendAll(fd, notice.data(), notice.size())) ::_exit(0);
    // Past the time the child ends by the alarm's default action.
    const auto start = std::chrono::steady_clock::now();
    ::alarm(seconds);
    bool outOfMemory = false;
    MeshShape(shape, request.linearDeflection, request.angularDeflection, &outOfMemory);
    ::alarm(0);
    // The rest of the import's time bounds the writing of the answer.
    if (left > 0) {
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::alarm(unsigned(std::max(1.0, std::ceil(double(left) - spent))));
    }
    // The mesher leaves a face unmeshed when an allocation fails, and says nothing: the
    // count of refused allocations tells that apart from a face it could not fill.
    const bool refused = AllocationFailuresCounted() ? AllocationFailedSince(failedBefore) : NearMemoryLimit();
    if (!outOfMemory && refused && HasUnmeshedFaces(shape)) outOfMemory = true;
    return outOfMemory ? Message(kOutOfMemory) : std::string();
}

// The triangles that the copies a file places through MAPPED_ITEM would take, at least:
// each copy of a part that places no copies itself counts the estimate of that part,
// transferred alone. Their transfer can take minutes, so this comes before it.
struct Copies {
    uint64_t count = 0;
    double triangles = 0.0;
};

Copies EstimateCopies(STEPControl_Reader& reader, const ReadRequest& request) {
    Copies copies;
    const Handle(Interface_InterfaceModel) model = reader.Model();
    if (model.IsNull()) return copies;
    std::unordered_map<const StepRepr_RepresentationMap*, std::pair<Handle(StepRepr_RepresentationMap), uint64_t>> uses;
    for (Standard_Integer i = 1, n = model->NbEntities(); i <= n; ++i) {
        const Handle(StepRepr_MappedItem) item = Handle(StepRepr_MappedItem)::DownCast(model->Value(i));
        if (item.IsNull() || item->MappingSource().IsNull()) continue;
        ++copies.count;
        auto& use = uses[item->MappingSource().get()];
        use.first = item->MappingSource();
        ++use.second;
    }
    // A few copies cost nothing to transfer.
    if (copies.count < 100) return copies;
    std::vector<std::pair<uint64_t, Handle(StepRepr_RepresentationMap)>> byUse;
    for (const auto& [key, use] : uses) byUse.emplace_back(use.second, use.first);
    std::sort(byUse.begin(), byUse.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The most used parts, each transferred once.
    constexpr size_t kMostParts = 16;
    for (size_t k = 0; k < std::min(byUse.size(), kMostParts) && copies.triangles <= request.triangles; ++k) {
        const Handle(StepRepr_Representation) part = byUse[k].second->MappedRepresentation();
        if (part.IsNull()) continue;
        bool placesCopies = false;
        for (Standard_Integer i = 1; i <= part->NbItems() && !placesCopies; ++i)
            placesCopies = part->ItemsValue(i)->IsKind(STANDARD_TYPE(StepRepr_MappedItem));
        if (placesCopies) continue;
        try {
            OCC_CATCH_SIGNALS
            if (!reader.TransferEntity(part)) continue;
            const TopoDS_Shape shape = reader.Shape(reader.NbShapes());
            if (!shape.IsNull())
                copies.triangles += double(byUse[k].first) *
                                    EstimateShapeTriangles(shape, request.linearDeflection, request.angularDeflection);
        } catch (const Standard_Failure&) {
        }
    }
    reader.ClearShapes();
    return copies;
}

// One read in the child. A corrupt file can make the reader follow a missing entity
// and fault: Open CASCADE's handlers turn such faults into exceptions that the
// reader's guards and ours catch. A fault they cannot catch (a stack overflow on a
// self-referencing entity) ends only the child.
std::string ReadForParent(int fd, const ReadRequest& request, const std::string& file) {
    const uint64_t failedBefore = FailedAllocations();
    g_failedAtRequest = failedBefore;
    // Past the import's time the child ends by the alarm's default action, whatever
    // the reader is doing.
    std::signal(SIGALRM, SIG_DFL);
    ::alarm(request.seconds);
    try {
        STEPControl_Reader reader;
        if (!g_failures.IsNull()) g_failures->Clear();
        // What the reader found follows the failure; a reader that ran out of memory
        // may fail in any words.
        if (!ReadStepFile(reader, file)) {
            if (AllocationFailedSince(failedBefore)) return Message(kOutOfMemory);
            return Message(kReadFailed, g_failures.IsNull() ? "" : g_failures->First());
        }
        if (request.linearDeflection > 0.0) {
            const Copies copies = EstimateCopies(reader, request);
            if (copies.triangles > request.triangles) {
                std::string body(reinterpret_cast<const char*>(&copies.count), sizeof copies.count);
                body.append(reinterpret_cast<const char*>(&copies.triangles), sizeof copies.triangles);
                return Message(kTooManyCopies, body);
            }
        }
        uint64_t entities = 0;
        if (!reader.Model().IsNull()) entities = uint64_t(std::max(0, reader.Model()->NbEntities()));
        const std::string transferring = Message(kTransferring, std::string(reinterpret_cast<const char*>(&entities),
                                                                            sizeof entities));
        if (!SendAll(fd, transferring.data(), transferring.size())) ::_exit(0);
        const TopoDS_Shape shape = TransferStep(reader);
        if (shape.IsNull()) return Message(AllocationFailedSince(failedBefore) ? kOutOfMemory : kNoShape);
        const std::string unit = FileLengthUnit(reader);
        if (request.linearDeflection > 0.0) {
            const std::string refusal = MeshForParent(fd, request, shape, unit, failedBefore);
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
    std::set_terminate(EndOnTerminate);
    std::signal(SIGABRT, EndOnAbort);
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
        ::alarm(0);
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
    /// Refused unmeshed: the triangle estimate; refused untransferred for its placed copies:
    /// their count.
    bool tooLarge = false;
    double estimate = 0.0;
    uint64_t copies = 0;
    /// The file was read and its transfer had begun: the file's entity count.
    bool transferring = false;
    uint64_t entities = 0;
    /// The meshing's time limit, and whether it was the meshing's own rather than the rest
    /// of the import's.
    uint32_t meshSeconds = 0;
    bool meshOwnLimit = true;
    /// The memory the child had beyond its size, and the import's time limit (0: none).
    uint64_t room = 0;
    uint32_t seconds = 0;
    /// The caller cancelled; the program ended the child past the import's time.
    bool cancelled = false;
    bool late = false;
};

// The rest of the import's time the program gives a child that its own alarm did not end.
constexpr int kLateMilliseconds = 3000;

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
        const uint64_t mostRoom = request.memoryBytes;
        for (int attempt = 0; attempt < 2; ++attempt) {
            // An idle child that has ended (by its idle time, or with the thread that
            // forked it) gets a fresh successor before it is asked.
            if (pid_ >= 0 && ended_.valid() &&
                ended_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                Reap();
            if (pid_ < 0 && !Start()) return read;
            if (request.totalBytes > 0) {
                StepImportLimits limits;
                limits.memoryBytes = mostRoom;
                limits.totalBytes = request.totalBytes;
                request.memoryBytes = StepReaderRoom(limits, OwnBytes().resident, BytesOf(std::to_string(pid_)).resident);
            }
            read.room = request.memoryBytes;
            read.seconds = request.seconds;
            std::string answer;
            const Exchange got = Ask(request, file, answer, read, pulse);
            if (got == Exchange::Answered) {
                Decode(answer, read);
                return read;
            }
            if (got == Exchange::Stopped) {
                // Cancelled or late: the child is ended now, and waited for.
                ::kill(pid_, SIGKILL);
                read.status = Reap();
                read.died = true;
                return read;
            }
            // A child that ended by itself while idle gets one fresh successor;
            // one that was killed by the file takes the read down with it.
            read.status = Reap();
            if (!(WIFEXITED(read.status) && WEXITSTATUS(read.status) == 0) || read.meshing || read.transferring) {
                read.died = true;
                return read;
            }
        }
        return read;
    }

private:
    enum class Exchange { Answered, Lost, Stopped };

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
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        if (child == 0) {
            // Ends with the program, even mid-read. The signal follows the death of the
            // thread that forked it: Read starts a fresh child when an idle one has ended.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(0);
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

    // Until the child has something to say; false when the caller cancels (`read.cancelled`)
    // or the deadline passes (`read.late`). The caller's clock keeps running meanwhile.
    bool WaitForMessage(const StepImportPulse& pulse, std::chrono::steady_clock::time_point deadline,
                        ChildRead& read) {
        pollfd wait{socket_, POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&wait, 1, kPulseMilliseconds);
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return true;  // the receive tells
            if (pulse && !pulse()) {
                read.cancelled = true;
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                read.late = true;
                return false;
            }
        }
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
        const auto deadline = request.seconds > 0 ? std::chrono::steady_clock::now() +
                                                        std::chrono::seconds(request.seconds) +
                                                        std::chrono::milliseconds(kLateMilliseconds)
                                                  : std::chrono::steady_clock::time_point::max();
        for (;;) {
            if (!WaitForMessage(pulse, deadline, read)) return Exchange::Stopped;
            if (!ReceiveMessage(answer)) return Exchange::Lost;
            if (answer[0] == kTransferring) {
                read.transferring = true;
                if (answer.size() >= 1 + sizeof read.entities)
                    std::memcpy(&read.entities, answer.data() + 1, sizeof read.entities);
                continue;
            }
            if (answer[0] != kMeshing) return Exchange::Answered;
            const size_t end = DecodeUnitAndSize(answer, 1, read);
            read.meshing = end > 0;
            if (end > 0 && answer.size() >= end + sizeof read.meshSeconds + 1) {
                std::memcpy(&read.meshSeconds, answer.data() + end, sizeof read.meshSeconds);
                read.meshOwnLimit = answer[end + sizeof read.meshSeconds] != 0;
            }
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
            case kTooManyCopies:
                if (answer.size() >= 1 + sizeof read.copies + sizeof read.estimate) {
                    std::memcpy(&read.copies, answer.data() + 1, sizeof read.copies);
                    std::memcpy(&read.estimate, answer.data() + 1 + sizeof read.copies, sizeof read.estimate);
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

uint64_t StepReaderRoom(const StepImportLimits& limits, uint64_t programResident, uint64_t childResident) {
    uint64_t room = limits.memoryBytes;
    if (limits.totalBytes > 0) {
        const uint64_t held = programResident + childResident;
        const uint64_t left = limits.totalBytes > held ? limits.totalBytes - held : 0;
        room = std::min(room, std::max(left, kStepReaderLeastMemoryBytes));
    }
    return room;
}

namespace {

// Why a child ended without its answer.
enum class ChildEnd { Answered, Cancelled, Time, Memory, Crashed, Stopped };

ChildEnd EndOf(const ChildRead& read) {
    if (read.cancelled) return ChildEnd::Cancelled;
    if (read.late) return ChildEnd::Time;
    if (!read.died) return ChildEnd::Answered;
    if (WIFEXITED(read.status)) return WEXITSTATUS(read.status) == kOverMemoryExit ? ChildEnd::Memory : ChildEnd::Crashed;
    if (!WIFSIGNALED(read.status)) return ChildEnd::Crashed;
    switch (WTERMSIG(read.status)) {
        case SIGALRM:
            return ChildEnd::Time;
        case SIGSEGV:
        case SIGBUS:
        case SIGILL:
        case SIGFPE:
        case SIGABRT:
        case SIGSYS:
        case SIGTRAP:
            return ChildEnd::Crashed;
        default:
            // By hand, or by the system for want of memory: not the file's doing.
            return ChildEnd::Stopped;
    }
}

ChildRead ReadInChild(const std::filesystem::path& path, const ReadRequest& request, const StepImportPulse& pulse) {
    // Never destroyed: the child ends by itself once the program is gone.
    static StepReaderChild* const child = new StepReaderChild;
    // Absolute: the child keeps the folder the program was in when it forked.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    ChildRead read = child->Read(request, (ec ? path : absolute).string(), pulse);
    switch (EndOf(read)) {
        case ChildEnd::Cancelled: read.outcome = StepReadOutcome::Cancelled; break;
        case ChildEnd::Time: read.outcome = StepReadOutcome::TimedOut; break;
        case ChildEnd::Memory: read.outcome = StepReadOutcome::OutOfMemory; break;
        default: break;
    }
    return read;
}

// "\"part.step\"".
std::string Quoted(const std::filesystem::path& path) { return "\"" + path.filename().string() + "\""; }

// "\"part.step\" (98 KB)".
std::string FileNameAndSize(const std::filesystem::path& path) {
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec) return Quoted(path);
    return Quoted(path) + " (" + ByteSizeText(bytes) + ")";
}

std::string SignalName(int status) {
    const char* name = WIFSIGNALED(status) ? ::strsignal(WTERMSIG(status)) : nullptr;
    return name ? name : "an unknown signal";
}

// The reader was stopped from outside: by hand, or by the system short of memory.
std::string StoppedText(const std::filesystem::path& path, const ChildRead& read) {
    const bool killed = WIFSIGNALED(read.status) && WTERMSIG(read.status) == SIGKILL;
    return "STEP read failed: the reader of " + Quoted(path) + " was stopped by a signal (" + SignalName(read.status) +
           ") before it answered" +
           (killed ? ", by hand or by the system when memory ran short" : "") +
           ". The file may be sound: import it again.";
}

std::string ReadFailureText(const std::filesystem::path& path, const ChildRead& read) {
    switch (EndOf(read)) {
        case ChildEnd::Cancelled:
            return "The import of " + Quoted(path) + " was cancelled.";
        case ChildEnd::Stopped:
            return StoppedText(path, read);
        default:
            break;
    }
    switch (read.outcome) {
        case StepReadOutcome::ReadFailed:
            return StepReadFailureText(path, read.report, read.died);
        case StepReadOutcome::NoShape:
            return StepNoShapeText(path);
        case StepReadOutcome::TimedOut: {
            const std::string limit = std::to_string(read.seconds) + " s an import may take";
            if (read.transferring)
                return "STEP import stopped: " + FileNameAndSize(path) + " was read, but turning its " +
                       WithThousands(read.entities) + " entities into a shape took longer than the " + limit + ".";
            return "STEP import stopped: reading " + FileNameAndSize(path) + " took longer than the " + limit + ".";
        }
        case StepReadOutcome::OutOfMemory:
            return std::string("STEP read failed: ") + (read.transferring ? "turning " : "reading ") +
                   FileNameAndSize(path) + (read.transferring ? " into a shape" : "") + " needs more than the " +
                   ByteSizeText(read.room) + " of memory the reader may use.";
        default:
            return {};
    }
}

}  // namespace

StepReadOutcome ReadStepIsolated(const std::filesystem::path& path, TopoDS_Shape& shape, std::string* lengthUnit,
                                 std::string* failure, const StepImportPulse& pulse) {
    shape.Nullify();
    // The child would wait on a pipe for good, and read a device without end.
    if (!NonRegularFileKind(path).empty()) {
        if (failure) *failure = StepReadFailureText(path, {}, false);
        return StepReadOutcome::ReadFailed;
    }
    const ChildRead read = ReadInChild(path, ReadRequest{}, pulse);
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

// The refusal of a model whose meshing the child did not finish.
std::string MeshFailureMessage(const std::filesystem::path& path, const ChildRead& read) {
    std::string why;
    switch (EndOf(read)) {
        case ChildEnd::Time:
            why = read.meshOwnLimit ? "meshing it took longer than the " + std::to_string(read.meshSeconds) +
                                          " s it may take"
                                    : "reading and meshing it took longer than the " + std::to_string(read.seconds) +
                                          " s an import may take";
            break;
        case ChildEnd::Crashed:
            why = "the mesher crashed on it (" + SignalName(read.status) + ")";
            break;
        default:
            why = "meshing it needed more than the " + ByteSizeText(read.room) + " of memory it may use";
            break;
    }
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

std::string StepTooManyCopiesMessage(const std::string& file, uint64_t copies, double estimatedTriangles,
                                     double linearDeflection, double budget) {
    const auto triangles = static_cast<unsigned long long>(std::min(estimatedTriangles, 1e18) + 0.5);
    const auto most = static_cast<unsigned long long>(std::min(budget, 1e18) + 0.5);
    return "The model in " + file + " is too large to mesh: it places " + WithThousands(copies) +
           " copies of its parts, and meshing them at " + Rounded(linearDeflection) + " mm would take at least " +
           WithThousands(triangles) + " triangles, more than the " + WithThousands(most) +
           " one model may have. Import fewer copies, or the part alone.";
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
    request.totalBytes = limits.totalBytes;
    request.meshSeconds = std::max(1u, limits.meshSeconds);
    request.seconds = limits.seconds;
    const ChildRead read = ReadInChild(path, request, pulse);
    if (read.outcome == StepReadOutcome::Cancelled) {
        result.cancelled = true;
        result.error = ReadFailureText(path, read);
        return result;
    }
    if (read.copies > 0) {
        result.error = StepTooManyCopiesMessage(FileNameAndSize(path), read.copies, read.estimate,
                                                request.linearDeflection, limits.triangles);
        return result;
    }
    if (read.tooLarge) {
        result.error = StepTooLargeMessage(FileNameAndSize(path), read.size, read.unit, read.estimate,
                                           request.linearDeflection, limits.triangles);
        return result;
    }
    // Out of memory or time while meshing: the child refused, or ended.
    if (read.meshing && EndOf(read) != ChildEnd::Stopped &&
        (read.died || read.late || read.outcome == StepReadOutcome::OutOfMemory)) {
        result.error = MeshFailureMessage(path, read);
        return result;
    }
    if (read.outcome != StepReadOutcome::Done) {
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
