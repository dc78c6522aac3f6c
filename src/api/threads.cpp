// Threads for one large text: the caller's pools and the scanners' setting.
#include "api/search_api.h"
#include "platform/platform.h"

namespace trawl {

RangePlan RangePlanFor(const trawl_scanner& scanner, uint64_t bytes) {
    // Searches split the text only when the plan's threads exceed 1, so this plan keeps them on
    // the ordinary search; a text of exactly parallelFrom bytes is already split.
    if (scanner.threads < 2 || scanner.pool == nullptr || bytes < scanner.parallelFrom) return RangePlan{nullptr, 1, 0};
    return RangePlan{scanner.pool, static_cast<int32_t>(scanner.threads), 0};
}

}  // namespace trawl

using namespace trawl;

namespace {
// More helpers than this are surely a mistake (a negative number passed).
constexpr uint32_t kMostThreads = 1024;
}  // namespace

extern "C" TRAWL_API trawl_pool* trawl_pool_new(uint32_t threads) {
    // The upper bound also keeps the cast to int32_t below from turning negative.
    if (threads < 1 || threads > kMostThreads) return nullptr;
    auto* pool = static_cast<trawl_pool*>(platform::AllocateZeroed(sizeof(trawl_pool)));
    if (pool == nullptr) return nullptr;
    pool->threads = NewThreadPool(static_cast<int32_t>(threads));
    if (pool->threads == nullptr) {
        platform::Release(pool);
        return nullptr;
    }
    return pool;
}

extern "C" TRAWL_API void trawl_pool_free(trawl_pool* pool) {
    if (pool == nullptr) return;
    FreeThreadPool(pool->threads);
    platform::Release(pool);
}

extern "C" TRAWL_API int32_t trawl_scanner_set_threads(trawl_scanner* scanner, uint32_t threads, trawl_pool* pool,
                                                       uint64_t from_bytes) {
    if (scanner == nullptr || threads > kMostThreads) return TRAWL_ERR_INVALID;
    ThreadPool* helpers = pool != nullptr ? pool->threads : nullptr;
    ThreadPool* own = nullptr;
    if (threads >= 2 && helpers == nullptr) {
        // One helper fewer than asked: threads 4 makes 3 helpers, while the scanner's count, and
        // so the plan, stays 4.
        own = NewThreadPool(static_cast<int32_t>(threads - 1));
        if (own == nullptr) return TRAWL_ERR_NO_MEMORY;
        helpers = own;
    }
    // The old pool goes only after the new one exists, so running out of memory above leaves the
    // scanner's settings as they were.
    FreeThreadPool(scanner->ownPool);
    scanner->ownPool = own;
    // A caller's pool is borrowed: ownPool stays null for it, and the caller must keep it alive
    // while searches may use it.
    scanner->pool = threads >= 2 ? helpers : nullptr;
    scanner->threads = threads >= 2 ? threads : 1;
    scanner->parallelFrom = from_bytes != 0 ? from_bytes : TRAWL_PARALLEL_FROM;
    return TRAWL_OK;
}
