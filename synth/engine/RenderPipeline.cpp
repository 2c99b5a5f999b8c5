#include "RenderPipeline.h"

#include <algorithm>

namespace {
enum : uint8_t { idle = 0, queued = 1, running = 2 };
}  // namespace

RenderPipeline::RenderPipeline(std::vector<std::vector<int>> dependencies, int generations, RunTask run,
                               uint64_t firstSpan, int workers)
    : dependencies_(std::move(dependencies)), generations_(generations), run_(std::move(run)),
      last_(int(dependencies_.size()) - 1), next_(dependencies_.size(), firstSpan),
      waiting_(dependencies_.size(), idle), released_(firstSpan) {
    dependents_.resize(dependencies_.size());
    for (int t = 0; t <= last_; ++t)
        for (const int d : dependencies_[std::size_t(t)]) dependents_[std::size_t(d)].push_back(t);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        enqueueIfReady(0);
    }
    wake_.notify_one();
    lastRunner_.assign(dependencies_.size(), -1);
    for (int w = 0; w < workers; ++w) threads_.emplace_back([this, w] { workerLoop(w + 1); });
}

RenderPipeline::~RenderPipeline() {
    stop();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

bool RenderPipeline::ready(int task) const {
    const std::size_t t = std::size_t(task);
    const uint64_t span = next_[t];
    if (waiting_[t] != idle || span >= endSpan_) return false;
    if (task == 0) return span < released_ + uint64_t(generations_);
    for (const int d : dependencies_[t])
        if (next_[std::size_t(d)] <= span) return false;
    return true;
}

bool RenderPipeline::enqueueIfReady(int task) {
    if (!ready(task)) return false;
    waiting_[std::size_t(task)] = queued;
    ready_.push_back(task);
    return true;
}

void RenderPipeline::runOne(std::unique_lock<std::mutex>& lock, int runner) {
    // The oldest span first, so that finished spans reach the caller soonest
    // and the spans in flight free their generations; among its tasks one this
    // thread ran last time (its machine's state is still in this core's cache).
    auto rank = [this, runner](int task) {
        return std::pair{next_[std::size_t(task)], lastRunner_[std::size_t(task)] != runner};
    };
    auto chosen = ready_.begin();
    for (auto it = ready_.begin(); it != ready_.end(); ++it)
        if (rank(*it) < rank(*chosen)) chosen = it;
    const int task = *chosen;
    ready_.erase(chosen);
    const std::size_t t = std::size_t(task);
    waiting_[t] = running;
    lastRunner_[t] = runner;
    const uint64_t span = next_[t];

    lock.unlock();
    const bool more = run_(task, span);
    lock.lock();

    waiting_[t] = idle;
    next_[t] = span + 1;
    if (task == 0 && !more) endSpan_ = std::min(endSpan_, span + 1);
    int added = enqueueIfReady(task) ? 1 : 0;
    for (const int d : dependents_[t]) added += enqueueIfReady(d) ? 1 : 0;
    // This thread goes on with one of the new tasks; others wake for the rest.
    if (task == last_) wake_.notify_all();
    else
        for (int k = 1; k < added; ++k) wake_.notify_one();
}

void RenderPipeline::workerLoop(int runner) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!ready_.empty()) runOne(lock, runner);
        else if (quit_) return;
        else wake_.wait(lock);
    }
}

bool RenderPipeline::waitFor(uint64_t span) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (next_[std::size_t(last_)] > span) return true;
        if (span >= endSpan_) return false;
        if (!ready_.empty()) runOne(lock, 0);
        else wake_.wait(lock);
    }
}

void RenderPipeline::release(uint64_t span) {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = std::max(released_, span + 1);
    if (enqueueIfReady(0)) wake_.notify_one();
}

void RenderPipeline::stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A span whose first task is running counts as begun; one only queued does not.
    if (waiting_[0] == queued) {
        ready_.erase(std::find(ready_.begin(), ready_.end(), 0));
        waiting_[0] = idle;
    }
    endSpan_ = std::min(endSpan_, next_[0] + (waiting_[0] == running ? 1 : 0));
    for (;;) {
        bool complete = waiting_[0] != running;
        for (std::size_t t = 0; complete && t < next_.size(); ++t)
            complete = next_[t] == next_[0] && waiting_[t] != running;
        if (complete) return;
        if (!ready_.empty()) runOne(lock, 0);
        else wake_.wait(lock);
    }
}
