/*
 * Runs long work on a second thread while the calling thread serves it, carrying out the calls
 * handed over and calling keepAlive in between. HandedCalls is the meeting point: one mutex guards
 * its queue and flags, and one condition variable wakes both sides. A thread that hands over a
 * call blocks until it has run, so answers can be written straight into its local variables.
 * GenerateMouldBeside uses this for GenerateMould by wrapping the prompts.
 */
#include "mould/GenerateBeside.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

void HandedCalls::Run(const std::function<void()>& call) {
    // The queue holds a pointer to this local, which stays valid because Run does not return
    // before ran is set.
    Handed handed{&call, false, nullptr};
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!served) {
            lock.unlock();
            call();
            return;
        }
        waiting.push_back(&handed);
        changed.notify_all();
        // Both sides share the condition variable, so a wake-up may be meant for the other one;
        // the predicate sorts that out.
        changed.wait(lock, [&] { return handed.ran; });
    }
    if (handed.failure) std::rethrow_exception(handed.failure);
}

void RunBeside(const std::function<void(HandedCalls&)>& work, const std::function<void()>& keepAlive, int pollMs) {
    HandedCalls calls;
    std::exception_ptr failure;
    // Set before the thread starts; otherwise its first call could find nobody serving and run on
    // the worker.
    calls.served = true;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                work(calls);
            } catch (...) {
                // An exception leaving a thread's function would end the program, so it is kept
                // and rethrown after the join.
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(calls.mutex);
            calls.workDone = true;
            calls.changed.notify_all();
        });
    } catch (const std::system_error&) {
        // With no second thread nobody would empty the queue, so Run has to execute calls directly
        // or it would wait forever.
        calls.served = false;
        work(calls);
        return;
    }
    // At least 1 ms, so a zero or negative pollMs does not make the loop spin.
    const auto poll = std::chrono::milliseconds(std::max(pollMs, 1));
    std::unique_lock<std::mutex> lock(calls.mutex);
    for (;;) {
        calls.changed.wait_for(lock, poll, [&] { return calls.workDone || !calls.waiting.empty(); });
        while (!calls.waiting.empty()) {
            HandedCalls::Handed* handed = calls.waiting.front();
            calls.waiting.pop_front();
            // Released during the call, which may wait long for an answer, so that the mutex stays
            // free for other threads.
            lock.unlock();
            try {
                (*handed->call)();
            } catch (...) {
                // Handed back to the thread that asked; thrown here, it would unwind past a worker
                // that is still running.
                handed->failure = std::current_exception();
            }
            lock.lock();
            // Once the mutex is next released the waiting Run may return and its Handed is gone,
            // so it is not touched after this.
            handed->ran = true;
            calls.changed.notify_all();
        }
        if (calls.workDone) break;
        // Also after calls: they may follow each other closer than the poll and need
        // not serve the window themselves.
        lock.unlock();
        keepAlive();
        lock.lock();
    }
    lock.unlock();
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

namespace {

// Every prompt of the run handed to the waiting thread.
class HandedPrompts : public MouldPrompts {
public:
    HandedPrompts(HandedCalls& calls, MouldPrompts& to) : calls(calls), to(to) {}
    void Message(MessageIcon icon, const std::string& text) override {
        calls.Run([&] { to.Message(icon, text); });
    }
    void BeginProgress(int maximum) override {
        calls.Run([&] { to.BeginProgress(maximum); });
    }
    void Progress(int value, const std::string& text) override {
        calls.Run([&] { to.Progress(value, text); });
    }
    OrphanAnswer AskOrphans(int orphanCount, CheckVariant variant) override {
        OrphanAnswer answer{};
        calls.Run([&] { answer = to.AskOrphans(orphanCount, variant); });
        return answer;
    }
    RegionAnswer AskNearOrphan(const RegionQuestion& question) override {
        RegionAnswer answer{};
        calls.Run([&] { answer = to.AskNearOrphan(question); });
        return answer;
    }

private:
    HandedCalls& calls;
    MouldPrompts& to;
};

}  // namespace

MouldStatus GenerateMouldBeside(MouldScene& scene, const MouldSettings& settings, MouldPrompts& prompts,
                                MouldOutputs& outputs, const std::function<void()>& keepAlive, int pollMs) {
    MouldStatus status = MouldStatus::Refused;
    RunBeside(
        [&](HandedCalls& calls) {
            HandedPrompts handed(calls, prompts);
            // The worker uses scene and outputs while keepAlive runs on the calling thread, so
            // keepAlive must leave both alone.
            status = GenerateMould(scene, settings, handed, outputs);
        },
        keepAlive, pollMs);
    return status;
}
