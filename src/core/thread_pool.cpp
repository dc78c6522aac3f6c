#include "core/thread_pool.h"

#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace trawl {

// The queue is a ring of tasks that doubles when full, in the engine's heap,
// so that a failed allocation is a refused task, not an exception.
// The helpers start when tasks first need them, not with the pool: a pool
// made for the large files a run may meet costs nothing while the run meets
// none (starting fourteen threads was most of the extra system time of a
// one-file search at -j15).
struct ThreadPool {
    std::mutex lock;
    std::condition_variable queued;
    PoolTask* ring = nullptr;
    int32_t capacity = 0;
    int32_t head = 0;   // the oldest queued task
    int32_t count = 0;  // tasks queued
    bool closing = false;
    platform::Thread* threads = nullptr;
    int32_t threadCount = 0;  // helpers the pool may start
    int32_t started = 0;      // helpers started: threads[0, started)
    int32_t idle = 0;         // helpers waiting for a task
};

namespace {

void RunHelper(void* context) {
    auto* pool = static_cast<ThreadPool*>(context);
    std::unique_lock<std::mutex> hold(pool->lock);
    for (;;) {
        ++pool->idle;
        pool->queued.wait(hold, [pool] { return pool->closing || pool->count > 0; });
        --pool->idle;
        if (pool->closing) return;
        const PoolTask task = pool->ring[pool->head];
        pool->head = (pool->head + 1) % pool->capacity;
        --pool->count;
        hold.unlock();
        task.run(task.argument);
        hold.lock();
    }
}

bool GrowRing(ThreadPool& pool) {
    const int32_t capacity = pool.capacity == 0 ? 16 : pool.capacity * 2;
    auto* ring = static_cast<PoolTask*>(platform::AllocateZeroed(static_cast<size_t>(capacity) * sizeof(PoolTask)));
    if (ring == nullptr) return false;
    for (int32_t i = 0; i < pool.count; ++i) ring[i] = pool.ring[(pool.head + i) % pool.capacity];
    platform::Release(pool.ring);
    pool.ring = ring;
    pool.capacity = capacity;
    pool.head = 0;
    return true;
}

}  // namespace

ThreadPool* NewThreadPool(int32_t threads) {
    if (threads < 1) threads = 1;
    void* memory = platform::AllocateZeroed(sizeof(ThreadPool));
    void* threadMemory = platform::AllocateZeroed(static_cast<size_t>(threads) * sizeof(platform::Thread));
    if (memory == nullptr || threadMemory == nullptr) {
        platform::Release(memory);
        platform::Release(threadMemory);
        return nullptr;
    }
    auto* pool = new (memory) ThreadPool;
    pool->threads = static_cast<platform::Thread*>(threadMemory);
    pool->threadCount = threads;
    return pool;
}

void FreeThreadPool(ThreadPool* pool) {
    if (pool == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->closing = true;
    }
    pool->queued.notify_all();
    for (int32_t i = 0; i < pool->started; ++i) platform::JoinThread(&pool->threads[i]);
    platform::Release(pool->threads);
    platform::Release(pool->ring);
    pool->~ThreadPool();
    platform::Release(pool);
}

int32_t PoolThreads(const ThreadPool& pool) { return pool.threadCount; }

bool SubmitTask(ThreadPool& pool, const PoolTask& task) {
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        if (pool.count == pool.capacity && !GrowRing(pool)) return false;
        pool.ring[(pool.head + pool.count) % pool.capacity] = task;
        ++pool.count;
        // A helper for each task that no waiting one will take. Started under
        // the lock, so that a pool being freed joins every helper it has; the
        // new one takes the lock only once this submission has let it go.
        // A helper the system refuses leaves the task queued: a running
        // helper takes it, or its search, which scans on the calling thread
        // while none runs, withdraws it.
        if (pool.count > pool.idle && pool.started < pool.threadCount &&
            platform::StartThread(&pool.threads[pool.started], RunHelper, &pool))
            ++pool.started;
    }
    pool.queued.notify_one();
    return true;
}

int32_t WithdrawTasks(ThreadPool& pool, const void* owner) {
    std::lock_guard<std::mutex> hold(pool.lock);
    int32_t kept = 0;
    for (int32_t i = 0; i < pool.count; ++i) {
        const PoolTask task = pool.ring[(pool.head + i) % pool.capacity];
        if (task.owner != owner) pool.ring[(pool.head + kept++) % pool.capacity] = task;
    }
    const int32_t withdrawn = pool.count - kept;
    pool.count = kept;
    return withdrawn;
}

}  // namespace trawl
