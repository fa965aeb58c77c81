#pragma once
// Generate Mould on a thread of its own, so that the thread that started it (the
// window's) never stops drawing: it carries out the run's prompts, one by one in
// the run's order, and keeps the window alive while it waits for the next.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "mould/MouldGenerator.h"

class HandedCalls;

/// Runs `work` on a thread of its own and waits for it here: every call it hands
/// over runs here, and `keepAlive` is called after each of them and at least every
/// `pollMs` milliseconds while nothing is handed over. An exception of the work is thrown
/// here once it has ended. Without a thread to be had the work runs here.
void RunBeside(const std::function<void(HandedCalls&)>& work, const std::function<void()>& keepAlive,
               int pollMs = 40);

/// Calls a worker hands to the thread that waits for it.
class HandedCalls {
public:
    /// On the worker: has `call` run on the waiting thread, and returns when it has
    /// run (an exception it throws is thrown here). Run at once when nobody waits.
    void Run(const std::function<void()>& call);

private:
    friend void RunBeside(const std::function<void(HandedCalls&)>&, const std::function<void()>&, int);
    struct Handed {
        const std::function<void()>* call;
        bool ran = false;
        std::exception_ptr failure;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Handed*> waiting;
    bool served = false;
    bool workDone = false;
};

/// GenerateMould run beside: `prompts` is only ever called on this thread, and
/// `keepAlive` while the run works.
MouldStatus GenerateMouldBeside(MouldScene& scene, const MouldSettings& settings, MouldPrompts& prompts,
                                MouldOutputs& outputs, const std::function<void()>& keepAlive, int pollMs = 40);
