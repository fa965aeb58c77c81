// The bounds of a STEP import: its time, the caller's cancel, the copies a file places,
// the memory of program and reader child together, the reader's end with the program,
// and what a reader that died or was stopped is called.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "geometry/ModelImport.h"
#include "geometry/SolidShapes.h"
#include "geometry/StepImport.h"
#include "geometry/StepReadFailure.h"
#include "geometry/tests/BumpSurface.h"
#include "geometry/tests/HostileStep.h"
#include "geometry/tests/ImportFixtures.h"
#include "geometry/tests/OcctTestShapes.h"
#include "geometry/tests/OwnChildren.h"

namespace {

// A strip of 100,000 knots (35 MB) whose read took a minute and more here: any bound of
// a few seconds ends it.
std::filesystem::path SlowFile(const TempFolder& dir) {
    const auto file = dir.File("slow.step");
    EXPECT_TRUE(WriteKnottedStripApart(100000, file));
    return file;
}

TEST(StepImportLimits, SlowReadIsStoppedAtTheImportsTimeAndNamesIt) {
    TempFolder dir;
    const auto slow = SlowFile(dir);
    StepImportLimits limits;
    limits.seconds = 1;
    const ImportResult r = LoadStep(slow, 0.05, 0.5, limits);
    EXPECT_EQ(r.error.rfind("STEP import stopped: reading \"slow.step\" (", 0), 0u) << r.error;
    EXPECT_NE(r.error.find(" MB) took longer than the 1 s an import may take."), std::string::npos) << r.error;
    EXPECT_FALSE(r.cancelled);
    EXPECT_TRUE(r.parts.empty());
}

// This process's reader child while it reads: its only child then.
long ReaderChild() {
    const std::vector<OwnChild> children = OwnChildren();
    return children.size() == 1 ? children.front().pid : 0;
}

TEST(StepImportLimits, CancelEndsTheReaderChildBeforeTheImportReturns) {
    TempFolder dir;
    const auto slow = SlowFile(dir);
    const auto box = dir.File("box.step");
    ASSERT_TRUE(WriteStep(MakeBoxShape({0, 0, 0}, {1, 2, 3}), box));
    long reader = 0;
    int pulses = 0;
    const ImportResult r = LoadModel(slow, 0.05, 0.5, false, [&] {
        if (reader == 0) reader = ReaderChild();
        return ++pulses < 3;
    });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.error, "The import of \"slow.step\" was cancelled.");
    EXPECT_TRUE(r.parts.empty());
    ASSERT_NE(reader, 0) << "no reader child seen";
    // Ended and waited for: not even a zombie is left.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(reader)));
    // The next import gets a fresh reader.
    const ImportResult next = LoadStep(box, 0.05, 0.5);
    EXPECT_EQ(next.error, "");
    EXPECT_FALSE(next.cancelled);
}

TEST(StepImportLimits, AReaderStoppedByASignalIsNotCalledADamagedFile) {
    TempFolder dir;
    const auto slow = SlowFile(dir);
    struct Case {
        int signal;
        const char* text;
    };
    const Case cases[] = {
        {SIGTERM, "STEP read failed: the reader of \"slow.step\" was stopped by a signal (Terminated) before it "
                  "answered. The file may be sound: import it again."},
        {SIGKILL, "STEP read failed: the reader of \"slow.step\" was stopped by a signal (Killed) before it "
                  "answered, by hand or by the system when memory ran short. The file may be sound: import it "
                  "again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        bool sent = false;
        const ImportResult r = LoadStep(slow, 0.05, 0.5, {}, [&] {
            if (!sent) {
                const long reader = ReaderChild();
                sent = reader != 0 && ::kill(pid_t(reader), c.signal) == 0;
            }
            return true;
        });
        ASSERT_TRUE(sent);
        EXPECT_EQ(r.error, c.text);
        EXPECT_FALSE(r.cancelled);
    }
}

TEST(StepImportLimits, TheReaderChildEndsWithTheProgram) {
    TempFolder dir;
    const auto slow = SlowFile(dir);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A keeper adopts the orphans of a process that stands for the program, so that the
    // reader child's end can be waited for.
    const pid_t keeper = ::fork();
    ASSERT_GE(keeper, 0);
    if (keeper == 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t program = ::fork();
        if (program == 0) {
            bool told = false;
            LoadStep(slow, 0.05, 0.5, {}, [&] {
                const long reader = told ? 0 : ReaderChild();
                if (reader != 0) told = ::write(fds[1], &reader, sizeof reader) == ssize_t(sizeof reader);
                return true;
            });
            ::_exit(0);
        }
        long reader = 0;
        pollfd wait{fds[0], POLLIN, 0};
        if (program < 0 || ::poll(&wait, 1, 120000) != 1 || ::read(fds[0], &reader, sizeof reader) != sizeof reader)
            ::_exit(4);
        // Stopped, the reader cannot notice that its socket closed: only the signal ends it.
        ::kill(pid_t(reader), SIGSTOP);
        ::kill(program, SIGKILL);
        int status = 0;
        ::waitpid(program, &status, 0);
        for (int i = 0; i < 600; ++i) {
            if (::waitpid(pid_t(reader), &status, WNOHANG) == pid_t(reader))
                ::_exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 2);
            // Not ours to wait for and gone: it ended before the program and was waited
            // for by it (a loaded machine can get that far), so it outlived nothing.
            if (errno == ECHILD && ::kill(pid_t(reader), 0) != 0 && errno == ESRCH) ::_exit(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_t(reader), SIGKILL);
        ::waitpid(pid_t(reader), &status, 0);
        ::_exit(3);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(keeper, &status, 0), keeper);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 4) << "the reader child was never seen";
    EXPECT_NE(WEXITSTATUS(status), 3) << "the reader child outlived the program by 30 s";
    if (WEXITSTATUS(status) == 5) GTEST_SKIP() << "the reader child ended before the program, which waited for it";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StepImportLimits, TheReadersRoomKeepsProgramAndChildWithinTheirTotal) {
    constexpr uint64_t MB = uint64_t(1) << 20;
    struct Case {
        uint64_t most, total, program, child, room;
    };
    const Case cases[] = {
        {1536 * MB, 1376 * MB, 300 * MB, 300 * MB, 776 * MB},  // 1376 - 600
        {1536 * MB, 1376 * MB, 50 * MB, 40 * MB, 1286 * MB},
        {256 * MB, 1376 * MB, 50 * MB, 40 * MB, 256 * MB},     // the room asked for is smaller
        {1536 * MB, 1376 * MB, 1300 * MB, 200 * MB, 192 * MB},  // never below the least
        {1536 * MB, 0, 1300 * MB, 200 * MB, 1536 * MB},         // no total
    };
    for (const Case& c : cases) {
        StepImportLimits limits;
        limits.memoryBytes = c.most;
        limits.totalBytes = c.total;
        EXPECT_EQ(StepReaderRoom(limits, c.program, c.child) / MB, c.room / MB) << c.program / MB;
    }
    EXPECT_EQ(StepImportLimits{}.totalBytes, (uint64_t(1536) - 160) * MB);
}

TEST(StepImportLimits, AReadPastTheReadersRoomIsRefusedWithTheRoom) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocator gives up first when memory runs short, in words of its own";
#endif
    TempFolder dir;
    // 100,000 nested representations: their read takes far more than 64 MB.
    const auto chain = dir.Write("chain.step", DeepChainStepText(100000));
    StepImportLimits limits;
    limits.memoryBytes = uint64_t(64) << 20;
    const ImportResult r = LoadStep(chain, 0.05, 0.5, limits);
    EXPECT_EQ(r.error.rfind("STEP read failed: reading \"chain.step\" (", 0), 0u) << r.error;
    EXPECT_NE(r.error.find(" MB) needs more than the 64 MB of memory the reader may use."), std::string::npos)
        << r.error;
    EXPECT_TRUE(r.parts.empty());
}

uint64_t NumberAfter(const std::string& text, const std::string& before) {
    const size_t at = text.find(before);
    if (at == std::string::npos) return 0;
    uint64_t value = 0;
    for (size_t i = at + before.size(); i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == ','); ++i)
        if (text[i] != ',') value = value * 10 + uint64_t(text[i] - '0');
    return value;
}

TEST(StepImportLimits, CopiesPlacedThroughMappedItemsCountAgainstTheBudgetBeforeTheTransfer) {
    TempFolder dir;
    const ImportResult one = LoadStep(dir.Write("one.step", InstancedSphereStepText(1)), 0.05, 0.5);
    ASSERT_EQ(one.error, "");
    ASSERT_EQ(one.parts.size(), 1u);
    const size_t perSphere = one.parts.front().indices.size() / 3;
    ASSERT_GT(perSphere, 100u);
    // Fifty copies import, each meshed; so do 150, whose estimate takes one sphere apart first.
    for (const long count : {50L, 150L}) {
        SCOPED_TRACE(count);
        const ImportResult r = LoadStep(dir.Write("copies.step", InstancedSphereStepText(count)), 0.05, 0.5);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.parts.front().indices.size() / 3, size_t(count) * perSphere);
        EXPECT_TRUE(r.isSolid);
    }
    // A thousand pass the 250,000 triangles: refused before their transfer, with an
    // estimate near a thousand times the one sphere's mesh.
    const ImportResult many = LoadStep(dir.Write("many.step", InstancedSphereStepText(1000)), 0.05, 0.5);
    EXPECT_EQ(many.error.rfind("The model in \"many.step\" (", 0), 0u) << many.error;
    EXPECT_NE(many.error.find(" KB) is too large to mesh: it places 1,000 copies of its parts, and meshing them at "
                              "0.05 mm would take at least "),
              std::string::npos)
        << many.error;
    EXPECT_NE(many.error.find(" triangles, more than the 250,000 one model may have. Import fewer copies, or the "
                              "part alone."),
              std::string::npos)
        << many.error;
    const double estimate = double(NumberAfter(many.error, "would take at least "));
    EXPECT_GT(estimate, 0.5 * 1000 * double(perSphere));
    EXPECT_LT(estimate, 2.0 * 1000 * double(perSphere));
    EXPECT_TRUE(many.parts.empty());
}

TEST(StepImportLimits, ReferenceScanTellsACycleFromADeepChain) {
    TempFolder dir;
    const std::string head = "ISO-10303-21;\nHEADER;\nFILE_NAME('#9=X(#9);','',(''),(''),'','','');\nENDSEC;\nDATA;\n";
    const std::string tail = "ENDSEC;\nEND-ISO-10303-21;\n";
    struct Case {
        const char* name;
        std::string data;
        bool cycle;
        uint64_t entities, depth;
    };
    const Case cases[] = {
        {"chain", "#1=A(#2);\n#2=B(#3,'#1');\n#3=C(1.);\n", false, 3, 3},
        {"spaces and a comment", "#1 = A(#2, /* #1 */ #3);\n#2 = B(#3);\n#3 = C();\n", false, 3, 3},
        {"loop of two", "#1=A(#2);\n#2=B(#1);\n#3=C();\n", true, 3, 0},
        {"refers to itself", "#5=A(#5);\n", true, 1, 0},
        {"missing target", "#1=A(#7);\n#2=B(#1);\n", false, 2, 2},
        {"quote inside a string", "#1=A('it''s #1',#2);\n#2=B();\n", false, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StepReferences r = ScanStepReferences(dir.Write("refs.step", head + c.data + tail));
        ASSERT_TRUE(r.scanned);
        EXPECT_EQ(r.cycle, c.cycle);
        if (!c.cycle) {
            EXPECT_EQ(r.entities, c.entities);
            EXPECT_EQ(r.depth, c.depth);
        }
    }
    // The nested representations: three entities a level above the sphere's eight and
    // the product's link to the top: 3 * 1000 + 8 + 1.
    const StepReferences chain = ScanStepReferences(dir.Write("chain.step", DeepChainStepText(1000)));
    EXPECT_FALSE(chain.cycle);
    EXPECT_EQ(chain.depth, 3009u);
}

TEST(StepImportLimits, ALegalDeepChainIsNotCalledSelfReferencing) {
    TempFolder dir;
    // 100,000 nested representations (13 MB): the reader's recursion through them
    // overflows its stack.
    const auto chain = dir.Write("chain.step", DeepChainStepText(100000));
    const ImportResult r = LoadStep(chain, 0.05, 0.5);
    EXPECT_EQ(r.error, "STEP read failed: the reader stopped on \"chain.step\": its entities refer to one another in "
                       "a chain 300,009 deep, deeper than the reader can follow.");
    EXPECT_TRUE(r.parts.empty());
}

}  // namespace
