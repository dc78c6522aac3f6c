// Helper threads that searches share: a caller owns the pool, and any number
// of searches at once hand it tasks. A task is a function and its argument,
// queued under an owner (the search that queued it), so that a search that
// ends first withdraws what never started instead of waiting for a turn.
#pragma once

#include <cstdint>

namespace trawl {

struct ThreadPool;

struct PoolTask {
    void (*run)(void* argument);
    void* argument;
    const void* owner;
};

// A pool of up to `threads` helpers (at least 1), started as tasks need
// them; null when no memory could be had.
ThreadPool* NewThreadPool(int32_t threads);
// Lets the running tasks end, drops the queued ones and joins the threads.
// No search may be using the pool.
void FreeThreadPool(ThreadPool* pool);
int32_t PoolThreads(const ThreadPool& pool);

// Queues `task`; false when it could not be queued (no memory).
bool SubmitTask(ThreadPool& pool, const PoolTask& task);
// Removes the tasks of `owner` that have not started; their number.
int32_t WithdrawTasks(ThreadPool& pool, const void* owner);

}  // namespace trawl
