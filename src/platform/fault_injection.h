// Test hook: make the Nth call of one kind of OS service fail, so that every
// failure path can be reached and checked for leaks. Always compiled in; costs
// one predictable branch per call. Not exported from the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl::platform::fault {

enum class Call {
    Allocate,
    OpenFile,
    CreateFile,
    CreateDirectory,
    LoadPlugin,
    TempPath,
    MakeDirectory,
    RemoveDir,
    DeletePath,
    OpenForOverwrite,
    Write,
    MapView,  // one mapped window of a searched file
    SystemRandom,
    StartThread,  // a pool's helper or a walk's worker
    Count
};

// The `nth` call of `call` from now on fails (1 = the next one); 0 disarms.
void FailNth(Call call, int nth);
// Disarms every call and clears the counters.
void Reset();
// How many calls of `call` were made since the last Reset() (counting starts
// with the first Reset or FailNth).
int CallsMade(Call call);
// For implementations: counts the call and says whether it must fail.
bool ShouldFail(Call call);

// The system random source made predictable: from now on each draw gives the
// next of `values` (the last one again once all are used), its bytes
// repeated to fill the draw; a count of 0 (or Reset) returns to the real
// source. At most kMaxScriptedRandom values are kept.
constexpr int kMaxScriptedRandom = 16;
void ScriptRandom(const uint64_t* values, int count);
// For implementations: true when a scripted value filled `buffer`.
bool TakeScriptedRandom(void* buffer, size_t size);

// The time a mapped window's pages take to map made predictable, so that a
// test decides whether a file turns out slow to map instead of the machine's
// load: from now on each window is measured as taking the next of
// `nanosPerMiB` for each MiB it holds (the last one again once all are used);
// a count of 0 (or Reset) returns to the clock. At most kMaxScriptedTimes
// values are kept.
constexpr int kMaxScriptedTimes = 16;
void ScriptMappingTimes(const uint64_t* nanosPerMiB, int count);
// For implementations: true when a scripted time for a window of `bytes`
// was put in *nanos.
bool TakeScriptedMappingTime(uint64_t bytes, uint64_t* nanos);

}  // namespace trawl::platform::fault
