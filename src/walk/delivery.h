// What the workers of one walk share besides the work itself: the caller's
// callback (called as files are found, or kept and called in path order at
// the end), the stop flag, the totals, and the desk where workers hand
// archive extractions to the thread that started the walk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "walk/walker.h"

namespace trawl::walk {

// One entry kept for delivery in path order: copies of everything the
// caller's entry points to.
struct KeptEntry {
    int32_t code = TRAWL_OK;
    String name, path;
    trawl_error error{};
    bool searched = false;
    trawl_result result{};
    platform::HeapBuffer<uint8_t> found;
    platform::HeapBuffer<trawl_hit> hits;
    platform::HeapBuffer<uint8_t> text;
    bool hasText = false;
    int32_t utf16 = 0, headHasNul = 0;
};

// Whether the caller will want an entry's text after the walk: to show the
// lines of a file that satisfies the expression.
bool WantsText(const Settings& settings, const trawl_walk_entry& entry);

class Delivery {
public:
    Delivery(const Settings& settings, trawl_walk_callback callback, void* context, std::atomic<bool>* stop,
             Counters* counters)
        : settings_(settings), callback_(callback), context_(context), stop_(stop), counters_(counters) {}

    bool Stopping() const { return stop_->load(std::memory_order_relaxed); }
    void Stop() { StopWalk(stop_); }
    const std::atomic<bool>& StopFlag() const { return *stop_; }
    std::atomic<bool>* StopPointer() { return stop_; }
    const Settings& settings() const { return settings_; }
    Counters& counters() { return *counters_; }

    // Hands `entry` to the caller now, or keeps a copy for the end (in path
    // order, with its text when WantsText says so). A callback that asks to
    // stop stops the walk.
    void Deliver(const trawl_walk_entry& entry);
    // An error entry about `name`.
    void Fail(const String& name, int32_t code, const String& message);
    // With TRAWL_WALK_SORT_PATH: the kept entries, in path order, on the
    // caller's thread.
    void DeliverKept();

private:
    void Call(const trawl_walk_entry& entry);

    const Settings& settings_;
    trawl_walk_callback callback_;
    void* context_;
    std::atomic<bool>* stop_;
    Counters* counters_;
    std::mutex keptLock_;
    Vector<KeptEntry> kept_;
};

// Runs archive extractions on the thread that started the walk: it keeps
// its signal mask and the process's descriptor table, where the password
// prompt can be woken by a signal; the engine runs extractions one at a
// time anyway.
class ExtractionDesk {
public:
    // A worker: runs `job` on the serving thread and waits for it.
    template <typename Function>
    void Run(const Function& job) {
        RunJob(Job{[](void* function) { (*static_cast<const Function*>(function))(); },
                   const_cast<void*>(static_cast<const void*>(&job))});
    }
    // The serving thread: runs jobs until Close is called.
    void Serve();
    void Close();

private:
    // A job as a function and its argument: nothing to allocate.
    struct Job {
        void (*run)(void* context);
        void* context;
    };
    void RunJob(const Job& job);

    std::mutex lock_;
    std::condition_variable wake_;
    const Job* job_ = nullptr;
    bool done_ = false;
    bool closed_ = false;
    std::mutex queue_;  // one job at a time
};

}  // namespace trawl::walk
