#include "platform/heap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace trawl::platform {
namespace {

// The reserve is handed out from its start, block after block, and starts
// over once every block it gave is back: the state packs the next offset
// (high half) and the number of blocks out (low half) into one word, so
// that both change in one step on any thread.
alignas(alignof(std::max_align_t)) unsigned char reserve[kHeapReserve];
std::atomic<uint64_t> reserveState{0};
constexpr size_t kReserveAlignment = alignof(std::max_align_t);

thread_local HeapWatch* currentWatch = nullptr;

void* TakeFromReserve(size_t size) {
    const uint64_t rounded = (size + kReserveAlignment - 1) / kReserveAlignment * kReserveAlignment;
    uint64_t state = reserveState.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t offset = state >> 32;
        if (rounded > kHeapReserve - offset) return nullptr;
        const uint64_t next = ((offset + rounded) << 32) | ((state & 0xFFFFFFFFu) + 1);
        if (reserveState.compare_exchange_weak(state, next, std::memory_order_relaxed)) return reserve + offset;
    }
}

void GiveBackToReserve() {
    uint64_t state = reserveState.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t out = (state & 0xFFFFFFFFu) - 1;
        const uint64_t next = out == 0 ? 0 : ((state >> 32) << 32) | out;
        if (reserveState.compare_exchange_weak(state, next, std::memory_order_relaxed)) return;
    }
}

}  // namespace

bool InReserve(const void* block) {
    const auto* byte = static_cast<const unsigned char*>(block);
    // Compared as integers: pointers into different objects have no order.
    const auto address = reinterpret_cast<uintptr_t>(byte);
    const auto start = reinterpret_cast<uintptr_t>(reserve);
    return address >= start && address < start + kHeapReserve;
}

void* AllocateOrReserve(size_t size) {
    if (void* block = AllocateZeroed(size)) return block;
    HeapWatch::NoteRefusal();
    if (void* block = TakeFromReserve(size == 0 ? 1 : size)) return block;
    std::fputs("trawl: out of memory (the reserve for ending the work is used up)\n", stderr);
    std::abort();
}

void ReleaseOrReserve(void* block) {
    if (block == nullptr) return;
    if (InReserve(block)) return GiveBackToReserve();
    Release(block);
}

HeapWatch::HeapWatch(std::atomic<bool>* failed, std::atomic<bool>* stop)
    : failed_(failed), stop_(stop), outer_(currentWatch) {
    currentWatch = this;
}

HeapWatch::~HeapWatch() { currentWatch = outer_; }

void HeapWatch::NoteRefusal() {
    HeapWatch* watch = currentWatch;
    if (watch == nullptr) return;
    watch->failed_->store(true, std::memory_order_relaxed);
    if (watch->stop_ != nullptr) watch->stop_->store(true, std::memory_order_relaxed);
}

}  // namespace trawl::platform
