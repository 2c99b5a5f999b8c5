#pragma once
// Runs a fixed graph of tasks over a stream of spans on a few threads, in an
// order that never changes what a task computes: task t of span k runs after
// task t of span k - 1 and after each task t depends on has run span k, so it
// sees the same inputs and its own state of the span before, whichever thread
// runs it and whenever. Task 0 begins each span and may say that none
// follows; a span may begin only while fewer than `generations` spans are
// begun and not yet released by the caller, so outputs can be kept per
// generation (span % generations).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class RenderPipeline {
public:
    // Runs `task` for `span`; task 0 returns whether another span follows (the
    // others' result is not used).
    using RunTask = std::function<bool(int task, uint64_t span)>;

    // `dependencies[t]` lists the tasks whose span output task t reads; every
    // task but 0 must depend on 0, directly or not, and the last task must
    // depend on every other (its run completes the span). Spans start at
    // `firstSpan`; `workers` threads run tasks besides the caller of waitFor().
    RenderPipeline(std::vector<std::vector<int>> dependencies, int generations, RunTask run, uint64_t firstSpan,
                   int workers);
    // stop(), then the workers end.
    ~RenderPipeline();

    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;

    // Waits until `span` is complete, running ready tasks on the calling thread
    // meanwhile. False when it never will be: the span lies beyond the last,
    // or was not begun before stop().
    bool waitFor(uint64_t span);
    // The caller is done with the outputs of `span` and every span before it.
    void release(uint64_t span);
    // Begins no further span and completes those begun (with the calling
    // thread's help).
    void stop();

private:
    bool ready(int task) const;
    // Queues the task when ready; whether it did.
    bool enqueueIfReady(int task);
    // Runs one ready task, the lock released meanwhile; `runner` numbers the
    // thread (0 the caller's, workers from 1).
    void runOne(std::unique_lock<std::mutex>& lock, int runner);
    void workerLoop(int runner);

    std::vector<std::vector<int>> dependencies_;
    std::vector<std::vector<int>> dependents_;
    const int generations_;
    const RunTask run_;
    const int last_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<uint64_t> next_;    // per task: the span it runs next
    std::vector<uint8_t> waiting_;  // per task: in ready_ or running
    std::vector<int> lastRunner_;   // per task: the thread that ran it last
    std::vector<int> ready_;
    uint64_t released_;              // spans below this one are released
    uint64_t endSpan_ = UINT64_MAX;  // no span begins at or after this one
    bool quit_ = false;
    std::vector<std::thread> threads_;
};
