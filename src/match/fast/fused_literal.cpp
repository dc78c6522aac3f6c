#include "match/fast/fused_literal.h"

#include "match/fast/literal_kernels.h"
#include "match/fast/rare_bytes.h"

namespace trawl::fast {
namespace {

// A false candidate costs a mispredicted branch; a third position costs one
// load, compare and AND per member and vector. With every member's pair
// passing less than about one text position in a thousand (the product of
// the background frequencies, per 10^12 positions, below 10^9), the pairs
// alone are the cheaper filter: kmalloc OR kfree (pairs km and kf) went from
// 41 to 35 ms of CPU on 512 MiB of C source, AVX2, with the third dropped.
constexpr uint64_t kFusedThirdThreshold = 1000000000;

bool NeedsThird(const LiteralPlan& plan) {
    if (plan.offset3 < 0) return false;
    const uint64_t pair = uint64_t{kByteFrequency[plan.pattern[plan.offset1]]} *
                          kByteFrequency[plan.pattern[plan.offset2]];
    return pair > kFusedThirdThreshold;
}

}  // namespace

int BuildFusedLiteralPlan(const LiteralPlan* const* plans, int32_t count, FusedLiteralPlan* fused) {
    if (count < 2 || count > kMaxFusedPlans) return 0;
    FusedLiteralPlan built{};
    built.count = count;
    for (int32_t i = 0; i < count; ++i) {
        if (!CanFuse(*plans[i])) return 0;
        built.plans[i] = plans[i];
        if (plans[i]->length > built.longest) built.longest = plans[i]->length;
        built.third = built.third || NeedsThird(*plans[i]);
    }
    built.search = KernelsFor(ActiveSimdPath()).fused;
    *fused = built;
    return 1;
}

}  // namespace trawl::fast
