#include "platform/fault_injection.h"

namespace trawl::platform::fault {
namespace {
constexpr int kCalls = static_cast<int>(Call::Count);
int countdown[kCalls];
int made[kCalls];
uint64_t scripted[kMaxScriptedRandom];
int scriptedCount = 0;
int scriptedNext = 0;
}  // namespace

void FailNth(Call call, int nth) { countdown[static_cast<int>(call)] = nth; }

void Reset() {
    for (int i = 0; i < kCalls; ++i) countdown[i] = made[i] = 0;
    ScriptRandom(nullptr, 0);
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

int CallsMade(Call call) { return made[static_cast<int>(call)]; }

bool ShouldFail(Call call) {
    const int i = static_cast<int>(call);
    ++made[i];
    if (countdown[i] == 0) return false;
    return --countdown[i] == 0;
}

}  // namespace trawl::platform::fault
