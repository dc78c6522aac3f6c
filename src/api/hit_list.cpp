#include "api/hit_list.h"

#include <cstring>

#include "api/run_state.h"
#include "platform/platform.h"

namespace trawl {
namespace {
// Largest capacity whose byte size still fits a signed 32-bit count and the
// address space; growth stops there instead of wrapping.
constexpr int32_t kMaxCapacity = (INT32_MAX / static_cast<int32_t>(sizeof(Hit))) / kHitBlock * kHitBlock;

int GrowHitList(HitList* list) {
    if (list->capacity > kMaxCapacity - kHitBlock) return 0;
    const int32_t capacity = list->capacity + kHitBlock;
    Hit* grown = static_cast<Hit*>(platform::AllocateZeroed(static_cast<size_t>(capacity) * sizeof(Hit)));
    if (grown == nullptr) return 0;
    std::memcpy(grown, list->hits, static_cast<size_t>(list->capacity) * sizeof(Hit));
    platform::Release(list->hits);
    list->hits = grown;
    list->capacity = capacity;
    return 1;
}
}  // namespace

int AllocateHitList(HitList* hitList) {
    std::memset(hitList, 0, sizeof *hitList);
    hitList->hits = static_cast<Hit*>(platform::AllocateZeroed(kHitBlock * sizeof(Hit)));
    if (hitList->hits == nullptr) return 0;
    hitList->capacity = kHitBlock;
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
    if (hitList == nullptr) return 0;
    if (hitList->hits != nullptr) {
        trawl::platform::Release(hitList->hits);
        hitList->hits = nullptr;
    }
    std::memset(hitList, 0, sizeof *hitList);
    return 0;
}
