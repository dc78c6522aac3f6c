#include "platform/fault_injection.h"

#include <atomic>

namespace trawl::platform::fault {
namespace {
constexpr int kCalls = static_cast<int>(Call::Count);
// Atomic, because searches on many threads pass through the same calls; a
// test arms a failure while one thread runs, so relaxed order is enough.
std::atomic<int> countdown[kCalls];
std::atomic<int> made[kCalls];
// Calls are counted from the first Reset or FailNth on (a test's): until
// then a call costs a load of a flag nobody writes, where counting would be
// an atomic add on a cache line every core shares (1.8 % of a tree search
// on 15 threads, whose workers allocate per file).
std::atomic<bool> watching{false};
uint64_t scripted[kMaxScriptedRandom];
int scriptedCount = 0;
int scriptedNext = 0;
uint64_t scriptedTimes[kMaxScriptedTimes];
int scriptedTimesCount = 0;
int scriptedTimesNext = 0;
}  // namespace

void FailNth(Call call, int nth) {
    watching.store(true, std::memory_order_relaxed);
    countdown[static_cast<int>(call)].store(nth, std::memory_order_relaxed);
}

void Reset() {
    watching.store(true, std::memory_order_relaxed);
    for (int i = 0; i < kCalls; ++i) {
        countdown[i].store(0, std::memory_order_relaxed);
        made[i].store(0, std::memory_order_relaxed);
    }
    ScriptRandom(nullptr, 0);
    ScriptMappingTimes(nullptr, 0);
}

void ScriptRandom(const uint64_t* values, int count) {
    if (count > kMaxScriptedRandom) count = kMaxScriptedRandom;
    for (int i = 0; i < count; ++i) scripted[i] = values[i];
    scriptedCount = count < 0 ? 0 : count;
    scriptedNext = 0;
}

bool TakeScriptedRandom(void* buffer, size_t size) {
    if (scriptedCount == 0) return false;
    const uint64_t value = scripted[scriptedNext];
    if (scriptedNext + 1 < scriptedCount) ++scriptedNext;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (i % 8)));
    return true;
}

void ScriptMappingTimes(const uint64_t* nanosPerMiB, int count) {
    if (count > kMaxScriptedTimes) count = kMaxScriptedTimes;
    for (int i = 0; i < count; ++i) scriptedTimes[i] = nanosPerMiB[i];
    scriptedTimesCount = count < 0 ? 0 : count;
    scriptedTimesNext = 0;
}

bool TakeScriptedMappingTime(uint64_t bytes, uint64_t* nanos) {
    if (scriptedTimesCount == 0) return false;
    const uint64_t perMiB = scriptedTimes[scriptedTimesNext];
    if (scriptedTimesNext + 1 < scriptedTimesCount) ++scriptedTimesNext;
    *nanos = perMiB * bytes >> 20;
    return true;
}

int CallsMade(Call call) { return made[static_cast<int>(call)].load(std::memory_order_relaxed); }

bool ShouldFail(Call call) {
    if (!watching.load(std::memory_order_relaxed)) return false;
    const int i = static_cast<int>(call);
    made[i].fetch_add(1, std::memory_order_relaxed);
    int left = countdown[i].load(std::memory_order_relaxed);
    while (left != 0) {
        if (countdown[i].compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left - 1 == 0;
    }
    return false;
}

}  // namespace trawl::platform::fault
