#include "platform/fault_injection.h"

#include <atomic>

namespace trawl::platform::fault {
namespace {
constexpr int kCalls = static_cast<int>(Call::Count);
// Atomic, because searches on many threads pass through the same calls; a
// test arms a failure while one thread runs, so relaxed order is enough.
std::atomic<int> countdown[kCalls];
std::atomic<int> made[kCalls];
}  // namespace

void FailNth(Call call, int nth) { countdown[static_cast<int>(call)].store(nth, std::memory_order_relaxed); }

void Reset() {
    for (int i = 0; i < kCalls; ++i) {
        countdown[i].store(0, std::memory_order_relaxed);
        made[i].store(0, std::memory_order_relaxed);
    }
}

int CallsMade(Call call) { return made[static_cast<int>(call)].load(std::memory_order_relaxed); }

bool ShouldFail(Call call) {
    const int i = static_cast<int>(call);
    made[i].fetch_add(1, std::memory_order_relaxed);
    int left = countdown[i].load(std::memory_order_relaxed);
    while (left != 0) {
        if (countdown[i].compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left - 1 == 0;
    }
    return false;
}

}  // namespace trawl::platform::fault
