#include "api/hit_list.h"

#include <cstring>

#include "api/run_state.h"
#include "platform/platform.h"

namespace trawl {
namespace {
// Largest capacity whose byte size still fits a signed 32-bit value; growth
// stops there instead of wrapping.
constexpr int32_t kMaxCapacity = (INT32_MAX / static_cast<int32_t>(sizeof(Hit))) / kHitBlock * kHitBlock;

// Hits the current array can really hold: more than the visible capacity when
// the block was grown ahead of it.
int32_t BlockCapacity(const HitList* list) {
    const HitArrayBlock& block = runState.hitBlock;
    if (block.hits == list->hits && block.capacity > list->capacity) return block.capacity;
    return list->capacity;
}

// Reallocating rather than allocating afresh lets a large block grow in place
// (or be remapped) without touching a zeroed copy of every page: the reserved
// bytes of a Hit are never written, so new room needs no zeroing.
Hit* MoveToNewBlock(HitList* list, int32_t capacity) {
    Hit* grown = static_cast<Hit*>(platform::Reallocate(list->hits, static_cast<size_t>(capacity) * sizeof(Hit)));
    if (grown == nullptr) return nullptr;
    list->hits = grown;
    runState.hitBlock = HitArrayBlock{grown, capacity};
    return grown;
}

// Raises the visible capacity by one step of 1024. The block behind it
// doubles when it is full, so n appends copy O(n) hits in all instead of the
// O(n^2 / 1024) of growing the block itself by 1024; when a doubled block
// cannot be had, a block of exactly one more step is tried before giving up.
int GrowHitList(HitList* list) {
    if (list->capacity > kMaxCapacity - kHitBlock) return 0;
    const int32_t visible = list->capacity + kHitBlock;
    if (BlockCapacity(list) < visible) {
        const int32_t doubled = list->capacity <= kMaxCapacity / 2 ? list->capacity * 2 : kMaxCapacity;
        if (MoveToNewBlock(list, doubled > visible ? doubled : visible) == nullptr &&
            (doubled <= visible || MoveToNewBlock(list, visible) == nullptr))
            return 0;
    }
    list->capacity = visible;
    return 1;
}
}  // namespace

int AllocateHitList(HitList* hitList) {
    std::memset(hitList, 0, sizeof *hitList);
    // Not zeroed: a host reads only hits[0..count), and filling 32 KiB for
    // every file searched was a tenth of the cost of a small file.
    hitList->hits = static_cast<Hit*>(platform::Reallocate(nullptr, kHitBlock * sizeof(Hit)));
    if (hitList->hits == nullptr) return 0;
    hitList->capacity = kHitBlock;
    runState.hitBlock = HitArrayBlock{hitList->hits, kHitBlock};
    return 1;
}

int AppendHit(int32_t offset, int32_t span) {
    HitList* list = runState.current.currentHitList;
    if (list == nullptr) return 0;
    if (list->count >= list->capacity && !GrowHitList(list)) return 0;
    Hit& hit = list->hits[list->count];
    hit.offset = offset;
    hit.span = span;
    ++list->count;
    return 1;
}

}  // namespace trawl

extern "C" int32_t TRAWL_CALL FreeHitList(HitList* hitList) {
    using trawl::runState;
    if (hitList == nullptr) return 0;
    if (hitList->hits != nullptr) {
        if (runState.hitBlock.hits == hitList->hits) runState.hitBlock = trawl::HitArrayBlock{};
        trawl::platform::Release(hitList->hits);
        hitList->hits = nullptr;
    }
    std::memset(hitList, 0, sizeof *hitList);
    return 0;
}
