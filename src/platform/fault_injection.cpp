#include "platform/fault_injection.h"

namespace trawl::platform::fault {
namespace {
constexpr int kCalls = static_cast<int>(Call::Count);
int countdown[kCalls];
int made[kCalls];
}  // namespace

void FailNth(Call call, int nth) { countdown[static_cast<int>(call)] = nth; }

void Reset() {
    for (int i = 0; i < kCalls; ++i) countdown[i] = made[i] = 0;
}

int CallsMade(Call call) { return made[static_cast<int>(call)]; }

bool ShouldFail(Call call) {
    const int i = static_cast<int>(call);
    ++made[i];
    if (countdown[i] == 0) return false;
    return --countdown[i] == 0;
}

}  // namespace trawl::platform::fault
